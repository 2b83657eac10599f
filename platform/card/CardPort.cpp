#include "platform/card/CardPort.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/card/Card.h"
#include "platform/card/ChannelDevice.h"
#include "platform/card/DahdiAbi.h"
#include "platform/card/PortMap.h"
#include "telephony/TextCodec.h"
#include "telephony/Values.h"

namespace kelthar::card {

using telephony::Ev;

namespace {

using telephony::CallOutcome;
using telephony::CallProgress;

constexpr int kRingPeriodMs = 5000;

// What the far end's R2 release of a call not yet answered makes of a MakeCall, one row per OpenR2 cause.
struct CauseOutcome {
    openr2_call_disconnect_cause_t cause;
    CallOutcome outcome;
};
constexpr std::array<CauseOutcome, 10> kCauseOutcomes{{
    {OR2_CAUSE_BUSY_NUMBER, CallOutcome::Busy},
    {OR2_CAUSE_NETWORK_CONGESTION, CallOutcome::Busy},
    {OR2_CAUSE_UNALLOCATED_NUMBER, CallOutcome::Ended},
    {OR2_CAUSE_OUT_OF_ORDER, CallOutcome::Ended},
    {OR2_CAUSE_UNSPECIFIED, CallOutcome::Ended},
    {OR2_CAUSE_NO_ANSWER, CallOutcome::NoAnswer},
    {OR2_CAUSE_NORMAL_CLEARING, CallOutcome::Ended},
    {OR2_CAUSE_COLLECT_CALL_REJECTED, CallOutcome::Ended},
    {OR2_CAUSE_FORCED_RELEASE, CallOutcome::Ended},
    {OR2_CAUSE_NUMBER_CHANGED, CallOutcome::Ended},
}};
constexpr bool causesInOrder() {
    for (std::size_t i = 0; i < kCauseOutcomes.size(); ++i)
        if (static_cast<std::size_t>(kCauseOutcomes[i].cause) != i) return false;
    return kCauseOutcomes.size() == OR2_CAUSE_NUMBER_CHANGED + 1;
}
static_assert(causesInOrder(), "one row per OpenR2 disconnect cause, in the order of the enum");

// Why OpenR2 dropped a call, in the log's words, one row per OpenR2 protocol error; OpenR2's own name follows.
struct ProtocolErrorText {
    openr2_protocol_error_t error;
    std::string_view text;
};
constexpr std::array<ProtocolErrorText, 12> kProtocolErrors{{
    {OR2_INVALID_CAS_BITS, "sinal de linha inválido"},
    {OR2_INVALID_MF_TONE, "tom MF inválido"},
    {OR2_BACK_MF_TIMEOUT, "o sinal MF para trás não veio a tempo"},
    {OR2_SEIZE_TIMEOUT, "a confirmação da ocupação não veio a tempo"},
    {OR2_FWD_SAFETY_TIMEOUT, "o sinal MF para frente não terminou a tempo"},
    {OR2_BROKEN_MF_SEQUENCE, "sequência MF interrompida"},
    {OR2_ANSWER_TIMEOUT, "o atendimento não veio a tempo"},
    {OR2_INVALID_R2_STATE, "estado R2 inválido"},
    {OR2_INVALID_MF_STATE, "estado MF inválido"},
    {OR2_INVALID_MF_GROUP, "grupo MF inválido"},
    {OR2_LIBRARY_BUG, "falha do OpenR2"},
    {OR2_INTERNAL_ERROR, "erro interno do OpenR2"},
}};
constexpr bool protocolErrorsInOrder() {
    for (std::size_t i = 0; i < kProtocolErrors.size(); ++i)
        if (static_cast<std::size_t>(kProtocolErrors[i].error) != i) return false;
    return kProtocolErrors.size() == OR2_INTERNAL_ERROR + 1;
}
static_assert(protocolErrorsInOrder(), "one row per OpenR2 protocol error, in the order of the enum");

CallOutcome outcomeOf(openr2_call_disconnect_cause_t cause) {
    const auto i = static_cast<std::size_t>(cause);
    return i < kCauseOutcomes.size() ? kCauseOutcomes[i].outcome : CallOutcome::Ended;
}

}  // namespace

std::string dropReason(openr2_protocol_error_t error) {
    const auto i = static_cast<std::size_t>(error);
    const std::string_view text = i < kProtocolErrors.size() ? kProtocolErrors[i].text : "erro de protocolo";
    return std::string(text) + " (" + openr2_proto_get_error(error) + ")";
}

CardPort::CardPort(Card& card, int number, DeviceChannel& channel, R2Context& context)
    : card_(card),
      number_(number),
      r2_(context.open(channel.channo, *this)),
      channel_(channel),
      detector_(context.settings().tones) {
    r2_.traceCalls();
}

// --- Operations ---------------------------------------------------------------------------------------

Result CardPort::createThread() {
    if (threadCreated_) return Result::ThreadExists;
    threadCreated_ = true;
    threadEnabled_ = true;
    // The line may already be seized (a call arriving while the program starts): OpenR2 hears it as a
    // seizure, not as a line it found busy.
    startFromIdle();
    return Result::Ok;
}

Result CardPort::destroyThread() {
    if (!threadCreated_) return Result::NoThread;
    if (state_ != State::Idle && state_ != State::Clearing) hangup();
    overrideBits_ = channel_.txBits;
    threadCreated_ = false;
    return Result::Ok;
}

Result CardPort::disableThread() {
    if (!threadCreated_) return Result::NoThread;
    if (threadEnabled_) overrideBits_ = channel_.txBits;
    threadEnabled_ = false;
    recognitionDue_ = false;
    return Result::Ok;
}

Result CardPort::enableThread() {
    if (!threadCreated_) return Result::NoThread;
    if (threadEnabled_) {
        // In step with the line: OpenR2 sees the signal received now.
        card_.device().receiveBits(channel_, lineRx_);
        return Result::Ok;
    }
    threadEnabled_ = true;
    // OpenR2 may have been left in a call (a seizure acknowledged, say) when the thread went off.
    startFromIdle();
    return Result::Ok;
}

// OpenR2 starts from idle, as does the port's own call handling. It is shown the line idle, takes that in on
// its next turn, and only then hears what the line carries: OpenR2 acts only on a change from what it last
// read (a fresh channel has read 0000, which it takes for a seizure already seen), so a line seized all
// along, or seized before that turn, is still a seizure.
void CardPort::startFromIdle() {
    r2_.setIdle();
    timers_.cancelAll();
    progress_ = false;
    state_ = State::Idle;
    channel_.lineBits = lineRx_;
    channel_.rxBits = telephony::R2_IDLE;
    card_.device().raiseEvent(channel_, dahdi::kEventBitsChanged);
    idleShown_ = true;
}

Result CardPort::pickup() {
    if (!threadActive()) return threadCreated_ ? Result::ThreadDisabled : Result::NoThread;
    if (state_ != State::Ringing) return Result::NoCall;
    timers_.cancelAll();
    state_ = State::Answered;
    r2_.answer();
    card_.post(Ev::OnAfterPickup, static_cast<std::int16_t>(number_));
    return Result::Ok;
}

Result CardPort::hangup() {
    if (!threadActive()) return Result::Ok;  // nothing of the card's own on the line
    switch (state_) {
        case State::Idle:
        case State::Clearing:
            return Result::Ok;
        default:
            break;
    }
    progress_ = false;  // the program asked: no outcome to report
    timers_.cancelAll();
    clip_ = nullptr;
    state_ = State::Clearing;
    r2_.disconnect(OR2_CAUSE_NORMAL_CLEARING);
    return Result::Ok;
}

Result CardPort::makeCall(const std::string& number) {
    if (!threadActive()) return threadCreated_ ? Result::ThreadDisabled : Result::NoThread;
    if (number.empty() || number.size() > 20 ||
        !std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c); }))
        return Result::InvalidNumber;
    if (card_.lineDown(spanOf(number_))) return Result::SpanInAlarm;
    if (state_ != State::Idle || lineRx_ != telephony::R2_IDLE) return Result::PortBusy;
    startCall(State::Dialling);
    progress_ = true;
    card_.post(Ev::OnCallStateChange, static_cast<std::int16_t>(number_),
               static_cast<std::int16_t>(CallProgress::WaitingDialTone));
    if (!r2_.makeCall(aNumber_, number)) {
        state_ = State::Idle;
        progress_ = false;
        trace_.clear();
        return Result::PortBusy;
    }
    return Result::Ok;
}

