// One program per span: a second taker of either span is refused with the holder's pid, the lock goes with its
// holder however the holder ends, and the folder it lives in is the user's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include "host/SpanLock.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar {
namespace {

using ::testing::HasSubstr;
using testing::ScratchFolder;

class SpanLockTest : public ::testing::Test {
protected:
    // The message a taker of spans `first` and `second` is refused with, or empty when it got the locks.
    std::string refusal(int first = 1, int second = 2) {
        try {
            SpanLock lock(first, second, folder_);
            return {};
        } catch (const SpanLockError& error) {
            return error.what();
        }
    }

    const ScratchFolder base_{"locks"};
    const std::string folder_ = (base_ / "locks").string();  // made by the lock itself
};

// While dahdi:3,4 runs, which other pairs may start: keyed per span, whatever the order.
struct PairCase {
    int first, second;
    const char* busySpan;  // the span named in the refusal, or nullptr when the pair is free
};

class SpanLockPairTest : public SpanLockTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(SpanLockPairTest, ASpanHeldByAnotherPairIsRefused) {
    const PairCase c = GetParam();
    SpanLock held(3, 4, folder_);
    const std::string message = refusal(c.first, c.second);
    if (!c.busySpan) {
        EXPECT_EQ(message, "");
        return;
    }
    EXPECT_THAT(message, HasSubstr(std::string("a span ") + c.busySpan + " já está em uso por outro kelthar (pid " +
                                   std::to_string(::getpid()) + ")"));
    // A refusal holds nothing: the free span of the refused pair stays free.
    const int freeSpan = std::string(c.busySpan) == std::to_string(c.first) ? c.second : c.first;
    if (freeSpan != 3 && freeSpan != 4) {
        EXPECT_EQ(refusal(freeSpan, 9), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, SpanLockPairTest,
                         ::testing::Values(PairCase{3, 4, "3"}, PairCase{4, 3, "4"}, PairCase{3, 5, "3"},
                                           PairCase{2, 4, "4"}, PairCase{1, 2, nullptr},
                                           PairCase{5, 6, nullptr}));

TEST_F(SpanLockTest, ReleasedWhenItsHolderLetsItGo) {
    auto held = std::make_unique<SpanLock>(1, 2, folder_);
    EXPECT_NE(refusal(), "");
    held.reset();
    EXPECT_EQ(refusal(), "");
}

// A holder killed outright leaves its file behind, but not its lock.
TEST_F(SpanLockTest, GoesWithAHolderKilledOutright) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SpanLock lock(1, 2, folder_);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_THAT(refusal(), HasSubstr("(pid " + std::to_string(child) + ")"));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(refusal(), "");
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(SpanLockTest, RefusesALinkPlantedInItsPlace) {
    ASSERT_EQ(refusal(5, 6), "");  // makes the folder
    std::filesystem::create_symlink(folder_ + "/elsewhere", SpanLock::pathOf(folder_, 1));
    EXPECT_THAT(refusal(), HasSubstr("não foi possível criar a trava da span 1"));
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/elsewhere"));
}

// The folder is made private, and one that others could write to (as a shared lock folder is) is refused.
TEST_F(SpanLockTest, LivesInAFolderOnlyItsUserCanWrite) {
    ASSERT_EQ(refusal(), "");
    EXPECT_EQ(std::filesystem::status(folder_).permissions(), std::filesystem::perms::owner_all);
    std::filesystem::permissions(folder_, std::filesystem::perms::all);
    EXPECT_THAT(refusal(), HasSubstr("pode ser acessada por outros usuários"));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directory_symlink(base_.path(), folder_);
    EXPECT_THAT(refusal(), HasSubstr("é um link simbólico"));
}

}  // namespace
}  // namespace kelthar
