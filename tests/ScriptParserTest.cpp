// The component script: what it accepts, and the message for what it does not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ScriptParser.h"
#include "platform/TraceFormat.h"
#include "telephony/StateBlock.h"
#include "telephony/TextCodec.h"

namespace kelthar::platform {
namespace {

// Covers one script with a comment, a blank line, a CRLF ending, every escape the parser is shown
// to accept, and text after the closing command.
TEST(ScriptParser, ReadsTextsCommentsAndEvents) {
    const auto lines = parseScript(
        "# comment\n"
        "  text 3 \"a # not a comment \\\" \\\\ \\n\\r\\t\\x41\"   # comment\n"
        "event OnCallerID 5 \"Jo\xC3\xA3o\"\n"
        "event OnE1Alarm -1 0 -32768 32767\n"
        "\n"
        "wait 0\r\n"
        "freeze 250\n"
        "close\n"
        "this line is after close and is not read\n",
        "s.txt");
    // Comments and the blank line give no entry, and reading stops at `close`: one text, two
    // events, `wait`, `freeze` and `close` make six. The last line would be an unknown command if
    // it were read.
    ASSERT_EQ(lines.size(), 6u);
    // A `#` inside quotes is part of the text; the one after the closing quote starts a comment.
    // `\x41` becomes the single byte `A`.
    EXPECT_EQ(lines[0].text, "a # not a comment \" \\ \n\r\tA");
    EXPECT_EQ(lines[0].lineNo, 2);
    // An event's text is decoded from UTF-8 to UTF-16, so the two bytes C3 A3 become one `ã`. A
    // `text` command keeps its bytes in a narrow string.
    EXPECT_EQ(std::get<std::u16string>(lines[1].event.args[1]), u"João");
    // The lowest 16-bit value, third of four arguments. Both ends of the range are accepted, while
    // 32768 is refused in the cases below.
    EXPECT_EQ(std::get<std::int16_t>(lines[2].event.args[2]), -32768);
    // This line ended in `\r\n`; the carriage return must not count as part of the number 0.
    EXPECT_EQ(lines[3].kind, ScriptLine::Kind::Wait);
    EXPECT_EQ(lines[4].kind, ScriptLine::Kind::Freeze);
    EXPECT_EQ(lines[4].number, 250);
    EXPECT_EQ(lines[5].kind, ScriptLine::Kind::Close);
}

// A script and the whole message expected for it, file name and line included.
struct BadCase {
    const char* script;
    const char* message;
};

TEST(ScriptParser, RejectsWhatItDoesNotUnderstandWithFileAndLine) {
    const BadCase cases[] = {
        {"frobnicate", "s.txt:1: comando desconhecido: frobnicate"},
        {"\n\nports", "s.txt:3: falta um argumento"},
        {"ports 32768", "s.txt:1: número fora da faixa -32768 a 32767: 32768"},
        {"ports 1x", "s.txt:1: número inválido: 1x"},
        {"ports 1 2", "s.txt:1: argumento a mais: 2"},
        {"ports \"1\"", "s.txt:1: esperava uma palavra, não um texto: \"1\""},
        {"text 1 abc", "s.txt:1: esperava um texto entre aspas: abc"},
        {"text 1 \"abc", "s.txt:1: texto sem aspas de fechamento"},
        {"text 1 \"a\\qb\"", "s.txt:1: escape desconhecido \\q"},
        {"text 1 \"\\x4\"", "s.txt:1: escape \\x sem dois dígitos hexadecimais"},
        {"result GetPortsCount 3", "s.txt:1: result: GetPortsCount não responde um código"},
        {"result IsPlaying 3", "s.txt:1: result: IsPlaying não responde um código"},
        {"result Dial 3", "s.txt:1: operação desconhecida: Dial"},
        {"result StartOmbrelLib 1 3", "s.txt:1: result: StartOmbrelLib não recebe porta nem placa"},
        {"version dll fail 0", "s.txt:1: version ... fail precisa de um código diferente de 0"},
        {"version exe \"1\"", "s.txt:1: esperava dll ou ocx: exe"},
        {"playing 3 maybe", "s.txt:1: esperava yes ou no: maybe"},
        {"fail Nothing", "s.txt:1: operação desconhecida: Nothing"},
        {"click btnOutro", "s.txt:1: controle desconhecido: btnOutro"},
        {"wait -1", "s.txt:1: número fora da faixa 0 a 2147483647: -1"},
        {"freeze -1", "s.txt:1: número fora da faixa 0 a 2147483647: -1"},
        {"freeze", "s.txt:1: falta um argumento"},
        {"freeze 10 20", "s.txt:1: argumento a mais: 20"},
        {"event OnRing 5", "s.txt:1: evento desconhecido: OnRing"},
        {"event OnRingDetected 70000", "s.txt:1: número fora da faixa -32768 a 32767: 70000"},
        {"event OnCallerID 5 12", "s.txt:1: esperava um texto entre aspas: 12"},
        {"event OnPlayStop 5", "s.txt:1: falta um argumento"},
        // The script's own bytes in a message are escaped: the message stays one line of text.
        {"ports \"a\\nb\\x85\"", "s.txt:1: esperava uma palavra, não um texto: \"a\\nb\\x85\""},
        {"ve\x8e\xdf\x0b fail 0", "s.txt:1: comando desconhecido: ve\\x8E\\xDF\\x0B"},
        {"text 1 \"\\\r\"", "s.txt:1: escape desconhecido \\\\r"},
    };
    // A script wrongly accepted is recorded with `ADD_FAILURE`, which does not return, so the
    // remaining cases still run.
    for (const auto& c : cases) {
        try {
            parseScript(c.script, "s.txt");
            ADD_FAILURE() << "accepted: " << c.script;
        } catch (const ScriptError& e) {
            // Compares characters, not pointers: both sides are C strings, and `EXPECT_EQ` would
            // compare their addresses.
            EXPECT_STREQ(e.what(), c.message) << c.script;
        }
    }
}

// An unreadable file throws the same type as a bad line, so one handler covers both.
TEST(ScriptParser, MissingFileIsAnError) {
    EXPECT_THROW(loadScript("/nonexistent/roteiro.txt"), ScriptError);
}

TEST(StateBlock, StoredSettingsRoundTripIn99Bytes) {
    const auto block = telephony::makeStateBlock(telephony::defaultStoredSettings());
    // The size is part of the block's type, so a layout that changes it stops the build here.
    static_assert(block.size() == 99);
    const auto settings = telephony::parseStateBlock(block);
    EXPECT_TRUE(settings.DriverEnabled);
    // This path keeps its trailing backslash and `ConfigPath` has none: both come back exactly as
    // stored, with nothing added or trimmed.
    EXPECT_EQ(settings.StockSigPath, "C:\\Arquivos de programas\\OmbrelLib4\\StockSigs\\");
    EXPECT_EQ(settings.ConfigPath, "C:\\Arquivos de programas\\OmbrelLib4");
}

TEST(StateBlock, DamagedBlocksAreRefused) {
    const auto good = telephony::makeStateBlock(telephony::defaultStoredSettings());
    std::vector<std::vector<std::uint8_t>> bad;
    bad.emplace_back(good.begin(), good.end() - 1);  // short
    // Each damaged block starts from a fresh copy of the good one, so only the one change can be
    // the reason it is refused.
    auto magic = std::vector<std::uint8_t>(good.begin(), good.end());
    magic[0] = 'X';
    bad.push_back(magic);
    auto flag = std::vector<std::uint8_t>(good.begin(), good.end());
    // A 1 in this byte must be refused, so the parser cannot simply take any nonzero value as
    // true.
    flag[8] = 0x01;
    bad.push_back(flag);
    auto length = std::vector<std::uint8_t>(good.begin(), good.end());
    // 200 is more than the whole 99-byte block, so the length must be checked before the path is
    // copied.
    length[16] = 200;  // the first path would run past the end
    bad.push_back(length);
    for (const auto& block : bad) EXPECT_THROW(telephony::parseStateBlock(block), std::runtime_error);
}

}  // namespace
}  // namespace kelthar::platform

namespace kelthar::platform {
namespace {

// Valid UTF-8 passes through unchanged, while control bytes and a lone `\xFF` become two-digit
// `\x` escapes.
TEST(TraceFormat, TextsAreQuotedAsTheScriptWritesThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"1133334444", "\"1133334444\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t\x01", "\"\\n\\r\\t\\x01\""},
        {"\xFF", "\"\\xFF\""},
        {"Número \xE2\x80\xA8", "\"Número \xE2\x80\xA8\""},  // only the log view needs separators escaped
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(quoteText(text), quoted);
        // What the trace writes reads back as the same bytes.
        const auto lines = parseScript("text 1 " + quoted, "t");
        // Ties the two sides together: `quoteText` may write only escapes that `parseScript`
        // knows, or a trace could not be replayed as a script. The line has no newline at its end,
        // so the parser must accept that too.
        EXPECT_EQ(lines[0].text, text);
    }
}

}  // namespace
}  // namespace kelthar::platform
