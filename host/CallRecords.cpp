/*
 * Follows the calls on pairs of ports, one network and one PABX, and turns a finished call into
 * counters and, when there is a sink, one CSV record. observe works out the pair and hands the
 * event to onEvent, which opens, updates or ends the call in open_; end is where a call is counted
 * and its slot emptied. onEvent reads numbers and ring counts from the port tables, so these must
 * be up to date before the event is passed in. closeAll ends what is still open at shutdown.
 */
#include "host/CallRecords.h"

#include <ctime>

#include "passthrough/TearDown.h"
#include "telephony/LineNotes.h"
#include "telephony/Operations.h"
#include "telephony/PassedNumbers.h"
#include "telephony/TextCodec.h"
#include "telephony/Values.h"

namespace kelthar {

namespace {

using telephony::Ev;
using telephony::Event;

std::int16_t n(const Event& e, int i) {
    return std::get<std::int16_t>(e.args[i]);
}

}  // namespace

// Quotes a field only when a comma, quote or line break would upset the columns, and doubles inner
// quotes: say "hi" becomes "say ""hi""".
std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted += '"';
}

namespace {

// The cleared_by column, by CallRecords::Side.
constexpr std::array<std::string_view, 3> kSideText{"network", "pabx", "program"};

using std::chrono::seconds;
using std::chrono::steady_clock;

// Whole seconds from `from` to a moment `elapsed` later, counted as the written times count them (each
// floored to the second), with the elapsed time from the monotonic clock.
long long secondsSince(const Instant& from, steady_clock::duration elapsed) {
    using std::chrono::floor;
    // Starting at 10:00:00.7, an elapsed 1.4 s gives 10:00:02.1, so the result is 2, the
    // difference between the written seconds, not 1. A system clock set during the call does not
    // change it.
    const auto to = from.at + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed);
    return (floor<seconds>(to) - floor<seconds>(from.at)).count();
}

}  // namespace

CallRecords::CallRecords(const passthrough::PortTables& ports, telephony::Log& log, RecordSink& sink,
                         std::string sinkName, RecordClock clock, SteadyClock steady)
    : CallRecords(ports, log, &sink, std::move(sinkName), std::move(clock), std::move(steady)) {}

// Without a sink, calls are followed and counted all the same; end stops after the counters and
// writes nothing.
CallRecords::CallRecords(const passthrough::PortTables& ports, telephony::Log& log, RecordClock clock,
                         SteadyClock steady)
    : CallRecords(ports, log, nullptr, "", std::move(clock), std::move(steady)) {}

CallRecords::CallRecords(const passthrough::PortTables& ports, telephony::Log& log, RecordSink* sink,
                         std::string sinkName, RecordClock clock, SteadyClock steady)
    : ports_(ports),
      log_(log),
      sink_(sink),
      sinkName_(std::move(sinkName)),
      clock_(std::move(clock)),
      steady_(std::move(steady)),
      runId_(std::to_string(std::chrono::floor<seconds>(clock_().at).time_since_epoch().count())) {
    if (sink_ && sink_->empty()) write(std::string(kHeader));
}

// ended_ takes in a call only when it ends, so the open ones are added to a copy; added to ended_
// itself, they would be counted again at their end.
CallCounts CallRecords::counts() const {
    CallCounts counts = ended_;
    for (const auto& call : open_) {
        if (!call) continue;
        const std::size_t direction = call->relayed ? 0 : 1;
        ++counts.seized[direction];
        if (call->answer) ++counts.answered[direction];
    }
    return counts;
}

