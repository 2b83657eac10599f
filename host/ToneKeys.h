#pragma once
// The tone plan's keys in a span's section of the settings file: one per tone, read into the span's plan and
// shown as the file writes it. A value that makes the plan as a whole wrong is refused at its own line.
#include <string>
#include <string_view>

#include "telephony/R2Settings.h"

namespace kelthar {

template <telephony::ToneKind Kind>
std::string readTone(std::string_view value, telephony::R2SpanSettings& span) {
    telephony::TonePlan plan = span.tones;
    if (std::string wrong = telephony::readToneRule(value, plan[Kind]); !wrong.empty()) return wrong;
    if (std::string wrong = telephony::checkTonePlan(plan); !wrong.empty()) return wrong;
    span.tones = plan;
    return {};
}

template <telephony::ToneKind Kind>
std::string showTone(const telephony::R2SpanSettings& span) {
    return telephony::showToneRule(span.tones[Kind]);
}

}  // namespace kelthar
