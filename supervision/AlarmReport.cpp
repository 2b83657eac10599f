/*
 * Turns an alarm change into a log line by looking its code up in the alarm table; unknown codes
 * and changes without a text are dropped.
 */
#include "supervision/AlarmReport.h"

#include <string>

#include "telephony/Alarms.h"

namespace kelthar::supervision {

// Any data other than kAlarmOn counts as clearing. Code 1 clearing gives an empty text, so it goes
// unlogged.
std::string_view alarmText(std::int16_t alarmCode, std::int16_t alarmData) {
    const telephony::AlarmRow* row = telephony::findAlarm(alarmCode);
    if (!row) return {};
    return alarmData == telephony::kAlarmOn ? row->on : row->off;
}

void olibE1Alarm(telephony::Log& log, std::int16_t Card, std::int16_t /*E1Id*/, std::int16_t AlarmCode,
                 std::int16_t AlarmData) {
    const std::string_view text = alarmText(AlarmCode, AlarmData);
    if (text.empty()) return;
    log.GravaLog(0, "Placa " + std::to_string(Card) + std::string(text),
                 AlarmData == telephony::kAlarmOn ? telephony::LineOrigin::AlarmOn : telephony::LineOrigin::AlarmOff);
}

}  // namespace kelthar::supervision
