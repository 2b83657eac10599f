// The small texts the line reads: a span's /proc page through the fake kernel, the first channel it lists
// (the span's base channel when sysfs does not say) and the count after a label (its timing slips).
#include <gtest/gtest.h>

#include <string>

#include "platform/dahdi/FakeDahdi.h"
#include "platform/dahdi/ProcText.h"

namespace kelthar::dahdi {
namespace {

TEST(ProcText, ASpansPageGivesItsFirstChannelAndItsSlips) {
    FakeDahdi kernel;
    kernel.addSpan(1, 1);
    kernel.addSpan(2, 32);
    kernel.setSpanSlips(2, 7);
    const auto page = readProcText(kernel, "/proc/dahdi/2");
    ASSERT_TRUE(page);
    EXPECT_EQ(firstNumberOfALine(*page), 32);
    EXPECT_EQ(numberAfter(*page, "Timing slips:"), 7u);
    // Span 1 has had none: DAHDI leaves the line out.
    const auto quiet = readProcText(kernel, "/proc/dahdi/1");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(firstNumberOfALine(*quiet), 1);
    EXPECT_EQ(numberAfter(*quiet, "Timing slips:"), std::nullopt);
}

TEST(ProcText, NothingWhenTheFileCannotBeRead) {
    FakeDahdi kernel;
    kernel.addSpan(1, 1);
    EXPECT_EQ(readProcText(kernel, "/proc/dahdi/3"), std::nullopt);
    EXPECT_EQ(readProcText(kernel, "/sys/bus/dahdi_spans/devices/span-1/basechan"), std::nullopt);
    kernel.setDriverLoaded(false);
    EXPECT_EQ(readProcText(kernel, "/proc/dahdi/1"), std::nullopt);
}

TEST(ProcText, NumbersAreTakenOnlyWhereTheyStand) {
    // sysfs's basechan: the number alone, with its newline.
    EXPECT_EQ(firstNumberOfALine("63\n"), 63);
    // A header that names a number after letters is skipped; blank lines and indentation are not in the way.
    EXPECT_EQ(firstNumberOfALine("Span 2: TE4/0/2 \"T4XXP\" HDB3/CAS\n\n\t  32 TE4/0/2/1 CAS\n"), 32);
    EXPECT_EQ(firstNumberOfALine("Span 2: no channels\n"), std::nullopt);
    EXPECT_EQ(firstNumberOfALine(""), std::nullopt);
    EXPECT_EQ(numberAfter("\tTiming slips:   12\n", "Timing slips:"), 12u);
    EXPECT_EQ(numberAfter("\tTiming slips: none\n", "Timing slips:"), std::nullopt);
    EXPECT_EQ(numberAfter("\tTiming slips:", "Timing slips:"), std::nullopt);
}

}  // namespace
}  // namespace kelthar::dahdi
