#pragma once
// The simulated world around the card: two E1 spans of 30 timeslots (card 1, ports 1-30, faces the public
// network; card 2, ports 31-60, faces the PABX), each timeslot carrying bits and audio between a card port
// and the far end across it, each far end run by OpenR2 on the world's own channel device. The world owns the
// far ends, the spans' alarms as the wire has them, how each side's far ends answer, the clock, the scheduler
// and the traffic. tick() advances everything by one 20 ms block.
//
// Across the timeslots sits a NearEnd. Made without one, the world owns the card itself and is both its line
// and its host (the `sim` component). Made with one, the world reaches only that near end (the line side of a
// fake DAHDI kernel, with the card on its own thread behind it, seen only through the copy of its ports that
// thread publishes). Owned by its component; one thread at a time: the component's thread for `sim`; for
// `dahdi-sim` the hardware thread that ticks it and the thread that sets it up, under the component's mutex.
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

#include "platform/card/CardHost.h"
#include "platform/card/CardLine.h"
#include "platform/sim/CallPlan.h"
#include "platform/sim/CardNames.h"
#include "platform/sim/NearEnd.h"
#include "platform/sim/SimClock.h"
#include "telephony/Component.h"
#include "telephony/Event.h"
#include "telephony/Operations.h"

namespace kelthar::sim {

class FarEnd;
class Timeslot;
class Traffic;
struct TrafficOptions;

// Where the card raises its events: the component hands them to its host.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void post(telephony::Event event) = 0;
    // What a scenario does to the window: close it, or have its log written out.
    virtual void post(telephony::UserAction) {}
    // An operation gave the card work: the simulation has something to run again.
    virtual void wake() {}
};

// The R2 settings of a world's own card, per span, and of its far ends, per side.
struct R2Setup {
    telephony::R2Settings card{};
    telephony::R2Settings far{};
};

class World final : private card::CardLine, private card::CardHost, private NearEnd {
public:
    static constexpr int kPorts = card::kPorts;
    static constexpr int kPortsPerSpan = card::kPortsPerSpan;
    static constexpr int kSpans = card::kSpans;

    // A world that runs its own card.
    World(EventSink& events, std::ostream* report, const R2Setup& r2 = {});
    // A world whose timeslots end at `near`, which outlives it; `far` holds its far ends' R2 settings.
    World(EventSink& events, std::ostream* report, NearEnd& near, const telephony::R2Settings& far = {});
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Advances the whole simulation by one 20 ms block.
    void tick();
    // Nothing is going on: no call, no tone, no timer, every line signal settled.
    bool quiescent();
    // Nothing will ever change without a scheduled step: every timeslot is settled (calls may still be up,
    // for example waiting for a line that an alarm took down).
    bool settled();
    // Moves the clock straight to just before `dueUs` (only while quiescent).
    void skipTo(std::int64_t dueUs);

    // The card across the timeslots; the first four only for a world that runs its own card.
    NearEnd& near() { return *near_; }
    Card& card();
    bool started() { return card().started(); }
    void setStarted(bool started) { card().setStarted(started); }

    Timeslot& timeslot(int port) { return *timeslots_.at(static_cast<std::size_t>(port - 1)); }
    CardPort& port(int number) { return card().port(number); }
    FarEnd& farEnd(int port);
    static bool validPort(int number) { return card::validPort(number); }
    static int spanOf(int port) { return card::spanOf(port); }
    static Side sideOf(int port) { return spanOf(port) == 1 ? Side::Network : Side::Pabx; }

    // E1 alarms of a span (1 or 2) on the wire, which the card hears of at once: code is one of the card's
    // alarm bits.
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
    int dnisLength(Side side) const { return settings(side).dnisLength; }
    void setDnisLength(Side side, int digits) { settings(side).dnisLength = digits; }
    // Frequencies the far ends listen for (besides the call-progress ones), for their reports.
    const std::vector<GoertzelFilter>& listenFilters() const { return listenFilters_; }
    void listenFor(double hz);

