#pragma once
// One program per pair of spans. Two programs driving the same E1 spans would fight over every channel, so
// the program that drives real spans holds an advisory lock (flock) on a file named for its pair, for its
// whole life. The kernel lets the lock go when the process ends, however it ends (a crash or kill -9
// included), so a stale file never blocks the next start. The file holds the holder's pid, for the message.
//
// Owned by the program entry; taken once, on the main thread, before the component starts.
#include <stdexcept>
#include <string>

namespace kelthar {

// Another program holds the pair, or the lock file cannot be used; what() is the message for the user.
struct SpanLockError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SpanLock {
public:
    // Where the locks live: shared by every user of the machine and emptied at boot.
    static constexpr const char* kFolder = "/run/lock";

    // Takes the lock of spans `first` and `second` in `folder`; throws SpanLockError when it cannot.
    SpanLock(int first, int second, const std::string& folder = kFolder);
    ~SpanLock();
    SpanLock(const SpanLock&) = delete;
    SpanLock& operator=(const SpanLock&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace kelthar
