/*
 * Checks the conversion between byte strings and UTF-16, and the buffer that limits a text to 256
 * bytes. Valid UTF-8 and malformed bytes must both survive the trip to wide text and back. Only a
 * lone surrogate that starts on the wide side is replaced.
 */
#include <gtest/gtest.h>

#include <string>

#include "telephony/TextBuffer.h"
#include "telephony/TextCodec.h"

namespace kelthar::telephony {
namespace {

TEST(TextCodec, UnicodeRoundTripsThroughWideText) {
    const std::string texts[] = {"", "1133334444", "Número", "Versão ação", "emoji \xF0\x9F\x93\x9E ok"};
    for (const auto& text : texts) EXPECT_EQ(toNarrow(toWide(text)), text);
    EXPECT_EQ(toWide("Número"), u"Número");
    EXPECT_EQ(toWide("\xF0\x9F\x93\x9E").size(), 2u);  // a surrogate pair
}

TEST(TextCodec, BytesThatAreNotUtf8ComeBackUnchanged) {
    // The explicit length keeps the NUL inside the last string. ED A0 80 spells surrogate D800,
    // yet must not widen to a bare D800, which would come back as EF BF BD.
    const std::string bytes[] = {"\xFF",         "a\x80z",   "\xC3",
                                 "\xED\xA0\x80", "\xC0\xAF", std::string("x\0y", 3)};
    for (const auto& b : bytes) EXPECT_EQ(toNarrow(toWide(b)), b) << b.size();
}

TEST(TextCodec, LoneSurrogateFromTheComponentBecomesReplacementCharacter) {
    EXPECT_EQ(toNarrow(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(toNarrow(std::u16string(1, char16_t(0xDC10))), "\xEF\xBF\xBD");
}

TEST(TextBuffer, TextEndsAtFirstNulOrAt256Bytes) {
    TextBuffer buffer;
    EXPECT_EQ(buffer.text(), "");
    buffer.assign("Sucesso");
    EXPECT_EQ(buffer.text(), "Sucesso");
    buffer.assign(std::string("ab\0cd", 5));
    EXPECT_EQ(buffer.text(), "ab");
    buffer.assign(std::string(300, 'x'));
    EXPECT_EQ(buffer.text(), std::string(256, 'x'));
}

TEST(TextBuffer, CutNeverSplitsACharacter) {
    TextBuffer buffer;
    // 255 ASCII bytes then a two-byte character: the cut at 256 would split it.
    buffer.assign(std::string(255, 'a') + "ç");
    EXPECT_EQ(buffer.text(), std::string(255, 'a'));
    buffer.assign(std::string(254, 'a') + "ç");
    EXPECT_EQ(buffer.text(), std::string(254, 'a') + "ç");
    // 254 + 4 is 258 bytes, so the whole character goes and 254 remain.
    buffer.assign(std::string(254, 'a') + "\xF0\x9F\x93\x9E");
    EXPECT_EQ(buffer.text(), std::string(254, 'a'));
}

}  // namespace
}  // namespace kelthar::telephony
