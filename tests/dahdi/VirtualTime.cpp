#include "tests/dahdi/VirtualTime.h"

#include <algorithm>

#include "platform/card/AudioBlock.h"

namespace kelthar::dahdi::testing {

namespace {
// How long the kernel's poll waits at a time while the loop rests: the wall time a poll takes to see that
// its virtual timeout has passed.
constexpr int kRestSliceMs = 2;
// A held poll gives up after this much wall time without the clock moving: the test stopped ticking.
constexpr auto kHoldGiveUp = std::chrono::seconds(2);
}  // namespace

void VirtualTimeSys::advance(std::chrono::microseconds by) {
    {
        std::lock_guard lock(mutex_);
        clock_.advance(by);
    }
    changed_.notify_all();
}

void VirtualTimeSys::holdPolls(int every, std::chrono::microseconds late) {
    std::lock_guard lock(mutex_);
    holdEvery_ = every;
    holdUs_ = late.count();
}

void VirtualTimeSys::stopHolding() {
    holdPolls(0, {});
    changed_.notify_all();
}

long VirtualTimeSys::held() {
    std::lock_guard lock(mutex_);
    return held_;
}

int VirtualTimeSys::poll(pollfd* fds, nfds_t n, int timeoutMs) {
    std::int64_t holdUntilUs = 0;
    {
        std::lock_guard lock(mutex_);
        if (holdEvery_ > 0 && ++polls_ % holdEvery_ == 0) {
            holdUntilUs = clock_.nowUs() + holdUs_;
            ++held_;
        }
    }
    if (holdUntilUs != 0) hold(holdUntilUs);
    const std::int64_t untilUs = clock_.nowUs() + std::int64_t{timeoutMs} * 1000;
    for (;;) {
        const int ready = kernel_.poll(fds, n, 0);
        if (ready != 0 || clock_.nowUs() >= untilUs) return ready;
        rest(fds, n, untilUs);
        const int woken = kernel_.poll(fds, n, kRestSliceMs);
        wakeUp();
        if (woken != 0) return woken;
    }
}

// Held: at rest on the wake descriptors only, until the clock reaches `untilUs` or an operation comes.
void VirtualTimeSys::hold(std::int64_t untilUs) {
    std::vector<pollfd> wakes;
    {
        std::lock_guard lock(mutex_);
        wakes = wakes_;
    }
    rest(wakes.data(), wakes.size(), untilUs);
    const auto giveUp = std::chrono::steady_clock::now() + kHoldGiveUp;
    std::unique_lock lock(mutex_);
    while (clock_.nowUs() < untilUs && holdEvery_ != 0 && std::chrono::steady_clock::now() < giveUp) {
        std::vector<pollfd> look = wakes;
        if (!look.empty() && kernel_.poll(look.data(), look.size(), 0) > 0) break;
        changed_.wait_for(lock, std::chrono::milliseconds(kRestSliceMs));
    }
    resting_ = false;
}

ssize_t VirtualTimeSys::write(int fd, const void* b, std::size_t n) {
    const ssize_t written = kernel_.write(fd, b, n);
    changed_.notify_all();
    return written;
}

int VirtualTimeSys::eventfd(unsigned int v, int flags) {
    const int fd = kernel_.eventfd(v, flags);
    std::lock_guard lock(mutex_);
    if (fd >= 0) wakes_.push_back(pollfd{fd, POLLIN, 0});
    return fd;
}

void VirtualTimeSys::rest(const pollfd* fds, nfds_t n, std::int64_t untilUs) {
    {
        std::lock_guard lock(mutex_);
        resting_ = true;
        restingOn_.assign(fds, fds + n);
        restingUntilUs_ = untilUs;
    }
    changed_.notify_all();
}

void VirtualTimeSys::wakeUp() {
    std::lock_guard lock(mutex_);
    resting_ = false;
}

// Under mutex_. The kernel is asked, without waiting, whether what the poller waits on is ready: it may have
// become so since the poller went to rest, which then only has yet to wake.
bool VirtualTimeSys::atRest() {
    if (!resting_ || clock_.nowUs() >= restingUntilUs_) return false;
    std::vector<pollfd> look = restingOn_;
    return kernel_.poll(look.data(), look.size(), 0) == 0;
}

bool VirtualTimeSys::waitForRest(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (!atRest()) {
        // A poller that only has to notice its timeout or its ready descriptor does so within its slice.
        if (changed_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() +
                                                          std::chrono::milliseconds(kRestSliceMs))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= until)
            return atRest();
    }
    return true;
}

bool Lockstep::tick() {
    // What an operation set going may still be running (call() returns once the operation has run, before the
    // rest of its turn): the block comes once the loop has done it, as a block of the line finds it.
    if (!sys_.waitForRest()) return false;
    sys_.advance(std::chrono::milliseconds(card::kTickMs));
    ++ticks_;
    for (const Party& party : parties_) party();
    return sys_.waitForRest();
}

bool Lockstep::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (std::int64_t ms = 0; !done(); ms += card::kTickMs) {
        if (ms >= limit.count() || !tick()) return false;
    }
    return true;
}

}  // namespace kelthar::dahdi::testing
