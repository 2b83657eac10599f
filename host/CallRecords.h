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
// - the program's close: calls still open are written with "stopped", answered or not (talk_seconds and
//   the answer column still say whether and when it was answered).
// Events of a call after its record was written find no open record and are ignored.
//
// Columns after the first eleven (added at the end, so that readers of the first eleven keep working):
// - release_cause and cleared_by: what ended the call (the card's reason for a drop, else the event that
//   ended it) and the side it came from ("network", "pabx", or "program" when the program itself tore the
//   call down or stopped);
// - network_answer: when the network leg was answered, and so charged: relayed, the pickup on the network
//   port (before the PABX is even called); passed through, the R2 answer received on the network port;
// - call_id: unique to the call, also in the log line said when the record is made ("Registro de chamada
//   ID: ..."), against the network port: the lines of a call are that port's and its pair's up to that line;
// - category: the calling party's R2 category, when the R2 signalling noted one (noteCategory);
// - numbers: passed through, whether the card read the call's numbers off the MF signalling that crossed the
//   bridge (notePassedNumbers): "decoded", "decoded, a_number restricted", or "not decoded" (the numbers then
//   stay empty, and the call's R2 trace says why); empty for a relayed call, and for a passed-through call
//   the card said nothing of.
// A passed-through call carries its numbers when the line gives them to the card on the PABX port (caller id,
// B-number state).
//
// Durations come from a monotonic clock, so that a step of the wall clock during a call does not change
// them; the times written are wall-clock.
//
// Owned by whoever runs the handlers; one thread at a time, the thread that delivers the events.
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
#include "telephony/R2Settings.h"

namespace kelthar {

using RecordClock = std::function<Instant()>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// What became of a call, as the outcome column writes it; row i of kRecordOutcomes is outcome i. None: the
// call has not ended yet.
enum class RecordOutcome : std::uint8_t { None, Answered, Busy, Fax, NoAnswer, CallerCleared, Failed, Interrupted, Stopped };
inline constexpr std::array<std::string_view, 9> kRecordOutcomes{
    "", "answered", "busy", "fax", "no answer", "caller cleared", "failed", "interrupted", "stopped"};
static_assert(kRecordOutcomes.size() == static_cast<std::size_t>(RecordOutcome::Stopped) + 1, "a text per outcome");

// The numbers column of a passed-through call: read, read with the A-number withheld, not read.
inline constexpr std::array<std::string_view, 3> kNumbersRead{"decoded", "decoded, a_number restricted",
                                                              "not decoded"};

// The direction column: index 0 a relayed call, 1 a passed-through one.
inline constexpr std::array<std::string_view, 2> kCallDirections{"relayed", "passed through"};

// Passed-through calls that ended, by category (telephony::kR2CategoryNames, then one for no category read)
// and by whether their numbers were read off the bridge ("unknown": the card said nothing of them).
inline constexpr std::size_t kPassedCategories = telephony::kR2CategoryNames.size() + 1;
inline constexpr std::string_view kNoCategory = "none";
inline constexpr std::array<std::string_view, 3> kPassedNumbers{"decoded", "not_decoded", "unknown"};

// The calls counted so far (for the metrics): the seizures and answers include the calls still open, the
// outcomes only the calls that ended. By direction (kCallDirections), then outcome (kRecordOutcomes).
struct CallCounts {
    std::array<std::array<std::uint64_t, kRecordOutcomes.size()>, kCallDirections.size()> ended{};
    std::array<std::uint64_t, kCallDirections.size()> seized{}, answered{};
    std::array<std::array<std::uint64_t, kPassedNumbers.size()>, kPassedCategories> passed{};
};

// A CSV field as RFC 4180 writes it: quoted when it holds a comma, a quote or a line break, quotes doubled.
std::string csvField(std::string_view text);

class CallRecords {
public:
    static constexpr std::string_view kHeader =
        "start,answer,end,network_port,pabx_port,direction,a_number,b_number,outcome,talk_seconds,"
        "total_seconds,release_cause,network_answer,call_id,cleared_by,category,numbers\r\n";