Result CardPort::cancelCallProgress() {
    progress_ = false;
    return Result::Ok;
}

Result CardPort::sendR2(std::int32_t signal) {
    if (signal < 0 || signal > 15) return Result::InvalidSignal;
    if (threadActive()) return Result::ThreadEnabled;
    overrideBits_ = signal;
    return Result::Ok;
}

Result CardPort::playFile(const std::string& path) {
    // Why a file cannot be played, as the result says it.
    static constexpr std::array<Result, 5> kClipResults{
        Result::Ok, Result::FileMissing, Result::FileNotRegular, Result::FileUnreadable, Result::FileTooLong};
    static_assert(static_cast<std::size_t>(ClipError::TooLong) + 1 == kClipResults.size());
    ClipError error = ClipError::None;
    auto clip = card_.clips().load(path, error);
    if (!clip)
        return kClipResults[static_cast<std::size_t>(error == ClipError::None ? ClipError::Unreadable
                                                                              : error)];
    clip_ = std::move(clip);
    clipPos_ = 0;
    ++playId_;
    return Result::Ok;
}

Result CardPort::stopPlay() {
    if (!clip_) return Result::NotPlaying;
    clip_ = nullptr;
    return Result::Ok;
}

Result CardPort::setE1Parameter(int parameter, std::int32_t value) {
    if (parameter == telephony::kE1ParamDnisLength) {
        if (value < 1 || value > 20) return Result::InvalidParameter;
        dnisLength_ = value;
    }
    return Result::Ok;
}

