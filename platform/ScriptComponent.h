#pragma once
// The scripted component: answers and events come from a script, and every operation the program calls is
// written down on the trace stream. Lets the program's behaviour be checked from outside and a session be
// replayed offline. Runs on the relay's thread (it has no thread of its own).
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ScriptParser.h"
#include "telephony/Component.h"

namespace kelthar::platform {

class ScriptComponent : public telephony::Component {
public:
    ScriptComponent(std::vector<ScriptLine> lines, std::FILE* trace);

    void loadState(std::span<const std::uint8_t> block) override;
    void attach(telephony::ComponentHost& host) override;
    telephony::Value invoke(std::int16_t dispId, std::span<const telephony::Value> args) override;
    std::optional<std::chrono::milliseconds> idle() override;
    bool asksForDump() const override { return true; }

private:
    struct VersionAnswer {
        std::int16_t code = 0;
        std::string text = "1.0";
    };

    void apply(const ScriptLine& line);
    void applyAnswersUpToNextAction();
    telephony::Value answer(const telephony::OpInfo& op, std::span<const telephony::Value> args,
                            std::string& shown);
    std::int16_t resultCode(telephony::Op op, std::span<const telephony::Value> args) const;
    std::string errorText(std::int16_t code) const;
    void write(const std::string& line);

    std::vector<ScriptLine> lines_;
    std::size_t next_ = 0;
    std::FILE* trace_;
    telephony::ComponentHost* host_ = nullptr;
    bool closed_ = false;
    std::optional<std::chrono::steady_clock::time_point> waitUntil_;

    // Answers, as the script has set them so far.
    std::int16_t cards_ = 2;
    std::int16_t ports_ = 60;
    VersionAnswer versions_[2];
    std::map<telephony::Op, std::int16_t> results_;
    std::map<std::pair<telephony::Op, std::int16_t>, std::int16_t> portResults_;
    std::map<std::int16_t, std::string> texts_;
    std::map<std::int16_t, bool> playing_;
    std::map<std::int16_t, std::string> bnumbers_;
    std::map<telephony::Op, int> armedFailures_;
};

}  // namespace kelthar::platform
