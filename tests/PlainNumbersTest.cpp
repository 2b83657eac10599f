// The numbers machines read, under the operators' locale (pt_BR.UTF-8, a decimal comma and a '.' between
// thousands) set for the whole process, as Qt sets it in the program.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "host/PlainNumbers.h"

namespace kelthar::testing {
namespace {

class PortugueseLocale : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::setlocale(LC_ALL, "pt_BR.UTF-8"))
            GTEST_SKIP() << "the locale pt_BR.UTF-8 is not installed here (tools/install-deps.sh installs it)";
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_ = std::setlocale(LC_ALL, nullptr);
};

TEST_F(PortugueseLocale, DecimalsHaveAPointAndNoGrouping) {
    const struct {
        double value;
        int places;
        std::string text;
    } cases[] = {
        {61.5, 3, "61.500"},
        {1234567.125, 3, "1234567.125"},
        {0, 3, "0.000"},
        {-0.25, 2, "-0.25"},
        {1.5, 0, "2"},
        {std::numeric_limits<double>::quiet_NaN(), 3, "NaN"},
        {std::numeric_limits<double>::infinity(), 3, "+Inf"},
        {-std::numeric_limits<double>::infinity(), 3, "-Inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(decimal(c.value, c.places), c.text) << c.text;
}

TEST_F(PortugueseLocale, PaddedWholeNumbersHaveNoGrouping) {
    EXPECT_EQ(padded(7, 2), "07");
    EXPECT_EQ(padded(2026, 4), "2026");
    EXPECT_EQ(padded(123, 2), "123");
    EXPECT_EQ(padded(-5, 3), "-005");
    EXPECT_EQ(padded(1234567, 1), "1234567");
}

}  // namespace
}  // namespace kelthar::testing