void CardPort::reset() {
    timers_.cancelAll();
    clip_ = nullptr;
    progress_ = false;
    if (state_ != State::Idle && state_ != State::Clearing && threadActive()) {
        state_ = State::Clearing;
        r2_.disconnect(OR2_CAUSE_NORMAL_CLEARING);
    }
}

// --- Each block
// ---------------------------------------------------------------------------------------------

void CardPort::process() {
    if (idleShown_) {
        idleShown_ = false;
        if (threadActive()) {
            r2_.process();
            // In alarm, the device presents the line's bits once the alarm clears.
            card_.device().receiveBits(channel_, lineRx_);
        }
    }
    if (recognitionDue_) {
        recognitionDue_ = false;
        if (threadActive()) card_.device().receiveBits(channel_, lineRx_);
    }
    if (threadActive()) r2_.process();
}

Block CardPort::produce() {
    BlockMixer mixer;
    if (!channel_.tx.empty()) {  // MF tones OpenR2 wrote
        Block mf;
        const std::size_t n = channel_.tx.pop(mf);
        mixer.add(std::span(mf.data(), n));
    }
    if (clip_) {
        LinearBlock samples{};
        const auto& all = clip_->samples;
        const std::size_t n = std::min(samples.size(), all.size() - clipPos_);
        std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(clipPos_), n, samples.begin());
        clipPos_ += n;
        mixer.add(samples);
        if (clipPos_ >= all.size()) {
            clip_ = nullptr;
            card_.post(Ev::OnPlayStop, static_cast<std::int16_t>(number_), telephony::kPlayStopFinished);
        }
    }
    if (bridge_ && !nativeBridge_) mixer.add(bridge_->backlog_.take());
    return mixer.result();
}

int CardPort::lineTxBits() const {
    return threadActive() ? channel_.txBits : overrideBits_;
}

void CardPort::receiveBits(int bits) {
    if (bits == lineRx_) return;
    lineRx_ = bits;
    // The card reports every change at once; its E1 thread acts on it one recognition time later.
    recognitionDue_ = true;
    if (card_.started()) card_.post(Ev::OnR2Received, static_cast<std::int16_t>(number_), bits);
    if (state_ == State::Dialling && bits == telephony::R2_SEIZE_ACK && !seizeAcked_) {
        seizeAcked_ = true;
        if (progress_)
            card_.post(Ev::OnCallStateChange, static_cast<std::int16_t>(number_),
                       static_cast<std::int16_t>(CallProgress::Dialling));
    }
}

void CardPort::Backlog::push(const Block& block) {
    if (count_ == kBlocks) {  // the partner stopped taking: the oldest goes
        first_ = (first_ + 1) % kBlocks;
        --count_;
    }
    blocks_.at((first_ + count_) % kBlocks) = block;
    ++count_;
}

const Block& CardPort::Backlog::take() {
    if (count_ > 0) {
        last_ = blocks_.at(first_);
        first_ = (first_ + 1) % kBlocks;
        --count_;
    }
    return last_;
}

void CardPort::Backlog::clear() {
    if (count_ > 0) last_ = blocks_.at((first_ + count_ - 1) % kBlocks);
    first_ = 0;
    count_ = 0;
}

