// What a scenario's statements do to the world: settings at once, timed steps when their time comes.
#include "platform/sim/Scenario.h"

#include <optional>
#include <type_traits>

#include "platform/sim/FarEnd.h"
#include "platform/sim/World.h"

namespace kelthar::sim {

namespace {

template <typename T>
constexpr bool kTimed = requires(const T& step) {
    step.atMs;
};

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// The plan with its audio file taken from the scenario's folder, as the far end plays it.
CallPlan resolved(CallPlan plan, const std::filesystem::path& folder) {
    if (!plan.speech.clip.empty()) {
        std::filesystem::path file = plan.speech.clip;
        if (file.is_relative()) file = folder / file;
        plan.speech.clip = file.string();
    }
    return plan;
}

// When a timed step runs; nothing for a setting.
std::optional<std::int64_t> timeOf(const Statement& statement) {
    return std::visit(
        [](const auto& s) -> std::optional<std::int64_t> {
            if constexpr (kTimed<std::decay_t<decltype(s)>>)
                return s.atMs;
            else
                return std::nullopt;
        },
        statement);
}

void perform(World& world, const Statement& statement, const std::filesystem::path& folder) {
    std::visit(Overloaded{
                   [&](const statement::Plan& s) {
                       if (s.number.empty())
                           world.setDefaultPlan(s.side, resolved(s.plan, folder));
                       else
                           world.setPlan(s.side, s.number, resolved(s.plan, folder));
                       if (s.plan.speech.toneHz > 0) world.listenFor(s.plan.speech.toneHz);
                   },
                   [&](const statement::Digits& s) { world.setDnisLength(s.side, s.count); },
                   [&](const statement::Listen& s) { world.listenFor(static_cast<double>(s.hz)); },
                   [&](const statement::StartTraffic& s) { world.startTraffic(s.options); },
                   [&](const statement::CloseWhenDone&) { world.setCloseWhenDone(true); },
                   [&](const statement::Call& s) {
                       if (s.plan.speech.toneHz > 0) world.listenFor(s.plan.speech.toneHz);
                       FarEnd& farEnd = world.farEnd(s.port);
                       if (!farEnd.call(s.ani, s.dnis, resolved(s.plan, folder)))
                           world.report(farEnd.side(), s.port, "não chamou " + s.dnis + ": linha ocupada");
                   },
                   [&](const statement::Clear& s) { world.farEnd(s.port).clear(); },
                   [&](const statement::Service& s) { world.farEnd(s.port).setInService(s.inService); },
                   [&](const statement::Window& s) { world.post(s.action); },
                   [&](const statement::Alarm& s) { world.setAlarm(s.card, s.code, s.on); },
               },
               statement);
}

}  // namespace

bool isTimed(const Statement& statement) {
    return timeOf(statement).has_value();
}

void Scenario::perform(World& world, const Statement& statement) const {
    sim::perform(world, statement, folder);
}

void Scenario::apply(World& world) const {
    for (const auto& statement : statements)
        if (!isTimed(statement)) perform(world, statement);
    // Each step keeps its own copy: the world may outlive this scenario.
    for (const auto& statement : statements)
        if (const auto atMs = timeOf(statement))
            world.after(*atMs,
                        [&world, statement, folder = folder] { sim::perform(world, statement, folder); });
}

}  // namespace kelthar::sim
