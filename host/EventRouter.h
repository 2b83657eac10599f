#pragma once
// Binds each component event to its handler. Checks what the component hands over before any handler sees
// it: an unknown event, parameters of the wrong kind or a port outside 1 to 60 are logged as ignored and
// never reach the per-port tables. An operation that fails outright inside a handler ends that handler only.
// Observers (the call records, the port status) see every event that passed the checks, once its handler has
// run, and every note of the card's about its line (telephony/LineNotes.h). The relay's thread.
#include <functional>
#include <string_view>
#include <vector>

#include "host/Startup.h"
#include "passthrough/Context.h"
#include "telephony/Event.h"
#include "telephony/LineNotes.h"

namespace kelthar {

class EventRouter {
public:
    EventRouter(passthrough::Context& ctx, FailureReport report) : ctx_(ctx), report_(std::move(report)) {}

    void deliver(const telephony::Event& event);

    // Called with each event that passed the checks, after its handler ran (even one that failed outright),
    // in the order added. An observer that throws is reported; the others still see the event.
    void addObserver(std::function<void(const telephony::Event&)> observer) {
        observers_.push_back(std::move(observer));
    }

private:
    void note(const telephony::LineNoteInfo& info, const telephony::Event& event);
    void notify(std::string_view name, const telephony::Event& event);

    passthrough::Context& ctx_;
    FailureReport report_;
    std::vector<std::function<void(const telephony::Event&)>> observers_;
};

}  // namespace kelthar
