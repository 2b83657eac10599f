#pragma once
// The R2 settings of each span (the network's, ports 1-30, and the PABX's, ports 31-60), named once for the
// settings file that sets them and for the card that hands them to its R2 stack. Plain values, no library
// types: the card maps each variant code and category name to its stack's own (and a test checks that the
// stack knows every one of them, and that every variant it knows is here).
//
// A setting left unset keeps what the R2 stack itself uses for the variant: the card then makes no call for
// it, so a run without settings makes exactly the calls it always made. Plain data, any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "telephony/TonePlan.h"

namespace kelthar::telephony {

// The R2 variants, by the code the settings file and the R2 stack both use.
enum class R2Variant : std::uint8_t { AR, BR, CN, CZ, CO, EC, ID, ITU, MX, PH, VE };
inline constexpr std::array<std::string_view, 11> kR2VariantCodes{"AR", "BR",  "CN", "CZ", "CO", "EC",
                                                                  "ID", "ITU", "MX", "PH", "VE"};
static_assert(static_cast<std::size_t>(R2Variant::VE) + 1 == kR2VariantCodes.size(), "one code per variant");

// The calling party's categories (group II signals), by the names the settings file and the R2 stack use.
enum class R2Category : std::uint8_t {
    NationalSubscriber,
    NationalPrioritySubscriber,
    InternationalSubscriber,
    InternationalPrioritySubscriber,
    CollectCall,
    TestEquipment,
};
inline constexpr std::array<std::string_view, 6> kR2CategoryNames{"national_subscriber",
                                                                  "national_priority_subscriber",
                                                                  "international_subscriber",
                                                                  "international_priority_subscriber",
                                                                  "collect_call",
                                                                  "test_equipment"};
static_assert(static_cast<std::size_t>(R2Category::TestEquipment) + 1 == kR2CategoryNames.size(),
              "one name per category");

constexpr std::string_view nameOf(R2Category category) {
    return kR2CategoryNames[static_cast<std::size_t>(category)];
}
constexpr std::string_view codeOf(R2Variant variant) {
    return kR2VariantCodes[static_cast<std::size_t>(variant)];
}

// A set of categories, one bit per category.
using R2CategorySet = std::uint8_t;
constexpr R2CategorySet bitOf(R2Category category) {
    return static_cast<R2CategorySet>(1u << static_cast<unsigned>(category));
}
inline constexpr R2CategorySet kAllR2Categories = (1u << kR2CategoryNames.size()) - 1;

// The longest numbers the R2 stack takes.
inline constexpr int kR2MaxDigits = 80;

struct R2SpanSettings {
    R2Variant variant = R2Variant::BR;
    R2Category category = R2Category::NationalSubscriber;  // sent with the calls the span makes
    R2CategorySet accepted = kAllR2Categories;             // incoming calls of other categories are refused
    int maxAni = 20;
    int maxDnis = 20;
    std::optional<bool> aniFirst;
    std::optional<int> mfBackTimeoutMs;
    std::optional<int> meteringPulseTimeoutMs;
    std::optional<int> mfThreshold;
    std::optional<bool> doubleAnswer;
    std::optional<bool> immediateAccept;
    std::optional<bool> skipCategory;
    bool chargeCalls = true;        // incoming calls are accepted as charged
    bool forcedRelease = false;     // the span clears its calls with a forced release
    bool allowCollectCalls = true;  // incoming collect calls are taken
    TonePlan tones = TonePlan::brazil();  // the tones the span's exchange sends, and the fax tones

    bool operator==(const R2SpanSettings&) const = default;
};

// Index 0 is the network's span, 1 the PABX's.
using R2Settings = std::array<R2SpanSettings, 2>;

}  // namespace kelthar::telephony
