// The spans' R2 settings as OpenR2 takes them: every name the settings use is one OpenR2 knows, and each
// setting given reaches the context while one left unset keeps OpenR2's own value for the variant.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/card/ChannelDevice.h"
#include "platform/card/Clock.h"
#include "platform/card/R2Endpoint.h"

namespace kelthar::card {
namespace {

using telephony::R2Category;
using telephony::R2SpanSettings;
using telephony::R2Variant;

// Matches the two lists by text, so OpenR2's order is free to differ, but a code's position in
// kR2VariantCodes is cast to R2Variant and the enum must therefore keep the array's order. Equal
// counts, together with finding each of OpenR2's names, rule out a code that OpenR2 lacks.
TEST(R2Names, EveryVariantOpenR2KnowsAndNoOther) {
    int count = 0;
    const openr2_variant_entry_t* known = openr2_proto_get_variant_list(&count);
    ASSERT_EQ(static_cast<std::size_t>(count), telephony::kR2VariantCodes.size());
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(known[i].name);
        const auto at = std::find(telephony::kR2VariantCodes.begin(), telephony::kR2VariantCodes.end(),
                                  std::string_view(known[i].name));
        // Stops here on a missing name, because the end position would otherwise be cast to a
        // variant that does not exist.
        ASSERT_NE(at, telephony::kR2VariantCodes.end());
        EXPECT_EQ(variantOf(static_cast<R2Variant>(at - telephony::kR2VariantCodes.begin())), known[i].id);
    }
}

// Walks the categories by index and sends each through both conversions, so two categories sharing
// one OpenR2 value would fail on the way back. OpenR2's unknown category has no counterpart here
// and must come back as no value.
TEST(R2Names, EveryCategoryGoesToOpenR2AndComesBack) {
    for (std::size_t i = 0; i < telephony::kR2CategoryNames.size(); ++i) {
        const auto category = static_cast<R2Category>(i);
        SCOPED_TRACE(telephony::nameOf(category));
        EXPECT_EQ(categoryFrom(categoryOf(category)), category);
    }
    EXPECT_EQ(categoryFrom(OR2_CALLING_PARTY_CATEGORY_UNKNOWN), std::nullopt);
}

// One row of the table below: `set` changes fresh settings, then `get` reads the context built
// from them. `get` is a plain function pointer, so OpenR2's own getters that return int fit it
// directly, and switches are compared as 0 or 1.
struct Reaches {
    const char* name;
    std::function<void(R2SpanSettings&)> set;
    int (*get)(openr2_context_t*);
    int value;  // what OpenR2 then holds
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const Reaches& c, std::ostream* out) {
    *out << c.name;
}

class R2ContextSetting : public ::testing::TestWithParam<Reaches> {
protected:
    // The clock is declared before the device because members are built in order: the device is
    // given a clock that already exists, and is destroyed before it.
    struct StillClock : Clock {
        std::int64_t nowUs() const override { return 0; }
    } clock;
    ChannelDevice device{clock};
};

TEST_P(R2ContextSetting, ReachesOpenR2) {
    // The settings must be complete before the context is built, since the constructor is where
    // they are handed over.
    R2SpanSettings settings;
    GetParam().set(settings);
    R2Context context(device, settings, {});
    EXPECT_EQ(GetParam().get(context.handle()), GetParam().value);
}

// Converts the variant's enum to int, as a function returning another type cannot be stored in
// Reaches::get.
int variant(openr2_context_t* c) {
    return openr2_context_get_variant(c);
}

// Rows that set nothing pin the value kept when a setting is unset. AniFirst shows why unset and
// false must stay apart: unset reads 1 under the default variant, while an explicit false reads 0.
// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Settings, R2ContextSetting,
    ::testing::Values(
        Reaches{"BrazilByDefault", [](R2SpanSettings&) {}, variant, OR2_VAR_BRAZIL},
        Reaches{"Variant", [](R2SpanSettings& s) { s.variant = R2Variant::MX; }, variant, OR2_VAR_MEXICO},
        Reaches{"MaxAniByDefault", [](R2SpanSettings&) {}, openr2_context_get_max_ani, 20},
        Reaches{"MaxDnis", [](R2SpanSettings& s) { s.maxDnis = 4; }, openr2_context_get_max_dnis, 4},
        Reaches{"AniFirstLeftToTheVariant", [](R2SpanSettings&) {}, openr2_context_get_ani_first, 1},
        Reaches{"AniFirst", [](R2SpanSettings& s) { s.aniFirst = false; }, openr2_context_get_ani_first, 0},
        Reaches{"MfBackTimeoutLeftToTheVariant", [](R2SpanSettings&) {}, openr2_context_get_mf_back_timeout,
                5000},
        Reaches{"MfBackTimeout", [](R2SpanSettings& s) { s.mfBackTimeoutMs = 2500; },
                openr2_context_get_mf_back_timeout, 2500},
        Reaches{"MeteringPulseLeftToTheVariant", [](R2SpanSettings& s) { s.variant = R2Variant::AR; },
                openr2_context_get_metering_pulse_timeout, 400},
        Reaches{"MeteringPulse", [](R2SpanSettings& s) { s.meteringPulseTimeoutMs = 120; },
                openr2_context_get_metering_pulse_timeout, 120},
        Reaches{"MfThreshold", [](R2SpanSettings& s) { s.mfThreshold = 30; }, openr2_context_get_mf_threshold,
                30},
        Reaches{"DoubleAnswer", [](R2SpanSettings& s) { s.doubleAnswer = true; },
                openr2_context_get_double_answer, 1},
        Reaches{"ImmediateAccept", [](R2SpanSettings& s) { s.immediateAccept = true; },
                openr2_context_get_immediate_accept, 1},
        Reaches{"SkipCategory", [](R2SpanSettings& s) { s.skipCategory = true; },
                openr2_context_get_skip_category_request, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelthar::card
