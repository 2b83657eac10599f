#pragma once
// Call records (--cdr): one CSV line per call, written when the call ends. Watches the events the router
// delivers (after the router's checks and after the handler ran, so the per-port tables already hold the
// call's A- and B-numbers) and keeps one open record per pair.
//
// When a call starts (its start time):
// - relayed (from the public network): the first of the B-number state (OnE1StateChange 4109), the caller id
//   or a ring on the public-network port. The B-number state or caller id on a pair whose relayed call was
//   already picked up, or that passes a call through, is a new call: the old record is written first, as
//   ended then ("interrupted" unless answered).
// - passed through (the PABX starts it): the R2 seizure received on the PABX port.
// When it is answered: relayed, OnAfterMakeCall "answered" on the PABX port; passed through, the R2 answer
// signal received on the public-network port.
// When it ends, and its outcome unless already answered (an answered call stays "answered", but for fax):
// - busy tone on either port (the pair is torn down): on the called side "busy", on the caller's side
//   "caller cleared" (an exchange sends busy tone to say its subscriber has hung up);
// - fax tone on either port: "fax";
// - relayed: OnAfterMakeCall with any other status: busy 4 "busy", no answer 3 "no answer", fax 8 "fax", any
//   other "failed" (the attempt is over and the program places no other); the fifth OnCalling on the PABX
//   port: "no answer"; OnPlayStop with an error: 3 (stopped by a tone or the caller clearing) "caller
//   cleared", others "failed"; the R2 idle (clear-forward) received on the public-network port:
//   "caller cleared";
// - passed through: once the R2 idle has been received on both ports of the pair; the first idle, if the call
//   was not answered, gives "caller cleared" from the PABX, "failed" from the network;
// - the card's R2 stack drops the call (a note of the card's, telephony/LineNotes.h) on either port: "failed",
//   with the reason in release_cause. A drop before any number or ring still writes a record, with no numbers.
// - the program's close: calls still open are written with "interrupted" unless answered.
// Events of a call after its record was written find no open record and are ignored.
//
// Owned by the host; user-interface thread only.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/CallRecordFile.h"
#include "host/LocalTime.h"
#include "passthrough/PortTables.h"
#include "telephony/Event.h"
#include "telephony/Log.h"

namespace kelthar {

using RecordClock = std::function<Instant()>;

// A CSV field as RFC 4180 writes it: quoted when it holds a comma, a quote or a line break, quotes doubled.
std::string csvField(std::string_view text);

class CallRecords {
public:
    static constexpr std::string_view kHeader =
        "start,answer,end,network_port,pabx_port,direction,a_number,b_number,outcome,talk_seconds,"
        "total_seconds,release_cause\r\n";

    // `sink` and `log` must outlive this object. The header goes to an empty sink at once.
    CallRecords(const passthrough::PortTables& ports, telephony::Log& log, RecordSink& sink,
                std::string sinkName, RecordClock clock = localNow);

    // An event the router has checked and handled.
    void observe(const telephony::Event& event);
    // The program closes: every open record is written.
    void closeAll();

private:
    enum class Outcome : std::uint8_t {
        None,
        Answered,
        Busy,
        Fax,
        NoAnswer,
        CallerCleared,
        Failed,
        Interrupted
    };
    struct Call {
        // Written out: clang takes a nested struct with member initialisers as not default-constructible
        // while the enclosing class is incomplete, which the optional below needs.
        Call() {}  // NOLINT(modernize-use-equals-default)
        bool relayed = false;
        Instant start;
        std::optional<Instant> answer;
        std::string aNumber, bNumber;
        Outcome outcome = Outcome::None;
        bool pickedUp = false;
        bool idleNetwork = false, idlePabx = false;
        std::string cause;  // why the call ended, when something says it
    };

    void onEvent(std::int32_t pair, bool pabxSide, std::int16_t port, const telephony::Event& event);
    void dropped(std::int16_t port, std::string reason);
    Call& startRelayed(std::int32_t pair);
    void answer(Call& call);
    void end(std::int32_t pair, Outcome outcome);
    void write(std::string_view record);

    const passthrough::PortTables& ports_;
    telephony::Log& log_;
    RecordSink& sink_;
    std::string sinkName_;
    RecordClock clock_;
    std::array<std::optional<Call>, passthrough::kSideSize + 1> open_{};  // by pair (its public port)
    bool failing_ = false;  // the last write failed: the failure has been reported
};

}  // namespace kelthar
