#pragma once
// Start-up and shutdown of the telephony library: the main window's creation and close handlers, free of Qt.
// The relay's thread only, like every handler.
#include <cstdint>
#include <functional>
#include <string_view>

#include "passthrough/Context.h"

namespace kelthar {

// Shows an operation that failed outright (the window's standard error report).
using FailureReport = std::function<void(std::string_view message)>;

// Logs the versions, starts the library and sets up every card and port. An operation that fails outright
// throws telephony::ComponentFailure out of here: the rest of the set-up is skipped. `portsSetUp` is raised
// to each port as its set-up begins, so that it still counts the ports touched when a failure cuts it short;
// `startRefused` is set when the library answers its start with a failure.
void FormCreate(passthrough::Context& ctx, std::string_view aNumber, std::int16_t& portsSetUp, bool& startRefused);

// Releases every port, destroys its E1 thread and shuts the library down. The ports are those the library
// counts now, and never fewer than the `portsSetUp` start-up set up: a count that fails or answers less at
// the close must not leave a call up. An operation that fails outright is reported and the close goes on
// with the next step, so that everything that can be released is.
// A library that refused to start has no port to release: each release could only fail the same way, so the
// ports are left alone and one line says why; the library's shutdown is still asked for and logged.
void FormClose(passthrough::Context& ctx, std::int16_t portsSetUp, bool startRefused, const FailureReport& report);

}  // namespace kelthar
