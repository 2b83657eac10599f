#pragma once
// Whether values crossing the boundary have the kinds an operation's or an event's row says.
#include <span>

#include "telephony/Event.h"
#include "telephony/LineNotes.h"
#include "telephony/Operations.h"
#include "telephony/Value.h"

namespace kelthar::telephony {

bool matches(Arg kind, const Value& value);  // a buffer must also not be null
bool argumentsMatch(const OpInfo& op, std::span<const Value> args);
bool argumentsMatch(const EventInfo& event, const Event& e);
bool argumentsMatch(const LineNoteInfo& note, const Event& e);

}  // namespace kelthar::telephony
