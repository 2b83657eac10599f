/*
 * Reads and writes tone rules as settings text, supplies the Brazilian defaults and checks a plan
 * for tones that could be confused. Reading cuts the text at its separators into trimmed views,
 * turns the pieces into numbers and holds them against the bounds of the header; checkTonePlan
 * looks at what no single rule can show, the overlap between rules. Failures are Portuguese
 * messages for the user, and an empty string means success.
 */
#include "telephony/TonePlan.h"

#include <charconv>
#include <vector>

namespace kelthar::telephony {

namespace {

// Takes the values unchecked: the list must hold at most kMaxToneSegments ranges, or the writes
// run past the cadence array.
ToneRule rule(int loHz, int hiHz, std::initializer_list<MsRange> cadence, int cycles) {
    ToneRule r;
    r.enabled = true;
    r.loHz = loHz;
    r.hiHz = hiHz;
    for (const MsRange& segment : cadence) r.cadence[static_cast<std::size_t>(r.segments++)] = segment;
    r.cycles = cycles;
    return r;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Gives one part more than there are separators, empty ones included: an empty text gives one
// empty part and 'a,,b' three. The parts are views into the caller's text.
std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> parts;
    for (std::size_t at; (at = s.find(by)) != std::string_view::npos; s.remove_prefix(at + 1))
        parts.push_back(trimmed(s.substr(0, at)));
    parts.push_back(trimmed(s));
    return parts;
}

std::optional<int> number(std::string_view s) {
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be the number: from_chars stops at the first character it can't use, so
    // '12x' is refused here, as are an overflow and a leading '+'.
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return value;
}

// "TEXT UNIT" with the unit given: answers TEXT, or nothing when the unit is missing.
std::optional<std::string_view> withUnit(std::string_view part, std::string_view unit) {
    if (part.size() <= unit.size() || part.substr(part.size() - unit.size()) != unit) return std::nullopt;
    return trimmed(part.substr(0, part.size() - unit.size()));
}

}  // namespace

TonePlan TonePlan::brazil() {
    TonePlan plan;
    plan[ToneKind::Busy] = rule(400, 450, {{170, 330}, {170, 330}}, 2);
    plan[ToneKind::Congestion] = rule(400, 450, {{170, 330}, {170, 330}, {600, 800}, {170, 330}}, 1);
    plan[ToneKind::RingBack] = rule(400, 450, {{850, 1250}, {2000, 6000}}, 1);
    plan[ToneKind::FaxCng] = rule(1062, 1138, {{400, 700}, {2500, 4000}}, 1);
    plan[ToneKind::FaxAns] = rule(2085, 2115, {{440, 0}}, 1);
    return plan;
}

std::optional<ToneKind> toneKindNamed(std::string_view key) {
    for (const ToneKey& k : kToneKeys)
        if (k.name == key) return k.kind;
    return std::nullopt;
}

// Writes what readToneRule reads back: the default FaxAns gives '2085-2115 Hz, 440+ ms, 1 ciclo'.
std::string showToneRule(const ToneRule& rule) {
    if (!rule.enabled) return "nenhum";
    std::string text = std::to_string(rule.loHz) + "-" + std::to_string(rule.hiHz) + " Hz, ";
    for (int i = 0; i < rule.segments; ++i) {
        const MsRange& s = rule.cadence[static_cast<std::size_t>(i)];
        if (i > 0) text += "/";
        text += std::to_string(s.min) + (s.max == 0 ? "+" : "-" + std::to_string(s.max));
    }
    text += " ms, " + std::to_string(rule.cycles) + (rule.cycles == 1 ? " ciclo" : " ciclos");
    return text;
}

std::string readToneRule(std::string_view text, ToneRule& out) {
    text = trimmed(text);
    if (text == "nenhum") {
        out = ToneRule{};
        return {};
    }
    const std::string usage = " (esperado: 400-450 Hz, 170-330/170-330 ms, 2 ciclos; ou nenhum)";
    const auto parts = split(text, ',');
    if (parts.size() < 2 || parts.size() > 3) return "tom mal escrito" + usage;
    // Filled aside and copied to out only at the end, so a refused text leaves the caller's rule
    // as it was.
    ToneRule r;
    r.enabled = true;

    const auto band = withUnit(parts[0], "Hz");
    const auto edges = band ? split(*band, '-') : std::vector<std::string_view>{};
    if (edges.size() != 2 || !number(edges[0]) || !number(edges[1])) return "faixa de frequência mal escrita" + usage;
    r.loHz = *number(edges[0]);
    r.hiHz = *number(edges[1]);
    if (r.loHz >= r.hiHz || r.loHz < kToneMinHz || r.hiHz > kToneMaxHz || r.hiHz - r.loHz > kToneMaxBandHz)
        return "faixa de frequência fora de " + std::to_string(kToneMinHz) + "-" + std::to_string(kToneMaxHz) +
               " Hz ou mais larga que " + std::to_string(kToneMaxBandHz) + " Hz: " + std::string(parts[0]);

    const auto cadence = withUnit(parts[1], "ms");
    if (!cadence) return "cadência mal escrita" + usage;
    const auto segments = split(*cadence, '/');
    // Checked before the loop, which then can't write past the cadence array.
    if (segments.size() > kMaxToneSegments) return "cadência com mais de 8 segmentos";
    for (std::string_view segment : segments) {
        MsRange range;
        if (!segment.empty() && segment.back() == '+') {
            const auto min = number(trimmed(segment.substr(0, segment.size() - 1)));
            if (!min) return "duração mal escrita: " + std::string(segment);
            range = {*min, 0};
        } else {
            const auto ends = split(segment, '-');
            if (ends.size() != 2 || !number(ends[0]) || !number(ends[1]))
                return "duração mal escrita: " + std::string(segment);
            range = {*number(ends[0]), *number(ends[1])};
            // Also refuses a written maximum of 0, as in '170-0', which would otherwise read as
            // open-ended.
            if (range.max < range.min) return "duração com mínimo maior que o máximo: " + std::string(segment);
        }
        if (range.min < kToneMinSegmentMs || range.min > kToneMaxSegmentMs || range.max > kToneMaxSegmentMs)
            return "duração fora de " + std::to_string(kToneMinSegmentMs) + "-" + std::to_string(kToneMaxSegmentMs) +
                   " ms: " + std::string(segment);
        r.cadence[static_cast<std::size_t>(r.segments++)] = range;
    }
    const bool open = [&] {
        for (int i = 0; i < r.segments; ++i)
            if (r.cadence[static_cast<std::size_t>(i)].max == 0) return true;
        return false;
    }();
    // What passes is either one open-ended segment or an even number of closed ones: '170-330 ms'
    // alone fails here, three segments or a '+' among several fail below.
    if (r.segments == 1 && !open) return "um tom contínuo tem só o mínimo: 450+ ms";
    if (r.segments > 1 && (r.segments % 2 != 0 || open))
        return "a cadência alterna ligado e desligado, com mínimo e máximo em cada um";

    if (parts.size() == 3) {
        const auto words = split(parts[2], ' ');
        const auto cycles = words.size() == 2 ? number(words[0]) : std::nullopt;
        // words[1] is read only when cycles holds a value, and that needs exactly two words.
        if (!cycles || (words[1] != "ciclo" && words[1] != "ciclos")) return "ciclos mal escritos" + usage;
        r.cycles = *cycles;
        if (r.cycles < 1 || r.cycles > kToneMaxCycles)
            return "ciclos fora de 1-" + std::to_string(kToneMaxCycles) + ": " + std::string(parts[2]);
    }
    out = r;
    return {};
}

std::string checkTonePlan(const TonePlan& plan) {
    const ToneRule& ring = plan[ToneKind::RingBack];
    if (!ring.enabled) return {};
    if (ring.steady()) return "o controle de chamada (tom-chamada) tem cadência, não é contínuo";
    for (const ToneKey& other : kToneKeys) {
        const ToneRule& r = plan[other.kind];
        // Bands that share even one frequency are compared; in the Brazilian plan that leaves busy
        // and congestion, as the fax bands start above 450 Hz.
        if (other.kind == ToneKind::RingBack || !r.enabled || r.hiHz < ring.loHz || r.loHz > ring.hiHz) continue;
        // Even positions are the on segments; the offs aren't compared.
        for (int i = 0; i < r.segments; i += 2) {
            const MsRange& on = r.cadence[static_cast<std::size_t>(i)];
            // Two ranges cross when each starts no later than the other ends, and max 0 has no
            // end. Congestion's 600-800 against a ring of 850-1250 passes, since 800 is below 850;
            // 600-900 would be reported.
            if (on.min <= ring.cadence[0].max && (on.max == 0 || on.max >= ring.cadence[0].min))
                return "a duração ligada de tom-chamada cruza a de " + std::string(other.name) +
                       ", que contaria toques que não são";
        }
    }
    return {};
}

}  // namespace kelthar::telephony
