#pragma once
// The tones a span's exchange sends and the fax tones, as the card's detector recognises them: each tone a
// frequency band and a cadence of on/off segments, each segment a range of durations, and the number of
// cycles that confirms it. Set per span in the settings file; the default is the Brazilian network's.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelthar::telephony {

enum class ToneKind : std::uint8_t { Busy, Congestion, RingBack, FaxCng, FaxAns };
inline constexpr std::size_t kToneKinds = 5;

// A duration range in ms; max 0 is open-ended ("at least min").
struct MsRange {
    int min = 0;
    int max = 0;
    bool operator==(const MsRange&) const = default;
    bool holds(int ms) const { return ms >= min && (max == 0 || ms <= max); }
};

inline constexpr std::size_t kMaxToneSegments = 8;

struct ToneRule {
    bool enabled = false;
    int loHz = 0, hiHz = 0;
    // On, off, on, off... A single open-ended on segment is a steady tone, confirmed once it has lasted `min`.
    std::array<MsRange, kMaxToneSegments> cadence{};
    int segments = 0;
    // Cycles of the cadence that confirm the tone. The last cycle's trailing off is not awaited: the tone is
    // confirmed as its last on segment ends.
    int cycles = 1;
    bool operator==(const ToneRule&) const = default;
    bool steady() const { return segments == 1; }
};

struct ToneKey {
    ToneKind kind;
    std::string_view name;  // the settings file's key
    std::string_view help;
};

// Tables indexed by ToneKind.
inline constexpr std::array<ToneKey, kToneKinds> kToneKeys{{
    {ToneKind::Busy, "tom-ocupado", "ocupado: confirmado após os ciclos dados"},
    {ToneKind::Congestion, "tom-congestionamento", "congestionamento: tratado como ocupado"},
    {ToneKind::RingBack, "tom-chamada", "controle de chamada: cada salva conta um toque"},
    {ToneKind::FaxCng, "tom-fax-cng", "fax chamando (CNG)"},
    {ToneKind::FaxAns, "tom-fax-ans", "fax atendendo (CED, ANS, ANSam)"},
}};
static_assert(kToneKeys[0].kind == ToneKind::Busy && kToneKeys[1].kind == ToneKind::Congestion &&
              kToneKeys[2].kind == ToneKind::RingBack && kToneKeys[3].kind == ToneKind::FaxCng &&
              kToneKeys[4].kind == ToneKind::FaxAns);

// The band a detector can listen to, and the bounds of a plan's values.
inline constexpr int kToneMinHz = 200;
inline constexpr int kToneMaxHz = 3400;
inline constexpr int kToneMaxBandHz = 200;
inline constexpr int kToneMinSegmentMs = 40;
inline constexpr int kToneMaxSegmentMs = 10'000;
inline constexpr int kToneMaxCycles = 4;

struct TonePlan {
    std::array<ToneRule, kToneKinds> rules{};
    bool operator==(const TonePlan&) const = default;
    const ToneRule& operator[](ToneKind kind) const { return rules[static_cast<std::size_t>(kind)]; }
    ToneRule& operator[](ToneKind kind) { return rules[static_cast<std::size_t>(kind)]; }

    // The Brazilian network's tones, 425 Hz taken as 400-450 Hz, and the fax tones within their standards'
    // tolerances (CNG 1100 ± 38 Hz, ANS 2100 ± 15 Hz).
    static TonePlan brazil();
};

// A rule as the settings file writes it: `400-450 Hz, 170-330/170-330 ms, 2 ciclos`; "nenhum" for none.
std::string showToneRule(const ToneRule& rule);
// Reads a rule written that way; answers what is wrong with it (empty when it is good).
std::string readToneRule(std::string_view text, ToneRule& rule);
// What is wrong with the plan as a whole (empty when nothing): a ring-back whose on segment could be taken for
// another tone of its band would count rings that are not.
std::string checkTonePlan(const TonePlan& plan);

std::optional<ToneKind> toneKindNamed(std::string_view key);

}  // namespace kelthar::telephony
