#include "platform/sim/World.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/sim/CardPort.h"
#include "platform/sim/FarEnd.h"
#include "platform/sim/R2Endpoint.h"
#include "platform/sim/Traffic.h"
#include "telephony/Alarms.h"
#include "telephony/Values.h"

namespace kelthar::sim {

namespace {

constexpr int kFarEndChannelBase = 100;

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
    for (int port = 1; port <= kPorts; ++port) {
        device_.add(port);
        device_.add(kFarEndChannelBase + port);
    }
    const R2Trace trace = traceFromEnvironment();
    cardContext_ = std::make_unique<R2Context>(device_, 20, 20, trace);
    networkContext_ = std::make_unique<R2Context>(device_, 20, 20, trace);
    pabxContext_ = std::make_unique<R2Context>(device_, 20, 20, trace);
    for (int port = 1; port <= kPorts; ++port) {
        ports_.push_back(std::make_unique<CardPort>(*this, port, *cardContext_));
        const Side side = port <= kPortsPerSpan ? Side::Network : Side::Pabx;
        farEnds_.push_back(std::make_unique<FarEnd>(
            *this, side, port, side == Side::Network ? *networkContext_ : *pabxContext_));
    }
    // Both ends of every timeslot start out seeing each other idle.
    for (int port = 1; port <= kPorts; ++port) {
        device_.receiveBits(*device_.find(port), telephony::R2_IDLE);
        device_.receiveBits(*device_.find(kFarEndChannelBase + port), telephony::R2_IDLE);
    }
    cardTx_.resize(kPorts);
    farTx_.resize(kPorts);
    networkDefault_.rings = 2;
    pabxDefault_.rings = 2;
}

World::~World() {
    traffic_.reset();
    // The ports and far ends listen to channels their contexts own: drop them first.
    ports_.clear();
    farEnds_.clear();
    cardContext_.reset();
    networkContext_.reset();
    pabxContext_.reset();
}

void World::tick() {
    clock_.advanceTo(clock_.nowUs() + kTickUs);
    scheduler_.runDue(clock_.nowUs());
    for (auto& port : ports_) port->process();
    for (auto& far : farEnds_) far->process();
    // Every source of a block is taken before any block is delivered: a bridge carries what its partner
    // received on the previous tick, whatever the order of the ports.
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        cardTx_[i] = ports_[i]->produce();
        farTx_[i] = farEnds_[i]->produce();
    }
    static const Block silence = idleBlock();
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        if (lineDown(spanOf(static_cast<int>(i) + 1))) {
            // No frames: each end keeps the line signal it last recognised and hears nothing.
            ports_[i]->receive(silence, ports_[i]->lineRxBits());
            farEnds_[i]->receive(silence, device_.find(kFarEndChannelBase + static_cast<int>(i) + 1)->rxBits);
            continue;
        }
        ports_[i]->receive(farTx_[i], farEnds_[i]->txBits());
        farEnds_[i]->receive(cardTx_[i], ports_[i]->lineTxBits());
    }
}

bool World::quiescent() {
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        if (lineDown(spanOf(static_cast<int>(i) + 1))) continue;  // nothing crosses until the alarm clears
        if (ports_[i]->lineRxBits() != farEnds_[i]->txBits()) return false;
        if (device_.find(kFarEndChannelBase + static_cast<int>(i) + 1)->rxBits != ports_[i]->lineTxBits())
            return false;
    }
    for (auto& port : ports_)
        if (!port->quiet()) return false;
    for (auto& far : farEnds_)
        if (!far->quiet()) return false;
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
        const int first = (span - 1) * kPortsPerSpan + 1;
        for (int port = first; port < first + kPortsPerSpan; ++port)
            wasDown ? farEnd(port).lineRestored() : farEnd(port).lineLost();
    }
    report("alarme placa " + std::to_string(span) + " código " + std::to_string(code) +
           (on ? " ativo" : " limpo"));
    if (started_)
        post(telephony::Event{static_cast<std::int16_t>(telephony::Ev::OnE1Alarm),
                              4,
                              {static_cast<std::int16_t>(span), static_cast<std::int16_t>(span),
                               static_cast<std::int16_t>(code), on ? telephony::kAlarmOn : telephony::kAlarmOff}});
}

bool World::lineDown(int span) const {
    return (alarms_.at(static_cast<std::size_t>(span - 1)) & kLineDownAlarms) != 0;
}

void World::setPlan(Side side, const std::string& number, CallPlan plan) {
    (side == Side::Network ? networkPlans_ : pabxPlans_)[number] = std::move(plan);
}

void World::setDefaultPlan(Side side, CallPlan plan) {
    (side == Side::Network ? networkDefault_ : pabxDefault_) = std::move(plan);
}

const CallPlan& World::planFor(Side side, const std::string& number) const {
    const auto& plans = side == Side::Network ? networkPlans_ : pabxPlans_;
    auto it = plans.find(number);
    if (it != plans.end()) return it->second;
    return side == Side::Network ? networkDefault_ : pabxDefault_;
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

void World::setDnisLength(Side side, int digits) {
    (side == Side::Network ? networkDnisLength_ : pabxDnisLength_) = digits;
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
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "sim %.3f %s %d: ", static_cast<double>(clock_.nowUs()) / 1e6,
                  sideName(side), port);
    *report_ << stamp << text << '\n' << std::flush;
}

void World::report(std::string_view text) {
    if (!report_) return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "sim %.3f ", static_cast<double>(clock_.nowUs()) / 1e6);
    *report_ << stamp << text << '\n' << std::flush;
}

}  // namespace kelthar::sim
