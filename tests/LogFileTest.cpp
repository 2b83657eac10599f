// The log file's writer on its own: the date in front of each line, a write failure said once and the return
// once, no line glued to the piece a failed write left, and a reopen that cannot happen yet.
#include "host/LogFile.h"
#include "host/ReopenSignal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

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
    return (std::filesystem::temp_directory_path() /
            (std::string("kelthar-") + name + "-" + std::to_string(::getpid())))
        .string();
}

// Everything handed over so far is written (or given up).
void settle(LogFile& file) {
    file.writtenGate()();
}

// The file size limit makes writes fail (EFBIG) past a point, part of a batch written first; lifting it lets
// them through again.
TEST(LogFile, AFailureIsSaidOnceTheReturnOnceAndNoLineIsGluedToAPiece) {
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
                                " voltou a ser gravado; 2 linhas não foram gravadas nele"));
        EXPECT_THAT(file.takeNotices(), IsEmpty());
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_THAT(linesOf(path), ElementsAre("D first", "D se", "D fourth"));
    std::filesystem::remove(path);
}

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
