#pragma once
// Writes lines to a descriptor (standard output with --log-stdout; a log file or the journal the same way)
// without ever holding up the thread that hands them over. The lines wait in a bounded queue that a thread of
// the writer's own empties with write(2); whoever calls writeLine only appends to the queue. A reader that
// stops reading therefore costs memory up to the bound, never time on the relay's thread, which logs:
//
// - while the writer is getting its bytes out, a full queue holds the caller for at most `waitForRoom` per
//   line, so a reader that is merely slower than the program slows the program down and loses nothing;
// - once a write has made no progress for `stalled`, the reader is taken as gone: lines that do not fit are
//   dropped at once and counted, and the first line that fits again is preceded by one line saying how many
//   were dropped (its text comes from the owner, who knows what the lines are);
// - close() writes what is queued, giving up when the reader has taken nothing for `closeStalled` or after
//   `closeLimit` in all, so that the program's exit never waits on a reader that does not come back.
//
// A single line longer than the bound is taken while the queue is within the bound, so the queue holds at
// most the bound and that one line.
// The bound is `queuedBytes` (1 MiB): at about 100 bytes a log line that is some 10 000 lines, minutes of
// the busiest traffic the program logs, so a collector that pauses briefly (a restart, a full disk cleared)
// loses nothing, while the memory it can cost is small and fixed. The thread takes the lines in batches of
// 64 KiB, so room comes back as the reader takes them.
//
// Threads: writeLine on any thread (one lock); stream() and close() on the owner's thread, close() once
// nothing writes any more; what is written to the stream, on one thread at a time (the relay's: the log's
// dump, the scripted component's trace); the writer's own thread only writes.
// The writer writes to a copy of the owner's descriptor (dup), which goes with the writer's thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace kelthar {

class OutputWriter {
public:
    struct Limits {
        std::size_t queuedBytes = std::size_t{1} << 20;
        std::chrono::milliseconds waitForRoom{5};
        std::chrono::milliseconds stalled{200};
        std::chrono::milliseconds closeStalled{1000};
        std::chrono::milliseconds closeLimit{30000};
    };
    // The line written in place of `dropped` lines (without its newline). Called on the thread of the
    // writeLine or close() that writes it, with the writer's lock held: it must not call the writer.
    using DropNotice = std::function<std::string(std::uint64_t dropped)>;

    OutputWriter(int fd, DropNotice notice, Limits limits);
    explicit OutputWriter(int fd, DropNotice notice = {}) : OutputWriter(fd, std::move(notice), Limits{}) {}
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;
    ~OutputWriter();  // close()

    // Queues `line` and a newline, or drops it as described above. Nothing is written after close().
    void writeLine(std::string_view line);

    // A stdio stream over this writer, for code that writes with stdio: each complete line written to it
    // goes through writeLine, so its lines and the ones handed over directly keep the order they were
    // written in. The writer owns the stream; it is closed by close().
    std::FILE* stream();

    // Writes what is queued (and the count of dropped lines, if any), within the bounds above, and stops the
    // thread. Returns false when it gave up with lines unwritten. Later calls do nothing.
    bool close();

    // Called on the writer's thread before each batch is written, after it was taken from the queue: the
    // log file uses it so that no line reaches this writer's reader before it is in the file. It may wait;
    // set it before the lines it guards are written.
    void setBeforeWrite(std::function<void()> gate);

    // Lines dropped since the last notice was queued.
    std::uint64_t dropped() const;

private:
    struct State;
    std::shared_ptr<State> state_;  // shared with the thread, which outlives the writer if close() gives up
    std::thread thread_;
    std::FILE* stream_ = nullptr;
    std::string partial_;  // what the stream was given after its last newline
};

}  // namespace kelthar
