#pragma once
// Timed actions run once their time has come, in the order they were scheduled, for whatever hosts the card
// (CardHost::after): the simulated world keeps one and runs it in its tick (the card's rings and give-ups,
// far-end behaviour, scenario steps). Owned by the host; one thread only, the one that drives the card.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace kelthar::card {

class Scheduler {
public:
    using Action = std::function<void()>;

    void at(std::int64_t dueUs, Action action) { actions_.emplace(dueUs, std::move(action)); }

    // Runs every action due by `nowUs`, including those that due actions schedule for now.
    void runDue(std::int64_t nowUs) {
        while (!actions_.empty() && actions_.begin()->first <= nowUs) {
            auto node = actions_.extract(actions_.begin());
            node.mapped()();
        }
    }

    std::optional<std::int64_t> nextDueUs() const {
        if (actions_.empty()) return std::nullopt;
        return actions_.begin()->first;
    }

private:
    std::multimap<std::int64_t, Action> actions_;  // equal times keep their insertion order
};

// Lets an owner drop the timed actions it scheduled earlier: an action runs only if the generation it was
// scheduled in is still current.
class TimerGeneration {
public:
    std::uint64_t current() const { return generation_; }
    void cancelAll() { ++generation_; }
    bool alive(std::uint64_t generation) const { return generation == generation_; }

private:
    std::uint64_t generation_ = 0;
};

}  // namespace kelthar::card
