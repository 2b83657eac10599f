// Standard output as the journal's stream (JOURNAL_STREAM names it, as the service manager does): each log line
// begins with its priority, alarms and failures above the steps of a call, and the texts are those of any
// other run. Through the real executable with a scripted component.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/RunProgram.h"

namespace kelthar::testing {
namespace {

// The lines written to `file`, the program's standard output.
std::vector<std::string> linesOf(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Journal, EachLineCarriesThePriorityOfItsOriginAndTheTextsStayTheSame) {
    const std::string script = writeScript(
        "journal", "result CreateE1Thread 7 5\ntext 5 \"Sem recurso\"\n"
                   "bnumber 5 \"2000\"\nevent OnE1StateChange 5 4109\nevent OnRingDetected 5\n"
                   "event OnE1Alarm 1 1 16 1\nevent OnE1Alarm 1 1 16 0\nevent OnE1Alarm 2 2 1 1\n"
                   "event OnRingDetected 61\nclose\n");
    const std::string journal = writeScript("journal-out", "");
    struct stat info {};
    ASSERT_EQ(::stat(journal.c_str(), &info), 0);
    const std::string stream =
        "JOURNAL_STREAM=" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    const Result plain = runProgram("--headless --component script:" + script, 60, kNoDisplay);
    const Result tagged =
        runProgram("--headless --component script:" + script + " >" + journal, 60, kNoDisplay + " " + stream);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(tagged.exitCode, 0) << tagged.err;

    // The priority by the line's origin; every other line is a step (6).
    const struct {
        const char* text;
        int priority;
    } expected[] = {
        {"(Porta 7) - CreateE1Thread - Sem recurso", 4},
        {"Placa 1 ->Perda de sinal ON", 4},
        {"Placa 1 ->Perda de sinal OFF", 5},
        {"Placa 2 ->Escorregamento (problema de sincronismo) ON", 4},
        {"OnRingDetected ignorado: porta 61 fora de 1 a 60", 4},
        {"(Porta 5) - OnRingDetected", 6},
        {"(Porta 5) - Pickup - Sucesso", 6},
    };
    const std::regex line("^<([0-7])>(<[^>]*> - .*)$");
    std::vector<std::string> texts;
    std::size_t found = 0;
    for (const std::string& l : linesOf(journal)) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) {
            // The scripted component's own trace is not the log: it carries no priority.
            EXPECT_FALSE(l.starts_with("<")) << l;
            continue;
        }
        const int priority = std::stoi(m[1]);
        const std::string text = m[2];
        texts.push_back(text);
        int want = 6;
        for (const auto& e : expected)
            if (text.ends_with(std::string("> - ") + e.text)) {
                want = e.priority;
                ++found;
            }
        EXPECT_EQ(priority, want) << l;
    }
    EXPECT_EQ(found, std::size(expected));
    // The same lines as without the journal, time stamps apart.
    std::vector<std::string> plainLog;
    for (const std::string& l : plain.out)
        if (l.starts_with("<T> - ")) plainLog.push_back(l);
    std::vector<std::string> taggedLog;
    for (const std::string& t : texts) taggedLog.push_back(std::regex_replace(t, std::regex("^<[^>]*>"), "<T>"));
    EXPECT_EQ(taggedLog, plainLog);
    std::filesystem::remove(script);
    std::filesystem::remove(journal);
}

// The program's own error lines on standard error, when that is the journal's stream: each carries the
// priority of an error, and the text of any other run.
TEST(Journal, ErrorLinesOnStandardErrorCarryTheErrorPriority) {
    const struct {
        const char* args;
        int exitCode;
    } cases[] = {
        {"--headless --component null --cdr /nonexistent-folder/chamadas.csv", 1},  // a start that fails
        {"--headless --component null --a-number 12", 2},                           // a usage error
    };
    for (const auto& c : cases) {
        const std::string journal = writeScript("journal-err", "");
        struct stat info {};
        ASSERT_EQ(::stat(journal.c_str(), &info), 0);
        const std::string stream =
            "JOURNAL_STREAM=" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
        const Result plain = runProgram(c.args, 60, kNoDisplay);
        // Standard error straight to the file the stream names, as the service manager's socket would be.
        const int tagged = std::system((kNoDisplay + " " + stream + " timeout -k 10 60 " KELTHAR_EXE " " + c.args +
                                        " >/dev/null 2>" + journal)
                                           .c_str());
        EXPECT_EQ(plain.exitCode, c.exitCode) << c.args;
        EXPECT_EQ(WIFEXITED(tagged) ? WEXITSTATUS(tagged) : -1, c.exitCode) << c.args;
        ASSERT_FALSE(plain.err.empty()) << c.args;
        std::string expected;
        std::istringstream lines(plain.err);
        for (std::string l; std::getline(lines, l);) expected += "<3>" + l + "\n";
        std::ifstream in(journal);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, expected) << c.args;
        std::filesystem::remove(journal);
    }
}

}  // namespace
}  // namespace kelthar::testing
