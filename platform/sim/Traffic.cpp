/*
 * Generates a random mix of calls, and alarms if asked for, on the simulated spans. The
 * constructor gives the far ends the plans that the calls will meet; start() then sets off two
 * chains of timed actions, next() for calls and nextAlarm() for alarms, each of which schedules
 * its own next step through later(). Both stop once the limit of placed calls is reached. All
 * draws come from one generator seeded by the options, so adding or moving a draw changes
 * everything after it for the same seed.
 */
#include "platform/sim/Traffic.h"

#include <cstdio>
#include <vector>

#include "platform/sim/CardNames.h"
#include "platform/sim/FarEnd.h"
#include "platform/sim/World.h"
#include "telephony/Alarms.h"
#include "telephony/Values.h"

namespace kelthar::sim {

namespace {

// What kind of call comes next, in percent.
struct Share {
    enum Kind : std::uint8_t { Answered, Busy, NeverAnswered, Fax, CallerGivesUp, PassThrough } kind;
    int percent;
};
constexpr Share kMix[] = {
    {Share::Answered, 55}, {Share::Busy, 10},         {Share::NeverAnswered, 5},
    {Share::Fax, 5},       {Share::CallerGivesUp, 5}, {Share::PassThrough, 20},
};
constexpr int mixTotal() {
    int total = 0;
    for (const auto& share : kMix) total += share.percent;
    return total;
}
// placeOne() draws from 0 to 99, so shares that added up to less would leave some draws without a
// row.
static_assert(mixTotal() == 100, "the traffic mix adds up to every call");

// How long after being answered a caller clears, in ms. A caller from the network is answered by the card
// at once, so its time covers the announcement and the PABX's rings (some 11 s) before any talk: that lead
// stays whole when the options cut the talk short.
constexpr TalkRange kInboundTalk{15'000, 40'000, 15'000};
constexpr TalkRange kPassedTalk{5'000, 20'000, 0};

// While saturating, look for a free pair this often.
constexpr int kSaturatedPollMs = 500;

}  // namespace

Traffic::Traffic(World& world, Options options) : world_(world), options_(options), random_(options.seed) {
    CallPlan answers;
    answers.rings = 2;
    answers.speech.toneHz = 1400;
    world_.setPlan(Side::Pabx, kAnswers, answers);
    CallPlan busy;
    busy.answer = CallPlan::Answer::Busy;
    world_.setPlan(Side::Pabx, kBusy, busy);
    CallPlan never;
    never.answer = CallPlan::Answer::Never;
    world_.setPlan(Side::Pabx, kNeverAnswers, never);
    CallPlan fax;
    fax.answer = CallPlan::Answer::Fax;
    world_.setPlan(Side::Pabx, kFax, fax);
    CallPlan network;
    network.rings = 1;
    network.speech.toneHz = 1000;
    // Calls that pass through from the PABX dial random numbers, which cannot have plans of their
    // own, so the network's default plan answers them.
    world_.setDefaultPlan(Side::Network, network);
    // The two tones that this traffic's plans send: 1000 Hz from the network's side, 1400 Hz from
    // the PABX's.
    world_.listenFor(1000);
    world_.listenFor(1400);
}

void Traffic::start() {
    later(0, [this] { next(); });
    // The exponential distribution in nextAlarm() needs a rate above zero.
    if (options_.alarmsPerHour > 0) nextAlarm();
}

void Traffic::nextAlarm() {
    // The rate is per millisecond: 6 alarms an hour give a mean gap of 600000 ms, ten minutes.
    std::exponential_distribution<double> gap(options_.alarmsPerHour / 3'600'000.0);
    later(static_cast<std::int64_t>(gap(random_)) + 1, [this] {
        if (finished()) return;  // the last call is placed: no more alarms, so the run can end
        const auto& alarms = telephony::kAlarms;
        const int span = std::uniform_int_distribution<int>(1, World::kSpans)(random_);
        const int code =
            alarms[std::uniform_int_distribution<std::size_t>(0, alarms.size() - 1)(random_)].code;
        world_.setAlarm(span, code, true);
        // Cleared by the world itself: an alarm raised is cleared even if this traffic is replaced meanwhile.
        world_.after(std::uniform_int_distribution<int>(3'000, 20'000)(random_),
                     [&world = world_, span, code] { world.setAlarm(span, code, false); });
        nextAlarm();
    });
}

// Runs an action only if this traffic still exists by then. The actions capture this, so they must
// be scheduled here and not with world_.after() directly; the weak pointer lets alive_ expire
// while they wait.
void Traffic::later(std::int64_t ms, std::function<void()> action) {
    world_.after(ms, [alive = std::weak_ptr<const bool>(alive_), action = std::move(action)] {
        if (!alive.expired()) action();
    });
}

// A negative limit means endless traffic. Only calls that were really placed count towards it.
bool Traffic::finished() const {
    return options_.limit >= 0 && placed_ >= options_.limit;
}

void Traffic::next() {
    if (finished()) {
        world_.report("tráfego: " + std::to_string(placed_) + " chamadas feitas");
        return;
    }
    // A rate of zero or less means saturation: calls are placed until no pair is free or a call is
    // refused, then tried again after the poll time.
    if (options_.callsPerMinute <= 0) {
        while (!finished() && placeOne()) {
        }
        if (finished()) return next();
        later(kSaturatedPollMs, [this] { next(); });
        return;
    }
    // A call that cannot be placed is not retried; the next attempt comes after the usual gap. At
    // 10 calls a minute that gap averages 6000 ms, and the added 1 keeps it from being zero.
    placeOne();
    std::exponential_distribution<double> gap(options_.callsPerMinute / 60'000.0);
    later(static_cast<std::int64_t>(gap(random_)) + 1, [this] { next(); });
}

// Picks at random a network port whose partner, kPortsPerSpan higher, is at rest too. Ports start
// at 1, so 0 means that there is none.
int Traffic::freePair() {
    // Neither the network nor the PABX seizes a line whose span has no frames.
    for (int span = 1; span <= World::kSpans; ++span)
        if (world_.lineDown(span)) return 0;
    std::vector<int> free;
    const auto atRest = [&](int port) {
        // An idle state is not enough: both line signals must be back at idle, the port must not
        // be bridged, and the far end must have finished as well.
        const PortView cardPort = world_.near().view(port);
        return cardPort.state == CardPort::State::Idle && cardPort.lineRxBits == telephony::R2_IDLE &&
               cardPort.lineTxBits == telephony::R2_IDLE && !cardPort.bridged &&
               world_.farEnd(port).state() == FarEnd::State::Idle;
    };
    for (int p = 1; p <= World::kPortsPerSpan; ++p)
        if (atRest(p) && atRest(p + World::kPortsPerSpan)) free.push_back(p);
    if (free.empty()) return 0;
    return free[std::uniform_int_distribution<std::size_t>(0, free.size() - 1)(random_)];
}

int Traffic::talkMs(const TalkRange& range) {
    if (options_.talkMaxMs < 0) return std::uniform_int_distribution<int>(range.low, range.high)(random_);
    // With a limit of 6000 ms, an inbound call clears between 15000 + 2000 and 15000 + 6000 ms
    // after being answered.
    return std::uniform_int_distribution<int>(range.leadMs + options_.talkMaxMs / 3,
                                              range.leadMs + options_.talkMaxMs)(random_);
}

// Places one call of a random kind and returns false when no pair is free or the far end refuses
// the call.
bool Traffic::placeOne() {
    const int p = freePair();
    if (!p) return false;
    int roll = std::uniform_int_distribution<int>(0, 99)(random_);
    Share::Kind kind = Share::Answered;
    for (const auto& share : kMix) {
        // Walks the shares, taking off each one passed: a roll of 60 is past Answered's 55,
        // leaving 5, which falls within Busy's 10.
        if (roll < share.percent) {
            kind = share.kind;
            break;
        }
        roll -= share.percent;
    }
    char caller[16];
    std::snprintf(caller, sizeof caller, "11%08d",
                  std::uniform_int_distribution<int>(30000000, 99999999)(random_));
    CallPlan plan;
    plan.speech.toneHz = 1000;
    plan.clearAfterMs = talkMs(kInboundTalk);
    bool ok = false;
    switch (kind) {
        case Share::Answered:
            ok = world_.farEnd(p).call(caller, kAnswers, plan);
            break;
        case Share::Busy:
            ok = world_.farEnd(p).call(caller, kBusy, plan);
            break;
        case Share::NeverAnswered:
            ok = world_.farEnd(p).call(caller, kNeverAnswers, plan);
            break;
        case Share::Fax:
            plan.faxCaller = true;
            ok = world_.farEnd(p).call(caller, kAnswers, plan);
            break;
        case Share::CallerGivesUp:
            plan.clearAfterMs = 1000;
            ok = world_.farEnd(p).call(caller, kAnswers, plan);
            break;
        case Share::PassThrough: {
            char extension[16];
            std::snprintf(extension, sizeof extension, "%d", 2100 + p);
            plan.speech.toneHz = 1400;
            plan.clearAfterMs = talkMs(kPassedTalk);
            // This call starts on the PABX's side, so the roles swap: the extension calls, for
            // example 2103 on pair 3, and the random number is the one dialled.
            ok = world_.farEnd(p + World::kPortsPerSpan).call(extension, caller, plan);
            break;
        }
    }
    if (ok) ++placed_;
    return ok;
}

}  // namespace kelthar::sim
