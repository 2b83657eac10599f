#pragma once
// E1 alarm reporting: every alarm change a card raises or clears becomes one untagged log line. Holds no
// state; the relay's thread.
#include <cstdint>
#include <string_view>

#include "telephony/Log.h"

namespace kelthar::supervision {

void olibE1Alarm(telephony::Log& log, std::int16_t Card, std::int16_t E1Id, std::int16_t AlarmCode,
                 std::int16_t AlarmData);

// The text of an alarm change, or an empty view when the change is not reported.
std::string_view alarmText(std::int16_t alarmCode, std::int16_t alarmData);

}  // namespace kelthar::supervision
