#pragma once
// The simulated card and everything behind it: two E1 spans of 30 timeslots (card 1, ports 1-30, faces the
// public network; card 2, ports 31-60, faces the PABX), the card's 60 ports each run by OpenR2, and a far
// end on the other side of every timeslot (OpenR2 too), all on one simulated DAHDI device and one clock.
// tick() advances everything by one 20 ms block. Owned by the component; user-interface thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/AudioBlock.h"
#include "platform/sim/AudioClip.h"
#include "platform/sim/CallPlan.h"
#include "platform/sim/ChannelDevice.h"
#include "platform/sim/Goertzel.h"
#include "platform/sim/Scheduler.h"
#include "platform/sim/SimClock.h"
#include "telephony/Component.h"
#include "telephony/Event.h"
#include "telephony/Operations.h"

namespace kelthar::sim {

class CardPort;
class FarEnd;
class R2Context;
class Traffic;
struct TrafficOptions;

// Where the card raises its events: the component hands them to its host.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void post(telephony::Event event) = 0;
    // What a scenario does to the window: close it, or have its log written out.
    virtual void post(telephony::UserAction) {}
};

class World {
public:
    static constexpr int kPorts = 60;
    static constexpr int kPortsPerSpan = 30;
    static constexpr int kSpans = 2;

    World(EventSink& events, std::ostream* report);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Advances the whole simulation by one 20 ms block.
    void tick();
    // Nothing is going on: no call, no tone, no timer, every line signal settled.
    bool quiescent();
    // Moves the clock straight to just before `dueUs` (only while quiescent).
    void skipTo(std::int64_t dueUs);

    bool started() const { return started_; }
    void setStarted(bool started) { started_ = started; }

    CardPort& port(int number) { return *ports_.at(static_cast<std::size_t>(number - 1)); }
    FarEnd& farEnd(int port) { return *farEnds_.at(static_cast<std::size_t>(port - 1)); }
    static bool validPort(int number) { return number >= 1 && number <= kPorts; }
    static int spanOf(int port) { return port <= kPortsPerSpan ? 1 : 2; }

    // Bridges between card ports (LocalBridgeConnect / LocalBridgeDisconnect).
    void connect(CardPort& a, CardPort& b);
    bool disconnect(CardPort& a, CardPort& b);

    // E1 alarms of a span (1 or 2): code is one of the card's alarm bits.
    void setAlarm(int span, int code, bool on);
    bool lineDown(int span) const;
    // How many times the span's line has gone down so far: a far end compares it to learn whether an
    // outage fell inside something it sent.
    std::uint64_t outages(int span) const { return outages_.at(static_cast<std::size_t>(span - 1)); }

    // How the far ends of a side answer calls: per called number, else the side's default.
    void setPlan(Side side, const std::string& number, CallPlan plan);
    void setDefaultPlan(Side side, CallPlan plan);
    const CallPlan& planFor(Side side, const std::string& number) const;

    // The DNIS length the far ends of a side wait for before the number counts as complete.
    int dnisLength(Side side) const { return side == Side::Network ? networkDnisLength_ : pabxDnisLength_; }
    void setDnisLength(Side side, int digits);
    // Frequencies the far ends listen for (besides the call-progress ones), for their reports.
    const std::vector<GoertzelFilter>& listenFilters() const { return listenFilters_; }
    void listenFor(double hz);

    void post(telephony::Ev id, std::int16_t port, std::int16_t value);
    void post(telephony::Ev id, std::int16_t port);
    void post(telephony::Event event);
    std::uint64_t posted() const { return posted_; }
    void report(Side side, int port, std::string_view text);
    void report(std::string_view text);
    void post(telephony::UserAction action) { events_.post(action); }

    // Mixed calls (and alarms) as the demo and load runs make them; replaces any traffic running.
    void startTraffic(const TrafficOptions& options);
    // Once nothing is left to happen, the card closes the window (for runs that must end by themselves).
    bool closeWhenDone() const { return closeWhenDone_; }
    void setCloseWhenDone(bool close) { closeWhenDone_ = close; }

    void after(std::int64_t ms, Scheduler::Action action) {
        scheduler_.at(clock_.nowUs() + ms * 1000, std::move(action));
    }

    SimClock& clock() { return clock_; }
    Scheduler& scheduler() { return scheduler_; }
    ChannelDevice& device() { return device_; }
    ClipLibrary& clips() { return clips_; }

private:
    EventSink& events_;
    std::ostream* report_;
    SimClock clock_;
    ChannelDevice device_;
    Scheduler scheduler_;
    ClipLibrary clips_;
    std::unique_ptr<R2Context> cardContext_, networkContext_, pabxContext_;
    std::vector<std::unique_ptr<CardPort>> ports_;
    std::vector<std::unique_ptr<FarEnd>> farEnds_;
    std::array<int, kSpans> alarms_{};
    std::array<std::uint64_t, kSpans> outages_{};
    std::map<std::string, CallPlan> networkPlans_, pabxPlans_;
    CallPlan networkDefault_, pabxDefault_;
    int networkDnisLength_ = 10, pabxDnisLength_ = 4;
    std::vector<GoertzelFilter> listenFilters_{GoertzelFilter(425), GoertzelFilter(1100),
                                               GoertzelFilter(2100)};
    std::vector<Block> cardTx_, farTx_;
    bool started_ = false;
    bool closeWhenDone_ = false;
    std::uint64_t posted_ = 0;
    std::unique_ptr<Traffic> traffic_;  // last: its timed actions die with the scheduler, never after it
};

}  // namespace kelthar::sim
