// The log file's writer on its own: the date in front of each line, a write failure said once and the return
// once, no line left cut in the middle of the file (by a short write, or by an earlier run killed while
// writing), and a reopen that cannot happen yet.
#include "host/LogFile.h"
#include "host/ReopenSignal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/ScratchFolder.h"

namespace kelthar {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

struct DateCase {
    const char* name;
    const char* tz;
    std::time_t at;
    const char* date;
};

class LogDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(LogDate, IsIsoWithTheOffsetInHoursAndMinutes) {
    const char* saved = std::getenv("TZ");
    const std::string before = saved ? saved : "";
    ::setenv("TZ", GetParam().tz, 1);
    ::tzset();
    EXPECT_EQ(currentLogDate(GetParam().at), GetParam().date);
    if (saved)
        ::setenv("TZ", before.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// Each case at a second of its own: the text is kept for the second it was made in.
INSTANTIATE_TEST_SUITE_P(
    LogFile, LogDate,
    ::testing::Values(DateCase{"WestOfUtc", "<-03>3", 1797365103, "2026-12-15T17:05:03-03:00"},
                      DateCase{"Utc", "UTC0", 1797365104, "2026-12-15T20:05:04+00:00"},
                      DateCase{"HalfHourEast", "<+0530>-5:30", 1797365105, "2026-12-16T01:35:05+05:30"}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string tempPath(const char* name) {
    return (::kelthar::testing::processScratch() / name).string();
}

// Everything handed over so far is written (or given up).
void settle(LogFile& file) {
    file.writtenGate()();
}

// The file size limit makes writes fail (EFBIG) past a point, part of a line written first; lifting it lets
// them through again, and the cut line is finished before the next.
TEST(LogFile, AFailureIsSaidOnceTheReturnOnceAndTheCutLineIsFinishedFirst) {
    const std::string path = tempPath("efbig");
    std::filesystem::remove(path);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    {
        LogFile file(path);
        file.append("D", "first");
        settle(file);
        rlimit small = saved;
        small.rlim_cur = 12;  // "D first\n" and four bytes of the next line
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        file.append("D", "second line");
        settle(file);
        file.append("D", "third");
        settle(file);
        const auto failed = file.takeNotices();
        ASSERT_THAT(failed, SizeIs(1));
        EXPECT_THAT(failed[0], HasSubstr("Falha ao gravar o arquivo de log " + path + ": "));
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        file.append("D", "fourth");
        settle(file);
        EXPECT_THAT(file.takeNotices(),
                    ElementsAre("Arquivo de log " + path +
                                " voltou a ser gravado; 1 linha não foi gravada nele"));
        EXPECT_THAT(file.takeNotices(), IsEmpty());
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_THAT(linesOf(path), ElementsAre("D first", "D second line", "D fourth"));
    std::filesystem::remove(path);
}

// A reader whose pipe holds one page and that stops reading: a line longer than the room takes only a few
// bytes, the page's last, and the writes after it fail. A shorter line that would fit must not follow the
// piece; once the reader takes the page, the rest of the cut line comes first, and the reader has whole lines.
TEST(LogFile, AStalledReaderGetsTheRestOfTheCutLineBeforeAnyOther) {
    const std::string path = tempPath("fifo");
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
    const auto take = [&] {
        std::string got;
        char buffer[8192];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
        return got;
    };
    LogFile::Limits limits;
    limits.stalledWrite = std::chrono::milliseconds(1);
    LogFile file(path, limits);
    const std::string filler(3900 - 3, 'f');  // "D " and the newline: 3900 bytes of the page's 4096
    const std::string longLine(4096 + 60 - 3, 'L');  // more than a page: the 60 bytes past it fit, then no more
    file.append("D", filler);
    settle(file);
    file.append("D", longLine);
    settle(file);
    file.append("D", "short");  // fits in the room left; with the rest of the cut line first, it does not
    settle(file);
    ASSERT_THAT(file.takeNotices(), SizeIs(1));
    std::string got = take();
    file.append("D", "next");
    settle(file);
    got += take();
    EXPECT_THAT(file.takeNotices(),
                ElementsAre("Arquivo de log " + path + " voltou a ser gravado; 1 linha não foi gravada nele"));
    file.close();
    ::close(reader);
    std::filesystem::remove(path);
    EXPECT_EQ(got, "D " + filler + "\nD " + longLine + "\nD next\n");
}

// The program starts, or is told to reopen, on a file that is already there: an earlier run killed in the
// middle of a write left its last line cut, and the first new line then starts a line of its own.
struct ExistingFile {
    const char* name;
    const char* contents;
    bool byReopen;  // the file is put at the path and SIGUSR1 asked for, instead of being there at the start
    std::vector<std::string> lines;
};

class StartsOnAFreshLine : public ::testing::TestWithParam<ExistingFile> {};

TEST_P(StartsOnAFreshLine, WhateverTheFileEndsIn) {
    const std::string path = tempPath("existing");
    const std::string moved = path + ".1";
    std::filesystem::remove(path);
    const auto prepare = [&] { std::ofstream(path) << GetParam().contents; };
    if (!GetParam().byReopen) prepare();
    {
        LogFile file(path);
        if (GetParam().byReopen) {
            file.append("D", "before");
            settle(file);
            std::filesystem::rename(path, moved);
            prepare();
            requestReopen();
        }
        file.append("D", "next");
        settle(file);
    }
    EXPECT_EQ(linesOf(path), GetParam().lines);
    std::filesystem::remove(path);
    std::filesystem::remove(moved);
}

INSTANTIATE_TEST_SUITE_P(
    LogFile, StartsOnAFreshLine,
    ::testing::Values(ExistingFile{"CutLineAtTheStart", "D whole\nD cu", false, {"D whole", "D cu", "D next"}},
                      ExistingFile{"WholeLinesAtTheStart", "D whole\n", false, {"D whole", "D next"}},
                      ExistingFile{"EmptyAtTheStart", "", false, {"D next"}},
                      ExistingFile{"CutLineOnReopen", "D whole\nD cu", true, {"D whole", "D cu", "D next"}},
                      ExistingFile{"WholeLinesOnReopen", "D whole\n", true, {"D whole", "D next"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The path cannot be opened again (a folder stands there): said once, the lines go on into the old file,
// and the reopen happens as soon as the path can be opened.
TEST(LogFile, AReopenThatFailsKeepsTheOldFileUntilThePathOpens) {
    const std::string path = tempPath("reopen");
    const std::string moved = path + ".1";
    std::filesystem::remove_all(path);
    LogFile file(path);
    file.append("D", "one");
    settle(file);
    std::filesystem::rename(path, moved);
    std::filesystem::create_directory(path);
    requestReopen();
    file.append("D", "two");
    file.append("D", "three");
    settle(file);
    const auto refused = file.takeNotices();
    ASSERT_THAT(refused, SizeIs(1));
    EXPECT_THAT(refused[0], HasSubstr("Não foi possível reabrir o arquivo de log " + path));
    std::filesystem::remove(path);
    file.append("D", "four");
    settle(file);
    EXPECT_THAT(file.takeNotices(), ElementsAre("Arquivo de log " + path + " reaberto"));
    file.close();
    EXPECT_THAT(linesOf(moved), ElementsAre("D one", "D two", "D three"));
    EXPECT_THAT(linesOf(path), ElementsAre("D four"));
    std::filesystem::remove(path);
    std::filesystem::remove(moved);
}

}  // namespace
}  // namespace kelthar
