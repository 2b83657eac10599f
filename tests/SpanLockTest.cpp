// One program per pair of spans: the second taker is refused with the holder's pid, and the lock goes with
// its holder however the holder ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include "host/SpanLock.h"

namespace kelthar {
namespace {

using ::testing::HasSubstr;

class SpanLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/kelthar-locks-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The message a taker of spans 1 and 2 is refused with, or empty when it got the lock.
    std::string refusal() {
        try {
            SpanLock lock(1, 2, folder_);
            return {};
        } catch (const SpanLockError& error) {
            return error.what();
        }
    }

    std::string folder_;
};

TEST_F(SpanLockTest, SecondTakerOfThePairIsRefusedWithTheHoldersPid) {
    auto held = std::make_unique<SpanLock>(1, 2, folder_);
    EXPECT_THAT(refusal(), HasSubstr("as spans 1 e 2 já estão em uso por outro kelthar (pid " +
                                     std::to_string(::getpid()) + ")"));
    EXPECT_NO_THROW(SpanLock(3, 4, folder_)) << "another pair is free";
    held.reset();
    EXPECT_EQ(refusal(), "") << "released when its holder lets it go";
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
    std::filesystem::create_symlink(folder_ + "/elsewhere", folder_ + "/kelthar-spans-1-2.lock");
    EXPECT_THAT(refusal(), HasSubstr("não foi possível criar a trava das spans 1 e 2"));
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/elsewhere"));
}

}  // namespace
}  // namespace kelthar