    // Once a run is over: reports whether every port is back at rest (its call handling idle with the E1
    // thread on, and its far end idle), so that a run can check that nothing was left stuck.
    void reportFinalState();

    // Events the card has raised so far.
    std::uint64_t posted() const { return posted_; }
    void report(Side side, int port, std::string_view text);
    void report(std::string_view text);
    void post(telephony::UserAction action) { events_.post(action); }

    // Mixed calls (and alarms) as the demo and load runs make them; replaces any traffic running.
    void startTraffic(const TrafficOptions& options);
    // Once nothing is left to happen, the card closes the window (for runs that must end by themselves).
    bool closeWhenDone() const { return closeWhenDone_; }
    void setCloseWhenDone(bool close) { closeWhenDone_ = close; }

    void after(std::int64_t ms, Scheduler::Action action) override {
        scheduler_.at(clock_.nowUs() + ms * 1000, std::move(action));
    }

    SimClock& clock() { return clock_; }
    Scheduler& scheduler() { return scheduler_; }
    // The far ends' channel device (the card has its own).
    ChannelDevice& device() { return device_; }
    // The far ends' recordings.
    ClipLibrary& clips() { return clips_; }

private:
    World(EventSink& events, std::ostream* report, NearEnd* near, const R2Setup& r2);

    // CardLine: what the card sends reaches its timeslot; the simulated spans bridge nothing natively.
    void transmitBits(int port, int abcd) override { cardTx_.at(static_cast<std::size_t>(port - 1)) = abcd; }
    bool crossConnect(int, int) override { return false; }
    void clearConnect(int) override {}
    // CardHost
    void post(telephony::Event event) override;
    void wake() override { events_.wake(); }
    std::int64_t nowUs() const override { return clock_.nowUs(); }
    // NearEnd: the world's own card, driven on the world's thread.
    void process() override { card_->process(); }
    Block sent(int port) override { return card_->audioToSend(port); }
    int txBits(int port) override { return cardTx_.at(static_cast<std::size_t>(port - 1)); }
    void receive(int port, std::optional<int> bits, const Block& block) override;
    void spanAlarm(int span, int code, bool on) override { card_->spanAlarm(span, code, on); }
    bool quiet(int port) override { return card_->quiet(port); }
    bool settled(int port) override { return card_->settled(port); }
    bool timersPending() override { return false; }  // its timers are the world's
    PortView view(int port) override { return card_->view(port); }

    // How the far ends of one side answer and how long the numbers they receive are.
    struct SideSettings {
        std::map<std::string, CallPlan> plans;  // by called number
        CallPlan defaultPlan;
        int dnisLength = 0;
    };
    SideSettings& settings(Side side) { return sides_.at(static_cast<std::size_t>(side)); }
    const SideSettings& settings(Side side) const { return sides_.at(static_cast<std::size_t>(side)); }

    EventSink& events_;
    std::ostream* report_;
    SimClock clock_;
    ChannelDevice device_;
    Scheduler scheduler_;
    ClipLibrary clips_;
    std::unique_ptr<Card> card_;        // a world that runs its own card
    NearEnd* near_ = nullptr;           // this world, or what its timeslots end at
    std::array<int, kPorts> cardTx_{};  // what the own card's ports send
    // Each side's far ends share one R2 context.
    std::array<std::unique_ptr<R2Context>, 2> farContexts_;
    std::vector<std::unique_ptr<Timeslot>> timeslots_;  // port p at p - 1
    std::array<int, kSpans> alarms_{};
    std::array<std::uint64_t, kSpans> outages_{};
    std::array<SideSettings, 2> sides_;  // indexed by Side
    std::vector<GoertzelFilter> listenFilters_{GoertzelFilter(425), GoertzelFilter(1100),
                                               GoertzelFilter(2100)};
    bool closeWhenDone_ = false;
    std::uint64_t posted_ = 0;
    std::unique_ptr<Traffic> traffic_;  // last: its timed actions die with the scheduler, never after it
};

}  // namespace kelthar::sim
