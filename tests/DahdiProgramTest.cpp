// The dahdi component through the real executable, headless: where DAHDI is not loaded the failed start is
// logged with its reason and the program carries on until asked to end; a second program on the same pair of
// spans cannot start. Every wait is bounded (kHang).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/support/RunProgram.h"

namespace kelthar::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto kHang = 60s;
// Spans no other test names, one pair per test, so that tests run in parallel do not meet on the lock.
const std::string kNoDriver = "--headless --component dahdi:7,8";
const std::string kTwice = "--headless --component dahdi:9,10";

TEST(DahdiProgram, WithoutTheDriverTheStartFailsWithItsReasonAndTheProgramGoesOn) {
    if (std::filesystem::exists("/dev/dahdi/ctl")) GTEST_SKIP() << "DAHDI is loaded here";
    ProgramRun run({kNoDriver, {}});
    ASSERT_TRUE(run.waitFor("StartOmbrelLib - Iniciou OmbrelLib - Driver DAHDI não carregado", kHang));
    // Still running without a card a second later; asked to end, it runs its close steps and ends well.
    EXPECT_FALSE(run.waitFor("ShutDownOmbrelLib", 1s));
    run.signal(SIGTERM);
    const Result r = run.finish(kHang);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The start left nothing usable: said once; the close releases no port, each release could only fail.
    EXPECT_THAT(r.out, ::testing::Contains(HasSubstr("> - Nenhuma porta utilizável: a biblioteca não foi iniciada")));
    EXPECT_THAT(r.out, ::testing::Contains(HasSubstr("> - Portas não liberadas: a biblioteca não foi iniciada")));
    EXPECT_EQ(std::count_if(r.out.begin(), r.out.end(),
                            [](const std::string& l) { return l.find("Biblioteca não iniciada") != l.npos; }),
              1);
}

TEST(DahdiProgram, ASecondProgramOnTheSamePairOfSpansCannotStart) {
    ProgramRun first({kTwice, {}});
    ASSERT_TRUE(first.waitFor("StartOmbrelLib", kHang));
    const Result second = runProgram(kTwice, 60);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_THAT(second.err, HasSubstr("kelthar: a span 9 já está em uso por outro kelthar"));
    first.signal(SIGTERM);
    EXPECT_EQ(first.finish(kHang).exitCode, 0);
}

}  // namespace
}  // namespace kelthar::testing
