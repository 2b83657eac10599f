// The real program under the mistakes and the mischief an operator (careless or hostile) can bring to its
// files and signals: what cannot be opened fails the start at once and says why; a reader that stops
// reading never holds up the relay or standard output; SIGUSR1 never ends the program; the call records'
// file is opened again when it is rotated or deleted; a pair of spans is kept per span.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/RunProgram.h"
#include "tests/support/Sanitizers.h"

namespace kelthar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

const std::string kShutDown = "<T> - ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso";

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A path of the test's own with nothing at it yet.
std::string freshPath(const std::string& name) {
    const std::string path = writeScript(name, "");
    fs::remove(path);
    return path;
}

// What a hazard left at a path looks like to the program opening it.
struct Hazard {
    const char* name;
    std::function<std::string()> make;  // makes the hazard; answers its path
    const char* reason;
};

std::string fifoWithNoReader() {
    const std::string path = freshPath("fifo");
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
}

std::string linkToAFile() {
    const std::string target = writeScript("target", "");
    const std::string path = freshPath("link");
    fs::create_symlink(target, path);
    return path;
}

// The file each option names, and the start of its refusal.
struct FileOption {
    const char* option;
    const char* refusal;
};

class RefusedAtTheStart : public ::testing::TestWithParam<std::tuple<FileOption, Hazard>> {};

// Nothing is waited for: a FIFO no one reads is refused at once, before any log line, with the reason.
TEST_P(RefusedAtTheStart, EndsAtOnceWithCodeOneAndTheReason) {
    const auto& [file, hazard] = GetParam();
    const std::string path = hazard.make();
    const Result r =
        runProgram(std::string("--headless --component null --") + file.option + " " + path, 20, kNoDisplay);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, std::string("kelthar: ") + file.refusal + path + ": " + hazard.reason + "\n");
    EXPECT_THAT(r.out, ::testing::IsEmpty());
    fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedAtTheStart,
    ::testing::Combine(::testing::Values(FileOption{"cdr", "não foi possível abrir o arquivo de registro de chamadas "},
                                         FileOption{"log-file", "não foi possível abrir o arquivo de log "}),
                       ::testing::Values(Hazard{"FifoWithNoReader", fifoWithNoReader, "No such device or address"},
                                         Hazard{"Link", linkToAFile, "Too many levels of symbolic links"},
                                         Hazard{"FolderThatDoesNotExist",
                                                [] { return freshPath("folder") + "/chamadas.csv"; },
                                                "No such file or directory"})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).option[0] == 'c' ? "Cdr" : "LogFile") +
               std::get<1>(info.param).name;
    });

// 1000 passed-through calls: about a megabyte of log lines and 120 kB of call records, more than a pipe holds.
std::string manyCalls() {
    std::string script;
    for (int i = 0; i < 1000; ++i)
        script += "event OnR2Received 31 1\nevent OnR2Received 31 9\nevent OnR2Received 1 9\n";
    return script + "close\n";
}

class StalledReader : public ::testing::TestWithParam<FileOption> {};

// A FIFO whose reader never reads, as either file: every call is still relayed and every log line still
// reaches standard output (the journal), the program ends when asked, and the file's failure is said.
TEST_P(StalledReader, NeverHoldsUpTheRelayOrStandardOutput) {
    const std::string fifo = freshPath("stalled");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // open, and never read
    ASSERT_GE(reader, 0);
    const std::string script = writeScript("calls", manyCalls());
    const Result r = runProgram(
        "--headless --component script:" + script + " --" + GetParam().option + " " + fifo, 120, kNoDisplay);
    ::close(reader);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), kShutDown);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), "<T> - (Porta 31) - Entrou R2_SEIZURE"), 1000);
    // Said in the log (the records' failure) or at once on standard error (the log file's, which reaches the
    // log with the line after it).
    if (std::string(GetParam().option) == "cdr")
        EXPECT_THAT(r.out, Contains(HasSubstr("Registro de chamadas: falha ao gravar em " + fifo +
                                              ": o leitor não está lendo")));
    else
        EXPECT_THAT(r.err, HasSubstr("kelthar: Falha ao gravar o arquivo de log " + fifo +
                                     ": Resource temporarily unavailable — o relé continua; as linhas seguem na "
                                     "saída padrão"));
    fs::remove(fifo);
    fs::remove(script);
}

INSTANTIATE_TEST_SUITE_P(Files, StalledReader,
                         ::testing::Values(FileOption{"cdr", ""}, FileOption{"log-file", ""}),
                         [](const auto& info) { return std::string(info.param.option[0] == 'c' ? "Cdr" : "LogFile"); });

// Waits until the process catches SIGUSR1 (its handler is installed, the first thing the program does):
// /proc's SigCgt mask has the signal's bit.
bool catchesReopenSignal(pid_t pid) {
    const std::uint64_t bit = std::uint64_t{1} << (SIGUSR1 - 1);
    for (int i = 0; i < 20000; ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
        std::this_thread::sleep_for(100us);
    }
    return false;
}

struct SignalCase {
    const char* name;
    std::string args;
    bool atOnce;  // sent the moment the handler is there, before the program has done anything else
};

