/*
 * Plays the distant party on one timeslot as a state machine moved from two sides: timers set on
 * the world and callbacks from OpenR2. Each timed action captures the current timer generation and
 * does nothing once cancelAll() has outdated it, so a call's leftovers cannot touch the next one.
 * Per tick, produce() mixes R2 signalling with the present tone or recording, and receive() feeds
 * the channel and, while talking, measures what is heard. Both directions share one Record and one
 * plan, and a call returns to Idle only through onCallEnd() or onProtocolError().
 */
#include "platform/sim/FarEnd.h"

#include <utility>

#include "platform/sim/CardNames.h"
#include "platform/sim/Decimal.h"
#include "platform/sim/World.h"
#include "telephony/Values.h"

namespace kelthar::sim {

namespace {

// Used only to work out when to answer; the cadence of the ring-back tone itself comes from
// ToneShape.
constexpr int kRingPeriodMs = 5000;
constexpr int kRingOnMs = 1000;
// A far end that clears first sends busy tone this long, so the other side (and the card) can hear it.
constexpr int kClearingToneMs = 2000;
// A busy far end gives up after this long if the caller never clears.
constexpr int kBusyHoldMs = 30'000;
constexpr int kCedMs = 3500;
// While the line is down, a far end that wants to clear looks again this often.

std::string seconds(std::int64_t ms) {
    return fixedPoint(static_cast<double>(ms) / 1000.0, 2);
}

}  // namespace

// r2_ is declared before channel_ and state_, so it is built from the parameter rather than the
// member, and open() must not call back into the listener yet.
FarEnd::FarEnd(World& world, Side side, int port, DeviceChannel& channel, R2Context& context)
    : world_(world), side_(side), port_(port), r2_(context.open(channel.channo, *this)), channel_(channel) {}

bool FarEnd::call(std::string ani, std::string dnis, CallPlan plan) {
    // The received bits are checked as well as our own state, since the other side may hold the
    // line while this end still counts itself idle.
    if (state_ != State::Idle || channel_.rxBits != telephony::R2_IDLE) return false;
    timers_.cancelAll();
    record_ = Record{};
    cutInSetUp_ = false;
    record_.ani = std::move(ani);
    record_.dnis = std::move(dnis);
    record_.caller = true;
    plan_ = std::move(plan);
    if (!r2_.makeCall(record_.ani, record_.dnis)) return false;
    state_ = State::Calling;
    // Taken after cancelAll() above, so the give-up timer belongs to this call; an answer cancels
    // it in onCallAnswered().
    const std::uint64_t generation = timers_.current();
    world_.after(plan_.giveUpMs, [this, generation] {
        if (timers_.alive(generation) && state_ == State::Calling) {
            report("desistiu: não atendida");
            clearWithTone();
        }
    });
    return true;
}

void FarEnd::clear() {
    if (state_ == State::Idle || state_ == State::Clearing) return;
    record_.clearedHere = true;
    report("desligou");
    timers_.cancelAll();
    silence();
    // Set before disconnect(), because onCallDisconnect() reads Clearing as a sign that this side
    // hung up and then doesn't report the other one.
    state_ = State::Clearing;
    r2_.disconnect(OR2_CAUSE_NORMAL_CLEARING);
}

void FarEnd::answer() {
    // Reached from the ring timer; if the call has left Alerting by then, there is nothing to
    // answer.
    if (state_ != State::Alerting) return;
    r2_.answer();
    state_ = State::Talking;
    record_.answered = true;
    report("atendeu");
    startTalking();
}

void FarEnd::startTalking() {
    // Ends the ring-back before the talk sound is chosen. The first match wins: a fax plan ignores
    // its speech, and a tone goes before a recording.
    silence();
    if (!record_.caller && plan_.answer == CallPlan::Answer::Fax) {
        tone_.emplace(ToneShape::faxAnsam());
        const std::uint64_t generation = timers_.current();
        world_.after(kCedMs, [this, generation] {
            if (timers_.alive(generation) && state_ == State::Talking) silence();
        });
    } else if (record_.caller && plan_.faxCaller) {
        tone_.emplace(ToneShape::faxCng());
    } else if (plan_.speech.toneHz > 0) {
        tone_.emplace(ToneShape::steady(plan_.speech.toneHz));
    } else if (!plan_.speech.clip.empty()) {
        ClipError error = ClipError::None;
        // An unreadable recording doesn't end the call: it is reported and the far end stays
        // silent.
        clip_ = world_.clips().load(plan_.speech.clip, error);
        clipPos_ = 0;
        if (!clip_) report("não conseguiu ler " + plan_.speech.clip);
    }
    // Counted from the answer, whichever side placed the call. 0 is a valid delay; a negative
    // value sets no timer.
    if (plan_.clearAfterMs >= 0) {
        const std::uint64_t generation = timers_.current();
        world_.after(plan_.clearAfterMs, [this, generation] {
            if (timers_.alive(generation)) clearWithTone();
        });
    }
}

// Like a real exchange, a side that clears sends busy tone before it releases the line. The card hears the
// tone only while the line is up, so the tone waits for the line (lineRestored() takes it up again, with
// nothing scheduled meanwhile: a line that never comes back leaves nothing to run, and the run can end) and
// starts over when an outage cut it.
void FarEnd::clearWithTone() {
    if (state_ == State::Idle || state_ == State::Clearing) return;
    silence();
    // Also names the call that a waiting clearing belongs to: if that call ends during the outage,
    // lineRestored() finds the generation dead and drops it.
    const std::uint64_t generation = timers_.current();
    const int span = World::spanOf(port_);
    if (world_.lineDown(span)) {
        clearAwaitsLine_ = generation;
        return;
    }
    tone_.emplace(ToneShape::busy());
    clearingTone_ = true;
    // The outage count is captured as the tone starts. If it was 2 then and is 3 when the timer
    // fires, the tone was cut and the whole procedure runs again, waiting if the line is still
    // down.
    world_.after(kClearingToneMs, [this, generation, span, outages = world_.outages(span)] {
        if (!timers_.alive(generation)) return;
        if (world_.outages(span) != outages) return clearWithTone();
        clear();
    });
}

void FarEnd::lineLost() {
    cutInSetUp_ = state_ == State::Calling || state_ == State::Offered || state_ == State::Alerting;
}

void FarEnd::lineRestored() {
    // Emptied before clearWithTone() runs below, since that call may store a new wait.
    const auto awaiting = std::exchange(clearAwaitsLine_, std::nullopt);
    if (std::exchange(cutInSetUp_, false)) {
        // The call may have ended by itself during the outage, leaving nothing to give up.
        if (state_ == State::Idle || state_ == State::Clearing) return;
        report("desistiu: a linha caiu durante o estabelecimento");
        timers_.cancelAll();
        clearWithTone();
    } else if (awaiting && timers_.alive(*awaiting)) {
        clearWithTone();
    }
}

void FarEnd::silence() {
    clearingTone_ = false;
    tone_.reset();
    clip_ = nullptr;
}

void FarEnd::report(const std::string& text) {
    world_.report(side_, port_, text);
}

// --- Tick -----------------------------------------------------------------------------------------------

void FarEnd::process() {
    if (inService_) r2_.process();
}

Block FarEnd::produce() {
    BlockMixer mixer;
    if (!channel_.tx.empty()) {
        Block mf;
        // Popped even when it is then discarded; otherwise old signalling would stay queued and
        // keep settled() false.
        const std::size_t n = channel_.tx.pop(mf);
        // A caller giving up mid set-up stops its register signalling, so the busy tone goes out alone.
        if (!clearingTone_) mixer.add(std::span(mf.data(), n));
    }
    if (tone_) {
        LinearBlock samples;
        tone_->next(samples);
        mixer.add(samples);
    }
    // The emptiness check also protects the modulo below from zero. A 240-sample clip plays 0 to
    // 239 and continues at 0, with the position kept between blocks.
    if (clip_ && !clip_->samples.empty()) {
        LinearBlock samples;
        for (auto& sample : samples) {
            sample = clip_->samples[clipPos_];
            clipPos_ = (clipPos_ + 1) % clip_->samples.size();
        }
        mixer.add(samples);
    }
    return mixer.result();
}

void FarEnd::receive(const Block& block, int bits) {
    world_.device().receiveBits(channel_, bits);
    world_.device().receiveAudio(channel_, block);
    if (state_ == State::Talking) listen(block);
}

void FarEnd::listen(const Block& block) {
    if (isIdle(block)) return;
    const DecodedBlock decoded = DecodedBlock::of(block);
    if (decoded.rms() < 0.003F) return;
    // Counts whole ticks, so a block only partly filled with sound adds a full kTickMs.
    record_.audioMs += kTickMs;
    constexpr std::size_t kBatch = 8;
    const auto& filters = world_.listenFilters();
    // With 10 filters the first pass measures 8 and the second 2; the six spare slots repeat the
    // first pointer so none is null, and `count` keeps them out of the results.
    for (std::size_t first = 0; first < filters.size(); first += kBatch) {
        std::array<const GoertzelFilter*, kBatch> batch{};
        const std::size_t count = std::min(kBatch, filters.size() - first);
        for (std::size_t i = 0; i < count; ++i) batch[i] = &filters[first + i];
        for (std::size_t i = count; i < kBatch; ++i) batch[i] = batch[0];
        const auto shares = GoertzelFilter::shares<kBatch>(decoded, batch, count);
        // A block counts for a frequency that holds at least 0.7 of it, so two equally strong
        // tones count for neither. The key drops the fraction: 440.7 Hz is filed under 440.
        for (std::size_t i = 0; i < count; ++i)
            if (shares[i] >= 0.7F) record_.toneMs[static_cast<int>(batch[i]->hz())] += kTickMs;
    }
}

int FarEnd::txBits() const {
    return channel_.txBits;
}

bool FarEnd::quiet() {
    return state_ == State::Idle && settled(false);
}

bool FarEnd::settled(bool lineDown) {
    if (clip_ || (tone_ && !lineDown)) return false;
    // OpenR2 isn't run while out of service, so its queued events and timers can't change
    // anything.
    if (!inService_) return true;
    return channel_.events.empty() && (lineDown || channel_.tx.empty()) && r2_.msToNextTimer() < 0;
}

// --- OpenR2 ---------------------------------------------------------------------------------------------

void FarEnd::onCallInit() {
    timers_.cancelAll();
    state_ = State::Offered;
    dnis_.clear();
    record_ = Record{};
    cutInSetUp_ = false;
}

bool FarEnd::onDnisDigit(char digit) {
    dnis_ += digit;
    // True asks for another digit: with a length of 4, the first three digits return true and the
    // fourth false.
    return static_cast<int>(dnis_.size()) < world_.dnisLength(side_);
}

void FarEnd::onCallOffered(std::string_view ani, std::string_view dnis,
                           std::optional<telephony::R2Category> category) {
    record_.ani = ani;
    record_.dnis = dnis;
    if (category) record_.category = telephony::nameOf(*category);
    // Must be chosen before the call is accepted, because onCallAccepted() acts on plan_.
    plan_ = world_.planFor(side_, record_.dnis);
    report("chamada recebida de " + record_.ani + " para " + record_.dnis);
    if (plan_.answer == CallPlan::Answer::Reject) {
        report("recusou: ocupado");
        r2_.defer([this] { r2_.disconnect(OR2_CAUSE_BUSY_NUMBER); });
        return;
    }
    r2_.defer([this] { r2_.accept(); });
}

void FarEnd::onCallAccepted(bool charged) {
    record_.charged = charged;
    if (state_ == State::Calling) return;  // our own call: now ringing at the card's side
    if (state_ != State::Offered) return;
    state_ = State::Alerting;
    const std::uint64_t generation = timers_.current();
    switch (plan_.answer) {
        case CallPlan::Answer::AfterRings:
        case CallPlan::Answer::Fax: {
            tone_.emplace(ToneShape::ringBack());
            const int rings = std::max(plan_.rings, 0);
            // The answer comes 200 ms after the last ring stops: 2 rings give 5000 + 1000 + 200 =
            // 6200 ms. 0 or a negative count answers without delay.
            const int answerMs = rings == 0 ? 0 : (rings - 1) * kRingPeriodMs + kRingOnMs + 200;
            world_.after(answerMs, [this, generation] {
                if (timers_.alive(generation)) answer();
            });
            break;
        }
        case CallPlan::Answer::Busy:
            tone_.emplace(ToneShape::busy());
            report("ocupado");
            // Plain clear(), as the busy tone has already been playing; the state stays Alerting
            // and the call never counts as answered.
            world_.after(kBusyHoldMs, [this, generation] {
                if (timers_.alive(generation)) clear();
            });
            break;
        case CallPlan::Answer::Never:
        // A rejected call is disconnected in onCallOffered() without being accepted, so this label
        // mainly completes the switch.
        case CallPlan::Answer::Reject:
            tone_.emplace(ToneShape::ringBack());
            break;
    }
}

void FarEnd::onCallAnswered() {
    if (state_ != State::Calling) return;
    // Drops the give-up timer, and comes before startTalking(), whose own timers must live in the
    // new generation.
    timers_.cancelAll();
    state_ = State::Talking;
    record_.answered = true;
    report("chamada atendida");
    startTalking();
}

void FarEnd::onCallDisconnect(openr2_call_disconnect_cause_t cause) {
    timers_.cancelAll();
    silence();
    record_.cause = openr2_proto_get_disconnect_string(cause);
    if (state_ != State::Clearing)
        report(std::string("o outro lado desligou (") + openr2_proto_get_disconnect_string(cause) + ")");
    state_ = State::Clearing;
    // Our half of the release; the state stays Clearing until onCallEnd().
    r2_.defer([this] { r2_.disconnect(OR2_CAUSE_NORMAL_CLEARING); });
}

void FarEnd::onCallEnd() {
    timers_.cancelAll();
    silence();
    state_ = State::Idle;
    ++callsEnded_;
    if (record_.caller) ++placedCallsEnded_;
    std::string summary = std::string(record_.caller ? "fim da chamada feita" : "fim da chamada recebida") +
                          ": ouviu áudio " + seconds(record_.audioMs) + " s";
    // The map is sorted by frequency, so the summary lists tones from low to high, such as "; 440
    // Hz 1.20 s".
    for (const auto& [hz, ms] : record_.toneMs)
        if (ms > 0) summary += "; " + std::to_string(hz) + " Hz " + seconds(ms) + " s";
    report(summary);
}

void FarEnd::onProtocolError(openr2_protocol_error_t error) {
    timers_.cancelAll();
    silence();
    record_.error = openr2_proto_get_error(error);
    report("erro de protocolo R2: " + record_.error);
    state_ = State::Idle;
    // A failed call counts as ended too, so anyone comparing these counters sees it finish.
    ++callsEnded_;
    if (record_.caller) ++placedCallsEnded_;
}

}  // namespace kelthar::sim
