#pragma once
// The log on disk (--log-file): every log line appended to a file, with the full date and time in front, by a
// thread of the file's own, so that a slow or failing disk never holds up the relay's thread, which logs.
//
// - Each line is written with write(2) as soon as the thread takes it: a crash or a kill loses no line the
//   thread has written, and standard output waits for the file (waitWritten), so a line seen on standard
//   output is already in the file.
// - The file is opened O_APPEND|O_CLOEXEC|O_NONBLOCK|O_NOFOLLOW and created 0640 when missing: a FIFO never
//   holds the start or the thread for long (so never standard output, which waits for the file), and a link
//   at the path is refused. SIGUSR1 (after logrotate has moved
//   the file) asks for it to be opened again at its path (host/ReopenSignal.h); the thread reopens.
// - A write that fails (disk full, file gone) is said once, on standard error at once and in the log with the
//   next line (takeNotices); the lines meanwhile are lost to the file only. When writing works again, that is
//   said once too.
// - No line is left cut in the middle of the file: the rest of a line a short write cut is written first when
//   writing works again, and a file found ending inside a line (an earlier run killed while writing it) gets
//   a newline before the first new line.
// - The queue is bounded (1 MiB); lines beyond it are dropped and counted, never waited for.
//
// Threads: append() and takeNotices() on the thread that runs the log (the relay's); close() on the owner's
// (the program entry's), once nothing logs any more; waitWritten() and handedOver() on any thread (standard
// output's writer); the file's own thread writes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelthar {

class LogFile {
public:
    struct Limits {
        std::size_t queuedBytes = std::size_t{1} << 20;
        std::chrono::milliseconds reopenPoll{200};  // how soon a SIGUSR1 with no line after it is acted on
        std::chrono::milliseconds closeLimit{5000};
        std::chrono::milliseconds stalledWrite{200};  // a FIFO whose reader takes nothing for this long fails
        std::string elsewhere = "na janela";           // where the lines still go, for the failure's notice
    };

    // Opens `path`; throws std::runtime_error with a Portuguese message naming the file and the reason.
    LogFile(std::string path, Limits limits);
    explicit LogFile(std::string path) : LogFile(std::move(path), Limits{}) {}
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile();  // close()

    // Queues `stamp`, a blank, `line` and a newline. Returns at once.
    void append(std::string_view stamp, std::string_view line);

    // The log lines saying the file stopped or went back to being written (or reopened), once per change,
    // since the last call.
    std::vector<std::string> takeNotices();

    // How many lines were handed over so far; waitWritten(n) returns once the first n are written (or given
    // up: dropped, failed, the file closed).
    std::uint64_t handedOver() const;
    void waitWritten(std::uint64_t count) const;
    // Waits until every line handed over so far is written; valid after the LogFile is gone (then returns
    // at once). For OutputWriter::setBeforeWrite.
    std::function<void()> writtenGate() const;

    // Writes what is queued (within closeLimit) and stops the thread. Later calls do nothing.
    void close();

    const std::string& path() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// The local date and time of `now` in ISO 8601 with the UTC offset (2026-12-15T17:05:03-03:00), computed
// once a second into an unlocked cache: one thread only, the log's (the relay's).
std::string_view currentLogDate(std::time_t now);

}  // namespace kelthar
