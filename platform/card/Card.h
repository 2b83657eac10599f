#pragma once
// The E1 card as the program's component sees it: sixty ports on two spans, each with its OpenR2 channel on
// the card's in-memory channel device (the R2 proxy), playback, tone detection and bridges; the spans'
// alarms as the line has reported them; whether the library is started; and the component's operations.
// It owns the ports, the channel device, one R2 context per span (made with the span's R2 settings) and the
// clip cache. It knows nothing of what is
// behind the line: it reaches out only through CardLine and CardHost, and is driven by the calls below.
// Not thread-safe: one thread drives it at a time (the thread that ticks the world in the simulator, the I/O
// thread on DAHDI).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/card/AudioBlock.h"
#include "platform/card/AudioClip.h"
#include "platform/card/CardHost.h"
#include "platform/card/CardLine.h"
#include "platform/card/CardView.h"
#include "platform/card/ChannelDevice.h"
#include "platform/card/MfReader.h"
#include "platform/card/PortMap.h"
#include "platform/card/R2Endpoint.h"
#include "telephony/Component.h"
#include "telephony/Event.h"
#include "telephony/LineNotes.h"
#include "telephony/Operations.h"
#include "telephony/R2Settings.h"

namespace kelthar::card {

class CardPort;

class Card {
public:
    // `trace` receives OpenR2's log lines of the card's channels, when set. `r2` holds each span's R2
    // settings; throws std::runtime_error when OpenR2 refuses them.
    Card(CardLine& line, CardHost& host, R2Trace trace = {}, const telephony::R2Settings& r2 = {});
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // The component's operations by dispatch id. Throws telephony::ComponentFailure for an unknown
    // operation or arguments that do not match its row.
    telephony::Value invoke(std::int16_t dispId, std::span<const telephony::Value> args);

    // --- Driven by the line -------------------------------------------------------------------------------
    // The ABCD bits the port receives now (repeating the same bits changes nothing).
    void bitsReceived(int port, int abcd);
    // One 20 ms block the port received.
    void audioReceived(int port, const Block& block);
    // The block the port sends next: OpenR2's MF tones, playback and a software bridge, mixed.
    Block audioToSend(int port);
    // One of a span's alarm codes went on or off. When the span goes in or out of alarm, every OpenR2 channel
    // on it hears ALARM or NOALARM, as on DAHDI.
    void spanAlarm(int span, int code, bool on);
    // OpenR2's turn on every port (line signals recognised, MF, timers); then the line hears of every port
    // whose transmitted bits changed.
    void process();

    // Whether the port is idle with nothing left to do, and whether it will change nothing by itself (a call
    // may be up), so that a driver in virtual time can skip ahead.
    bool quiet(int port);
    bool settled(int port);
    // Whether nothing on the port uses its audio now (no call, no tone detection, nothing playing or left to
    // send): a line may then watch it for line signals and alarms only, until this turns false.
    bool audioIdle(int port);
    // The port as a copy (timersPending left to the driver, which owns the timers).
    PortView view(int port);

    bool started() const { return started_; }
    void setStarted(bool started) { started_ = started; }
    bool lineDown(int span) const;
    // Whether the span is in alarm as its channels hear of it: any alarm state at all, a slip being none.
    bool inAlarm(int span) const;
    CardPort& port(int number) { return *ports_.at(static_cast<std::size_t>(number - 1)); }

    // --- For the card's ports -------------------------------------------------------------------------
    void post(telephony::Ev id, std::int16_t port, std::int16_t value);
    void post(telephony::Ev id, std::int16_t port);
    void post(telephony::Event event);
    // A note about the line (only while the library is started, as events).
    void note(telephony::LineNote note, std::int16_t port, telephony::Value value);
    // What every port sends now: the program hears it once the library has started.
    void noteAllBitsSent();
    // Undoes the port's bridge, if it has one, on the card's own account (both of its legs are over, a channel
    // is lost): the program hears of it (BridgeUndone), having no other way to know.
    void unbridge(CardPort& port);
    // Runs `action` `ms` milliseconds from now; afterwards the line hears of changed bits.
    void after(std::int64_t ms, CardHost::Action action);
    ChannelDevice& device() { return device_; }
    ClipLibrary& clips() { return clips_; }
    std::int64_t nowUs() const { return host_.nowUs(); }

private:
    telephony::Value dispatch(telephony::Op op, std::span<const telephony::Value> args);
    // Bridges between ports (LocalBridgeConnect / LocalBridgeDisconnect): natively on the line where it can.
    void connect(CardPort& a, CardPort& b);
    bool disconnect(CardPort& a, CardPort& b);
    void unlink(CardPort& port);
    // A call passed through a bridge (neither port's own R2 handling on, one of them seized): its MF
    // signalling is read as it crosses, forward from the port that seized, backward from the other. The
    // numbers go to the program once the sequence is over (or cannot be followed), the reader's lines into
    // the seizing port's R2 trace, which goes to the program when the bridge is undone.
    struct BridgeTap {
        CardPort& forward;
        CardPort& backward;
        MfReader reader;
        bool told = false;
    };
    void listen(CardPort& a, CardPort& b);
    BridgeTap* tapOf(CardPort& port);
    void tell(BridgeTap& tap);
    void endTap(CardPort& port);
    // Tells the line of every port (or of `port`) whose transmitted bits changed since it was last told.
    void syncLine();
    void syncLine(int port);

    CardLine& line_;
    CardHost& host_;
    ChannelDevice device_;
    ClipLibrary clips_;
    std::array<std::unique_ptr<R2Context>, kSpans> contexts_;  // each span's ports' OpenR2 channels live in it
    std::vector<std::unique_ptr<CardPort>> ports_;  // port p at p - 1
    std::array<int, kPorts> lineTx_{};              // the bits the line was last told each port sends
    std::array<int, kSpans> alarms_{};
    std::array<std::unique_ptr<BridgeTap>, kPorts> taps_;  // by the seizing port, p at p - 1
    int tapsOpen_ = 0;
    bool started_ = false;
};

}  // namespace kelthar::card
