// --log-file through the real program: every log line that reached standard output is in the file, dated,
// in the same order, even when the program is killed with SIGKILL; SIGUSR1 moves the log to a fresh file at
// the path; a file that cannot be written is said once and the relay goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/support/RunProgram.h"

namespace kelthar::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The log lines of standard output (time stamps already replaced by <T>), in order.
std::vector<std::string> stdoutLog(const Result& r) {
    std::vector<std::string> lines;
    for (const auto& line : r.out)
        if (line.rfind("<T> - ", 0) == 0) lines.push_back(line);
    return lines;
}

// The file's lines with their date checked and taken off, and the time of day replaced by <T> as on standard
// output. A line that does not start with a date and the window's own time stamp fails the test.
std::vector<std::string> fileLog(const std::filesystem::path& path) {
    static const std::regex dated(
        R"(^(\d{4}-\d\d-\d\dT(\d\d:\d\d:\d\d)[+-]\d\d:\d\d) <(\d\d:\d\d:\d\d)> - (.*)$)");
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, dated)) {
            ADD_FAILURE() << "undated line in " << path << ": " << line;
            continue;
        }
        EXPECT_EQ(m[2], m[3]) << "the date and the window's time disagree: " << line;
        lines.push_back("<T> - " + m[4].str());
    }
    return lines;
}

std::filesystem::path freshPath(const std::string& name) {
    const std::filesystem::path path = writeScript(name, "");
    std::filesystem::remove(path);  // the program creates it
    return path;
}

