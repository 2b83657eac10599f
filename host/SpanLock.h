#pragma once
// One program per span. Two programs driving the same E1 span would fight over every channel, so the program
// that drives real spans holds an advisory lock (flock) on a file named for each of its two spans, for its
// whole life: dahdi:3,4 keeps out dahdi:4,3, dahdi:3,5 and dahdi:2,4 alike. The kernel lets the locks go when
// the process ends, however it ends (a crash or kill -9 included), so a stale file never blocks the next
// start. Each file holds the holder's pid, for the message.
//
// The files live in the program's private lock folder (host/RuntimeFolder.h: /run/kelthar for root), which
// only the program's user can write: no other user can plant a link, a folder or a lock of their own there.
//
// Owned by the card's component, which holds it for its whole life; taken once, on the main thread, before
// the component starts.
#include <stdexcept>
#include <string>

namespace kelthar {

// Another program holds a span, or the lock's file cannot be used; what() is the message for the user.
struct SpanLockError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SpanLock {
public:
    // Takes the locks of spans `first` and `second` in `folder` (made 0700 when missing); throws
    // SpanLockError when it cannot, holding neither.
    SpanLock(int first, int second, const std::string& folder);
    SpanLock(int first, int second);  // in lockFolderPath()
    ~SpanLock();
    SpanLock(const SpanLock&) = delete;
    SpanLock& operator=(const SpanLock&) = delete;

    // The lock file of `span` in `folder`.
    static std::string pathOf(const std::string& folder, int span);

private:
    void take(const std::string& folder, int span, int& fd);

    int fds_[2] = {-1, -1};
};

}  // namespace kelthar
