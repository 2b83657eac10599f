// The log line's forms, its escaping and its time of day.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "host/EventLog.h"
#include "host/OutputWriter.h"

namespace kelthar {
namespace {

// Follows a log line from its text to where it is shown. formatLogLine joins time, optional port
// tag and text, escapeLogText keeps the text on one line, and EventLog hands each finished line to
// a sink and an echo writer. The pure functions are checked against tables with a fixed time.
// Where the clock supplies the time, the checks match only a pattern or the end of the line.
struct FormCase {
    std::int32_t number;
    const char* text;
    const char* line;
};

// Only the sign decides the tag: every number above zero in the table gets it, even 61, while zero
// and negatives print the text alone. An empty text still leaves the trailing "- ".
TEST(EventLog, TaggedAndUntaggedForms) {
    const FormCase cases[] = {
        {5, "OnRingDetected", "<14:03:22> - (Porta 5) - OnRingDetected"},
        {0, "Número Total de Portas: 60", "<14:03:22> - Número Total de Portas: 60"},
        {-1, "x", "<14:03:22> - x"},
        {1, "", "<14:03:22> - (Porta 1) - "},
        {31, "y", "<14:03:22> - (Porta 31) - y"},
        {60, "y", "<14:03:22> - (Porta 60) - y"},
        {61, "y", "<14:03:22> - (Porta 61) - y"},
        {0, "", "<14:03:22> - "},
        {-2147483647 - 1, "m", "<14:03:22> - m"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatLogLine("14:03:22", c.number, c.text), c.line);
}

TEST(EventLog, TextIsAlwaysOneLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\r\\nb"},
        {"\t", "\\t"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1B[2J", "\\x1B[2J"},
        {"\x7F", "\\x7F"},
        {"\xFF\xC3", "\\xFF\\xC3"},
        {"\xC2\x85", "\\u0085"},                             // NEL
        {"x\xE2\x80\xA8y\xE2\x80\xA9", "x\\u2028y\\u2029"},  // line and paragraph separators
        {"Indicação ção €", "Indicação ção €"},              // printable text stays as it is
        {"C:\\dir", "C:\\dir"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(escapeLogText(text), shown) << shown;
}

// Plain stretches are checked several bytes at a time: a byte to escape is found wherever it falls, and the
// bytes at both edges of the plain range pass unchanged.
TEST(EventLog, EscapesAByteWhereverItFallsInALongerText) {
    const std::pair<char, std::string> bytes[] = {
        {'\x00', "\\x00"}, {'\n', "\\n"},     {'\x1F', "\\x1F"},
        {'\x7F', "\\x7F"}, {'\x80', "\\x80"}, {'\xFF', "\\xFF"},
    };
    std::string plain;
    // Space (0x20) and '~' (0x7E) are the lowest and highest plain bytes, so an off-by-one at
    // either edge fails the check below.
    for (int i = 0; i < 20; ++i) plain += i % 2 ? '~' : ' ';
    EXPECT_EQ(escapeLogText(plain), plain);
    for (const auto& [byte, escaped] : bytes) {
        for (std::size_t at = 0; at < plain.size(); ++at) {
            // Each round starts from a fresh copy, so exactly one byte needs escaping and the text
            // on both sides must come back unchanged.
            std::string text = plain;
            text[at] = byte;
            EXPECT_EQ(escapeLogText(text), plain.substr(0, at) + escaped + plain.substr(at + 1))
                << escaped << at;
        }
    }
}

TEST(EventLog, TimeOfDayFollowsTheLocaleTimeFormat) {
    // The "C" locale fixes the form to HH:MM:SS; under another locale the pattern below might not
    // match.
    std::setlocale(LC_TIME, "C");
    EXPECT_TRUE(std::regex_match(std::string(currentLogTime()), std::regex(R"(\d\d:\d\d:\d\d)")))
        << currentLogTime();
}

struct Recorder : LogSink {
    std::vector<std::string> lines;
    void appendLine(std::string_view line) override { lines.emplace_back(line); }
    void clearLines() override { lines.clear(); }
};

TEST(EventLog, EachCallAddsExactlyOneLineToTheViewAndTheEcho) {
    Recorder view;
    EventLog log;
    log.setSink(&view);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    OutputWriter echo(pipeFds[1]);
    // From here both outputs are attached, so each call must reach the two of them.
    log.setEcho(&echo);

    log.GravaLog(7, "primeira\nlinha");
    log.GravaLog(0, "segunda");
    // With both outputs detached, the third call must be harmless and leave the view at two lines.
    log.setEcho(nullptr);
    log.setSink(nullptr);
    log.GravaLog(1, "sem janela: não vai a lugar nenhum");
    ASSERT_TRUE(echo.close());
    ::close(pipeFds[1]);

    ASSERT_EQ(view.lines.size(), 2u);
    EXPECT_THAT(view.lines[0], ::testing::EndsWith("> - (Porta 7) - primeira\\nlinha"));
    EXPECT_THAT(view.lines[1], ::testing::EndsWith("> - segunda"));
    std::string echoed(4096, '\0');
    // A failed read returns -1, which as a size would be enormous; the floor of 0 turns it into an
    // empty string and a plain mismatch.
    echoed.resize(
        static_cast<std::size_t>(std::max<ssize_t>(0, ::read(pipeFds[0], echoed.data(), echoed.size()))));
    ::close(pipeFds[0]);
    // Whole lines are compared, time included, so both outputs must get the same text; only the
    // echo adds a newline.
    EXPECT_EQ(echoed, view.lines[0] + "\n" + view.lines[1] + "\n");
}

TEST(EventLog, DroppedEchoLineSaysHowManyInTheLogsForm) {
    EXPECT_THAT(droppedEchoLine(1),
                ::testing::EndsWith("> - 1 linha do log descartada: a saída padrão não estava sendo lida"));
    EXPECT_THAT(
        droppedEchoLine(1234),
        ::testing::EndsWith("> - 1234 linhas do log descartadas: a saída padrão não estava sendo lida"));
}

}  // namespace
}  // namespace kelthar
