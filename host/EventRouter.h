#pragma once
// Binds each component event to its handler. Checks what the component hands over before any handler sees
// it: an unknown event, parameters of the wrong kind or a port outside 1 to 60 are logged as ignored and
// never reach the per-port tables. An operation that fails outright inside a handler ends that handler only.
// User-interface thread.
#include "host/Startup.h"
#include "passthrough/Context.h"
#include "telephony/Event.h"

namespace kelthar {

class EventRouter {
public:
    EventRouter(passthrough::Context& ctx, FailureReport report) : ctx_(ctx), report_(std::move(report)) {}

    void deliver(const telephony::Event& event);

private:
    passthrough::Context& ctx_;
    FailureReport report_;
};

}  // namespace kelthar
