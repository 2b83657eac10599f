#pragma once
// Mixed calls on both spans for the demo and for load runs: calls from the network to the PABX's
// extensions (answered, busy, never answered, fax, callers who give up during the announcement) and calls
// the PABX passes through to the network, on whichever pairs are free, from a seeded random stream so a
// run can be repeated. Owned by the component; runs in the world's tick.
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "platform/sim/CallPlan.h"

namespace kelthar::sim {

class World;

// How long after being answered a caller clears: [low, high] ms, of which the first leadMs come before
// any talk.
struct TalkRange {
    int low, high, leadMs;
};

struct TrafficOptions {
    std::uint32_t seed = 1;
    double callsPerMinute = 6;  // mean rate of new calls; 0 keeps every pair busy
    std::int64_t limit = -1;    // calls to place in all; -1 for no end
    double alarmsPerHour = 0;   // E1 alarms raised (and cleared a little later) on either span
    // Callers talk a third of this to all of it once the call is through (network callers clear 15 s later
    // than that, as the announcement and the rings come first); -1: 15-40 s, passed through 5-20 s.
    int talkMaxMs = -1;
    bool operator==(const TrafficOptions&) const = default;
};

class Traffic {
public:
    using Options = TrafficOptions;

    Traffic(World& world, Options options);

    // Schedules the first call.
    void start();

    std::int64_t placed() const { return placed_; }
    // The last of `limit` calls is placed (never, without a limit).
    bool finished() const;

    // The PABX extensions the traffic dials, one per behaviour.
    static constexpr const char* kAnswers = "2000";
    static constexpr const char* kBusy = "2001";
    static constexpr const char* kNeverAnswers = "2002";
    static constexpr const char* kFax = "2003";

private:
    // Runs `action` in `ms` unless this traffic is gone by then (a scenario may start another in its place).
    void later(std::int64_t ms, std::function<void()> action);
    void next();
    void nextAlarm();
    bool placeOne();
    int freePair();
    // How long a caller talks once answered, in ms: the range's, unless the options set a maximum.
    int talkMs(const TalkRange& range);

    World& world_;
    Options options_;
    std::mt19937 random_;
    std::int64_t placed_ = 0;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace kelthar::sim
