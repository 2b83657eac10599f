#include "app/LogFeed.h"

#include <algorithm>
#include <utility>

namespace kelthar {

LogFeed::LogFeed(Options options, std::function<void()> notify)
    : options_(options), notify_(std::move(notify)), kept_(LogLines::kBlockBytes, options.bound) {}

void LogFeed::appendLine(std::string_view line) {
    if (options_.keep) {
        kept_.append(line);
        kept_.trim();
    }
    if (!options_.toView) return;
    bool tell = false;
    {
        std::lock_guard lock(mutex_);
        waiting_.emplace_back(line);
        if (waiting_.size() > options_.bound) {
            waiting_.pop_front();
            ++dropped_;
        }
        tell = !std::exchange(notified_, true);
    }
    if (tell) notify_();
}

void LogFeed::clearLines() {
    if (options_.keep) kept_.clear();
    if (!options_.toView) return;
    bool tell = false;
    {
        std::lock_guard lock(mutex_);
        waiting_.clear();  // the window would drop them at once
        dropped_ = 0;
        cleared_ = true;
        tell = !std::exchange(notified_, true);
    }
    if (tell) notify_();
}

void LogFeed::dump(std::FILE* out) const {
    dumpLines(kept_, out);
}

// The lock is held only to swap the waiting lines out whole, never while lines are copied: the relay, which
// may run at a higher priority, then never waits for a watching thread preempted while it holds the lock.
// What one take leaves goes out with the next, before anything that came since; a clear in between drops it.
LogFeed::Batch LogFeed::take(std::size_t max) {
    Batch batch;
    std::deque<std::string> gone;  // freed outside the lock
    {
        std::lock_guard lock(mutex_);
        batch.cleared = std::exchange(cleared_, false);
        if (batch.cleared) gone.swap(taken_);
        if (taken_.empty()) {
            batch.dropped = std::exchange(dropped_, 0);
            taken_.swap(waiting_);
        }
    }
    handOver(batch, max);
    if (taken_.empty()) {
        std::lock_guard lock(mutex_);
        // The lines that came meanwhile join this batch, unless some went or a clear came before them.
        if (!cleared_ && dropped_ == 0) taken_.swap(waiting_);
        const bool allHanded = taken_.size() <= max - batch.lines.size();
        batch.more = cleared_ || !waiting_.empty() || !allHanded;
        if (!batch.more) notified_ = false;
    }
    handOver(batch, max);
    batch.more = batch.more || !taken_.empty();
    return batch;
}

void LogFeed::handOver(Batch& batch, std::size_t max) {
    const std::size_t n = std::min(max - batch.lines.size(), taken_.size());
    batch.lines.reserve(batch.lines.size() + n);
    for (std::size_t i = 0; i < n; ++i) {
        batch.lines.push_back(std::move(taken_.front()));
        taken_.pop_front();
    }
}

}  // namespace kelthar
