#pragma once
// What each of the 60 ports is doing now, and which E1 alarms each span has on: the model behind the "Portas"
// window and `kelthar --status`. Built only from what the program sees: the events the router delivers (after
// their handler ran, so the per-port tables are up to date), the card's notes about its line (the bits it
// sends, a call its R2 stack dropped) and the operations the handlers send through the facade (with their
// answers). It never asks the component anything.
//
// Owned by the Program; the relay's thread only. Other threads read snapshots.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "passthrough/PortTables.h"
#include "telephony/Event.h"
#include "telephony/Operations.h"
#include "telephony/ThreadChecker.h"
#include "telephony/Value.h"

namespace kelthar {

// What a port is doing, as the handlers and the events show it. Row i of kPortStates is state i.
enum class PortState : std::uint8_t {
    Idle,            // no call
    Incoming,        // a call from the far end: seized, its numbers or rings came, not yet answered
    Announcement,    // picked up, the announcement plays to the caller
    Forwarding,      // the announcement ended: the call is dialled on the paired port
    Dialling,        // the program's call on this port is being set up
    Ringing,         // the program's call on this port rings at the far end
    Talking,         // answered and bridged to the paired port
    PassingThrough,  // R2 passed through both ways with the paired port
    Clearing,        // hung up or cleared on one side: waiting for the line to return to idle
};

struct PortStateRow {
    PortState state;
    std::string_view text;  // as the window and --status show it
};

inline constexpr std::array<PortStateRow, 9> kPortStates{{
    {PortState::Idle, "livre"},
    {PortState::Incoming, "chamada recebida"},
    {PortState::Announcement, "mensagem"},
    {PortState::Forwarding, "encaminhando"},
    {PortState::Dialling, "discando"},
    {PortState::Ringing, "chamando"},
    {PortState::Talking, "em conversação"},
    {PortState::PassingThrough, "passagem R2"},
    {PortState::Clearing, "desligando"},
}};

namespace detail {
constexpr bool portStatesInOrder() {
    for (std::size_t i = 0; i < kPortStates.size(); ++i)
        if (static_cast<std::size_t>(kPortStates[i].state) != i) return false;
    return true;
}
}  // namespace detail
static_assert(detail::portStatesInOrder(), "row i of the state table is state i");

constexpr std::string_view textOf(PortState state) {
    return kPortStates[static_cast<std::size_t>(state)].text;
}

// The spans: ports 1-30 are span 1 (card 1), 31-60 span 2 (card 2).
inline constexpr int kSpans = 2;
constexpr int spanOf(std::int32_t port) {
    return passthrough::isPabxSide(port) ? 2 : 1;
}

// One port as the status shows it.
struct PortView {
    PortState state = PortState::Idle;
    bool e1Thread = false;     // the card's own call handling runs on the port (created and enabled)
    bool passThrough = false;  // the pass-through flag of the per-port tables
    std::int32_t rings = 0;    // the ring count of the per-port tables
    std::optional<std::int32_t> abcdReceived, abcdSent;  // last line signal received / sent by the program
    std::string aNumber, bNumber;  // of the call on the port: received, or dialled by the program (UTF-8)
    std::int32_t partner = 0;      // the port it is bridged to; 0 when none
    std::string dropReason;        // why the card's R2 stack last dropped a call on the port; empty if never
};

// The port status as it was at one moment: a copy another thread may read while the status goes on changing
// (the "Portas" window, --status). Port 1 to 60, span 1 or 2, as PortStatus.
struct StatusSnapshot {
    std::array<PortView, passthrough::kPorts + 1> ports{};  // element 0 unused
    std::array<int, kSpans + 1> spanAlarms{};               // element 0 unused
    std::uint64_t version = 0;

    const PortView& port(std::int32_t p) const { return ports[static_cast<std::size_t>(p)]; }
    int alarms(int span) const { return spanAlarms[static_cast<std::size_t>(span)]; }
};

class PortStatus {
public:
    // `ports` must outlive this object.
    explicit PortStatus(const passthrough::PortTables& ports) : ports_(ports) {}

    // An event the router checked and handled.
    void observe(const telephony::Event& event);
    // An operation the component answered.
    void operation(telephony::Op op, std::span<const telephony::Value> args, const telephony::Value& answer);

    // Port 1 to 60.
    PortView port(std::int32_t port) const;
    // The alarm codes on now for span 1 or 2, as a mask of telephony::kAlarms codes.
    int alarms(int span) const { return alarms_[static_cast<std::size_t>(span)]; }

    // Goes up with every event or operation seen, so that a view refreshes only after a change.
    std::uint64_t version() const { return version_; }

    StatusSnapshot snapshot() const;
    // Another thread owns the status from now on (see Program::handOver).
    void handOver() { thread_.detach(); }

private:
    struct Port {
        PortState state = PortState::Idle;
        bool e1Thread = false;
        std::optional<std::int32_t> abcdReceived, abcdSent;
        std::string aNumber, bNumber;
        std::string aNumberSet;  // what SetANumber last gave the port: the A-number its calls send
        std::int32_t partner = 0;
        std::string dropReason;
    };

    void lineSignal(std::int16_t p, std::int16_t signal);
    void callArrives(std::int16_t p);
    void hungUp(std::int16_t p);
    void toIdle(std::int16_t p);

    telephony::ThreadChecker thread_;
    const passthrough::PortTables& ports_;
    std::array<Port, passthrough::kPorts + 1> port_{};  // element 0 unused
    std::array<int, kSpans + 1> alarms_{};             // element 0 unused
    std::uint64_t version_ = 0;
};

}  // namespace kelthar
