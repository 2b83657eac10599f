#include "host/CallRecords.h"

#include <ctime>

#include "passthrough/TearDown.h"
#include "telephony/LineNotes.h"
#include "telephony/Operations.h"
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

// The outcome column, by CallRecords::Outcome.
constexpr std::array<std::string_view, 8> kOutcomeText{
    "", "answered", "busy", "fax", "no answer", "caller cleared", "failed", "interrupted"};

}  // namespace

CallRecords::CallRecords(const passthrough::PortTables& ports, telephony::Log& log, RecordSink& sink,
                         std::string sinkName, RecordClock clock)
    : ports_(ports), log_(log), sink_(sink), sinkName_(std::move(sinkName)), clock_(std::move(clock)) {
    if (sink_.empty()) write(kHeader);
}

void CallRecords::observe(const Event& event) {
    if (event.dispId == static_cast<std::int16_t>(telephony::LineNote::CallDropped)) {
        return dropped(n(event, 0), telephony::toNarrow(std::get<std::u16string>(event.args[1])));
    }
    const telephony::EventInfo* info = telephony::findEvent(event.dispId);
    if (!info || !info->firstIsPort) return;
    const std::int16_t port = n(event, 0);
    const bool pabxSide = passthrough::isPabxSide(port);
    onEvent(pabxSide ? port - passthrough::kSideSize : port, pabxSide, port, event);
}

CallRecords::Call& CallRecords::startRelayed(std::int32_t pair) {
    auto& open = open_[pair];
    if (open && (!open->relayed || open->pickedUp)) end(pair, Outcome::Interrupted);
    if (!open) open.emplace().start = clock_();
    open->relayed = true;
    return *open;
}

// A call still being set up when the card's R2 stack dropped it: its only record. One already answered is
// torn down as the far end clears, not here.
void CallRecords::dropped(std::int16_t port, std::string reason) {
    const bool pabxSide = passthrough::isPabxSide(port);
    const std::int32_t pair = pabxSide ? port - passthrough::kSideSize : port;
    auto& open = open_[pair];
    if (open && open->answer) return;
    if (!open) {
        open.emplace().start = clock_();
        open->relayed = !pabxSide;  // a call arriving from the network is relayed
    }
    open->cause = std::move(reason);
    end(pair, Outcome::Failed);
}

void CallRecords::answer(Call& call) {
    if (call.answer) return;
    call.answer = clock_();
    call.outcome = Outcome::Answered;
}

