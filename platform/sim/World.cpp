/*
 * Moves bits and audio between a near end and the far ends, one block per tick. The constructor
 * picks the near end: one passed in, or a card the world owns, in which case near_ points back at
 * the world, which forwards the calls to card_. A tick moves the clock, runs the scheduled
 * actions, lets both ends process and then exchanges blocks through the timeslots. The masks in
 * alarms_ decide whether a span's line is down, which delivery and the checks for rest consult.
 */
#include "platform/sim/World.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "platform/sim/Decimal.h"
#include "platform/sim/FarEnd.h"
#include "platform/sim/Timeslot.h"
#include "platform/sim/Traffic.h"
#include "telephony/Alarms.h"
#include "telephony/LineNotes.h"
#include "telephony/TextCodec.h"

namespace kelthar::sim {

namespace {

// Any value of the variable turns tracing on, even an empty one; without it the returned trace is
// empty. The view need not end in a null, so its size bounds the print.
R2Trace traceFromEnvironment() {
    if (!std::getenv("KELTHAR_SIM_TRACE")) return {};
    return [](int channo, std::string_view line) {
        std::fprintf(stderr, "[r2 %3d] %.*s", channo, static_cast<int>(line.size()), line.data());
    };
}

}  // namespace

World::World(EventSink& events, std::ostream* report, const R2Setup& r2) : World(events, report, nullptr, r2) {}

World::World(EventSink& events, std::ostream* report, NearEnd& near, const telephony::R2Settings& far)
    : World(events, report, &near, R2Setup{{}, far}) {}

World::World(EventSink& events, std::ostream* report, NearEnd* near, const R2Setup& r2)
    : events_(events), report_(report), device_(clock_), near_(near) {
    // Public numbers have ten digits (area code and number), PABX extensions four.
    settings(Side::Network).dnisLength = 10;
    settings(Side::Pabx).dnisLength = 4;
    const R2Trace trace = traceFromEnvironment();
    // The idle bits go in before the card is built: txBits would otherwise read zeros for a port
    // that has not transmitted yet, and a later fill would erase whatever the card sent during its
    // construction.
    if (!near_) {
        cardTx_.fill(telephony::R2_IDLE);
        card_ = std::make_unique<Card>(static_cast<card::CardLine&>(*this),
                                       static_cast<card::CardHost&>(*this), trace, r2.card);
        near_ = this;
    }
    for (std::size_t side = 0; side < farContexts_.size(); ++side)
        farContexts_.at(side) = std::make_unique<R2Context>(device_, r2.far.at(side), trace);
    for (int port = 1; port <= kPorts; ++port) {
        const Side side = sideOf(port);
        timeslots_.push_back(
            std::make_unique<Timeslot>(*this, port, side, *farContexts_.at(static_cast<std::size_t>(side))));
    }
}

World::~World() {
    traffic_.reset();
    // The far ends listen to channels their contexts own: drop them first.
    timeslots_.clear();
    for (auto& context : farContexts_) context.reset();
    card_.reset();
}

Card& World::card() {
    if (!card_) throw std::logic_error("this world does not run the card");
    return *card_;
}

FarEnd& World::farEnd(int port) {
    return timeslot(port).far();
}

void World::tick() {
    // The clock moves first, so an action due exactly at the new time runs in this tick, ahead of
    // both ends' processing.
    clock_.advanceTo(clock_.nowUs() + kTickUs);
    scheduler_.runDue(clock_.nowUs());
    // Every card port has its OpenR2 turn, then every far end. Every timeslot takes what its ends send before
    // any delivers: a bridge carries what its partner received on the previous tick, whatever the order.
    near_->process();
    for (auto& slot : timeslots_) slot->far().process();
    for (auto& slot : timeslots_) slot->takeSent();
    for (auto& slot : timeslots_) slot->deliver(lineDown(spanOf(slot->port())));
}

bool World::quiescent() {
    // The scheduler does not know of timers a near end keeps for itself, so a pending one rules
    // out a skip.
    if (near_->timersPending()) return false;
    for (auto& slot : timeslots_)
        if (!slot->quiet(lineDown(spanOf(slot->port())))) return false;
    return true;
}

bool World::settled() {
    for (auto& slot : timeslots_)
        if (!slot->settled(lineDown(spanOf(slot->port())))) return false;
    return true;
}

void World::skipTo(std::int64_t dueUs) {
    // Stops on the last block boundary before the due time, so that the next tick reaches or just
    // passes it. Due at 50000 us gives 49999 / 20000 = 2, hence 40000, and the tick lands on
    // 60000. Due at 40000 gives 20000; without the minus one the clock would already stand at
    // 40000 and the tick would run the action a block late.
    const std::int64_t aligned = (dueUs - 1) / kTickUs * kTickUs;
    clock_.advanceTo(aligned);
}

void World::setAlarm(int span, int code, bool on) {
    int& alarms = alarms_.at(static_cast<std::size_t>(span - 1));
    const bool wasDown = lineDown(span);
    alarms = on ? (alarms | code) : (alarms & ~code);
    // Far ends hear only of a change in the line as a whole, while the near end is told of each
    // code. With 16 on, adding 128 makes the mask 144: no new outage and no second lineLost, and
    // the line is restored once both are cleared.
    if (wasDown != lineDown(span)) {
        if (!wasDown) ++outages_.at(static_cast<std::size_t>(span - 1));
        for (auto& slot : timeslots_) {
            if (spanOf(slot->port()) != span) continue;
            wasDown ? slot->far().lineRestored() : slot->far().lineLost();
        }
    }
    report("alarme placa " + std::to_string(span) + " código " + std::to_string(code) +
           (on ? " ativo" : " limpo"));
    near_->spanAlarm(span, code, on);
}

bool World::lineDown(int span) const {
    return (alarms_.at(static_cast<std::size_t>(span - 1)) & telephony::kLineDownAlarms) != 0;
}

void World::setPlan(Side side, const std::string& number, CallPlan plan) {
    settings(side).plans[number] = std::move(plan);
}

void World::setDefaultPlan(Side side, CallPlan plan) {
    settings(side).defaultPlan = std::move(plan);
}

const CallPlan& World::planFor(Side side, const std::string& number) const {
    const SideSettings& settings = this->settings(side);
    auto it = settings.plans.find(number);
    return it != settings.plans.end() ? it->second : settings.defaultPlan;
}

void World::startTraffic(const TrafficOptions& options) {
    traffic_ = std::make_unique<Traffic>(*this, options);
    traffic_->start();
}

void World::listenFor(double hz) {
    for (const auto& filter : listenFilters_)
        if (filter.hz() == hz) return;
    listenFilters_.emplace_back(hz);
}

void World::receive(int port, std::optional<int> bits, const Block& block) {
    if (bits) card_->bitsReceived(port, *bits);
    card_->audioReceived(port, block);
}

void World::post(telephony::Event event) {
    ++posted_;
    // The card's own side of a call its R2 stack dropped: the report says it beside what the far end saw.
    if (event.dispId == static_cast<std::int16_t>(telephony::LineNote::CallDropped)) {
        const int port = std::get<std::int16_t>(event.args[0]);
        report(sideOf(port), port,
               "a placa derrubou a chamada: " + telephony::toNarrow(std::get<std::u16string>(event.args[1])));
    }
    // Goes last because the move gives the arguments away, and the report above reads them.
    events_.post(std::move(event));
}

void World::reportFinalState() {
    std::string stuck;
    for (int p = 1; p <= kPorts; ++p) {
        const PortView port = near_->view(p);
        const bool free = port.state == CardPort::State::Idle && port.threadActive &&
                          farEnd(p).state() == FarEnd::State::Idle;
        // Each port brings its own leading space, so ports 3 and 41 read "portas não livres: 3
        // 41".
        if (!free) stuck += " " + std::to_string(p);
    }
    report(stuck.empty() ? "fim: todas as portas livres, com o E1 ativo" : "fim: portas não livres:" + stuck);
}

void World::report(Side side, int port, std::string_view text) {
    if (!report_) return;
    *report_ << "sim " << fixedPoint(static_cast<double>(clock_.nowUs()) / 1e6, 3) << ' ' << sideName(side)
             << ' ' << std::to_string(port) << ": " << text << '\n'
             << std::flush;
}

void World::report(std::string_view text) {
    if (!report_) return;
    *report_ << "sim " << fixedPoint(static_cast<double>(clock_.nowUs()) / 1e6, 3) << ' ' << text << '\n'
             << std::flush;
}

}  // namespace kelthar::sim
