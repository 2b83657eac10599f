#pragma once
// What each of the 60 ports is doing now, and which E1 alarms each span has on: the model behind the "Portas"
// window and `kelthar --status`. Built only from what the program sees: the events the router delivers (after
// their handler ran, so the per-port tables are up to date), the card's notes about its line (the bits it
// sends, a call its R2 stack dropped, a bridge it undid) and the operations the handlers send through the facade (with their
// answers). It never asks the component anything.
//
// Owned by the Program; the relay's thread only. Other threads read snapshots.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "passthrough/PortTables.h"
#include "telephony/Alarms.h"
#include "telephony/Event.h"
#include "telephony/LineNotes.h"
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
    Unusable,        // no call can use it: the library is not started, or the port's E1 thread was not created
};

struct PortStateRow {
    PortState state;
    std::string_view text;  // as the window and --status show it
    std::string_view name;  // in --status --json and the metrics
};

inline constexpr std::array<PortStateRow, 10> kPortStates{{
    {PortState::Idle, "livre", "idle"},
    {PortState::Incoming, "chamada recebida", "incoming"},
    {PortState::Announcement, "mensagem", "announcement"},
    {PortState::Forwarding, "encaminhando", "forwarding"},
    {PortState::Dialling, "discando", "dialling"},
    {PortState::Ringing, "chamando", "ringing"},
    {PortState::Talking, "em conversação", "talking"},
    {PortState::PassingThrough, "passagem R2", "passing_through"},
    {PortState::Clearing, "desligando", "clearing"},
    {PortState::Unusable, "inutilizável", "unusable"},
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
constexpr std::string_view nameOf(PortState state) {
    return kPortStates[static_cast<std::size_t>(state)].name;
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
    std::optional<std::chrono::steady_clock::time_point> callSince;  // when the port left idle; none when idle
    std::string dropReason;        // why the card's R2 stack last dropped a call on the port; empty if never
    std::string category;          // the R2 category of the call arriving on the port; empty if none came
};

// The troubles a span's line has had since the start, as the card reports them: timing slips (the alarm that
// is only counted, never a state), calls its R2 stack dropped, and episodes of its ports' audio buffers failing
// (by telephony::kBufferTroubles).
struct LineTroubles {
    std::uint64_t slips = 0;
    std::uint64_t droppedCalls = 0;
    std::array<std::uint64_t, telephony::kBufferTroubles.size()> buffers{};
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
    // Since when (steady clock) each alarm of the table has been on, by its row in telephony::kAlarms; none
    // while it is off.
    const std::array<std::optional<std::chrono::steady_clock::time_point>, telephony::kAlarms.size()>& alarmsSince(
        int span) const {
        return alarmSince_[static_cast<std::size_t>(span)];
    }
    // Span 1 or 2.
    const LineTroubles& troubles(int span) const { return troubles_[static_cast<std::size_t>(span)]; }
    // Whether the library answered its start with success (and has not been shut down since).
    bool libraryStarted() const { return libraryStarted_; }
    // Whether a call can use the port: the library started and the port's E1 thread was created.
    bool usable(std::int32_t port) const {
        return libraryStarted_ && port_[static_cast<std::size_t>(port)].created;
    }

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
        bool created = false;  // CreateE1Thread succeeded, and no DestroyE1Thread since
        std::optional<std::chrono::steady_clock::time_point> callSince;
        std::string dropReason;
        std::string category;
    };

    void observeNow(const telephony::Event& event);
    void operationNow(telephony::Op op, std::span<const telephony::Value> args, const telephony::Value& answer);
    void lineSignal(std::int16_t p, std::int16_t signal);
    void callArrives(std::int16_t p);
    void hungUp(std::int16_t p);
    void toIdle(std::int16_t p);
    // Stamps the ports that have just left idle with the time, and forgets it for those back in idle.
    void stampCalls();

    telephony::ThreadChecker thread_;
    const passthrough::PortTables& ports_;
    std::array<Port, passthrough::kPorts + 1> port_{};  // element 0 unused
    std::array<int, kSpans + 1> alarms_{};             // element 0 unused
    std::array<std::array<std::optional<std::chrono::steady_clock::time_point>, telephony::kAlarms.size()>,
               kSpans + 1>
        alarmSince_{};
    std::array<LineTroubles, kSpans + 1> troubles_{};  // element 0 unused
    bool libraryStarted_ = false;
    std::uint64_t version_ = 0;
};

}  // namespace kelthar