// Line notes are dealt with first, by their own numbers; what is left must be a known event whose
// first argument is a port. A PABX port is brought down by kSideSize to its pair, so port
// kSideSize + 3 and port 3 both reach open_[3].
void CallRecords::observe(const Event& event) {
    if (event.dispId == static_cast<std::int16_t>(telephony::LineNote::CallDropped)) {
        return dropped(n(event, 0), telephony::toNarrow(std::get<std::u16string>(event.args[1])));
    }
    if (event.dispId == static_cast<std::int16_t>(telephony::LineNote::Category))
        return noteCategory(n(event, 0), telephony::toNarrow(std::get<std::u16string>(event.args[1])));
    if (event.dispId == static_cast<std::int16_t>(telephony::LineNote::PassedNumbers))
        return notePassedNumbers(n(event, 0), telephony::toNarrow(std::get<std::u16string>(event.args[1])));
    const telephony::EventInfo* info = telephony::findEvent(event.dispId);
    if (!info || !info->firstIsPort) return;
    const std::int16_t port = n(event, 0);
    const bool pabxSide = passthrough::isPabxSide(port);
    onEvent(pabxSide ? port - passthrough::kSideSize : port, pabxSide, port, event);
}

// Ports run from 1 to twice kSideSize, and the check keeps the index inside that range. A category
// that comes with no call open is dropped.
void CallRecords::noteCategory(std::int16_t port, std::string_view category) {
    if (port < 1 || port > 2 * passthrough::kSideSize) return;
    auto& call = open_[passthrough::isPabxSide(port) ? port - passthrough::kSideSize : port];
    if (call) call->category = category;
}

void CallRecords::notePassedNumbers(std::int16_t port, std::string_view text) {
    if (port < 1 || port > 2 * passthrough::kSideSize) return;
    auto& call = open_[passthrough::isPabxSide(port) ? port - passthrough::kSideSize : port];
    if (!call || call->relayed) return;
    const telephony::PassedNumbers numbers = telephony::passedNumbersFrom(text);
    if (!numbers.decoded) {
        // A reading that failed never takes back one that worked (the pair bridged again mid-call, say).
        if (call->numbers.empty()) call->numbers = kNumbersRead[2];
        return;
    }
    // A decoded reading replaces both numbers, even with blanks, but the category only when it
    // brings one, so that one set by noteCategory survives.
    call->numbers = kNumbersRead[numbers.aRestricted ? 1 : 0];
    call->bNumber = numbers.bNumber;
    call->aNumber = numbers.aNumber;
    if (!numbers.category.empty()) call->category = numbers.category;
}

// Once a recorded call has ended, its id is still given, from lastId_, until the pair's next call
// opens.
std::string CallRecords::callIdOf(std::int16_t port) const {
    if (port < 1 || port > 2 * passthrough::kSideSize) return {};
    const auto pair = static_cast<std::size_t>(passthrough::isPabxSide(port) ? port - passthrough::kSideSize : port);
    return open_[pair] ? open_[pair]->id : lastId_[pair];
}

// emplace discards a call already in the slot without a record, so callers end it first. A runId_
// of 1700000000 with lastCall_ at 4 gives the id 1700000000-5.
CallRecords::Call& CallRecords::open(std::int32_t pair) {
    Call& call = open_[pair].emplace();
    call.start = clock_();
    call.startSteady = steady_();
    call.id = runId_ + "-" + std::to_string(++lastCall_);
    return call;
}

// Several events can announce the same call, so a relayed call not yet picked up is kept and added
// to. One already picked up, or a passed-through call, is closed as interrupted; end empties the
// slot current refers to, which is why a new call is opened next.
CallRecords::Call& CallRecords::startRelayed(std::int32_t pair) {
    auto& current = open_[pair];
    if (current && (!current->relayed || current->pickedUp))
        end(pair, Outcome::Interrupted, "new call", Side::Network);
    Call& call = current ? *current : open(pair);
    call.relayed = true;
    return call;
}

// A call still being set up when the card's R2 stack dropped it: its only record. One already answered is
// torn down as the far end clears, not here.
void CallRecords::dropped(std::int16_t port, std::string reason) {
    const bool pabxSide = passthrough::isPabxSide(port);
    const std::int32_t pair = pabxSide ? port - passthrough::kSideSize : port;
    auto& current = open_[pair];
    if (current && current->answer) return;
    // current refers to the slot, so it sees the call opened here; a drop before any starting
    // event thus still leaves a record.
    if (!current) open(pair).relayed = !pabxSide;  // a call arriving from the network is relayed
    current->cause = std::move(reason);
    end(pair, Outcome::Failed, "", pabxSide ? Side::Pabx : Side::Network);
}