void CardPort::receiveAudio(const Block& block) {
    backlog_.push(block);
    if (threadActive()) card_.device().receiveAudio(channel_, block);
    if (listening()) heard(detector_.feed(block));
}

bool CardPort::listening() const {
    return state_ != State::Idle || bridge_ != nullptr || !threadEnabled_;
}

bool CardPort::quiet() {
    return state_ == State::Idle && settled(false);
}

bool CardPort::audioIdle() {
    return !listening() && quiet();
}

bool CardPort::settled(bool lineDown) {
    if (clip_ || recognitionDue_ || idleShown_) return false;
    // Events wait in the device while the E1 thread is off; only a running thread has work in them.
    if (!threadActive()) return true;
    // What the port sends while the line is down reaches nobody.
    return channel_.events.empty() && (lineDown || channel_.tx.empty()) && r2_.msToNextTimer() < 0;
}

// --- What the port hears ------------------------------------------------------------------------------

void CardPort::heard(Heard tone) {
    const auto port = static_cast<std::int16_t>(number_);
    switch (tone) {
        case Heard::Nothing:
            return;
        case Heard::RingBack:
            if (!progress_ || state_ != State::Alerting) return;
            ++ringsHeard_;
            card_.post(Ev::OnCalling, port);
            if (noAnswerRings_ > 0 && ringsHeard_ >= noAnswerRings_) {
                endProgress(CallOutcome::NoAnswer);
                hangup();
            }
            return;
        case Heard::Busy:
            if (outgoing()) endProgress(CallOutcome::Busy);
            card_.post(Ev::OnBusyDetected, port);
            stopPlayLater();
            return;
        case Heard::FaxCng:
        case Heard::FaxCed:
        case Heard::FaxPreamble:
            if (faxReported_) return;
            faxReported_ = true;
            if (outgoing()) endProgress(CallOutcome::Fax);
            card_.post(Ev::OnFaxDetected, port);
            stopPlayLater();
            return;
    }
}

// A tone heard during playback stops it, unless the program, told of the tone, stops it first.
void CardPort::stopPlayLater() {
    if (!clip_) return;
    card_.after(kTickMs, [this, id = playId_] {
        if (!clip_ || playId_ != id) return;
        clip_ = nullptr;
        card_.post(Ev::OnPlayStop, static_cast<std::int16_t>(number_), telephony::kPlayStopInterrupted);
    });
}

void CardPort::endProgress(telephony::CallOutcome outcome) {
    if (!progress_) return;
    progress_ = false;
    card_.post(Ev::OnAfterMakeCall, static_cast<std::int16_t>(number_), static_cast<std::int16_t>(outcome));
}

void CardPort::startCall(State state) {
    trace_.begin();
    timers_.cancelAll();
    state_ = state;
    seizeAcked_ = false;
    bReported_ = false;
    faxReported_ = false;
    ringsHeard_ = 0;
    dnis_.clear();
    detector_.reset();
}

void CardPort::reportBNumber() {
    bNumber_ = dnis_;
    bReported_ = true;
    card_.post(Ev::OnE1StateChange, static_cast<std::int16_t>(number_), telephony::kE1StateBNumber);
}

void CardPort::ring(std::uint64_t generation) {
    if (!timers_.alive(generation) || state_ != State::Ringing) return;
    card_.post(Ev::OnRingDetected, static_cast<std::int16_t>(number_));
    card_.after(kRingPeriodMs, [this, generation] { ring(generation); });
}

// --- OpenR2 ---------------------------------------------------------------------------------------------

void CardPort::onCallInit() {
    startCall(State::Incoming);
}

bool CardPort::onDnisDigit(char digit) {
    dnis_ += digit;
    if (static_cast<int>(dnis_.size()) < dnisLength_) return true;
    reportBNumber();
    return false;
}

