#pragma once
// The far side of one timeslot: a line of the public network or of the PABX, speaking R2 through OpenR2 of
// its own. It answers the card's calls as the world's call plans say (rings, busy, fax, never, clears) and
// places calls towards the card; it sends tones or recordings and listens to what comes back, and reports
// what it did and heard. Owned by its timeslot; runs on the thread that
// ticks the world (see World).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/sim/CallPlan.h"
#include "platform/sim/CardNames.h"
#include "platform/sim/ToneGenerator.h"

namespace kelthar::sim {

class World;

class FarEnd : public R2Listener {
public:
    enum class State : std::uint8_t { Idle, Offered, Alerting, Talking, Calling, Clearing };

    // What the far end made of its last call.
    struct Record {
        std::string ani, dnis;
        bool caller = false;
        bool answered = false;
        bool clearedHere = false;
        std::int64_t audioMs = 0;            // received audio above the noise floor, once answered
        std::map<int, std::int64_t> toneMs;  // received tones by frequency, once answered
        std::string error;                   // R2 protocol error, if any
        std::string category;                // of a call it received, as the settings name it
        std::string cause;                   // why the other side ended the call, as OpenR2 says it
        bool charged = false;                // a call it placed was accepted as charged
    };

    // `channel` is the far end's end of the timeslot of card port `port`; OpenR2 opens it in `context`.
    FarEnd(World& world, Side side, int port, DeviceChannel& channel, R2Context& context);

    // Seizes the line and calls `dnis` from `ani`; false when the line is not free.
    bool call(std::string ani, std::string dnis, CallPlan plan);
    // Hangs up now.
    void clear();
    // A line out of service neither answers nor acknowledges anything: its OpenR2 stands still.
    void setInService(bool inService) { inService_ = inService; }
    // The span's frames are lost and come back. Like an exchange, a far end gives up a call still being
    // set up when the line drops; a call already talking waits out the outage.
    void lineLost();
    void lineRestored();

    State state() const { return state_; }
    Side side() const { return side_; }
    const Record& last() const { return record_; }
    std::uint64_t callsEnded() const { return callsEnded_; }
    std::uint64_t placedCallsEnded() const { return placedCallsEnded_; }  // of those, calls it placed

    // Tick: OpenR2's turn, then what the far end sends and what it receives.
    void process();
    Block produce();
    void receive(const Block& block, int bits);
    int txBits() const;
    bool quiet();
    // Nothing will change by itself: no R2 event or timer, no sound being played, and no tone or anything
    // else left to send while the line is up (while it is down, what it sends reaches nobody).
    bool settled(bool lineDown);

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

private:
    void answer();
    void startTalking();
    void clearWithTone();
    void silence();
    void report(const std::string& text);
    void listen(const Block& block);

    World& world_;
    const Side side_;
    const int port_;
    R2Endpoint& r2_;
    DeviceChannel& channel_;
    State state_ = State::Idle;
    bool inService_ = true;
    bool cutInSetUp_ = false;                       // the line dropped while this call was being set up
    std::optional<std::uint64_t> clearAwaitsLine_;  // a clearing waiting for the line (its timer generation)
    bool clearingTone_ = false;                     // sending the busy tone that comes before clearing
    CallPlan plan_;
    std::string dnis_;
    Record record_;
    std::optional<ToneGenerator> tone_;
    std::shared_ptr<const AudioClip> clip_;
    std::size_t clipPos_ = 0;
    TimerGeneration timers_;
    std::uint64_t callsEnded_ = 0;
    std::uint64_t placedCallsEnded_ = 0;
};

}  // namespace kelthar::sim