// Only the first answer counts, so a repeat does not shorten the talk time. Both clocks are read:
// one for the written time, one for the duration.
void CallRecords::answer(Call& call) {
    if (call.answer) return;
    call.answer = clock_();
    call.answerSteady = steady_();
    call.outcome = Outcome::Answered;
}

// The order of the steps matters: events that may start a call, a return when the pair has none,
// busy and fax tones for both kinds of call, then the relayed rules, which all return, and last
// the passed-through ones. end destroys the call, so nothing may use it afterwards.
void CallRecords::onEvent(std::int32_t pair, bool pabxSide, std::int16_t port, const Event& event) {
    // The record's outcome and release cause for each OnAfterMakeCall status. Row i is status i.
    using telephony::CallOutcome;
    struct Row {
        CallOutcome value;
        Outcome outcome;
        std::string_view cause;
    };
    // Indexed by status. The Answered row is not reached, since that status returns earlier, but
    // it has to stay for the rows after it to keep their index.
    static constexpr std::array<Row, 9> kMakeCallOutcome{{
        {CallOutcome::Ended, Outcome::Failed, "call ended"},
        {CallOutcome::NoDialTone, Outcome::Failed, "no dial tone"},
        {CallOutcome::DeliveredUnsupervised, Outcome::Failed, "delivered unsupervised"},
        {CallOutcome::NoAnswer, Outcome::NoAnswer, "no answer"},
        {CallOutcome::Busy, Outcome::Busy, "busy"},
        {CallOutcome::Answered, Outcome::Answered, "answered"},
        {CallOutcome::Aborted, Outcome::Failed, "aborted"},
        {CallOutcome::DialToneAfterDialling, Outcome::Failed, "dial tone after dialling"},
        {CallOutcome::Fax, Outcome::Fax, "fax"},
    }};
    static_assert(telephony::detail::rowsInOrder(kMakeCallOutcome), "row i is status i");
    auto& current = open_[pair];
    const auto id = static_cast<Ev>(event.dispId);
    const Side side = pabxSide ? Side::Pabx : Side::Network;

    // Events that start a call.
    if (!pabxSide && id == Ev::OnE1StateChange && n(event, 1) == telephony::kE1StateBNumber) {
        startRelayed(pair).bNumber = ports_.sNumeroB[port];
        return;
    }
    if (!pabxSide && id == Ev::OnCallerID) {
        startRelayed(pair).aNumber = ports_.sNumeroA[port];
        return;
    }
    if (!pabxSide && id == Ev::OnRingDetected) {
        // A ring starts a call only on a pair with none; startRelayed would otherwise end a call
        // already picked up.
        if (!current) startRelayed(pair);
        return;
    }
    if (pabxSide && id == Ev::OnR2Received && n(event, 1) == telephony::R2_SEIZURE) {
        if (current) end(pair, Outcome::Interrupted, "new call", Side::Pabx);
        open(pair);
        return;
    }
    if (!current) return;  // an event of no call, or of one already written
    Call& call = *current;
    // Who would hang up first on an unanswered call: the caller's port is the network's when relayed.
    const bool callerSide = call.relayed ? !pabxSide : pabxSide;

    switch (id) {
        case Ev::OnBusyDetected:
            // On an answered call end keeps the Answered outcome, and the tone shows only as the
            // cause and the clearing side.
            end(pair, callerSide ? Outcome::CallerCleared : Outcome::Busy, "busy tone", side);
            return;
        case Ev::OnFaxDetected:
            // Set directly because end would leave Answered in place.
            call.outcome = Outcome::Fax;  // torn down for the fax even after an answer
            end(pair, Outcome::Fax, "fax tone", side);
            return;
        default:
            break;
    }
    if (call.relayed) {
        switch (id) {
            case Ev::OnAfterPickup:
                if (!pabxSide && !call.pickedUp) {
                    call.pickedUp = true;
                    call.networkAnswer = clock_();  // the network charges the caller from here
                }
                return;
            case Ev::OnPlayStop:
                // An announcement that played to its end leaves the call open; an interrupted one
                // counts as the caller hanging up, any other reason as a failure on the program's
                // side.
                if (!pabxSide && n(event, 1) != telephony::kPlayStopFinished) {
                    if (n(event, 1) == telephony::kPlayStopInterrupted)
                        end(pair, Outcome::CallerCleared, "announcement interrupted", Side::Network);
                    else
                        end(pair, Outcome::Failed, "announcement failed " + std::to_string(n(event, 1)),
                            Side::Program);
                }
                return;
            case Ev::OnAfterMakeCall: {
                if (!pabxSide) return;
                const std::int16_t status = n(event, 1);
                if (status == static_cast<std::int16_t>(telephony::CallOutcome::Answered))
                    return answer(call);
                // Statuses 0 to 8 have a row; one outside, such as 12, is recorded as Failed with
                // the cause "call status 12".
                if (status >= 0 && static_cast<std::size_t>(status) < kMakeCallOutcome.size()) {
                    const Row& row = kMakeCallOutcome[static_cast<std::size_t>(status)];
                    end(pair, row.outcome, row.cause, Side::Pabx);
                } else {
                    end(pair, Outcome::Failed, "call status " + std::to_string(status), Side::Pabx);
                }
                return;
            }
            case Ev::OnCalling:
                if (pabxSide && ports_.nContaToques[port] >= passthrough::kNoAnswerRings)
                    end(pair, Outcome::NoAnswer, "ring limit", Side::Program);
                return;
            case Ev::OnR2Received:
                if (!pabxSide && n(event, 1) == telephony::R2_IDLE)
                    end(pair, Outcome::CallerCleared, "clear forward", Side::Network);
                return;
            default:
                return;
        }
    }
    // Passed through: the numbers, where the line gives them to the card on the PABX port.
    if (pabxSide && id == Ev::OnCallerID) {
        call.aNumber = ports_.sNumeroA[port];
        return;
    }
    if (pabxSide && id == Ev::OnE1StateChange && n(event, 1) == telephony::kE1StateBNumber) {
        call.bNumber = ports_.sNumeroB[port];
        return;
    }
    if (id != Ev::OnR2Received) return;
    const std::int16_t signal = n(event, 1);
    if (signal == telephony::R2_ANSWER && !pabxSide) {
        answer(call);
        if (!call.networkAnswer) call.networkAnswer = call.answer;
        return;
    }
    if (signal != telephony::R2_IDLE) return;
    // The first idle settles an unanswered call: the PABX is the caller here, so its idle means
    // the caller gave up, the network's that the call failed. The second idle finds the outcome
    // set.
    if (call.outcome == Outcome::None) call.outcome = pabxSide ? Outcome::CallerCleared : Outcome::Failed;
    // The side whose idle came first cleared the call.
    if (!call.idlePabx && !call.idleNetwork) call.releasedBy = side;
    (pabxSide ? call.idlePabx : call.idleNetwork) = true;
    // The call lasts until both sides are idle: PABX idle at 30 s and network idle at 31 s give a
    // total of 31, clear forward, cleared by pabx.
    if (call.idlePabx && call.idleNetwork)
        end(pair, call.outcome, call.releasedBy == Side::Pabx ? "clear forward" : "clear back", call.releasedBy);
}

