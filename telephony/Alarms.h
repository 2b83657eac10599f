#pragma once
// E1 alarms as OnE1Alarm carries them: one row per alarm code, with its name in scenarios, the log's texts
// for raising and clearing it, whether it takes the span's frames down (no line signal or audio crosses), and
// whether it is a state of the span at all.
// Codes are compared as whole values, never as a bit mask.
#include <array>
#include <cstdint>
#include <string_view>

namespace kelthar::telephony {

// OnE1Alarm's AlarmData.
inline constexpr std::int16_t kAlarmOn = 1;
inline constexpr std::int16_t kAlarmOff = 0;

struct AlarmRow {
    std::int16_t code;
    std::string_view name;
    std::string_view on;
    std::string_view off;  // empty: the clearing is not reported
    bool lineDown;
    // A state the span stays in until it clears, which puts the span in alarm as the line's driver counts it
    // (every channel hears of it); false for an event that is only counted (a timing slip).
    bool spanState;
};

inline constexpr std::array<AlarmRow, 8> kAlarms{{
    {1, "escorregamento", " ->Escorregamento (problema de sincronismo) ON", "", false, false},
    {2, "remoto", " ->Alarme remoto ON", " ->Alarme remoto OFF", false, true},
    {4, "ais", " ->Indicação de alarme ON", " ->Indicação de alarme OFF", true, true},
    {8, "ais16", " ->Indicação de alarme canal 16 ON", " ->Indicação de alarme canal 16 OFF", true, true},
    {16, "los", " ->Perda de sinal ON", " ->Perda de sinal OFF", true, true},
    {32, "reservado", " ->Reservado ON", " ->Reservado OFF", false, true},
    {64, "multiquadro", " ->Sincronismo de multiquadro ON", " ->Sincronismo de multiquadro OFF", true, true},
    {128, "quadro", " ->Sincronismo de quadro ON", " ->Sincronismo de quadro OFF", true, true},
}};

constexpr const AlarmRow* findAlarm(std::int16_t code) {
    for (const auto& row : kAlarms)
        if (row.code == code) return &row;
    return nullptr;
}
constexpr const AlarmRow* findAlarm(std::string_view name) {
    for (const auto& row : kAlarms)
        if (row.name == name) return &row;
    return nullptr;
}

// Alarms that take a span's frames down, as a mask of codes: no line signal and no audio crosses while one
// is on.
inline constexpr int kLineDownAlarms = [] {
    int mask = 0;
    for (const auto& alarm : kAlarms)
        if (alarm.lineDown) mask |= alarm.code;
    return mask;
}();

// Alarms that put the span in alarm for its channels, as a mask of codes.
inline constexpr int kSpanStateAlarms = [] {
    int mask = 0;
    for (const auto& alarm : kAlarms)
        if (alarm.spanState) mask |= alarm.code;
    return mask;
}();
static_assert((kLineDownAlarms & ~kSpanStateAlarms) == 0, "an alarm that takes the frames down is a state");

// The alarm's name for a list of alarms now on: its raising text without the arrow and the "ON".
inline constexpr std::string_view kAlarmOnHead = " ->";
inline constexpr std::string_view kAlarmOnTail = " ON";
constexpr std::string_view alarmLabel(const AlarmRow& row) {
    return row.on.substr(kAlarmOnHead.size(), row.on.size() - kAlarmOnHead.size() - kAlarmOnTail.size());
}

namespace detail {
constexpr bool alarmOnTextsAreFramed() {
    for (const auto& row : kAlarms)
        if (!row.on.starts_with(kAlarmOnHead) || !row.on.ends_with(kAlarmOnTail) ||
            row.on.size() <= kAlarmOnHead.size() + kAlarmOnTail.size())
            return false;
    return true;
}
// Each code is one bit of its own, so that a span can hold several alarms at once as a mask.
constexpr bool alarmCodesAreDistinctBits() {
    int seen = 0;
    for (const auto& row : kAlarms) {
        if (row.code <= 0 || (row.code & (row.code - 1)) != 0 || (seen & row.code) != 0) return false;
        seen |= row.code;
    }
    return true;
}
}  // namespace detail
static_assert(detail::alarmCodesAreDistinctBits(), "each alarm code is a bit of its own");
static_assert(detail::alarmOnTextsAreFramed(),
              "each raising text is \" ->NAME ON\", so that its label reads");

}  // namespace kelthar::telephony