// With the window and without it: the headless program writes the same lines to the file.
class EveryLine : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryLine, HoldsEveryLogLineOfStandardOutputDatedAndInOrder) {
    const auto file = freshPath("log");
    const Result r = runProgram(std::string(GetParam()) + " --virtual-time --log-stdout --log-file " +
                                    file.string() + " --component sim:" KELTHAR_SCENARIOS "/entrada.txt",
                                600, *GetParam() ? kNoDisplay : std::string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto out = stdoutLog(r);
    ASSERT_GT(out.size(), 20u);
    EXPECT_EQ(fileLog(file), out);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(LogFile, EveryLine, ::testing::Values("", "--headless"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return *info.param ? std::string("Headless") : std::string("Window");
                         });

// Killed in the middle of traffic: whatever reached standard output had reached the file first. The file is
// a regular one, or a named pipe the test does not read until the end (shrunk to one page, some 50 lines;
// the traffic writes far more before the kill): a reader that has stopped taking lines. Standard output (the
// journal) is not held up by that one: it runs on, the file keeps the lines that fitted, in order, and the
// failure is said on standard error.
struct KilledRun {
    const char* name;
    bool stalledFile;
    const char* waitFor;  // on standard output, before the kill
};

class KilledInTraffic : public ::testing::TestWithParam<KilledRun> {};

TEST_P(KilledInTraffic, TheFileHoldsEveryLineStandardOutputShowed) {
    const auto file = freshPath("log");
    int fifo = -1;
    if (GetParam().stalledFile) {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        fifo =
            ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // so the program's open finds a reader
        ASSERT_GE(fifo, 0);
        ASSERT_EQ(::fcntl(fifo, F_SETPIPE_SZ, 4096), 4096);
    }
    ProgramRun run({"--demo --virtual-time --log-stdout --log-file " + file.string(), {}});
    // Generous limits: a loaded machine. Counted in lines, not waited for in time: a crowded machine runs
    // the traffic slowly, and a second of it has not always filled the pipe.
    ASSERT_TRUE(run.waitFor(GetParam().waitFor, std::chrono::seconds(60)));
    if (GetParam().stalledFile) {  // the pipe is full, and the file's thread has given up on it
        ASSERT_TRUE(run.waitFor("kelthar: Falha ao gravar o arquivo de log", std::chrono::seconds(60)));
    }
    ASSERT_TRUE(run.waitForLines(40, std::chrono::seconds(60)));  // more traffic
    run.signal(SIGKILL);
    const Result r = run.finish(std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 128 + SIGKILL);
    if (fifo >= 0) {  // what the pipe holds is what reached the "disk"
        const auto copy = file.string() + ".txt";
        std::string held;
        char buffer[65536];
        for (ssize_t n; (n = ::read(fifo, buffer, sizeof buffer)) > 0;) held.append(buffer, static_cast<std::size_t>(n));
        ::close(fifo);
        // A reader that stalls may be left with a line cut short: its whole lines are what it got.
        std::ofstream(copy) << held.substr(0, held.rfind('\n') + 1);
        std::filesystem::rename(copy, file);
    }
    auto out = stdoutLog(r);
    ASSERT_GT(out.size(), 20u);
    const auto inFile = fileLog(file);
    if (GetParam().stalledFile) {
        EXPECT_GT(out.size(), inFile.size() + 20) << "standard output waited for the stalled file";
        ASSERT_FALSE(inFile.empty());
        // What the file got came in standard output's order. Its last lines may be ones standard output had
        // not shown yet when the kill came (the page's last bytes can still take a short batch); but once a
        // line is missing there, so is every line after it: a line cut short in the middle of the file would
        // be followed by lines standard output did show.
        auto at = out.begin();
        bool pastTheEnd = false;
        for (const auto& line : inFile) {
            const auto found = std::find(at, out.end(), line);
            if (pastTheEnd) {
                EXPECT_EQ(found, out.end()) << "after a line standard output did not show: " << line;
            } else if (found == out.end()) {
                pastTheEnd = true;
            } else {
                at = found;
            }
        }
        EXPECT_THAT(r.err, HasSubstr("kelthar: Falha ao gravar o arquivo de log " + file.string() + ": "));
        std::filesystem::remove(file);
        return;
    }
    ASSERT_GE(inFile.size(), out.size());
    // The last line read may have been cut by the kill: its beginning is what must be there.
    const std::string last = out.back();
    out.pop_back();
    EXPECT_EQ(std::vector<std::string>(inFile.begin(), inFile.begin() + static_cast<long>(out.size())), out);
    EXPECT_EQ(inFile[out.size()].rfind(last, 0), 0u) << last;
    std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(LogFile, KilledInTraffic,
                         ::testing::Values(KilledRun{"RegularFile", false,
                                                     "OnAfterMakeCall -> Ligação Atendida"},
                                           KilledRun{"StalledFile", true, "Número Total de Portas"}),
                         [](const auto& info) { return std::string(info.param.name); });

// logrotate's way: the file is moved, SIGUSR1 is sent, and the lines from then on go to a new file at the
// path; between the two files nothing is lost or repeated.
TEST(LogFile, SigusrOneOpensTheFileAgainAtItsPath) {
    const auto file = freshPath("log");
    const std::filesystem::path rotated = file.string() + ".1";
    ProgramRun run({"--log-stdout --component null --log-file " + file.string(), {}});
    ASSERT_TRUE(run.waitFor("Número Total de Portas", std::chrono::seconds(60)));
    std::filesystem::rename(file, rotated);
    run.signal(SIGUSR1);
    // The file is opened again even with no line to write (within a fraction of a second; 30 s allowed).
    for (int i = 0; i < 300 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(std::filesystem::exists(file));
    run.signal(SIGTERM);
    const Result r = run.finish(std::chrono::seconds(60));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto before = fileLog(rotated);
    const auto after = fileLog(file);
    EXPECT_THAT(before.back(), HasSubstr("Número Total de Portas"));
    ASSERT_THAT(after, Not(IsEmpty()));
    EXPECT_THAT(after.back(), HasSubstr("ShutDownOmbrelLib"));
    auto both = before;
    both.insert(both.end(), after.begin(), after.end());
    EXPECT_EQ(both, stdoutLog(r));
    std::filesystem::remove(file);
    std::filesystem::remove(rotated);
}

// /dev/full opens, and every write to it fails (ENOSPC): said once in the log and once on standard error,
// and the calls go on to the end.
TEST(LogFile, AFileThatCannotBeWrittenIsSaidOnceAndTheRelayGoesOn) {
    const Result r = runProgram(
        "--virtual-time --log-stdout --log-file /dev/full --component sim:" KELTHAR_SCENARIOS "/entrada.txt");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string notice = "Falha ao gravar o arquivo de log /dev/full: ";
    const auto log = stdoutLog(r);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const std::string& l) { return l.find(notice) != std::string::npos; }),
              1)
        << r.err;
    std::size_t onErr = 0;
    for (std::size_t at = r.err.find(notice); at != std::string::npos; at = r.err.find(notice, at + 1))
        ++onErr;
    EXPECT_EQ(onErr, 1u) << r.err;
    EXPECT_THAT(log.back(), HasSubstr("ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso"));
}

// A file that cannot be opened stops the start, naming the file and why, before any log line.
TEST(LogFile, AFileThatCannotBeOpenedIsAStartFailure) {
    const Result r = runProgram("--log-stdout --component null --log-file /nonexistent-folder/kelthar.log");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err,
                HasSubstr("não foi possível abrir o arquivo de log /nonexistent-folder/kelthar.log: "));
    EXPECT_THAT(stdoutLog(r), IsEmpty());
}

}  // namespace
}  // namespace kelthar::testing
