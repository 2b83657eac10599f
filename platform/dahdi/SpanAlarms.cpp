/*
 * Translates between DAHDI's alarm bits and the card's alarm codes, and turns two readings of a
 * span into the changes between them. One table serves both directions, with red handled apart
 * because it has no row of its own. Compile-time checks tie the table to the card's alarm list and
 * to the mask in the header, so an edit to one of them alone stops the build.
 */
#include "platform/dahdi/SpanAlarms.h"

#include <dahdi/user.h>

#include <array>

#include "telephony/Alarms.h"

namespace kelthar::dahdi {

namespace {

struct BitRow {
    std::uint32_t dahdiBit;
    int code;
};

// Each code is a single bit, so a set of alarms fits in one int: yellow with loss of signal is 2 |
// 16 = 18.
constexpr std::array<BitRow, 5> kBitRows{{
    {DAHDI_ALARM_YELLOW, 2},
    {DAHDI_ALARM_BLUE, 4},
    {DAHDI_ALARM_LOS, 16},
    {DAHDI_ALARM_LMFA, 64},
    {DAHDI_ALARM_LFA, 128},
}};

// Red's detail bits: a red with none of them is reported as loss of frame.
constexpr std::uint32_t kRedDetail = DAHDI_ALARM_LOS | DAHDI_ALARM_LFA | DAHDI_ALARM_LMFA;
constexpr int kRedWithoutDetail = 128;
constexpr int kSlips = 1;

constexpr bool knownCode(int code) {
    return telephony::findAlarm(static_cast<std::int16_t>(code)) != nullptr;
}
constexpr bool rowsNameKnownCodes() {
    for (const auto& row : kBitRows)
        if (!knownCode(row.code)) return false;
    return knownCode(kRedWithoutDetail) && knownCode(kSlips);
}
static_assert(rowsNameKnownCodes(), "every code DAHDI's bits map to is one of the card's alarm codes");

constexpr bool rowsAreTheDahdiCodes() {
    int codes = 0;
    for (const auto& row : kBitRows) codes |= row.code;
    return codes == kDahdiAlarmCodes;
}
static_assert(rowsAreTheDahdiCodes(), "kDahdiAlarmCodes lists the codes of the bit rows");

}  // namespace

int alarmCodesOf(std::uint32_t dahdiAlarms) {
    int codes = 0;
    for (const auto& row : kBitRows)
        if (dahdiAlarms & row.dahdiBit) codes |= row.code;
    // Red alone gives 128, while red with loss of signal gives just 16, as the detail already says
    // why.
    if ((dahdiAlarms & DAHDI_ALARM_RED) && !(dahdiAlarms & kRedDetail)) codes |= kRedWithoutDetail;
    return codes;
}

std::uint32_t dahdiAlarmsOf(int codes) {
    std::uint32_t alarms = 0;
    for (const auto& row : kBitRows)
        if (codes & row.code) alarms |= row.dahdiBit;
    // Code 16 gives loss of signal plus red, which alarmCodesOf reads back as 16 because a detail
    // bit is set.
    if (alarms & kRedDetail) alarms |= DAHDI_ALARM_RED;
    return alarms;
}

std::vector<AlarmChange> alarmChanges(const SpanReading& before, const SpanReading& after) {
    std::vector<AlarmChange> changes;
    // Growth from 3 to 7 makes one change, not four; a count that went down makes none.
    if (after.slips > before.slips) changes.push_back({kSlips, true});
    const int was = alarmCodesOf(before.alarms);
    const int now = alarmCodesOf(after.alarms);
    for (const auto& row : telephony::kAlarms) {
        if (row.code == kSlips) continue;
        const bool on = now & row.code;
        // From 2 to 18 only code 16 is reported, as on; an alarm present in both readings stays
        // silent.
        if (on != static_cast<bool>(was & row.code)) changes.push_back({row.code, on});
    }
    return changes;
}

}  // namespace kelthar::dahdi
