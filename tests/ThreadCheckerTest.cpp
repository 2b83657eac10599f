// The thread checker binds to the first thread that checks, refuses others until detached, and stops the
// program on a wrong-thread check when the checks are built in.
#include "telephony/ThreadChecker.h"

#include <gtest/gtest.h>

#include <thread>

namespace kelthar::telephony {
namespace {

bool onBoundThreadFrom(const ThreadChecker& checker) {
    bool result = false;
    std::thread([&] { result = checker.onBoundThread(); }).join();
    return result;
}

// Thread ids of ended threads may be reused, so every "other thread" below is checked against one that is
// still alive: this one.
TEST(ThreadCheckerTest, BindsToTheFirstThreadAndRebindsOnlyAfterDetach) {
    ThreadChecker checker;
    EXPECT_TRUE(checker.onBoundThread());  // this thread binds it first
    EXPECT_TRUE(checker.onBoundThread());
    if (KELTHAR_THREAD_CHECKS_ON) {
        EXPECT_FALSE(onBoundThreadFrom(checker));
    }
    checker.detach();
    EXPECT_TRUE(onBoundThreadFrom(checker));  // free again: a worker takes it
    if (KELTHAR_THREAD_CHECKS_ON) {
        EXPECT_FALSE(checker.onBoundThread());
    }
}

TEST(ThreadCheckerDeathTest, AWrongThreadCheckStopsTheProgramWithItsPlace) {
    if (!KELTHAR_THREAD_CHECKS_ON) GTEST_SKIP() << "checks not built in";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ThreadChecker checker;
    KELTHAR_CHECK_THREAD(checker);
    EXPECT_DEATH(std::thread([&] { KELTHAR_CHECK_THREAD(checker); }).join(),
                 "ThreadCheckerTest.cpp:[0-9]+: chamada fora da thread dona do objeto");
}

}  // namespace
}  // namespace kelthar::telephony
