// The libc table on this machine's kernel: what it adds to libc (reading a whole small file) and the wake
// descriptor the I/O loop polls.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/dahdi/KernelSys.h"

namespace kelthar::dahdi {
namespace {

TEST(KernelSys, ReadTextGivesTheFileUpToTheBuffersSize) {
    KernelSys sys;
    char name[] = "/tmp/kelthar-kernelsys-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string text(10'000, 'x');  // more than a page
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);

    std::string buffer(20'000, '\0');
    EXPECT_EQ(sys.readText(name, buffer.data(), buffer.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(sys.readText(name, buffer.data(), 100), 100);
    std::remove(name);
    errno = 0;
    EXPECT_EQ(sys.readText(name, buffer.data(), buffer.size()), -1);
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

}  // namespace
}  // namespace kelthar::dahdi
