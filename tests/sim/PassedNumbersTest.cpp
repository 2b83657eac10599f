// The numbers of a call passed through from the PABX to the network, read off the bridge by the card as the
// two far ends (OpenR2, in the spans' variant) signal them across it, through the real program in virtual
// time: what the network's far end itself received is what the card reads, and what the program shows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>
#include <ostream>
#include <string>

#include "platform/sim/FarEnd.h"
#include "telephony/LineNotes.h"
#include "telephony/PassedNumbers.h"
#include "telephony/R2Settings.h"
#include "tests/sim/support/SimHarness.h"
#include "tests/sim/support/SimProgram.h"

namespace kelthar::sim::testing {
namespace {

using telephony::R2Variant;

struct Passed {
    const char* name;
    R2Variant variant;
    std::string ani, dnis;
    std::optional<bool> aniFirst{};
    telephony::R2Category category = telephony::R2Category::NationalSubscriber;
    bool aniCrosses = true;  // false: between two OpenR2 ends of this variant no A-number is asked for
};

void PrintTo(const Passed& c, std::ostream* out) {
    *out << c.name;
}

SimOptions optionsFor(const Passed& c) {
    SimOptions options;
    for (auto& span : options.r2) {
        span.variant = c.variant;
        span.aniFirst = c.aniFirst;
        span.category = c.category;
    }
    return options;
}

// The texts of note `note` on `port`, in order.
std::vector<std::string> notes(const SimHarness& h, telephony::LineNote note, int port) {
    std::vector<std::string> out;
    for (const auto& e : h.events)
        if (e.dispId == static_cast<std::int16_t>(note) && i16(e, 0) == port) out.push_back(text(e, 1));
    return out;
}

class PassedNumbersTest : public ::testing::TestWithParam<Passed> {
protected:
    PassedNumbersTest() : h(optionsFor(GetParam())), announcement(700, 500), program(h, announcement) {
        program.start();
    }
    std::string traces() const {
        std::string all;
        for (const auto& t : notes(h, telephony::LineNote::CallTrace, 31)) all += t;
        return all;
    }

    SimHarness h;
    TempWav announcement;
    SimProgram program;
};

TEST_P(PassedNumbersTest, AreReadOffTheBridgeExactlyAsTheNetworkReceivedThem) {
    const Passed& c = GetParam();
    h.world().setDnisLength(Side::Network, static_cast<int>(c.dnis.size()));
    CallPlan network;
    network.rings = 1;
    h.world().setDefaultPlan(Side::Network, network);
    CallPlan pabx;
    pabx.clearAfterMs = 2000;
    ASSERT_TRUE(h.world().farEnd(31).call(c.ani, c.dnis, pabx));
    ASSERT_TRUE(h.run([&] { return h.world().farEnd(1).state() == FarEnd::State::Talking; }))
        << h.report.str() << traces();
    // The far end's own reading is the truth the card's must match.
    const std::string ani = h.world().farEnd(1).last().ani;
    ASSERT_EQ(h.world().farEnd(1).last().dnis, c.dnis);
    ASSERT_EQ(ani, c.aniCrosses ? c.ani : "");

    const auto read = notes(h, telephony::LineNote::PassedNumbers, 31);
    ASSERT_EQ(read.size(), 1U) << traces();
    const telephony::PassedNumbers numbers = telephony::passedNumbersFrom(read[0]);
    EXPECT_TRUE(numbers.decoded) << numbers.reason << "\n" << traces();
    EXPECT_EQ(numbers.bNumber, c.dnis);
    EXPECT_EQ(numbers.aNumber, ani);
    EXPECT_EQ(numbers.category, h.world().farEnd(1).last().category);
    for (int port : {1, 31}) {
        const PortView view = program.status().port(port);
        EXPECT_EQ(view.bNumber, c.dnis) << port;
        EXPECT_EQ(view.aNumber, ani) << port;
    }
    // Once the call is over, its trace has the MF lines read off the bridge.
    ASSERT_TRUE(h.run([&] { return h.world().quiescent(); }));
    EXPECT_NE(traces().find("MF passagem >> "), std::string::npos);
    EXPECT_NE(traces().find("MF passagem << "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, PassedNumbersTest,
    ::testing::Values(Passed{"Brazil", R2Variant::BR, "2001", "1133334444"},
                      Passed{"BrazilShortNumber", R2Variant::BR, "2001", "190"},
                      Passed{"BrazilAfterTheWholeNumber", R2Variant::BR, "20015", "1133334444", false},
                      Passed{"BrazilLongNumbers", R2Variant::BR, "551133334444", "005511987654321"},
                      Passed{"BrazilPriority", R2Variant::BR, "2001", "1133334444", std::nullopt,
                             telephony::R2Category::NationalPrioritySubscriber},
                      Passed{"Mexico", R2Variant::MX, "5512345678", "5587654321", {}, {}, false},
                      Passed{"MexicoShort", R2Variant::MX, "2001", "040", {}, {}, false},
                      Passed{"Itu", R2Variant::ITU, "2001", "1133334444"},
                      Passed{"ItuAniFirst", R2Variant::ITU, "2001", "12345", true},
                      Passed{"Argentina", R2Variant::AR, "2001", "1133334444"},
                      Passed{"China", R2Variant::CN, "2001", "1133334444"},
                      Passed{"Czech", R2Variant::CZ, "2001", "1133334444"},
                      Passed{"Colombia", R2Variant::CO, "2001", "1133334444"},
                      Passed{"Ecuador", R2Variant::EC, "2001", "1133334444"},
                      Passed{"Indonesia", R2Variant::ID, "2001", "1133334444"},
                      Passed{"Philippines", R2Variant::PH, "2001", "1133334444"},
                      Passed{"Venezuela", R2Variant::VE, "2001", "1133334444"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelthar::sim::testing
