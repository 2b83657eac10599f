/*
 * Launches the program under test through a shell and gathers its output and exit code, in two
 * ways. runExecutable blocks until the run is over, reading standard output from a pipe and
 * standard error from a file. ProgramRun forks and keeps both streams as pipes, which its wait
 * methods empty through readSome into two growing texts; finish reaps the process, reads the rest
 * and builds the Result. Both ways pass standard output through stampFree, so tests compare lines
 * free of clock times. Two static objects set the environment that the runs inherit.
 */
#include "tests/support/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "host/SettingsFile.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::testing {

namespace {

// Set before any test starts, and so inherited by every run of the program from these tests, however
// launched: a settings file a host has installed at the default place is never read, and a run reads only
// the files its test names.
const struct HostSettingsAside {
    // The last argument, 1, replaces a value the variable already had outside the tests.
    HostSettingsAside() { ::setenv(kSettingsFileVariable, kTestRunSettingsFile, 1); }
} kHostSettingsAside;

// Likewise the runtime folder: the programs these tests run put their status sockets, and Qt its own files, in
// the test's scratch folder, never in the user's runtime folder nor in /tmp; a test that needs one of its own
// sets XDG_RUNTIME_DIR for its runs.
const struct RuntimeFolderAside {
    // The first call of processScratch makes the folder, so it exists before the tests start and
    // belongs to this process.
    RuntimeFolderAside() { ::setenv("XDG_RUNTIME_DIR", processScratch().string().c_str(), 1); }
} kRuntimeFolderAside;

// In the process's scratch folder, which goes when the test does.
std::string uniqueTempFile(const std::string& name) {
    std::string path = (processScratch() / (name + "-XXXXXX")).string();
    // mkstemp fills in the X's and creates the file, which reserves the name; the descriptor is
    // closed because callers open the file again by its path.
    const int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    return path;
}

// Standard output split into lines, time stamps replaced by <T>.
std::vector<std::string> stampFree(const std::string& all) {
    std::vector<std::string> lines;
    // Only a stamp at the start of a line is replaced, and a "view " before it is kept: "view
    // <12:34:56> - x" becomes "view <T> - x".
    const std::regex stamp(R"(^(view )?<\d\d:\d\d:\d\d> - )");
    std::size_t pos = 0;
    while (pos < all.size()) {
        const std::size_t eol = all.find('\n', pos);
        lines.push_back(std::regex_replace(all.substr(pos, eol - pos), stamp, "$1<T> - "));
        // Stepping past the line end means that a final newline adds no empty last line.
        pos = eol == std::string::npos ? all.size() : eol + 1;
    }
    return lines;
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention: a program ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

// The lines stand in the order the program writes them and carry <T> as stampFree leaves it, so
// they compare directly with Result::out.
std::vector<std::string> closeOfPort(const std::string& n) {
    return {"op IsPlaying(" + n + ") = false",
            "op Hangup(" + n + ") = 0",
            "op GetErrorMessage(0) = \"Sucesso\"",
            "<T> - (Porta " + n + ") - Hangup - Sucesso",
            "<T> - (Porta " + n + ") - Zerou contador de toques:0",
            "op DestroyE1Thread(" + n + ") = 0",
            "op GetErrorMessage(0) = \"Sucesso\"",
            "<T> - (Porta " + n + ") - DestroyE1Thread - Sucesso"};
}

std::string writeScript(const std::string& name, const std::string& text) {
    const std::string path = uniqueTempFile(name);
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before a program is given the path.
    std::ofstream(path) << text;
    return path;
}

namespace {

Result runExecutable(const std::string& executable, const std::string& args, int timeoutSeconds,
                     const std::string& env) {
    // Standard error goes to a file so that one pipe is left to read; a program that writes much
    // to both streams cannot block on the one nobody is reading.
    const std::string errPath = uniqueTempFile("stderr");
    // -k: a program that does not end on SIGTERM is killed 10 s later.
    const std::string cmd = "QT_QPA_PLATFORM=offscreen " + env + " timeout -k 10 " +
                            std::to_string(timeoutSeconds) + " " + executable + " " + args + " 2>" + errPath;
    Result r;
    std::FILE* pipe = popen(cmd.c_str(), "r");
    std::string all;
    std::array<char, 65536> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) all.append(buf.data(), n);
    const int status = pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = stampFree(all);
    std::ifstream err(errPath);
    r.err.assign(std::istreambuf_iterator<char>(err), {});
    std::filesystem::remove(errPath);
    return r;
}

}  // namespace

Result runProgram(const std::string& args, int timeoutSeconds, const std::string& env) {
    return runExecutable(KELTHAR_EXE, args, timeoutSeconds, env);
}

Result runProgramIn(const std::filesystem::path& folder, const std::string& args, int timeoutSeconds) {
    const std::filesystem::path copy = folder / "kelthar";
    std::filesystem::copy_file(KELTHAR_EXE, copy, std::filesystem::copy_options::overwrite_existing);
    return runExecutable(copy.string(), args, timeoutSeconds, "");
}

ProgramRun::ProgramRun(const Launch& launch, const std::vector<std::string>& env) {
    static const char* const kClose[] = {"0<&-", ">&-", "2>&-"};
    // `exec` replaces the shell, so pid_ is the launched program's own id and signals reach it
    // directly.
    std::string command = "exec " + launch.runAs + (launch.runAs.empty() ? "" : " ") + KELTHAR_EXE " " + launch.args;
    // The descriptor number indexes kClose, so `closed` may hold only 0, 1 and 2. For {0, 2} the
    // command ends in " 0<&- 2>&-".
    for (const int fd : launch.closed) command += std::string(" ") + kClose[fd];
    int out[2];
    int err[2];
    // O_CLOEXEC keeps the original pipe ends out of the program; the copies dup2 makes on 1 and 2
    // do not carry the flag and survive the exec.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::setenv("QT_QPA_PLATFORM", launch.platform.c_str(), 1);
        // Applied after the platform, so an assignment here wins over launch.platform. The split
        // is at the first '=': "A=b=c" sets A to "b=c".
        for (const std::string& assignment : env) {
            const std::size_t equals = assignment.find('=');
            ::setenv(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(), 1);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent keeps just the reading ends. Had it kept a writing end open, readSome would never
    // see the end of that stream.
    out_ = out[0];
    err_ = err[0];
}

ProgramRun::~ProgramRun() {
    // finish sets pid_ to -1, so this applies to a run that was not finished; waitpid reaps the
    // killed process so that no zombie is left.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

bool ProgramRun::readSome(std::chrono::milliseconds wait, bool readOut) {
    // poll skips an entry whose descriptor is negative, which covers a stream already closed as
    // well as an output left unread on purpose. With both negative it simply waits out the time,
    // so callers' loops do not spin.
    pollfd fds[2] = {{readOut ? out_ : -1, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(wait.count())) <= 0) return false;
    bool got = false;
    const std::pair<int*, std::string*> streams[2] = {{&out_, &outText_}, {&err_, &errText_}};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[65536];
        const ssize_t n = ::read(*streams[i].first, buffer, sizeof buffer);
        if (n > 0) {
            streams[i].second->append(buffer, static_cast<std::size_t>(n));
            // Reaching the end of a stream counts as progress too, so loops that run while
            // readSome is true go on to the other stream.
            got = true;
        } else {
            ::close(*streams[i].first);  // the end of the stream
            *streams[i].first = -1;
            got = true;
        }
    }
    return got;
}

bool ProgramRun::waitFor(std::string_view text, std::chrono::milliseconds limit, bool readOut) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Searches everything collected since launch, so text that came before the call matches at
    // once, and text split over two reads is still found.
    while (outText_.find(text) == std::string::npos && errText_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        readSome(std::chrono::milliseconds(20), readOut);
    }
    return true;
}

bool ProgramRun::waitForLines(std::size_t more, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto lines = [&] { return static_cast<std::size_t>(std::count(outText_.begin(), outText_.end(), '\n')); };
    // Counts newlines, so an unfinished line does not count. With 3 lines held and `more` 2, it
    // waits for 5; lines still unread in the pipe at the call count as new.
    const std::size_t wanted = lines() + more;
    while (lines() < wanted) {
        // Once standard output has ended no further line can come, so it gives up before the
        // deadline.
        if (out_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        readSome(std::chrono::milliseconds(20), true);
    }
    return true;
}

void ProgramRun::drainOut(std::chrono::milliseconds quiet) {
    while (out_ >= 0 && readSome(quiet, true)) {
    }
}

void ProgramRun::signal(int number) {
    ::kill(pid_, number);
}

std::string ProgramRun::descriptor(int fd) const {
    std::error_code error;
    const auto target =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd), error);
    return error ? std::string() : target.string();
}

Result ProgramRun::finish(std::chrono::milliseconds limit, bool readOut) {
    Result r;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            r.hung = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        // Reading between the checks keeps the program from blocking on a full pipe, which would
        // look like a hang.
        readSome(std::chrono::milliseconds(20), readOut);
    }
    // The process is reaped and its id may be reused, so the destructor must not signal it.
    pid_ = -1;
    // Reads until both streams end, or until a second passes with nothing, as when a process the
    // program started still holds a pipe open.
    while ((out_ >= 0 || err_ >= 0) && readSome(std::chrono::milliseconds(1000), true)) {
    }
    r.exitCode = r.hung ? -1 : exitCodeOf(status);
    r.out = stampFree(outText_);
    r.err = errText_;
    return r;
}

}  // namespace kelthar::testing
