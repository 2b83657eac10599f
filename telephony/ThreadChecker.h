#pragma once
// Checks that an object is used from one thread only. A checker binds to the first thread that checks it;
// `detach` lets it bind again (an object built on one thread and then handed to the thread that will own it).
// The check is made at run time, at each KELTHAR_CHECK_THREAD: a call off the bound thread aborts with its
// place. It is built in for debug builds and for builds that define KELTHAR_THREAD_CHECKS (the top
// CMakeLists.txt defines it whenever CMAKE_CXX_FLAGS asks for a sanitizer); elsewhere (the RelWithDebInfo
// and Release builds) the checker is empty and every check compiles to nothing.
//
// Use:
//     ThreadChecker ioThread_;
//     void Card::poll() { KELTHAR_CHECK_THREAD(ioThread_); ... }
//
// The checker is also declared a capability for clang's thread-safety analysis, so that a member marked
// KELTHAR_GUARDED_BY(ioThread_) could be proved at compile time; but no build turns -Wthread-safety on and
// no member is so marked: what holds is the run-time check.
#include "telephony/ThreadAnnotations.h"

#if !defined(NDEBUG) || defined(KELTHAR_THREAD_CHECKS)
#define KELTHAR_THREAD_CHECKS_ON 1
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#else
#define KELTHAR_THREAD_CHECKS_ON 0
#endif

namespace kelthar::telephony {

#if KELTHAR_THREAD_CHECKS_ON

class KELTHAR_CAPABILITY("thread") ThreadChecker {
public:
    // True when the calling thread is the bound one, or when the checker was free and now binds to it.
    bool onBoundThread() const {
        const auto self = std::this_thread::get_id();
        std::thread::id bound = bound_.load(std::memory_order_relaxed);
        if (bound == std::thread::id{} &&
            bound_.compare_exchange_strong(bound, self, std::memory_order_relaxed))
            return true;
        return bound == self;
    }

    // Frees the checker: the next thread that checks becomes its owner.
    void detach() { bound_.store(std::thread::id{}, std::memory_order_relaxed); }

    // Aborts with the place of the check when called off the bound thread.
    void check(const char* file, int line) const KELTHAR_ASSERT_CAPABILITY(this) {
        if (onBoundThread()) return;
        std::fprintf(stderr, "%s:%d: chamada fora da thread dona do objeto\n", file, line);
        std::abort();
    }

private:
    mutable std::atomic<std::thread::id> bound_{};
};

#else

class KELTHAR_CAPABILITY("thread") ThreadChecker {
public:
    bool onBoundThread() const { return true; }
    void detach() {}
    void check(const char*, int) const KELTHAR_ASSERT_CAPABILITY(this) {}
};

#endif

}  // namespace kelthar::telephony

// Asserts that the calling thread owns `checker` (binding it if it is free).
#define KELTHAR_CHECK_THREAD(checker) (checker).check(__FILE__, __LINE__)
