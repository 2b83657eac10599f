#include "platform/sim/World.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/sim/CardPort.h"
#include "platform/sim/Decimal.h"
#include "platform/sim/FarEnd.h"
#include "platform/sim/R2Endpoint.h"
#include "platform/sim/Timeslot.h"
#include "platform/sim/Traffic.h"
#include "telephony/Alarms.h"

namespace kelthar::sim {

namespace {

// Alarms that take the span's frames down: no line signal and no audio crosses while one is on.
constexpr int kLineDownAlarms = [] {
    int mask = 0;
    for (const auto& alarm : telephony::kAlarms)
        if (alarm.lineDown) mask |= alarm.code;
    return mask;
}();

R2Trace traceFromEnvironment() {
    if (!std::getenv("KELTHAR_SIM_TRACE")) return {};
    return [](int channo, std::string_view line) {
        std::fprintf(stderr, "[r2 %3d] %.*s", channo, static_cast<int>(line.size()), line.data());
    };
}

}  // namespace

World::World(EventSink& events, std::ostream* report) : events_(events), report_(report), device_(clock_) {
    // Public numbers have ten digits (area code and number), PABX extensions four.
    settings(Side::Network).dnisLength = 10;
    settings(Side::Pabx).dnisLength = 4;
    const R2Trace trace = traceFromEnvironment();
    cardContext_ = std::make_unique<R2Context>(device_, 20, 20, trace);
    for (auto& context : farContexts_) context = std::make_unique<R2Context>(device_, 20, 20, trace);
    for (int port = 1; port <= kPorts; ++port) {
        const Side side = sideOf(port);
        timeslots_.push_back(std::make_unique<Timeslot>(*this, port, side, *cardContext_,
                                                        *farContexts_.at(static_cast<std::size_t>(side))));
    }
}

World::~World() {
    traffic_.reset();
    // The ports and far ends listen to channels their contexts own: drop them first.
    timeslots_.clear();
    cardContext_.reset();
    for (auto& context : farContexts_) context.reset();
}

CardPort& World::port(int number) {
    return timeslot(number).card();
}

FarEnd& World::farEnd(int port) {
    return timeslot(port).far();
}

void World::tick() {
    clock_.advanceTo(clock_.nowUs() + kTickUs);
    scheduler_.runDue(clock_.nowUs());
    // Every card port has its OpenR2 turn, then every far end. Every timeslot takes what its ends send before
    // any delivers: a bridge carries what its partner received on the previous tick, whatever the order.
    for (auto& slot : timeslots_) slot->card().process();
    for (auto& slot : timeslots_) slot->far().process();
    for (auto& slot : timeslots_) slot->takeSent();
    for (auto& slot : timeslots_) slot->deliver(lineDown(spanOf(slot->port())));
}

bool World::quiescent() {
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
    const std::int64_t aligned = (dueUs - 1) / kTickUs * kTickUs;
    clock_.advanceTo(aligned);
}

void World::connect(CardPort& a, CardPort& b) {
    for (CardPort* port : {&a, &b})
        if (CardPort* old = port->bridge()) old->setBridge(nullptr);
    a.setBridge(&b);
    b.setBridge(&a);
}

bool World::disconnect(CardPort& a, CardPort& b) {
    if (a.bridge() != &b) return false;
    a.setBridge(nullptr);
    b.setBridge(nullptr);
    return true;
}

void World::setAlarm(int span, int code, bool on) {
    int& alarms = alarms_.at(static_cast<std::size_t>(span - 1));
    const bool wasDown = lineDown(span);
    alarms = on ? (alarms | code) : (alarms & ~code);
    if (wasDown != lineDown(span)) {
        if (!wasDown) ++outages_.at(static_cast<std::size_t>(span - 1));
        for (auto& slot : timeslots_) {
            if (spanOf(slot->port()) != span) continue;
            wasDown ? slot->far().lineRestored() : slot->far().lineLost();
        }
    }
    report("alarme placa " + std::to_string(span) + " código " + std::to_string(code) +
           (on ? " ativo" : " limpo"));
    if (started_)
        post(telephony::Event{
            static_cast<std::int16_t>(telephony::Ev::OnE1Alarm),
            4,
            {static_cast<std::int16_t>(span), static_cast<std::int16_t>(span),
             static_cast<std::int16_t>(code), on ? telephony::kAlarmOn : telephony::kAlarmOff}});
}

bool World::lineDown(int span) const {
    return (alarms_.at(static_cast<std::size_t>(span - 1)) & kLineDownAlarms) != 0;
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

void World::post(telephony::Ev id, std::int16_t port, std::int16_t value) {
    post(telephony::Event{static_cast<std::int16_t>(id), 2, {port, value}});
}

void World::post(telephony::Ev id, std::int16_t port) {
    post(telephony::Event{static_cast<std::int16_t>(id), 1, {port}});
}

void World::post(telephony::Event event) {
    if (!started_) return;
    ++posted_;
    events_.post(std::move(event));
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