    // `sink` and `log` must outlive this object. The header goes to an empty sink at once, and before the
    // next record whenever the sink is empty again (a file rotated, or a header the disk had no room for).
    CallRecords(const passthrough::PortTables& ports, telephony::Log& log, RecordSink& sink,
                std::string sinkName, RecordClock clock = localNow,
                SteadyClock steady = [] { return std::chrono::steady_clock::now(); });

    // Counts the calls only: nothing is written and nothing said in the log (--metrics without --cdr).
    CallRecords(const passthrough::PortTables& ports, telephony::Log& log, RecordClock clock = localNow,
                SteadyClock steady = [] { return std::chrono::steady_clock::now(); });

    // An event the router has checked and handled.
    void observe(const telephony::Event& event);
    // The R2 category the calling party sent on `port`, for the call open on its pair.
    void noteCategory(std::int16_t port, std::string_view category);
    // What the card read off the bridge of the call passed through from `port` (a PassedNumbers note's text).
    void notePassedNumbers(std::int16_t port, std::string_view text);
    // The id of the call open on `port`'s pair, or else of the last one it had; "" before its first call.
    std::string callIdOf(std::int16_t port) const;
    // The program closes: every open record is written.
    void closeAll();
    // The calls so far, the open ones included.
    CallCounts counts() const;
    // Whether the records are written (and their ids said in the log), not only counted.
    bool writes() const { return sink_ != nullptr; }

private:
    using Outcome = RecordOutcome;
    CallRecords(const passthrough::PortTables& ports, telephony::Log& log, RecordSink* sink, std::string sinkName,
                RecordClock clock, SteadyClock steady);
    enum class Side : std::uint8_t { Network, Pabx, Program };
    struct Call {
        // Written out: clang takes a nested struct with member initialisers as not default-constructible
        // while the enclosing class is incomplete, which the optional below needs.
        Call() {}  // NOLINT(modernize-use-equals-default)
        bool relayed = false;
        Instant start;
        std::chrono::steady_clock::time_point startSteady;
        std::optional<Instant> answer, networkAnswer;
        std::chrono::steady_clock::time_point answerSteady;
        std::string id, aNumber, bNumber, category;
        Outcome outcome = Outcome::None;
        bool pickedUp = false;
        bool idleNetwork = false, idlePabx = false;
        Side releasedBy = Side::Network;  // passed through: whose idle came first
        std::string cause;                // why the call ended, when the card says it (a drop's reason)
        std::string numbers;              // passed through: the numbers column (kNumbersRead)
    };

    void onEvent(std::int32_t pair, bool pabxSide, std::int16_t port, const telephony::Event& event);
    void dropped(std::int16_t port, std::string reason);
    Call& open(std::int32_t pair);
    Call& startRelayed(std::int32_t pair);
    void answer(Call& call);
    void end(std::int32_t pair, Outcome outcome, std::string_view cause, Side side);
    void write(std::string record);

    const passthrough::PortTables& ports_;
    telephony::Log& log_;
    RecordSink* sink_;  // none: the calls are only counted
    std::string sinkName_;
    RecordClock clock_;
    SteadyClock steady_;
    std::string runId_;          // the program's start, in seconds: call ids stay unique across runs
    std::uint64_t lastCall_ = 0;  // the number of the last call given an id
    std::array<std::optional<Call>, passthrough::kSideSize + 1> open_{};  // by pair (its public port)
    std::array<std::string, passthrough::kSideSize + 1> lastId_{};       // by pair: the last call written
    bool failing_ = false;  // the last write failed: the failure has been reported
    CallCounts ended_;      // the calls that ended (their seizures and answers too)
};

}  // namespace kelthar