class ReopenSignal : public ::testing::TestWithParam<SignalCase> {};

// logrotate's SIGUSR1, to a program with no file to reopen: nothing happens, at any moment of its life; the
// program goes on and ends as usual when asked.
TEST_P(ReopenSignal, NeverEndsTheProgram) {
    ProgramRun run({GetParam().args, {}, "offscreen"});
    if (GetParam().atOnce) {
        ASSERT_TRUE(catchesReopenSignal(run.pid()));
        run.signal(SIGUSR1);
    }
    ASSERT_TRUE(run.waitFor("Número Total de Portas: 60", 60s));
    run.signal(SIGUSR1);
    run.signal(SIGUSR1);
    std::this_thread::sleep_for(200ms);
    run.signal(SIGTERM);
    const Result r = run.finish(60s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), kShutDown);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ReopenSignal,
    ::testing::Values(SignalCase{"Headless", "--headless --component null", false},
                      SignalCase{"Window", "--log-stdout --component null", false},
                      SignalCase{"HeadlessAtItsFirstInstant", "--headless --component null", true},
                      SignalCase{"WindowAtItsFirstInstant", "--log-stdout --component null", true}),
    [](const auto& info) { return std::string(info.param.name); });

// One passed-through call on pair 1, then time for the test to act, then another, then the close.
const std::string kTwoCallsApart =
    "event OnR2Received 31 1\nevent OnR2Received 31 9\nevent OnR2Received 1 9\nwait 1500\n"
    "event OnR2Received 31 1\nevent OnR2Received 31 9\nevent OnR2Received 1 9\nclose\n";

struct RotationCase {
    const char* name;
    bool signalled;  // logrotate's way: moved, then SIGUSR1; else deleted under the program
    const char* said;  // the log line that says so, or nullptr
};

class CallRecordsRotation : public ::testing::TestWithParam<RotationCase> {};

// The records of the second call go to a new file at the path, header first, never to the moved or deleted
// one.
TEST_P(CallRecordsRotation, TheNextRecordGoesToANewFileAtThePath) {
    const std::string cdr = freshPath("cdr");
    const std::string script = writeScript("calls", kTwoCallsApart);
    ProgramRun run({"--headless --component script:" + script + " --cdr " + cdr, {}, "offscreen"});
    ASSERT_TRUE(run.waitFor("Registro de chamada ", 60s));
    std::this_thread::sleep_for(100ms);
    const std::string first = readAll(cdr);
    if (GetParam().signalled) {
        fs::rename(cdr, cdr + ".1");
        run.signal(SIGUSR1);
    } else {
        fs::remove(cdr);
    }
    const Result r = run.finish(60s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string second = readAll(cdr);
    const std::string header = first.substr(0, first.find("\r\n") + 2);
    EXPECT_EQ(header.rfind("start,answer,end,", 0), 0u) << first;
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 2) << first;
    EXPECT_EQ(second.rfind(header, 0), 0u) << second;
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 2) << second;
    if (GetParam().signalled) {
        EXPECT_EQ(readAll(cdr + ".1"), first);
    }
    if (GetParam().said) {
        EXPECT_THAT(r.out, Contains("<T> - Registro de chamadas: " + cdr + GetParam().said));
    }
    fs::remove(cdr);
    fs::remove(cdr + ".1");
    fs::remove(script);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CallRecordsRotation,
    ::testing::Values(RotationCase{"MovedAndSignalled", true, nullptr},
                      RotationCase{"Deleted", false,
                                   " foi apagado ou movido; os registros seguem num arquivo novo nesse caminho"}),
    [](const auto& info) { return std::string(info.param.name); });

// The scratch files a test makes, removed however it ends.
struct Scratch {
    std::vector<std::string> paths;
    ~Scratch() {
        for (const std::string& path : paths) fs::remove(path);
    }
    const std::string& operator()(std::string path) { return paths.emplace_back(std::move(path)); }
};

// A call records' file found at the path, made beforehand open to every user: the records go on in it, but
// only its owner and group keep access, and the log says what was taken away; logrotate's files, made by the
// program at the path, are untouched (CallRecordsRotation).
TEST(CallRecordsFoundAtThePath, AreClosedToOtherUsers) {
    Scratch scratch;
    const std::string cdr = scratch(writeScript("open-cdr", ""));
    ASSERT_EQ(::chmod(cdr.c_str(), 0666), 0);
    const std::string script = scratch(writeScript("calls", kTwoCallsApart));
    const Result r = runProgram("--headless --component script:" + script + " --cdr " + cdr, 60, kNoDisplay);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat info {};
    ASSERT_EQ(::stat(cdr.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_THAT(r.out, Contains("<T> - Registro de chamadas: " + cdr +
                                " estava aberto a outros usuários (modo 0666); agora é 0640"));
    const std::string records = readAll(cdr);
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 3) << records;
}

// One another user owns could be read by that user, who could also open it again: refused at the start.
TEST(CallRecordsFoundAtThePath, AnotherUsersFileIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    Scratch scratch;
    const std::string cdr = scratch(writeScript("their-cdr", ""));
    ASSERT_EQ(::chown(cdr.c_str(), 65534, 65534), 0);
    const Result r = runProgram("--headless --component null --cdr " + cdr, 20, kNoDisplay);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "kelthar: não foi possível abrir o arquivo de registro de chamadas " + cdr +
                         ": pertence a outro usuário (uid 65534)\n");
    EXPECT_EQ(readAll(cdr), "");
}

