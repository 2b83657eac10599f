#pragma once
// The card's clock for a test of the real line: the monotonic clock plus an offset the test moves forward, so
// that the I/O loop's long intervals (a lost channel's reopening, the span reading, the end of an overrun
// episode) pass in a step instead of seconds of waiting. The loop still turns in real time. Any thread.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/card/Clock.h"

namespace kelthar::dahdi::testing {

class SteppedClock final : public card::Clock {
public:
    std::int64_t nowUs() const override {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count() + offsetUs_.load();
    }
    void advance(std::chrono::microseconds by) { offsetUs_ += by.count(); }

private:
    std::atomic<std::int64_t> offsetUs_{0};
};

}  // namespace kelthar::dahdi::testing
