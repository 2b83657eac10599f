#pragma once
// What a span's alarm state read from DAHDI means as the card's alarm codes, and which changes a new reading
// makes. DAHDI raises an event only when a span goes between no alarm and some alarm (red to red + yellow
// raises nothing), so the line reads the span's state every second and after each such event, and reports
// the difference from the last reading here.
//
// The mapping, one row per DAHDI bit: yellow (remote) 2, blue (AIS) 4, loss of signal 16, loss of multiframe
// 64, loss of frame 128; red without any of its detail bits (most cards give none) is 128 too. Codes 8 and 32
// have no DAHDI counterpart. Timing slips are a count, not a state: code 1 goes ON each time the count grows
// and never OFF. Recovering, loopback and "not open" have no code: the span is down, which the line says on
// its own.
//
// Pure functions; any thread.
#include <cstdint>
#include <vector>

namespace kelthar::dahdi {

// One reading of a span: DAHDI's alarm bits and its count of timing slips.
struct SpanReading {
    std::uint32_t alarms = 0;
    std::uint64_t slips = 0;
};

// One OnE1Alarm to raise: the card's alarm code, and whether it went on.
struct AlarmChange {
    int code = 0;
    bool on = false;
    bool operator==(const AlarmChange&) const = default;
};

// The card's alarm codes that DAHDI's alarm bits hold, as a mask of codes.
int alarmCodesOf(std::uint32_t dahdiAlarms);

// The other way, for a line side that plays the wire (the simulated spans on the fake kernel): the DAHDI
// alarm bits that give exactly `codes` (red goes with loss of signal, multiframe or frame). Codes without a
// DAHDI bit (1, 8 and 32) are left out; kDahdiAlarmCodes holds those that have one.
std::uint32_t dahdiAlarmsOf(int codes);
inline constexpr int kDahdiAlarmCodes = 2 | 4 | 16 | 64 | 128;

// The changes from `before` to `after`, in the order of the codes (slips first). A span's first reading is
// compared with a span with no alarm, so alarms present at start-up come out as ON.
std::vector<AlarmChange> alarmChanges(const SpanReading& before, const SpanReading& after);

// Whether the span carries no line signal or audio under these bits (DAHDI's rule: any alarm at all).
constexpr bool spanDown(std::uint32_t dahdiAlarms) {
    return dahdiAlarms != 0;
}

}  // namespace kelthar::dahdi
