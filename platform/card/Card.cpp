/*
 * Routes what the line brings in to the ports, and what the ports change back to the line and the
 * program. Bits, audio and alarms come in through the drive calls. Changed transmit bits go out
 * through syncLine, which compares each port with lineTx_, and events and notes pass through post,
 * which drops them while the library is stopped. Bridges join two ports and may carry a tap that
 * reads the MF tones crossing them; the tap lives no longer than its bridge.
 */
#include "platform/card/Card.h"

#include <utility>

#include "platform/card/CardPort.h"
#include "telephony/Alarms.h"
#include "telephony/PassedNumbers.h"
#include "telephony/TextCodec.h"
#include "telephony/Values.h"

namespace kelthar::card {

Card::Card(CardLine& line, CardHost& host, R2Trace trace, const telephony::R2Settings& r2)
    : line_(line), host_(host), device_(host) {
    static_assert(std::tuple_size_v<telephony::R2Settings> == kSpans, "one R2 settings per span");
    for (std::size_t span = 0; span < contexts_.size(); ++span)
        contexts_.at(span) = std::make_unique<R2Context>(device_, r2.at(span), trace);
    // Matches the line's own starting point, idle on every port, so the first syncLine reports
    // only ports that have moved away from it.
    lineTx_.fill(telephony::R2_IDLE);
    for (int p = 1; p <= kPorts; ++p) {
        DeviceChannel& channel = device_.add(channelOf(p), spanOf(p), timeslotOf(p));
        ports_.push_back(std::make_unique<CardPort>(
            *this, p, channel, *contexts_.at(static_cast<std::size_t>(spanOf(p) - 1))));
        // Every port starts out seeing the line idle.
        device_.receiveBits(channel, telephony::R2_IDLE);
    }
}

Card::~Card() {
    // The ports listen to channels the context owns: drop them first.
    ports_.clear();
    for (auto& context : contexts_) context.reset();
}

// --- Driven by the line ---------------------------------------------------------------------------------

void Card::bitsReceived(int port, int abcd) {
    // The port still holds its previous bits here, which is how a change is recognised;
    // receiveBits must therefore come last. Repeated bits never reach the reader.
    CardPort& at = this->port(port);
    // The reader hears of the answer or the clearing before the program does, so that the numbers come first.
    if (BridgeTap* tap = tapsOpen_ > 0 && abcd != at.lineRxBits() ? tapOf(at) : nullptr; tap && !tap->told) {
        if (abcd == telephony::R2_IDLE) tap->reader.cleared(nowUs());
        // An answer counts only from the called side, while idle from either side ends the
        // reading.
        if (abcd == telephony::R2_ANSWER && &at == &tap->backward) tap->reader.answered(nowUs());
        if (tap->reader.done()) tell(*tap);
    }
    at.receiveBits(abcd);
}

void Card::audioReceived(int port, const Block& block) {
    CardPort& at = this->port(port);
    at.receiveAudio(block);
    if (BridgeTap* tap = tapsOpen_ > 0 ? tapOf(at) : nullptr; tap && !tap->told) {
        if (&at == &tap->forward)
            tap->reader.forward(block, nowUs());
        else
            tap->reader.backward(block, nowUs());
        if (tap->reader.done()) tell(*tap);
    }
    // A tone heard may have ended the port's call (the last unanswered ring).
    syncLine(port);
}

Block Card::audioToSend(int port) {
    return this->port(port).produce();
}

void Card::spanAlarm(int span, int code, bool on) {
    int& alarms = alarms_.at(static_cast<std::size_t>(span - 1));
    const bool wasInAlarm = inAlarm(span);
    // Alarm codes are bits of one mask. With 4 already on, 1 coming on gives 5, and 1 going off
    // leaves 4, so one alarm clearing does not hide another.
    alarms = on ? (alarms | code) : (alarms & ~code);
    // Channels hear only the span's overall change, so a second alarm on a span already in alarm
    // is silent to them. Inside this branch the new state is the opposite of wasInAlarm. The
    // program's event below goes out for every report, changed or not.
    if (inAlarm(span) != wasInAlarm)
        for (int p = 1; p <= kPorts; ++p)
            if (spanOf(p) == span) device_.spanAlarm(*device_.find(channelOf(p)), !wasInAlarm);
    post(
        telephony::Event{static_cast<std::int16_t>(telephony::Ev::OnE1Alarm),
                         4,
                         {static_cast<std::int16_t>(span), static_cast<std::int16_t>(span),
                          static_cast<std::int16_t>(code), on ? telephony::kAlarmOn : telephony::kAlarmOff}});
}

void Card::process() {
    for (auto& port : ports_) port->process();
    syncLine();
}

bool Card::quiet(int port) {
    return this->port(port).quiet();
}

bool Card::settled(int port) {
    return this->port(port).settled(lineDown(spanOf(port)));
}

bool Card::audioIdle(int port) {
    return this->port(port).audioIdle();
}

PortView Card::view(int port) {
    CardPort& p = this->port(port);
    return PortView{p.state(), p.threadActive(), p.bridge() != nullptr, quiet(port), settled(port),
                    p.lineRxBits(), p.lineTxBits()};
}

// Tests a different mask from inAlarm: this one feeds settled, the other decides what the channels
// hear.
bool Card::lineDown(int span) const {
    return (alarms_.at(static_cast<std::size_t>(span - 1)) & telephony::kLineDownAlarms) != 0;
}

bool Card::inAlarm(int span) const {
    return (alarms_.at(static_cast<std::size_t>(span - 1)) & telephony::kSpanStateAlarms) != 0;
}

// --- For the ports ----------------------------------------------------------------------------------------

void Card::post(telephony::Ev id, std::int16_t port, std::int16_t value) {
    post(telephony::Event{static_cast<std::int16_t>(id), 2, {port, value}});
}

void Card::post(telephony::Ev id, std::int16_t port) {
    post(telephony::Event{static_cast<std::int16_t>(id), 1, {port}});
}

void Card::post(telephony::Event event) {
    // Events raised while stopped are discarded, not queued. Notes take the same path, which is
    // why StartOmbrelLib has to announce all transmitted bits afresh.
    if (started_) host_.post(std::move(event));
}

void Card::note(telephony::LineNote note, std::int16_t port, telephony::Value value) {
    post(telephony::Event{static_cast<std::int16_t>(note), 2, {port, std::move(value)}});
}

void Card::noteAllBitsSent() {
    for (int p = 1; p <= kPorts; ++p)
        note(telephony::LineNote::BitsSent, static_cast<std::int16_t>(p),
             static_cast<std::int16_t>(lineTx_.at(static_cast<std::size_t>(p - 1))));
}

void Card::after(std::int64_t ms, CardHost::Action action) {
    // Timer actions run outside invoke and process, so they need their own syncLine for changed
    // bits to reach the line. The closure keeps a plain pointer to the card, which must still
    // exist when the timer fires.
    host_.after(ms, [this, action = std::move(action)] {
        action();
        syncLine();
    });
}

// --- Bridges --------------------------------------------------------------------------------------------

void Card::connect(CardPort& a, CardPort& b) {
    // A bridge of either port to a third goes: the card undoes it on its own, as unbridge. The same pair
    // bridged again is no bridge undone.
    for (auto [port, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        // For a pair already bridged, the first pass unlinks both ends and the second finds no
        // bridge, so no BridgeUndone is sent. If port 3 was bridged to 4 and now joins 5, the
        // program is told that 3 and 4 came apart.
        if (port->bridge() == other)
            unlink(*port);
        else
            unbridge(*port);
    }
    const bool native = line_.crossConnect(a.number(), b.number());
    // Both ends remember whether the line made the join, so unlink can start from either and still
    // know whether to clear it there.
    a.setBridge(&b, native);
    b.setBridge(&a, native);
    listen(a, b);
}

void Card::listen(CardPort& a, CardPort& b) {
    // A call the card's own R2 handling takes part in has its numbers from it.
    if (a.threadActive() || b.threadActive()) return;
    // The port receiving the seizure is the calling side; if both receive it, the first argument
    // wins. With no seizure at this moment no tap is opened.
    CardPort* forward = a.lineRxBits() == telephony::R2_SEIZURE   ? &a
                        : b.lineRxBits() == telephony::R2_SEIZURE ? &b
                                                                  : nullptr;
    if (!forward) return;
    CardPort& backward = forward == &a ? b : a;
    const telephony::R2Variant variant = contexts_.at(static_cast<std::size_t>(spanOf(forward->number()) - 1))
                                             ->settings()
                                             .variant;
    auto& slot = taps_.at(static_cast<std::size_t>(forward->number() - 1));
    // Counted only when the slot was empty, so tapsOpen_ stays equal to the number of filled
    // slots. The audio and bit paths skip the tap search when it is zero.
    if (!slot) ++tapsOpen_;
    slot.reset(new BridgeTap{*forward, backward,
                             MfReader(variant, [forward](std::int64_t us, std::string_view line) {
                                 forward->passedTraceLine(us, line);
                             }),
                             false});
    forward->passedTraceLine(nowUs(), "Passagem: lendo a sinalização MF entre as portas " +
                                          std::to_string(forward->number()) + " e " +
                                          std::to_string(backward.number()) + " (variante " +
                                          std::string(telephony::codeOf(variant)) + ")");
}

// A tap is filed under the seizing port only, so its partner finds it through the bridge. With 3
// seizing and 33 opposite, port 33 has an empty slot, follows its bridge to 3 and checks that it
// is that tap's backward port.
Card::BridgeTap* Card::tapOf(CardPort& port) {
    if (auto& own = taps_.at(static_cast<std::size_t>(port.number() - 1))) return own.get();
    CardPort* other = port.bridge();
    if (!other) return nullptr;
    BridgeTap* tap = taps_.at(static_cast<std::size_t>(other->number() - 1)).get();
    return tap && &tap->backward == &port ? tap : nullptr;
}

void Card::tell(BridgeTap& tap) {
    // Set before the note goes out; callers test it first, so a tap reports its numbers once.
    tap.told = true;
    const MfNumbers& read = tap.reader.numbers();
    telephony::PassedNumbers numbers;
    numbers.decoded = read.status == MfNumbers::Status::Decoded;
    numbers.bNumber = read.bNumber;
    numbers.aNumber = read.aNumber;
    numbers.aRestricted = read.aRestricted;
    if (read.category) numbers.category = telephony::nameOf(*read.category);
    numbers.reason = read.reason;
    note(telephony::LineNote::PassedNumbers, static_cast<std::int16_t>(tap.forward.number()),
         telephony::toWide(telephony::toNoteText(numbers)));
}

// The bridge of a passed-through call goes: whatever was not read by now will not be, and the trace is over.
void Card::endTap(CardPort& port) {
    BridgeTap* tap = tapsOpen_ > 0 ? tapOf(port) : nullptr;
    if (!tap) return;
    if (!tap->told) {
        tap->reader.cleared(nowUs());
        tell(*tap);
    }
    // Taken before the reset below destroys the tap; the port itself outlives it and still has its
    // trace to close.
    CardPort& forward = tap->forward;
    taps_.at(static_cast<std::size_t>(forward.number() - 1)).reset();
    --tapsOpen_;
    forward.passedTraceEnd();
}

bool Card::disconnect(CardPort& a, CardPort& b) {
    if (a.bridge() != &b) return false;
    unlink(a);
    return true;
}

// Undone without the program's asking: it recorded the bridge when it made it, and hears that it went.
void Card::unbridge(CardPort& port) {
    // Read before unlink, which clears the bridge on both ports, because the note still has to
    // name the partner.
    CardPort* other = port.bridge();
    if (!other) return;
    unlink(port);
    note(telephony::LineNote::BridgeUndone, static_cast<std::int16_t>(port.number()),
         static_cast<std::int16_t>(other->number()));
}

// Requires a bridged port, since the partner is used without a test; connect, disconnect and
// unbridge each check first.
void Card::unlink(CardPort& port) {
    // Must precede clearing the bridge: tapOf reaches the tap from the backward port through
    // bridge(), and would otherwise miss it and leave it open.
    endTap(port);
    CardPort* other = port.bridge();
    if (port.bridgedNatively()) line_.clearConnect(port.number());
    other->setBridge(nullptr, false);
    port.setBridge(nullptr, false);
}

void Card::syncLine() {
    for (int p = 1; p <= kPorts; ++p) syncLine(p);
}

void Card::syncLine(int port) {
    // The line is told even while the library is stopped; only the note is dropped then. Storing
    // the bits keeps an unchanged port silent on later passes.
    const int bits = this->port(port).lineTxBits();
    int& told = lineTx_.at(static_cast<std::size_t>(port - 1));
    if (bits == told) return;
    told = bits;
    line_.transmitBits(port, bits);
    note(telephony::LineNote::BitsSent, static_cast<std::int16_t>(port), static_cast<std::int16_t>(bits));
}

}  // namespace kelthar::card