void CardPort::onCallOffered(std::string_view ani, std::string_view dnis,
                             std::optional<telephony::R2Category> category) {
    dnis_ = dnis;
    if (!bReported_) reportBNumber();
    if (category)
        card_.note(telephony::LineNote::Category, static_cast<std::int16_t>(number_),
                   telephony::toWide(telephony::nameOf(*category)));
    // A category the span's settings refuse gets OpenR2's answer for it; the call ends there, unrung.
    if (const auto cause = r2_.refusal(category)) {
        card_.note(telephony::LineNote::CallDropped, static_cast<std::int16_t>(number_),
                   telephony::toWide("chamada recusada pela categoria " + std::string(telephony::nameOf(*category)) +
                                     " (" + openr2_proto_get_disconnect_string(*cause) + ")"));
        state_ = State::Clearing;
        r2_.defer([this, cause = *cause] { r2_.disconnect(cause); });
        return;
    }
    card_.post(telephony::Event{static_cast<std::int16_t>(Ev::OnCallerID),
                                2,
                                {static_cast<std::int16_t>(number_), telephony::toWide(ani)}});
    r2_.defer([this] { r2_.accept(); });
}

void CardPort::onCallAccepted(bool) {
    if (state_ == State::Incoming) {
        state_ = State::Ringing;
        ring(timers_.current());
    } else if (state_ == State::Dialling) {
        state_ = State::Alerting;
        if (progress_)
            card_.post(Ev::OnCallStateChange, static_cast<std::int16_t>(number_),
                       static_cast<std::int16_t>(CallProgress::Ringing));
        // Gives up as unanswered even when no ring-back can be heard.
        const std::uint64_t generation = timers_.current();
        card_.after((std::max(noAnswerRings_, 1) + 2) * kRingPeriodMs, [this, generation] {
            if (!timers_.alive(generation) || state_ != State::Alerting) return;
            endProgress(CallOutcome::NoAnswer);
            hangup();
        });
    }
}

void CardPort::onCallAnswered() {
    if (!outgoing()) return;
    timers_.cancelAll();
    state_ = State::Connected;
    endProgress(CallOutcome::Answered);
}

void CardPort::onCallDisconnect(openr2_call_disconnect_cause_t cause) {
    if (outgoing()) endProgress(outcomeOf(cause));
    if (clip_) {
        clip_ = nullptr;
        card_.post(Ev::OnPlayStop, static_cast<std::int16_t>(number_), telephony::kPlayStopInterrupted);
    }
    // A caller who clears forward ends the call it was bridged into: the onward leg, answered on another port,
    // is cleared forward in turn, as a transit exchange does. Left up, it would hold the far side's line in
    // silence, and the next call to this port could not be carried onward while it lasts.
    const bool callerCleared = state_ == State::Answered;
    timers_.cancelAll();
    state_ = State::Clearing;
    r2_.defer([this, callerCleared] {
        r2_.disconnect(OR2_CAUSE_NORMAL_CLEARING);
        CardPort* onward = bridge_;
        if (!callerCleared || !onward || !onward->threadActive() || onward->state() != State::Connected) return;
        card_.unbridge(*this);
        onward->hangup();
    });
}

void CardPort::onCallEnd() {
    endProgress(CallOutcome::Ended);
    timers_.cancelAll();
    state_ = State::Idle;
    traceEnded();
}

void CardPort::onProtocolError(openr2_protocol_error_t error) {
    card_.note(telephony::LineNote::CallDropped, static_cast<std::int16_t>(number_),
               telephony::toWide(dropReason(error)));
    endProgress(error == OR2_SEIZE_TIMEOUT ? CallOutcome::NoDialTone : CallOutcome::Ended);
    if (clip_) {
        clip_ = nullptr;
        card_.post(Ev::OnPlayStop, static_cast<std::int16_t>(number_), telephony::kPlayStopInterrupted);
    }
    timers_.cancelAll();
    state_ = State::Idle;  // OpenR2 has put the channel back to idle itself
    traceEnded();
}

void CardPort::passedTraceLine(std::int64_t us, std::string_view line) {
    if (!trace_.inCall()) trace_.begin();
    trace_.add(us, line);
}

void CardPort::passedTraceEnd() {
    if (trace_.inCall())
        card_.note(telephony::LineNote::CallTrace, static_cast<std::int16_t>(number_),
                   telephony::toWide(trace_.take(card_.nowUs())));
}

void CardPort::onTraceLine(std::string_view line) {
    trace_.add(card_.nowUs(), line);
}

// Once OpenR2 is done with the call's end (the idle it sends back is part of the call), the trace goes to the
// program.
void CardPort::traceEnded() {
    r2_.defer([this] {
        if (trace_.inCall())
            card_.note(telephony::LineNote::CallTrace, static_cast<std::int16_t>(number_),
                       telephony::toWide(trace_.take(card_.nowUs())));
    });
}

}  // namespace kelthar::card
