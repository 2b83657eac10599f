#pragma once
// The real line in virtual time, for its tests: the card's clock moves only when the test moves it, 20 ms a
// block, and each block waits until the I/O loop has done everything the block brought (it is back in poll
// with nothing ready and no timeout due). A call that takes seconds of line time then takes what the
// machine needs to compute it, and what happens in it is the same on a loaded machine as on a quiet one.
//
// VirtualTimeSys stands between the line and the fake kernel: every call goes through unchanged, except that
// poll's timeout runs on the virtual clock (the kernel's own poll still blocks, a few milliseconds of wall
// time at a time, so that a change of the kernel wakes the loop at once). It can also hold every Nth poll
// back for a stretch of virtual time, as a machine too busy to schedule the I/O thread would; an operation
// posted to the loop (its wake descriptor written) ends the hold, since the test, waiting for its answer,
// cannot move the clock meanwhile.
//
// Threads: the I/O thread polls; the test's thread moves the clock and waits for rest (advance, waitForRest);
// any thread reads the clock. `mutex_` guards the poller's resting state; it is taken before the kernel's
// lock, never while the kernel's is held.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/card/Clock.h"
#include "platform/dahdi/DahdiSys.h"

namespace kelthar::dahdi::testing {

class ManualClock final : public card::Clock {
public:
    std::int64_t nowUs() const override { return nowUs_.load(); }
    void advance(std::chrono::microseconds by) { nowUs_ += by.count(); }

private:
    std::atomic<std::int64_t> nowUs_{1'000'000'000};  // far from 0, as a monotonic clock is
};

class VirtualTimeSys final : public DahdiSys {
public:
    explicit VirtualTimeSys(DahdiSys& kernel) : kernel_(kernel) {}

    const card::Clock& clock() const { return clock_; }
    // Time passes: a poll whose timeout it reaches returns, a held one goes on.
    void advance(std::chrono::microseconds by);
    // Whether the I/O thread came to rest within `limit` of wall time: waiting in poll, nothing it waits on
    // ready, its timeout not reached.
    bool waitForRest(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    // Every `every`th poll (the loop's looks between ports included) first waits `late` of virtual time.
    void holdPolls(int every, std::chrono::microseconds late);
    // No poll held any more, the one held now let go: before the loop stops.
    void stopHolding();
    long held();  // polls held so far

    int open(const char* path, int flags) override { return kernel_.open(path, flags); }
    int close(int fd) override { return kernel_.close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return kernel_.ioctl(fd, request, arg); }
    ssize_t read(int fd, void* b, std::size_t n) override { return kernel_.read(fd, b, n); }
    ssize_t write(int fd, const void* b, std::size_t n) override;
    int poll(pollfd* fds, nfds_t n, int timeoutMs) override;
    int eventfd(unsigned int v, int flags) override;
    ssize_t readText(const char* p, char* b, std::size_t n) override { return kernel_.readText(p, b, n); }
    int setRealtimePriority(int priority) override { return kernel_.setRealtimePriority(priority); }

private:
    void hold(std::int64_t untilUs);
    void rest(const pollfd* fds, nfds_t n, std::int64_t untilUs);
    void wakeUp();
    bool atRest();

    DahdiSys& kernel_;
    ManualClock clock_;
    std::mutex mutex_;
    std::condition_variable changed_;  // the poller rests, or time passes
    bool resting_ = false;             // guarded by mutex_, as the two below
    std::vector<pollfd> restingOn_;
    std::int64_t restingUntilUs_ = 0;
    std::vector<pollfd> wakes_;  // the eventfds made here: what a held poll still answers
    int holdEvery_ = 0;  // guarded by mutex_, as the three below
    std::int64_t holdUs_ = 0;
    long polls_ = 0;
    long held_ = 0;
};

// The line side in virtual time: parties that each block take what the card sent and give what they send.
// The test's thread ticks it; nothing runs between blocks but what the test does itself.
class Lockstep {
public:
    using Party = std::function<void()>;

    explicit Lockstep(VirtualTimeSys& sys) : sys_(sys) {}
    void add(Party party) { parties_.push_back(std::move(party)); }
    // One block: once the loop is at rest, time moves 20 ms, every party plays its part, the loop comes to rest
    // again. False if it did not.
    bool tick();
    // Blocks until `done` holds (asked before each), at most `limit` of virtual time.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    std::int64_t ticks() const { return ticks_; }

private:
    VirtualTimeSys& sys_;
    std::vector<Party> parties_;
    std::int64_t ticks_ = 0;
};

}  // namespace kelthar::dahdi::testing
