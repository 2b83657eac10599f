#pragma once
// R2 traces (--r2-trace FOLDER): one file per port and call, with the call's R2 signalling as the card's R2
// stack saw it (the card's CallTrace note, telephony/LineNotes.h): each ABCD change and MF tone both ways with
// what it meant, the errors, how the call ended, each line with its time to the millisecond.
//
// - A file's name carries the call's start, its port and its id: "20261216-140700.123-porta05-1765894020-7.txt".
//   The id is the call record's (CallRecords, with --cdr), which its record and its log line also carry;
//   without call records the traces number the calls themselves ("1765894020-t7").
// - Disk use is bounded: past `maxFiles` files or `maxBytes` bytes in all, the oldest traces go (only the
//   files named as above: nothing else in the folder is touched). The folder is read once at the start, so
//   traces of earlier runs count too.
// - Files are written by a thread of the traces' own, so that a slow or full disk never holds up the relay:
//   the relay only queues a finished trace (up to `queuedBytes`; beyond that traces are dropped and counted).
//   A file is created 0640, never through a link, never over an existing file; one the disk had no room for
//   is removed rather than left cut. Failures and drops are said once in the log, with the next trace.
//
// Threads: made on the program's entry, which opens the folder once, at the start (a folder that cannot be
// made or opened is a start failure: the constructor throws); attach(), observe() and close() then on the
// thread that runs the program (checked); the writer's own thread writes and removes files.
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/LocalTime.h"
#include "telephony/Event.h"
#include "telephony/Log.h"
#include "telephony/ThreadChecker.h"

namespace kelthar {

class R2TraceFiles {
public:
    struct Limits {
        std::size_t maxFiles = 10000;
        std::uint64_t maxBytes = std::uint64_t{200} << 20;
        std::size_t queuedBytes = std::size_t{4} << 20;
    };
    // The id of the call a port's trace belongs to, or "" when there is none to give.
    using CallIdOf = std::function<std::string(std::int16_t port)>;

    R2TraceFiles(std::string folder, Limits limits, std::function<Instant()> clock = localNow);
    R2TraceFiles(const R2TraceFiles&) = delete;
    R2TraceFiles& operator=(const R2TraceFiles&) = delete;
    ~R2TraceFiles();  // close()

    // Where the traces' own troubles are said, and where call ids come from; before the first observe().
    void attach(telephony::Log& log, CallIdOf callIdOf);
    // An event the router has checked: a CallTrace note becomes a file; anything else is ignored.
    void observe(const telephony::Event& event);
    // Writes what is queued and ends the writer's thread.
    void close();
    // The program moved to another thread.
    void handOver() { thread_.detach(); }

    const std::string& folder() const { return folder_; }

private:
    struct Pending {
        std::string name;
        std::string text;
    };
    struct Notice {
        std::string text;
        telephony::LineOrigin origin;
    };
    struct Kept {
        std::string name;
        std::uint64_t bytes;
    };

    void run();
    void write(const Pending& file);
    void prune();
    void say(std::string notice, telephony::LineOrigin origin);
    void sayNotices();

    const std::string folder_;
    const Limits limits_;
    telephony::Log* log_ = nullptr;
    CallIdOf callIdOf_;
    std::function<Instant()> clock_;
    std::string runId_;
    std::uint64_t ownIds_ = 0;
    telephony::ThreadChecker thread_;
    int dirFd_ = -1;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> queue_;          // guarded by mutex_
    std::size_t queued_ = 0;             // bytes in queue_
    std::uint64_t dropped_ = 0;          // traces the full queue refused since last said
    std::vector<Notice> notices_;        // from the writer, said by observe()
    bool closing_ = false;

    // The writer's own.
    std::deque<Kept> kept_;  // oldest first
    std::uint64_t keptBytes_ = 0;
    bool failing_ = false;

    std::thread writer_;
};

// "20261216-140700.123": the start of a call in a trace's file name (local time).
std::string traceNameTime(const Instant& t);

}  // namespace kelthar
