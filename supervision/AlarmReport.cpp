#include "supervision/AlarmReport.h"

#include <array>
#include <string>

#include "app/EventLog.h"

namespace kelthar::supervision {

namespace {

struct AlarmRow {
    std::int16_t code;  // compared as a whole value, never as a bit mask
    std::string_view on;
    std::string_view off;  // empty: the clearing is not reported
};

constexpr std::array<AlarmRow, 8> kAlarms{{
    {1, " ->Escorregamento (problema de sincronismo) ON", ""},
    {2, " ->Alarme remoto ON", " ->Alarme remoto OFF"},
    {4, " ->Indicação de alarme ON", " ->Indicação de alarme OFF"},
    {8, " ->Indicação de alarme canal 16 ON", " ->Indicação de alarme canal 16 OFF"},
    {16, " ->Perda de sinal ON", " ->Perda de sinal OFF"},
    {32, " ->Reservado ON", " ->Reservado OFF"},
    {64, " ->Sincronismo de multiquadro ON", " ->Sincronismo de multiquadro OFF"},
    {128, " ->Sincronismo de quadro ON", " ->Sincronismo de quadro OFF"},
}};

constexpr std::int16_t kAlarmOn = 1;

}  // namespace

std::string_view alarmText(std::int16_t alarmCode, std::int16_t alarmData) {
    for (const auto& row : kAlarms)
        if (row.code == alarmCode) return alarmData == kAlarmOn ? row.on : row.off;
    return {};
}

void olibE1Alarm(std::int16_t Card, std::int16_t /*E1Id*/, std::int16_t AlarmCode, std::int16_t AlarmData) {
    const std::string_view text = alarmText(AlarmCode, AlarmData);
    if (text.empty()) return;
    GravaLog(0, "Placa " + std::to_string(Card) + std::string(text));
}

}  // namespace kelthar::supervision
