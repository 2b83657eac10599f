// Mensagem.wav, spoken at build time: the telephone format the card plays, and speech in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::uint32_t le(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

TEST(Announcement, IsSpeechIn8kHzMono16BitPcm) {
    std::ifstream in(KELTHAR_ANNOUNCEMENT, std::ios::binary);
    ASSERT_TRUE(in) << KELTHAR_ANNOUNCEMENT;
    const std::string wav{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GE(wav.size(), 12u);
    ASSERT_EQ(wav.substr(0, 4), "RIFF");
    ASSERT_EQ(wav.substr(8, 4), "WAVE");

    std::string format, data;
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::string id = wav.substr(at, 4);
        const std::size_t size = le(wav, at + 4, 4);
        if (id == "fmt ") format = wav.substr(at + 8, size);
        if (id == "data") data = wav.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    ASSERT_GE(format.size(), 16u);
    EXPECT_EQ(le(format, 0, 2), 1u);     // PCM
    EXPECT_EQ(le(format, 2, 2), 1u);     // mono
    EXPECT_EQ(le(format, 4, 4), 8000u);  // samples per second
    EXPECT_EQ(le(format, 14, 2), 16u);   // bits per sample

    // Some seconds of sound, loud enough to be heard on a telephone line.
    const std::size_t samples = data.size() / 2;
    EXPECT_GT(samples, 8000u * 3);
    EXPECT_LT(samples, 8000u * 20);
    int peak = 0;
    for (std::size_t i = 0; i < samples; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(le(data, 2 * i, 2)))));
    EXPECT_GT(peak, 16000);
}

}  // namespace