// A step of the wall clock during a call (an operator's `date -s`, a time server's correction): the times
// written follow the wall clock, the call's durations do not. The program runs under libfaketime, whose wall
// clock the test steps while the call is up; the monotonic clock is left real.
struct ClockStep {
    const char* name;
    const char* step;    // libfaketime's offset from the real time
    long seconds;        // the same in seconds
};

void PrintTo(const ClockStep& c, std::ostream* out) {
    *out << c.name;
}

class WallClockStep : public ::testing::TestWithParam<ClockStep> {};

// Seconds since the epoch of a written time ("2026-12-15T14:00:03-03:00"), its offset left out: both times
// compared carry the same one.
long writtenSeconds(const std::string& t) {
    std::tm tm{};
    ::strptime(t.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    return static_cast<long>(::timegm(&tm));
}

TEST_P(WallClockStep, ChangesTheTimesWrittenNeverTheDurations) {
#if KELTHAR_UNDER_SANITIZERS
    GTEST_SKIP() << "libfaketime cannot be preloaded before the sanitizers' runtime";
#endif
    const std::string library = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    ASSERT_TRUE(fs::exists(library)) << "libfaketime (Debian's faketime) is not installed";
    const std::string stamp = freshPath("clock");
    std::ofstream(stamp) << "+0\n";
    const std::string cdr = freshPath("cdr");
    // A call passed through on pair 1, up for three seconds.
    const std::string script = writeScript(
        "step", "event OnR2Received 31 1\nevent OnR2Received 31 9\nwait 3000\nevent OnR2Received 1 9\nclose\n");
    ProgramRun run({"--headless --component script:" + script + " --cdr " + cdr, {}, "offscreen"},
                   {"LD_PRELOAD=" + library, "FAKETIME_TIMESTAMP_FILE=" + stamp, "FAKETIME_NO_CACHE=1",
                    "FAKETIME_DONT_FAKE_MONOTONIC=1"});
    // The second event's line: the seizure's record has its start by then (the record is opened after the
    // seizure's own lines).
    ASSERT_TRUE(run.waitFor("(Porta 31) - LocalBC", 60s));
    std::ofstream(stamp) << GetParam().step << "\n";
    const Result r = run.finish(60s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream records(readAll(cdr));
    std::string header, record;
    std::getline(records, header);
    std::getline(records, record);
    std::vector<std::string> fields;
    std::istringstream split(record);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    ASSERT_GE(fields.size(), 11u) << record;
    const long total = std::stol(fields[10]);
    EXPECT_GE(total, 2) << record;
    EXPECT_LE(total, 10) << record;
    // The end is written on the stepped clock.
    const long written = writtenSeconds(fields[2]) - writtenSeconds(fields[0]);
    EXPECT_NEAR(written, GetParam().seconds + total, 2) << record;
    fs::remove(stamp);
    fs::remove(cdr);
    fs::remove(script);
}

INSTANTIATE_TEST_SUITE_P(Steps, WallClockStep,
                         ::testing::Values(ClockStep{"TwoHoursForward", "+2h", 7200},
                                           ClockStep{"TwoHoursBack", "-2h", -7200}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk with no room at all: the failure is said once, and the calls go on.
TEST(CallRecordsOnAFullDisk, AreSaidOnceAndTheRelayGoesOn) {
    const std::string script = writeScript("calls", manyCalls());
    const Result r = runProgram("--headless --component script:" + script + " --cdr /dev/full", 120, kNoDisplay);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::count_if(r.out.begin(), r.out.end(),
                            [](const std::string& line) {
                                return line.find("Registro de chamadas: falha ao gravar em /dev/full: No space "
                                                 "left on device") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), "<T> - (Porta 31) - Entrou R2_SEIZURE"), 1000);
    fs::remove(script);
}

// A second program on either span of a running pair, in either order, is refused; another pair starts.
TEST(SpanLock, KeepsEachSpanToOneProgram) {
    ProgramRun held({"--headless --component dahdi:93,94", {}, "offscreen"});
    ASSERT_TRUE(held.waitFor("StartOmbrelLib", 60s));
    for (const char* pair : {"94,93", "93,95", "92,94"}) {
        const Result r = runProgram(std::string("--headless --component dahdi:") + pair, 30, kNoDisplay);
        EXPECT_EQ(r.exitCode, 1) << pair;
        EXPECT_THAT(r.err, HasSubstr("já está em uso por outro kelthar (pid " + std::to_string(held.pid()) + ")"))
            << pair;
    }
    ProgramRun other({"--headless --component dahdi:95,96", {}, "offscreen"});
    EXPECT_TRUE(other.waitFor("StartOmbrelLib", 60s)) << "another pair starts";
}

}  // namespace
}  // namespace kelthar::testing
