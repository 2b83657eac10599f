#pragma once
// Where the log's lines go on the relay's thread, for a window or a host that only watches: the lines wait
// here for the window to take them, and the relay never waits for it; with a component that replays a
// session (`dump`), they are also kept here, as the window shows them, so that the dump is written on the
// relay's thread in its place among the component's own lines.
//
// A window that does not take its lines for long does not make the relay hold them all: past `bound`
// waiting lines, the oldest go and are counted, as the window would let them go anyway. (A window that takes
// them in small batches may hold up to as many again on its side.)
//
// The lines waiting are shared with the watching thread under a lock; the kept lines belong to the relay's
// thread. appendLine, clearLines and dump on the relay's thread; take on the watching thread.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/LogLines.h"
#include "host/EventLog.h"

namespace kelthar {

class LogFeed : public LogSink {
public:
    struct Options {
        bool toView = true;         // a window watches: lines wait for it
        bool keep = false;          // the component asks for `dump`: lines are kept here
        std::size_t bound = kDefaultLogBound;  // lines waiting, and lines kept, at most
    };
    // What the window takes: whether it is to be emptied first, then the lines that came since, of which
    // `dropped` older ones went before it took them.
    struct Batch {
        bool cleared = false;
        std::uint64_t dropped = 0;
        std::vector<std::string> lines;
        bool more = false;  // lines are still waiting
    };

    // `notify` is called on the relay's thread when lines start to wait: the window then takes them.
    LogFeed(Options options, std::function<void()> notify);

    void appendLine(std::string_view line) override;
    void clearLines() override;
    // The script's `dump` of the kept lines (nothing when none are kept).
    void dump(std::FILE* out) const;
    // The user emptied the window: the kept lines go too.
    void clearKept() { kept_.clear(); }

    // Up to `max` waiting lines, oldest first.
    Batch take(std::size_t max);

private:
    // Up to `max` lines in all from taken_ into `batch`.
    void handOver(Batch& batch, std::size_t max);

    Options options_;
    std::function<void()> notify_;
    LogLines kept_;

    std::deque<std::string> taken_;  // the watching thread's: swapped out of waiting_, not yet handed over

    std::mutex mutex_;
    std::deque<std::string> waiting_;
    bool cleared_ = false;
    std::uint64_t dropped_ = 0;
    bool notified_ = false;  // the window was told and has not taken everything since
};

}  // namespace kelthar