// Needs an open call in the slot. Leaves the slot empty with or without a sink.
void CallRecords::end(std::int32_t pair, Outcome outcome, std::string_view cause, Side side) {
    static_assert(kSideText.size() == static_cast<std::size_t>(Side::Program) + 1, "a text per side");
    auto& current = open_[pair];
    Call& call = *current;
    // An outcome already decided wins over the one passed in, except that Stopped replaces even
    // Answered; the answer time and talk time are kept.
    if (call.outcome == Outcome::None || outcome == Outcome::Stopped) call.outcome = outcome;
    const Instant at = clock_();
    const steady_clock::time_point atSteady = steady_();
    const auto talk = call.answer ? secondsSince(*call.answer, atSteady - call.answerSteady) : 0;
    const auto total = secondsSince(call.start, atSteady - call.startSteady);
    const std::size_t direction = call.relayed ? 0 : 1;
    ++ended_.ended[direction][static_cast<std::size_t>(call.outcome)];
    if (!call.relayed) {
        std::size_t category = kPassedCategories - 1;
        for (std::size_t c = 0; c < telephony::kR2CategoryNames.size(); ++c)
            if (telephony::kR2CategoryNames[c] == call.category) category = c;
        // 0 is a reading that worked, A number restricted or not, 1 one that failed and 2 none
        // received; kNumbersRead is ordered differently, with the failure at 2.
        const std::size_t read = call.numbers.empty() ? 2 : call.numbers == kNumbersRead[2] ? 1 : 0;
        ++ended_.passed[category][read];
    }
    ++ended_.seized[direction];
    if (call.answer) ++ended_.answered[direction];
    if (!sink_) {
        current.reset();
        return;
    }

    std::string record;
    record.reserve(220);
    record.append(isoTime(call.start)).append(",");
    if (call.answer) record.append(isoTime(*call.answer));
    record.append(",").append(isoTime(at));
    record.append(",").append(std::to_string(pair));
    record.append(",").append(std::to_string(pair + passthrough::kSideSize));
    record.append(",").append(kCallDirections[direction]);
    record.append(",").append(csvField(call.aNumber));
    record.append(",").append(csvField(call.bNumber));
    const std::string_view outcomeText = kRecordOutcomes[static_cast<std::size_t>(call.outcome)];
    record.append(",").append(outcomeText);
    record.append(",").append(std::to_string(talk));
    record.append(",").append(std::to_string(total));
    // A cause the card gave (a drop's reason) says more than the event that ended the call.
    const std::string why = call.cause.empty() ? std::string(cause) : call.cause;
    record.append(",").append(csvField(why));
    record.append(",");
    if (call.networkAnswer) record.append(isoTime(*call.networkAnswer));
    record.append(",").append(call.id);
    record.append(",").append(kSideText[static_cast<std::size_t>(side)]);
    record.append(",").append(csvField(call.category));
    record.append(",").append(call.numbers).append("\r\n");
    // The call's id in the log, once its record is in the file: the call's lines are its two ports' up to
    // this one.
    const std::string said = "Registro de chamada " + call.id + ": " + std::string(outcomeText) + ", " + why;
    // The id and the log text are taken before reset, which destroys the call they come from.
    lastId_[pair] = call.id;
    current.reset();
    write(std::move(record));
    log_.GravaLog(pair, said);
}

