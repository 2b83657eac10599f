// The libc table on this machine's kernel: what it adds to libc (reading a whole small file, real-time
// priority for the calling thread) and the wake descriptor the I/O loop polls.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/dahdi/KernelSys.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::dahdi {
namespace {

TEST(KernelSys, ReadTextGivesTheFileUpToTheBuffersSize) {
    KernelSys sys;
    const ::kelthar::testing::ScratchFolder scratch("kernelsys");
    const std::string text(10'000, 'x');  // more than a page
    const std::string name = scratch.write("text", text).string();

    std::string buffer(20'000, '\0');
    EXPECT_EQ(sys.readText(name.c_str(), buffer.data(), buffer.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(sys.readText(name.c_str(), buffer.data(), 100), 100);
    std::remove(name.c_str());
    errno = 0;
    EXPECT_EQ(sys.readText(name.c_str(), buffer.data(), buffer.size()), -1);
    EXPECT_EQ(errno, ENOENT);

    // A /proc file, as DAHDI's span texts are: its size reads as 0, yet the text is there.
    EXPECT_GT(sys.readText("/proc/self/status", buffer.data(), buffer.size()), 0);
}

TEST(KernelSys, EventfdWriteMakesPollReportIt) {
    KernelSys sys;
    const int wake = sys.eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(wake, 0);
    pollfd p{wake, POLLIN, 0};
    EXPECT_EQ(sys.poll(&p, 1, 0), 0);
    const std::uint64_t one = 1;
    ASSERT_EQ(sys.write(wake, &one, sizeof one), 8);
    EXPECT_EQ(sys.poll(&p, 1, 0), 1);
    std::uint64_t count = 0;
    EXPECT_EQ(sys.read(wake, &count, sizeof count), 8);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sys.close(wake), 0);
}

// Granted (root, or an RLIMIT_RTPRIO that allows it) the thread runs under SCHED_FIFO at that priority;
// refused, it is EPERM and the thread is left as it was. Either way only a thread of the test's own is
// touched.
TEST(KernelSys, RealtimePriorityIsTheCallingThreadsOrRefused) {
    int result = 0, error = 0, policy = -1;
    sched_param param{};
    std::thread([&] {
        KernelSys sys;
        errno = 0;
        result = sys.setRealtimePriority(10);
        error = errno;
        pthread_getschedparam(pthread_self(), &policy, &param);
    }).join();
    if (result == 0) {
        EXPECT_EQ(policy, SCHED_FIFO);
        EXPECT_EQ(param.sched_priority, 10);
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(error, EPERM);
        EXPECT_EQ(policy, SCHED_OTHER);
    }
}

}  // namespace
}  // namespace kelthar::dahdi
