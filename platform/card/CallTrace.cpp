/*
 * Files a port's log lines in two buffers and renders them as one text. Lines enter through add,
 * which places them by whether begin has marked a call; take writes head, omission notice and
 * tail, then empties both for the next call.
 */
#include "platform/card/CallTrace.h"

#include <algorithm>

namespace kelthar::card {

void CallTrace::add(std::int64_t us, std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    Line line{us, std::string(text.substr(0, kLineMax))};
    // A tab or line break inside the text would break the note's own lines.
    std::replace_if(line.text.begin(), line.text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; },
                    ' ');
    if (!inCall_) {
        if (head_.size() == kBefore) head_.erase(head_.begin());
        head_.push_back(std::move(line));
        return;
    }
    if (head_.size() < kHead) {
        head_.push_back(std::move(line));
        return;
    }
    if (tail_.size() == kTail) {
        // The evicted line's time dates the omission notice, so its age falls between head and
        // tail.
        droppedUs_ = tail_.front().us;
        tail_.pop_front();
        ++dropped_;
    }
    tail_.push_back(std::move(line));
}

// Lines already in head_ stay and count towards kHead: after 8 earlier ones, 1492 more fit before
// tail_ fills.
void CallTrace::begin() {
    inCall_ = true;
}

std::string CallTrace::take(std::int64_t nowUs) {
    std::string text;
    const auto put = [&](std::int64_t us, std::string_view line) {
        text.append(std::to_string(std::max<std::int64_t>(0, (nowUs - us) / 1000))).append("\t").append(line).append("\n");
    };
    for (const Line& line : head_) put(line.us, line.text);
    if (dropped_ > 0) put(droppedUs_, "(" + std::to_string(dropped_) + " linhas omitidas)");
    for (const Line& line : tail_) put(line.us, line.text);
    clear();
    return text;
}

void CallTrace::clear() {
    inCall_ = false;
    head_.clear();
    tail_.clear();
    dropped_ = 0;
    droppedUs_ = 0;
}

}  // namespace kelthar::card
