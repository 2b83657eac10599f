#pragma once
// The telephony component as the program sees it: operations called by dispatch id, events handed to the
// host's queue. Implementations live in platform/; the program reaches them only through Tombrellib.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "telephony/Event.h"
#include "telephony/Value.h"

namespace kelthar::telephony {

// An operation that fails outright: the call itself raises instead of answering a result code.
class ComponentFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a user can do to the window, for components that replay a session (the scripted component).
enum class UserAction : std::uint8_t { ClickClearLog, DumpLog, CloseWindow };

// The program's side, which hosts the component. post() and wake() may be called from any thread; everything
// posted is delivered on the relay's thread, one item at a time, in the order posted, never from inside an
// operation call.
class ComponentHost {
public:
    virtual ~ComponentHost() = default;
    virtual void post(Event event) = 0;
    virtual void post(UserAction action) = 0;
    // Asks the host to call Component::idle() again soon.
    virtual void wake() = 0;
};

class Component {
public:
    virtual ~Component() = default;

    // The stored state block, handed over before the first call or event. Throws std::runtime_error when the
    // block cannot be used.
    virtual void loadState(std::span<const std::uint8_t> block) = 0;

    // Called once, after loadState, before the first operation.
    virtual void attach(ComponentHost& host) = 0;

    // Calls operation dispId with its arguments in order. Throws ComponentFailure when the call fails
    // outright.
    virtual Value invoke(std::int16_t dispId, std::span<const Value> args) = 0;

    // The relay's thread: called once start-up has run and whenever everything posted has been delivered.
    // Answers how long to wait before asking again; nullopt means "only when I wake you".
    virtual std::optional<std::chrono::milliseconds> idle() { return std::nullopt; }

    // Whether the component may post UserAction::DumpLog: only then does the program keep the log's lines
    // in memory outside a window.
    virtual bool asksForDump() const { return false; }
};

}  // namespace kelthar::telephony
