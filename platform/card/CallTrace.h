#pragma once
// One port's R2 trace: the R2 stack's log lines and the card's own, each with the card's time, from a few
// lines before the call began until it ends, when the card hands the whole trace to the program in one note
// (telephony/LineNotes.h, CallTrace). Between calls only the last few lines are kept, so that a call's trace
// opens with what led to it (the seizure received, say) and an idle port costs nothing.
//
// A call that logs without end (a line that flaps for hours) keeps its first kHead lines and its last kTail,
// with one line saying how many went in between: its start and its end are what a trace is read for.
//
// Owned by its port; runs on the thread that drives the card.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace kelthar::card {

class CallTrace {
public:
    static constexpr std::size_t kBefore = 8;    // lines kept between calls
    static constexpr std::size_t kHead = 1500;   // a call's first lines, always kept
    static constexpr std::size_t kTail = 500;    // and its last
    static constexpr std::size_t kLineMax = 300;  // longer lines are cut

    void add(std::int64_t us, std::string_view text);
    // A call begins (seized, or a call placed): the lines from now on are its own.
    void begin();
    bool inCall() const { return inCall_; }
    // The call's trace as the note carries it (an age in milliseconds before `nowUs`, a tab and the text, a
    // line each), and the port back to keeping the last few lines only.
    std::string take(std::int64_t nowUs);
    // The port was reset: nothing of its call is kept.
    void clear();

private:
    struct Line {
        std::int64_t us;
        std::string text;
    };
    bool inCall_ = false;
    std::vector<Line> head_;  // between calls, at most kBefore
    std::deque<Line> tail_;   // once head_ is full
    std::uint64_t dropped_ = 0;
    std::int64_t droppedUs_ = 0;  // the time of the last line dropped
};

}  // namespace kelthar::card
