#include "platform/sim/SimCard.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>

#include "platform/sim/CardPort.h"
#include "platform/sim/FarEnd.h"
#include "platform/sim/R2Endpoint.h"
#include "platform/sim/ResultCodes.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/Traffic.h"
#include "telephony/Operations.h"
#include "telephony/TextBuffer.h"
#include "telephony/TextCodec.h"

namespace kelthar::sim {

using telephony::Arg;
using telephony::Bool16;
using telephony::BufferRef;
using telephony::ComponentFailure;
using telephony::Op;
using telephony::Value;

namespace {

// Virtual time: one idle() call runs ticks for at most this long, so the host's loop keeps turning.
constexpr auto kVirtualTurn = std::chrono::milliseconds(4);
// Real time: beyond this many late ticks the simulation drops time rather than race to catch up.
constexpr int kMaxCatchUpTicks = 50;

std::int64_t numberArg(const Value& value, bool& ok) {
    if (auto* v = std::get_if<std::int16_t>(&value)) return *v;
    if (auto* v = std::get_if<std::int32_t>(&value)) return *v;
    ok = false;
    return 0;
}

// Checks the arguments against the operation's row; a call that does not match fails outright.
void checkArgs(const telephony::OpInfo& op, std::span<const Value> args) {
    bool ok = args.size() == op.argc;
    for (std::size_t i = 0; ok && i < args.size(); ++i) {
        const Value& v = args[i];
        switch (op.args[i]) {
            case Arg::I16: {
                const std::int64_t n = numberArg(v, ok);
                ok = ok && n >= INT16_MIN && n <= INT16_MAX;
                break;
            }
            case Arg::I32:
                numberArg(v, ok);
                break;
            case Arg::Bool:
                ok = std::holds_alternative<Bool16>(v);
                break;
            case Arg::Text:
                ok = std::holds_alternative<std::u16string>(v);
                break;
            case Arg::Buffer:
                ok = std::holds_alternative<BufferRef>(v) && std::get<BufferRef>(v) != nullptr;
                break;
        }
    }
    if (!ok) throw ComponentFailure("SimE1: argumentos inválidos para " + std::string(op.name));
}

std::int32_t num(std::span<const Value> args, std::size_t i) {
    bool ok = true;
    return static_cast<std::int32_t>(numberArg(args[i], ok));
}
std::string text(std::span<const Value> args, std::size_t i) {
    return telephony::toNarrow(std::get<std::u16string>(args[i]));
}
Value answer(Result result) {
    return Value{code(result)};
}

}  // namespace

SimCard::SimCard(const SimOptions& options, std::vector<StartHook> onStart)
    : options_(options), onStart_(std::move(onStart)), world_(*this, options.report) {}

void SimCard::loadState(std::span<const std::uint8_t>) {
    // The stored settings name the maker's folders; the simulated card needs none of them.
}

void SimCard::attach(telephony::ComponentHost& host) {
    host_ = &host;
    for (auto& event : early_) host_->post(std::move(event));
    early_.clear();
}

void SimCard::post(telephony::Event event) {
    if (host_)
        host_->post(std::move(event));
    else
        early_.push_back(std::move(event));
}

void SimCard::post(telephony::UserAction action) {
    if (host_) host_->post(action);
}

Value SimCard::invoke(std::int16_t dispId, std::span<const Value> args) {
    const telephony::OpInfo* op = telephony::findOp(dispId);
    if (!op) throw ComponentFailure("SimE1: operação desconhecida " + std::to_string(dispId));
    checkArgs(*op, args);
    Value result = dispatch(op->id, args);
    resume();
    return result;
}

Value SimCard::dispatch(Op op, std::span<const Value> args) {
    switch (op) {
        case Op::GetPortsCount:
            return Value{static_cast<std::int16_t>(World::kPorts)};
        case Op::GetCardsCount:
            return Value{static_cast<std::int16_t>(World::kSpans)};
        case Op::GetErrorMessage:
            std::get<BufferRef>(args[1])->assign(resultText(static_cast<std::int16_t>(num(args, 0))));
            return Value{};
        case Op::GetVersion: {
            const std::int32_t which = num(args, 1);
            if (which != 0 && which != 1) return answer(Result::InvalidParameter);
            const std::string version = which == 0
                                            ? std::string("SimE1 1.0 (OpenR2 ") + openr2_get_version() + ")"
                                            : std::string("SimE1 componente 1.0");
            std::get<BufferRef>(args[0])->assign(version);
            return answer(Result::Ok);
        }
        case Op::StartOmbrelLib:
            if (world_.started()) return answer(Result::AlreadyStarted);
            world_.setStarted(true);
            for (auto& hook : onStart_) hook(world_);
            // A later restart does not replay the scenario or start a second demo.
            std::move(onStart_.begin(), onStart_.end(), std::back_inserter(started_));
            onStart_.clear();
            return answer(Result::Ok);
        case Op::ShutDownOmbrelLib:
            if (!world_.started()) return answer(Result::NotStarted);
            for (int p = 1; p <= World::kPorts; ++p) world_.port(p).reset();
            world_.setStarted(false);
            return answer(Result::Ok);
        default:
            break;
    }

    // Everything else needs the library started; port operations a valid port.
    const bool boolAnswer = op == Op::IsPlaying;
    if (op == Op::GetBNumber) {
        const int p = num(args, 0);
        return Value{World::validPort(p) ? telephony::toWide(world_.port(p).bNumber()) : std::u16string()};
    }
    if (!world_.started()) return boolAnswer ? Value{Bool16::of(false)} : answer(Result::NotStarted);
    if (op == Op::SetCardParamA || op == Op::SetCardParamB) {
        const int card = num(args, 0);
        return answer(card >= 1 && card <= World::kSpans ? Result::Ok : Result::InvalidCard);
    }
    const int p = num(args, 0);
    if (!World::validPort(p)) return boolAnswer ? Value{Bool16::of(false)} : answer(Result::InvalidPort);
    CardPort& port = world_.port(p);
    switch (op) {
        case Op::Pickup:
            return answer(port.pickup());
        case Op::Hangup:
            return answer(port.hangup());
        case Op::SendR2Signal:
            return answer(port.sendR2(num(args, 1)));
        case Op::SetPlayFormat:
            return answer(num(args, 1) >= 0 ? Result::Ok : Result::InvalidParameter);
        case Op::PlayFile:
            return answer(port.playFile(text(args, 1)));
        case Op::StopPlayFile:
            return answer(port.stopPlay());
        case Op::IsPlaying:
            return Value{Bool16::of(port.playing())};
        case Op::CreateE1Thread:
            return answer(port.createThread());
        case Op::DestroyE1Thread:
            return answer(port.destroyThread());
        case Op::SetANumber:
            port.setANumber(text(args, 1));
            return answer(Result::Ok);
        case Op::SetCallNoAnswerRingCount:
            if (num(args, 1) < 0) return answer(Result::InvalidParameter);
            port.setNoAnswerRings(num(args, 1));
            return answer(Result::Ok);
        case Op::SetCallAfterAnswer:
            return answer(Result::Ok);
        case Op::CancelCallProgress:
            return answer(port.cancelCallProgress());
        case Op::MakeCall:
            return answer(port.makeCall(text(args, 2)));
        case Op::SetE1Parameter:
            return answer(port.setE1Parameter(num(args, 1), num(args, 2)));
        case Op::EnableE1Thread:
            return answer(port.enableThread());
        case Op::DisableE1Thread:
            return answer(port.disableThread());
        case Op::LocalBridgeConnect: {
            const int other = num(args, 1);
            if (!World::validPort(other) || other == p) return answer(Result::InvalidPort);
            world_.connect(port, world_.port(other));
            return answer(Result::Ok);
        }
        case Op::LocalBridgeDisconnect: {
            const int other = num(args, 1);
            if (!World::validPort(other)) return answer(Result::InvalidPort);
            return answer(world_.disconnect(port, world_.port(other)) ? Result::Ok : Result::NoBridge);
        }
        default:
            throw ComponentFailure("SimE1: operação não tratada");
    }
}

// An operation may have given the simulation work while the host was told nothing was scheduled.
void SimCard::resume() {
    if (!sleeping_ || !world_.started()) return;
    sleeping_ = false;
    wallAnchor_ = std::chrono::steady_clock::now();
    simAnchorUs_ = world_.clock().nowUs();
    if (host_) host_->wake();
}

// Once the scenario is over: which ports are not back at rest (their call handling idle with the E1 thread
// on, and the far end idle), so that a run can check that nothing was left stuck.
void SimCard::reportFinalState() {
    std::string stuck;
    for (int p = 1; p <= 60; ++p) {
        CardPort& port = world_.port(p);
        const bool free = port.state() == CardPort::State::Idle && port.threadActive() &&
                          world_.farEnd(p).state() == FarEnd::State::Idle;
        if (!free) stuck += " " + std::to_string(p);
    }
    world_.report(stuck.empty() ? "fim: todas as portas livres, com o E1 ativo"
                                : "fim: portas não livres:" + stuck);
}

std::optional<std::chrono::milliseconds> SimCard::idle() {
    if (!world_.started()) {
        sleeping_ = true;
        return std::nullopt;
    }
    auto next = options_.realTime ? runReal() : runVirtual();
    sleeping_ = !next.has_value();
    if (sleeping_ && world_.closeWhenDone() && !closed_) {
        closed_ = true;
        reportFinalState();
        post(telephony::UserAction::CloseWindow);
    }
    return next;
}

std::optional<std::chrono::milliseconds> SimCard::runVirtual() {
    const std::uint64_t before = world_.posted();
    const auto deadline = std::chrono::steady_clock::now() + kVirtualTurn;
    for (int i = 1;; ++i) {
        if (world_.quiescent()) {
            const auto due = world_.scheduler().nextDueUs();
            if (!due) return std::nullopt;
            world_.skipTo(*due);
        } else if (!world_.scheduler().nextDueUs() && world_.settled()) {
            // Calls are up but nothing is left to move them (a line down for good, say): ticking on would
            // only count time, so the run has come to its end.
            return std::nullopt;
        }
        world_.tick();
        if (world_.posted() != before) return std::chrono::milliseconds(0);
        if (i % 16 == 0 && std::chrono::steady_clock::now() >= deadline) return std::chrono::milliseconds(0);
    }
}

std::optional<std::chrono::milliseconds> SimCard::runReal() {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (sleeping_) {
        wallAnchor_ = now;
        simAnchorUs_ = world_.clock().nowUs();
    }
    const std::int64_t target = simAnchorUs_ + duration_cast<microseconds>(now - wallAnchor_).count();
    const std::uint64_t before = world_.posted();
    int ticks = 0;
    while (world_.clock().nowUs() + kTickUs <= target) {
        if (world_.quiescent()) {
            const auto due = world_.scheduler().nextDueUs();
            world_.skipTo(due ? std::min(*due, target) : target);
            if (world_.clock().nowUs() + kTickUs > target) break;
        }
        world_.tick();
        if (++ticks >= kMaxCatchUpTicks) {  // too far behind: carry on from now
            wallAnchor_ = now;
            simAnchorUs_ = world_.clock().nowUs();
            break;
        }
    }
    if (world_.posted() != before) return milliseconds(0);
    std::int64_t nextUs = world_.clock().nowUs() + kTickUs;
    if (world_.quiescent()) {
        const auto due = world_.scheduler().nextDueUs();
        if (!due) return std::nullopt;
        nextUs = std::max(nextUs, *due);
    }
    const std::int64_t waitUs =
        nextUs - simAnchorUs_ - duration_cast<microseconds>(now - wallAnchor_).count();
    return milliseconds(std::max<std::int64_t>(0, (waitUs + 999) / 1000));
}

std::unique_ptr<telephony::Component> makeSimComponent(std::string_view arg, const SimOptions& options) {
    std::vector<SimCard::StartHook> hooks;
    if (!arg.empty()) {
        auto scenario = std::make_shared<const Scenario>(loadScenario(std::filesystem::path(arg)));
        hooks.push_back([scenario](World& world) { scenario->apply(world); });
    }
    if (options.demo) {
        // Endless traffic at the pace of a small office: a new call every few seconds, now and then an alarm.
        hooks.push_back([](World& world) {
            TrafficOptions demo;
            demo.seed = static_cast<std::uint32_t>(std::random_device{}());
            demo.callsPerMinute = 10;
            demo.alarmsPerHour = 6;
            world.startTraffic(demo);
        });
    }
    return std::make_unique<SimCard>(options, std::move(hooks));
}

}  // namespace kelthar::sim
