#include "host/PortStatus.h"

#include "telephony/Alarms.h"
#include "telephony/LineNotes.h"
#include "telephony/PassedNumbers.h"
#include "telephony/TextCodec.h"
#include "telephony/Values.h"

namespace kelthar {

namespace {

using passthrough::isPort;
using telephony::Ev;
using telephony::Op;
using telephony::Value;

std::int16_t n(const telephony::Event& e, int i) {
    return std::get<std::int16_t>(e.args[i]);
}

// Argument i of an operation as a port, or 0 when it is not one (the status then ignores the operation).
std::int16_t portArg(std::span<const Value> args, std::size_t i) {
    if (i >= args.size()) return 0;
    const auto* v = std::get_if<std::int16_t>(&args[i]);
    return v && isPort(*v) ? *v : std::int16_t{0};
}

std::string textArg(std::span<const Value> args, std::size_t i) {
    if (i >= args.size()) return {};
    const auto* v = std::get_if<std::u16string>(&args[i]);
    return v ? telephony::toNarrow(*v) : std::string();
}

bool isOneOf(PortState state, std::initializer_list<PortState> states) {
    for (const PortState s : states)
        if (s == state) return true;
    return false;
}

}  // namespace

PortView PortStatus::port(std::int32_t p) const {
    const Port& at = port_[static_cast<std::size_t>(p)];
    PortView view;
    view.state = usable(p) ? at.state : PortState::Unusable;
    view.e1Thread = at.e1Thread;
    view.passThrough = ports_.nFlagSaida[static_cast<std::size_t>(p)] != 0;
    view.rings = ports_.nContaToques[static_cast<std::size_t>(p)];
    view.abcdReceived = at.abcdReceived;
    view.abcdSent = at.abcdSent;
    view.aNumber = at.aNumber;
    view.bNumber = at.bNumber;
    view.partner = at.partner;
    view.callSince = at.callSince;
    view.dropReason = at.dropReason;
    view.category = at.category;
    return view;
}

StatusSnapshot PortStatus::snapshot() const {
    KELTHAR_CHECK_THREAD(thread_);
    StatusSnapshot shot;
    for (std::int32_t p = 1; p <= passthrough::kPorts; ++p) shot.ports[static_cast<std::size_t>(p)] = port(p);
    shot.spanAlarms = alarms_;
    shot.version = version_;
    return shot;
}

void PortStatus::observe(const telephony::Event& event) {
    KELTHAR_CHECK_THREAD(thread_);
    ++version_;
    observeNow(event);
    stampCalls();
}

void PortStatus::observeNow(const telephony::Event& event) {
    const auto id = static_cast<Ev>(event.dispId);
    if (id == Ev::OnE1Alarm) {
        // Only the program's two spans; codes outside the alarm table and other data are not alarms it knows.
        const std::int16_t card = n(event, 0);
        const std::int16_t code = n(event, 2);
        const std::int16_t data = n(event, 3);
        const telephony::AlarmRow* row = telephony::findAlarm(code);
        if (card < 1 || card > kSpans || !row) return;
        auto& since = alarmSince_[static_cast<std::size_t>(card)][static_cast<std::size_t>(row - telephony::kAlarms.data())];
        if (data == telephony::kAlarmOn) {
            if (!row->spanState) ++troubles_[static_cast<std::size_t>(card)].slips;
            if ((alarms_[static_cast<std::size_t>(card)] & code) == 0) since = std::chrono::steady_clock::now();
            alarms_[static_cast<std::size_t>(card)] |= code;
        }
        if (data == telephony::kAlarmOff) {
            alarms_[static_cast<std::size_t>(card)] &= ~code;
            since.reset();
        }
        return;
    }
    const std::int16_t p = n(event, 0);  // the router let through ports 1 to 60 only
    Port& at = port_[static_cast<std::size_t>(p)];
    switch (static_cast<telephony::LineNote>(event.dispId)) {
        case telephony::LineNote::BitsSent:
            at.abcdSent = n(event, 1);
            return;
        case telephony::LineNote::CallDropped:
            // The card's R2 stack ended the call and sends idle: the port clears until the far end is idle.
            at.dropReason = telephony::toNarrow(std::get<std::u16string>(event.args[1]));
            ++troubles_[static_cast<std::size_t>(spanOf(p))].droppedCalls;
            if (at.state != PortState::Idle && at.state != PortState::PassingThrough) hungUp(p);
            return;
        case telephony::LineNote::Category:
            at.category = telephony::toNarrow(std::get<std::u16string>(event.args[1]));
            return;
        case telephony::LineNote::CallTrace:  // for the trace files only
            return;
        case telephony::LineNote::PassedNumbers: {
            // The numbers the card read off the bridge belong to the call on both ports of the pair.
            const telephony::PassedNumbers numbers =
                telephony::passedNumbersFrom(telephony::toNarrow(std::get<std::u16string>(event.args[1])));
            if (!numbers.decoded) return;
            for (const std::int32_t q : {static_cast<std::int32_t>(p), passthrough::pairOf(p)}) {
                Port& side = port_[static_cast<std::size_t>(q)];
                side.bNumber = numbers.bNumber;
                side.aNumber = numbers.aRestricted ? std::string(telephony::kRestrictedText) : numbers.aNumber;
                if (!numbers.category.empty()) side.category = numbers.category;
            }
            return;
        }
        case telephony::LineNote::BridgeUndone: {
            // Only the bridge the note names: either port may have been bridged anew since.
            const std::int16_t q = n(event, 1);
            if (!isPort(q)) return;
            if (at.partner == q) at.partner = 0;
            if (port_[static_cast<std::size_t>(q)].partner == p) port_[static_cast<std::size_t>(q)].partner = 0;
            return;
        }
        case telephony::LineNote::BufferTrouble: {
            const std::int16_t kind = n(event, 1);
            if (kind >= 0 && static_cast<std::size_t>(kind) < telephony::kBufferTroubles.size())
                ++troubles_[static_cast<std::size_t>(spanOf(p))].buffers[static_cast<std::size_t>(kind)];
            return;
        }
    }
    switch (id) {
        case Ev::OnR2Received:
            lineSignal(p, n(event, 1));
            return;
        case Ev::OnE1StateChange:
            if (n(event, 1) != telephony::kE1StateBNumber) return;
            callArrives(p);
            at.bNumber = ports_.sNumeroB[static_cast<std::size_t>(p)];
            return;
        case Ev::OnCallerID:
            callArrives(p);
            at.aNumber = ports_.sNumeroA[static_cast<std::size_t>(p)];
            return;
        case Ev::OnRingDetected:
            callArrives(p);
            return;
        case Ev::OnPlayStop:
            // The announcement ran to its end: the handler dialled the call on the paired port. Any other end
            // hangs the port up, which the operation shows.
            if (n(event, 1) == telephony::kPlayStopFinished && at.state == PortState::Announcement)
                at.state = PortState::Forwarding;
            return;
        case Ev::OnCallStateChange:
            if (isOneOf(at.state, {PortState::Dialling, PortState::Ringing}) &&
                n(event, 1) == static_cast<std::int16_t>(telephony::CallProgress::Ringing))
                at.state = PortState::Ringing;
            return;
        case Ev::OnCalling:
            if (at.state == PortState::Dialling) at.state = PortState::Ringing;
            return;
        case Ev::OnAfterMakeCall:
            // Answered: the bridge the handler made shows it. Any other outcome ends the attempt, and the
            // card releases the port.
            if (n(event, 1) != static_cast<std::int16_t>(telephony::CallOutcome::Answered) &&
                isOneOf(at.state, {PortState::Dialling, PortState::Ringing}))
                hungUp(p);
            return;
        default:
            return;  // pickup, busy and fax tone: the handler's operations say what they did
    }
}

void PortStatus::operation(Op op, std::span<const Value> args, const Value& answer) {
    KELTHAR_CHECK_THREAD(thread_);
    ++version_;
    operationNow(op, args, answer);
    stampCalls();
}

void PortStatus::operationNow(Op op, std::span<const Value> args, const Value& answer) {
    const auto* code = std::get_if<std::int16_t>(&answer);
    if (!code || *code != 0) return;  // refused (or not an operation that changes a port): nothing changed
    if (op == Op::StartOmbrelLib || op == Op::ShutDownOmbrelLib) {
        libraryStarted_ = op == Op::StartOmbrelLib;
        return;
    }
    const std::int16_t p = portArg(args, 0);
    if (p == 0) return;
    Port& at = port_[static_cast<std::size_t>(p)];
    switch (op) {
        case Op::CreateE1Thread:
            at.created = true;
            at.e1Thread = true;
            return;
        case Op::EnableE1Thread:
            at.e1Thread = true;
            return;
        case Op::DestroyE1Thread:
            at.created = false;
            at.e1Thread = false;
            return;
        case Op::DisableE1Thread:
            at.e1Thread = false;
            return;
        case Op::PlayFile:
            at.state = PortState::Announcement;
            return;
        case Op::SetANumber:
            at.aNumberSet = textArg(args, 1);
            return;
        case Op::MakeCall:
            at.state = PortState::Dialling;
            at.aNumber = at.aNumberSet;
            at.bNumber = textArg(args, 2);
            return;
        case Op::Hangup:
            hungUp(p);
            return;
        case Op::SendR2Signal:
            if (const auto* signal = args.size() > 1 ? std::get_if<std::int32_t>(&args[1]) : nullptr)
                at.abcdSent = *signal;
            return;
        case Op::LocalBridgeConnect:
            if (const std::int16_t q = portArg(args, 1); q != 0 && q != p) {
                // A pass-through's bridge: the event that made it shows the pass-through once its handler ran.
                at.partner = q;
                port_[static_cast<std::size_t>(q)].partner = p;
                at.state = PortState::Talking;
                port_[static_cast<std::size_t>(q)].state = PortState::Talking;
            }
            return;
        case Op::LocalBridgeDisconnect:
            if (const std::int16_t q = portArg(args, 1); q != 0 && at.partner == q) {
                at.partner = 0;
                port_[static_cast<std::size_t>(q)].partner = 0;
            }
            return;
        default:
            return;
    }
}

void PortStatus::stampCalls() {
    std::optional<std::chrono::steady_clock::time_point> now;
    for (Port& at : port_) {
        if (at.state == PortState::Idle) {
            at.callSince.reset();
        } else if (!at.callSince) {
            if (!now) now = std::chrono::steady_clock::now();
            at.callSince = now;
        }
    }
}

void PortStatus::lineSignal(std::int16_t p, std::int16_t signal) {
    Port& at = port_[static_cast<std::size_t>(p)];
    at.abcdReceived = signal;
    const auto q = static_cast<std::int16_t>(passthrough::pairOf(p));
    Port& pair = port_[static_cast<std::size_t>(q)];
    if (ports_.nFlagSaida[static_cast<std::size_t>(p)] != 0) {
        // Passing through (the seizure just joined the pair, or a signal crossed it); a port whose other side
        // has cleared stays clearing.
        if (at.state != PortState::Clearing) at.state = PortState::PassingThrough;
        if (ports_.nFlagSaida[static_cast<std::size_t>(q)] != 0 && pair.state != PortState::Clearing)
            pair.state = PortState::PassingThrough;
        return;
    }
    if (signal == telephony::R2_IDLE) {
        // The line is idle. The end of a pass-through on this side leaves the other side clearing until its
        // own idle comes.
        const bool wasPassing = isOneOf(at.state, {PortState::PassingThrough, PortState::Clearing});
        toIdle(p);
        if (wasPassing && ports_.nFlagSaida[static_cast<std::size_t>(q)] != 0) pair.state = PortState::Clearing;
        return;
    }
    if (signal == telephony::R2_SEIZURE) callArrives(p);
}

void PortStatus::callArrives(std::int16_t p) {
    Port& at = port_[static_cast<std::size_t>(p)];
    if (at.state == PortState::Clearing) toIdle(p);  // a new call: the old one is over
    if (at.state == PortState::Idle) at.state = PortState::Incoming;
}

void PortStatus::hungUp(std::int16_t p) {
    Port& at = port_[static_cast<std::size_t>(p)];
    // The far end's idle ends the clearing; a line already idle has nothing to wait for.
    if (!at.abcdReceived || *at.abcdReceived == telephony::R2_IDLE)
        toIdle(p);
    else
        at.state = PortState::Clearing;
}

void PortStatus::toIdle(std::int16_t p) {
    Port& at = port_[static_cast<std::size_t>(p)];
    at.state = PortState::Idle;
    at.aNumber.clear();
    at.bNumber.clear();
    at.category.clear();
}

}  // namespace kelthar
