#pragma once
// One port of the card: its E1 timeslot as the card sees it, the card's own call handling on it (the "E1
// thread": an OpenR2 channel on the card's channel device), what the card plays into it and bridges out of
// it, and the tone detection on what it receives. It turns all of that into the component's events. Owned
// by the card; runs on the thread that drives the card.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/card/AudioBlock.h"
#include "platform/card/AudioClip.h"
#include "platform/card/CallTrace.h"
#include "platform/card/R2Endpoint.h"
#include "platform/card/ResultCodes.h"
#include "platform/card/Scheduler.h"
#include "platform/card/ToneDetector.h"
#include "telephony/Values.h"

namespace kelthar::card {

class Card;
struct DeviceChannel;

// Why OpenR2 dropped a call, as the log says it: "sequência MF interrompida (Broken MF Sequence)".
std::string dropReason(openr2_protocol_error_t error);

class CardPort : public R2Listener {
public:
    enum class State : std::uint8_t {
        Idle,
        Incoming,   // seized by the far end, number arriving
        Ringing,    // offered and accepted: waiting for Pickup
        Answered,   // inbound call picked up
        Dialling,   // MakeCall: seized, sending the number
        Alerting,   // MakeCall: accepted by the far end, ringing there
        Connected,  // MakeCall: answered
        Clearing,
    };

    // `channel` is the port's channel on the card's device; OpenR2 opens it in `context`.
    CardPort(Card& card, int number, DeviceChannel& channel, R2Context& context);

    int number() const { return number_; }
    State state() const { return state_; }

    // Operations, each answering a result code.
    Result createThread();
    Result destroyThread();
    Result enableThread();
    Result disableThread();
    Result pickup();
    Result hangup();
    Result makeCall(const std::string& number);
    Result cancelCallProgress();
    Result sendR2(std::int32_t signal);
    Result playFile(const std::string& path);
    Result stopPlay();
    bool playing() const { return clip_ != nullptr; }
    // The card's own call handling runs on this port (created and enabled).
    bool threadActive() const { return threadCreated_ && threadEnabled_; }
    Result setE1Parameter(int parameter, std::int32_t value);
    void setANumber(std::string number) { aNumber_ = std::move(number); }
    void setNoAnswerRings(int rings) { noAnswerRings_ = rings; }
    const std::string& bNumber() const { return bNumber_; }

    // Bridge partner, set by the card; a native bridge is carried by the line, not mixed here.
    CardPort* bridge() const { return bridge_; }
    bool bridgedNatively() const { return nativeBridge_; }
    void setBridge(CardPort* other, bool native) {
        bridge_ = other;
        nativeBridge_ = native;
        // What the port heard before the bridge is not the partner's to send.
        backlog_.clear();
    }

    // The R2 trace of a call passed through a bridge from this port, which the card's own R2 handling takes
    // no part in: the card's lines on it, and its end, when the trace goes to the program.
    void passedTraceLine(std::int64_t us, std::string_view line);
    void passedTraceEnd();

    // Each block, in this order: OpenR2's turn, then the line: what the port sends, then what it receives
    // (the line signal before the audio).
    void process();
    Block produce();
    void receiveBits(int bits);
    void receiveAudio(const Block& block);
    int lineTxBits() const;
    int lineRxBits() const { return lineRx_; }
    bool quiet();
    // Nothing will change by itself: no playback, no tone being recognised, no R2 event or timer, and nothing
    // left to send while the line is up. A call may be up, waiting for what only a scheduled step can bring.
    bool settled(bool lineDown);
    // No call, no tone detection, nothing playing or left to send: nothing needs the port's audio.
    bool audioIdle();
    // Ends whatever the port is doing without events (library shut down).
    void reset();

    // R2Listener
    void onCallInit() override;
    bool onDnisDigit(char digit) override;
    void onCallOffered(std::string_view ani, std::string_view dnis,
                       std::optional<telephony::R2Category> category) override;
    void onCallAccepted(bool charged) override;
    void onCallAnswered() override;
    void onCallDisconnect(openr2_call_disconnect_cause_t cause) override;
    void onCallEnd() override;
    void onProtocolError(openr2_protocol_error_t error) override;
    void onTraceLine(std::string_view line) override;

private:
    bool outgoing() const { return state_ == State::Dialling || state_ == State::Alerting; }
    bool listening() const;
    void reportBNumber();
    void ring(std::uint64_t generation);
    void endProgress(telephony::CallOutcome outcome);
    void heard(Heard tone);
    void stopPlayLater();
    void startCall(State state);
    void startFromIdle();
    void traceEnded();

    Card& card_;
    const int number_;
    R2Endpoint& r2_;
    DeviceChannel& channel_;
    State state_ = State::Idle;
    bool threadCreated_ = false;
    bool threadEnabled_ = true;
    int overrideBits_ = 0x9;  // sent while the E1 thread is off (SendR2Signal)
    int lineRx_ = 0x9;        // the line signal the port receives now
    bool recognitionDue_ = false;
    bool idleShown_ = false;  // OpenR2 was shown the line idle on starting and has not taken it in yet
    bool progress_ = false;   // call progress of a MakeCall still reporting
    bool seizeAcked_ = false;
    bool bReported_ = false;
    bool faxReported_ = false;
    int ringsHeard_ = 0;
    int noAnswerRings_ = 5;
    int dnisLength_ = 4;
    std::string dnis_, aNumber_, bNumber_;
    CardPort* bridge_ = nullptr;
    bool nativeBridge_ = false;
    // What the port received and its software-bridged partner has not sent yet, oldest first. A late turn
    // of the line reads several blocks of each port at once: each is sent once, in order, none dropped for
    // the one after it. Without a block waiting, the partner sends the last one again.
    class Backlog {
    public:
        static constexpr std::size_t kBlocks = 16;  // 320 ms: more than a late turn reads at once
        void push(const Block& block);
        const Block& take();
        // Only the newest is kept, as the block to send until another comes.
        void clear();

    private:
        std::array<Block, kBlocks> blocks_{};
        std::size_t first_ = 0;
        std::size_t count_ = 0;
        Block last_ = idleBlock();
    };
    Backlog backlog_;
    ToneDetector detector_;
    std::shared_ptr<const AudioClip> clip_;
    std::size_t clipPos_ = 0;
    std::uint64_t playId_ = 0;
    TimerGeneration timers_;
    CallTrace trace_;
};

}  // namespace kelthar::card