// Pairs count from 1, so slot 0 is not visited. A second run finds the slots empty and writes
// nothing.
void CallRecords::closeAll() {
    for (std::int32_t pair = 1; pair <= passthrough::kSideSize; ++pair)
        if (open_[pair]) end(pair, Outcome::Stopped, "program stopped", Side::Program);
}

// empty is asked before the append because it may switch the sink to a new file. The comparison
// with kHeader keeps the constructor's own header from being written twice.
void CallRecords::write(std::string record) {
    // An empty sink (a new file after a rotation, or a header the disk had no room for) gets the header
    // first, in the same write.
    if (sink_->empty() && record != kHeader) record.insert(0, kHeader);
    const std::string failure = sink_->append(record);
    if (const std::string notice = sink_->notice(); !notice.empty()) log_.GravaLog(0, notice);
    // failing_ keeps the log to one line when writing breaks and one when it recovers: three
    // failed records and then a good one give two lines. A failed record is not tried again.
    if (failure.empty()) {
        if (failing_)
            log_.GravaLog(0, "Registro de chamadas: gravação em " + sinkName_ + " voltou a funcionar",
                          telephony::LineOrigin::Recovered);
        failing_ = false;
        return;
    }
    if (failing_) return;  // reported once: the relay goes on without records until writing works again
    failing_ = true;
    log_.GravaLog(0, "Registro de chamadas: falha ao gravar em " + sinkName_ + ": " + failure +
                         " (as chamadas seguem; os registros se perdem até a gravação voltar)",
                  telephony::LineOrigin::Failure);
}

}  // namespace kelthar
