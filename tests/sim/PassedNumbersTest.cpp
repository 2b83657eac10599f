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
    std::string name;
    R2Variant variant;
    std::string ani, dnis;
    std::optional<bool> aniFirst{};
    telephony::R2Category category = telephony::R2Category::NationalSubscriber;
};

void PrintTo(const Passed& c, std::ostream* out) {
    *out << c.name;
}

// Every variant whose calls pass through (China's line signals are its own: none does), with the A-number
// asked for after the first B digit and after the whole B-number, with every category the variant has, and
// withheld; and numbers of several lengths.
std::vector<Passed> cases() {
    using telephony::kR2VariantCodes;
    std::vector<Passed> all;
    for (std::size_t v = 0; v < kR2VariantCodes.size(); ++v) {
        const auto variant = static_cast<R2Variant>(v);
        if (variant == R2Variant::CN) continue;
        const std::string code(kR2VariantCodes[v]);
        all.push_back({code + "_AniFirst", variant, "2001", "1133334444", true});
        all.push_back({code + "_AniAfter", variant, "20015", "1133334444", false});
        all.push_back({code + "_Withheld", variant, "", "1133334444"});
        for (std::size_t c = 1; c < telephony::kR2CategoryNames.size(); ++c)
            // Only Brazil's registers know a collect call: elsewhere the caller's end has no signal for it.
            if (static_cast<telephony::R2Category>(c) != telephony::R2Category::CollectCall || variant == R2Variant::BR)
                all.push_back({code + "_" + std::string(telephony::kR2CategoryNames[c]), variant, "2001", "3000",
                           std::nullopt, static_cast<telephony::R2Category>(c)});
    }
    for (const auto variant : {R2Variant::BR, R2Variant::MX, R2Variant::ITU}) {
        const std::string code(telephony::codeOf(variant));
        all.push_back({code + "_OneDigit", variant, "2001", "1"});
        all.push_back({code + "_Short", variant, "5", "190"});
        all.push_back({code + "_Long", variant, "551133334444", "005511987654321"});
    }
    return all;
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

    const auto read = notes(h, telephony::LineNote::PassedNumbers, 31);
    ASSERT_EQ(read.size(), 1U) << traces();
    const telephony::PassedNumbers numbers = telephony::passedNumbersFrom(read[0]);
    EXPECT_TRUE(numbers.decoded) << numbers.reason << "\n" << traces();
    EXPECT_EQ(numbers.bNumber, c.dnis) << traces();
    EXPECT_EQ(numbers.aNumber, ani) << traces();
    EXPECT_EQ(numbers.category, h.world().farEnd(1).last().category);
    for (int port : {1, 31}) {
        const kelthar::PortView view = program.status().port(port);
        EXPECT_EQ(view.bNumber, c.dnis) << port;
        EXPECT_EQ(view.aNumber, numbers.aRestricted ? "restrito" : ani) << port;
    }
    // Once the call is over, its trace has the MF lines read off the bridge.
    ASSERT_TRUE(h.run([&] { return h.world().quiescent(); }));
    EXPECT_NE(traces().find("MF passagem >> "), std::string::npos);
    EXPECT_NE(traces().find("MF passagem << "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Variants, PassedNumbersTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelthar::sim::testing