void CallRecords::onEvent(std::int32_t pair, bool pabxSide, std::int16_t port, const Event& event) {
    // The record's outcome for each OnAfterMakeCall status. Row i is status i.
    using telephony::CallOutcome;
    struct Row {
        CallOutcome value;
        Outcome outcome;
    };
    static constexpr std::array<Row, 9> kMakeCallOutcome{{
        {CallOutcome::Ended, Outcome::Failed},
        {CallOutcome::NoDialTone, Outcome::Failed},
        {CallOutcome::DeliveredUnsupervised, Outcome::Failed},
        {CallOutcome::NoAnswer, Outcome::NoAnswer},
        {CallOutcome::Busy, Outcome::Busy},
        {CallOutcome::Answered, Outcome::Answered},
        {CallOutcome::Aborted, Outcome::Failed},
        {CallOutcome::DialToneAfterDialling, Outcome::Failed},
        {CallOutcome::Fax, Outcome::Fax},
    }};
    static_assert(telephony::detail::rowsInOrder(kMakeCallOutcome), "row i is status i");
    auto& open = open_[pair];
    const auto id = static_cast<Ev>(event.dispId);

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
        if (!open) startRelayed(pair);
        return;
    }
    if (pabxSide && id == Ev::OnR2Received && n(event, 1) == telephony::R2_SEIZURE) {
        if (open) end(pair, Outcome::Interrupted);
        open.emplace().start = clock_();
        return;
    }
    if (!open) return;  // an event of no call, or of one already written
    Call& call = *open;
    // Who would hang up first on an unanswered call: the caller's port is the network's when relayed.
    const bool callerSide = call.relayed ? !pabxSide : pabxSide;

    switch (id) {
        case Ev::OnBusyDetected:
            end(pair, callerSide ? Outcome::CallerCleared : Outcome::Busy);
            return;
        case Ev::OnFaxDetected:
            call.outcome = Outcome::Fax;  // torn down for the fax even after an answer
            end(pair, Outcome::Fax);
            return;
        default:
            break;
    }
    if (call.relayed) {
        switch (id) {
            case Ev::OnAfterPickup:
                if (!pabxSide) call.pickedUp = true;
                return;
            case Ev::OnPlayStop:
                if (!pabxSide && n(event, 1) != telephony::kPlayStopFinished)
                    end(pair, n(event, 1) == telephony::kPlayStopInterrupted ? Outcome::CallerCleared
                                                                             : Outcome::Failed);
                return;
            case Ev::OnAfterMakeCall: {
                if (!pabxSide) return;
                const std::int16_t status = n(event, 1);
                if (status == static_cast<std::int16_t>(telephony::CallOutcome::Answered))
                    return answer(call);
                end(pair, status >= 0 && static_cast<std::size_t>(status) < kMakeCallOutcome.size()
                              ? kMakeCallOutcome[static_cast<std::size_t>(status)].outcome
                              : Outcome::Failed);
                return;
            }
            case Ev::OnCalling:
                if (pabxSide && ports_.nContaToques[port] >= passthrough::kNoAnswerRings)
                    end(pair, Outcome::NoAnswer);
                return;
            case Ev::OnR2Received:
                if (!pabxSide && n(event, 1) == telephony::R2_IDLE) end(pair, Outcome::CallerCleared);
                return;
            default:
                return;
        }
    }
    if (id != Ev::OnR2Received) return;
    const std::int16_t signal = n(event, 1);
    if (signal == telephony::R2_ANSWER && !pabxSide) return answer(call);
    if (signal != telephony::R2_IDLE) return;
    if (call.outcome == Outcome::None) call.outcome = pabxSide ? Outcome::CallerCleared : Outcome::Failed;
    (pabxSide ? call.idlePabx : call.idleNetwork) = true;
    if (call.idlePabx && call.idleNetwork) end(pair, call.outcome);
}

void CallRecords::end(std::int32_t pair, Outcome outcome) {
    auto& open = open_[pair];
    Call& call = *open;
    if (call.outcome == Outcome::None) call.outcome = outcome;
    const Instant at = clock_();
    using std::chrono::floor;
    using std::chrono::seconds;
    const auto whole = [](const Instant& t) { return floor<seconds>(t.at); };
    const auto talk = call.answer ? (whole(at) - whole(*call.answer)).count() : 0;
    const auto total = (whole(at) - whole(call.start)).count();

    std::string record;
    record.reserve(160);
    record.append(isoTime(call.start)).append(",");
    if (call.answer) record.append(isoTime(*call.answer));
    record.append(",").append(isoTime(at));
    record.append(",").append(std::to_string(pair));
    record.append(",").append(std::to_string(pair + passthrough::kSideSize));
    record.append(",").append(call.relayed ? "relayed" : "passed through");
    record.append(",").append(csvField(call.aNumber));
    record.append(",").append(csvField(call.bNumber));
    record.append(",").append(kOutcomeText[static_cast<std::size_t>(call.outcome)]);
    record.append(",").append(std::to_string(talk));
    record.append(",").append(std::to_string(total));
    record.append(",").append(csvField(call.cause)).append("\r\n");
    open.reset();
    write(record);
}

void CallRecords::closeAll() {
    for (std::int32_t pair = 1; pair <= passthrough::kSideSize; ++pair)
        if (open_[pair]) end(pair, Outcome::Interrupted);
}

void CallRecords::write(std::string_view record) {
    const std::string failure = sink_.append(record);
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
