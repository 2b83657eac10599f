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

LogFeed::Batch LogFeed::take(std::size_t max) {
    Batch batch;
    std::lock_guard lock(mutex_);
    batch.cleared = std::exchange(cleared_, false);
    batch.dropped = std::exchange(dropped_, 0);
    const std::size_t n = std::min(max, waiting_.size());
    batch.lines.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        batch.lines.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    batch.more = !waiting_.empty();
    if (!batch.more) notified_ = false;
    return batch;
}

}  // namespace kelthar
