#pragma once
// Drives the simulated card through its component interface as the program's host would: events are
// queued, delivered one at a time to the test's handler, and idle() is called once the queue is empty.
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sim/SimCard.h"
#include "platform/sim/SimComponent.h"
#include "telephony/Component.h"
#include "telephony/Operations.h"
#include "telephony/TextBuffer.h"
#include "telephony/TextCodec.h"
#include "telephony/Tombrellib.h"

namespace kelthar::sim::testing {

class FakeHost : public telephony::ComponentHost {
public:
    std::deque<telephony::Event> queue;
    std::vector<telephony::UserAction> actions;
    int wakes = 0;
    void post(telephony::Event event) override { queue.push_back(std::move(event)); }
    void post(telephony::UserAction action) override { actions.push_back(action); }
    void wake() override { ++wakes; }
};

inline std::int16_t i16(const telephony::Event& e, int i) {
    return std::get<std::int16_t>(e.args[i]);
}
inline std::string text(const telephony::Event& e, int i) {
    return telephony::toNarrow(std::get<std::u16string>(e.args[i]));
}
inline telephony::Ev id(const telephony::Event& e) {
    return static_cast<telephony::Ev>(e.dispId);
}

class SimHarness {
public:
    explicit SimHarness(SimOptions options = {}, std::string_view scenario = {}) {
        options.report = &report;
        component = makeSimComponent(scenario, options);
        card = dynamic_cast<SimCard*>(component.get());
        component->attach(host);
        olib = std::make_unique<telephony::Tombrellib>(*component);
    }

    // Starts the library and creates every port's E1 thread, as the program's start-up does.
    void startUp() {
        if (olib->StartOmbrelLib() != 0) throw std::runtime_error("StartOmbrelLib falhou");
        for (std::int16_t p = 1; p <= 60; ++p)
            if (olib->CreateE1Thread(p) != 0) throw std::runtime_error("CreateE1Thread falhou");
    }

    // Delivers events and lets the card run until `done` holds, the card has nothing scheduled, or
    // `maxSimMs` of simulated time have passed. Answers whether `done` held.
    bool run(const std::function<bool()>& done, std::int64_t maxSimMs = 120'000) {
        const std::int64_t end = world().clock().nowMs() + maxSimMs;
        while (world().clock().nowMs() < end) {
            while (!host.queue.empty()) {
                telephony::Event event = std::move(host.queue.front());
                host.queue.pop_front();
                events.push_back(event);
                if (onEvent) onEvent(event);
                if (done()) return true;
            }
            if (done()) return true;
            if (!component->idle() && host.queue.empty()) return done();
        }
        return done();
    }
    void runFor(std::int64_t simMs) {
        const std::int64_t end = world().clock().nowMs() + simMs;
        run([&] { return world().clock().nowMs() >= end; }, simMs + 1000);
    }

    std::vector<telephony::Event> all(telephony::Ev which, int port = -1) const {
        std::vector<telephony::Event> out;
        for (const auto& e : events)
            if (id(e) == which && (port < 0 || i16(e, 0) == port)) out.push_back(e);
        return out;
    }
    std::vector<int> values(telephony::Ev which, int port) const {
        std::vector<int> out;
        for (const auto& e : all(which, port)) out.push_back(i16(e, 1));
        return out;
    }

    std::string resultText(std::int16_t code) {
        telephony::TextBuffer buffer;
        olib->GetErrorMessage(code, buffer);
        return std::string(buffer.text());
    }

    World& world() { return card->world(); }

    std::ostringstream report;
    FakeHost host;
    std::unique_ptr<telephony::Component> component;
    SimCard* card = nullptr;
    std::unique_ptr<telephony::Tombrellib> olib;
    std::vector<telephony::Event> events;
    std::function<void(const telephony::Event&)> onEvent;
};

// A path of its own in the test process's scratch folder, which goes with the process.
std::filesystem::path tempPath(const std::string& name);

// A mono 8 kHz WAV of a steady tone, written for a test and removed with it.
class TempWav {
public:
    TempWav(double hz, int ms, int rate = 8000);
    ~TempWav() { std::filesystem::remove(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace kelthar::sim::testing
