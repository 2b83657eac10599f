#pragma once
// A program on the scripted component, started and run through a script's events on the real host queue and
// handlers, then left open so that a test can look at what it shows (port status, health) before the close.
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/HeadlessLoop.h"
#include "host/Program.h"
#include "platform/ScriptComponent.h"
#include "platform/ScriptParser.h"

namespace kelthar::testing {

struct ScriptedProgram {
    // `script`: the answers for the start-up, then the events to deliver. `prepare` runs on the program
    // before its start-up (to count its calls, say).
    explicit ScriptedProgram(const std::string& script, const std::function<void(Program&)>& prepare = {})
        : component(platform::parseScript(script, "roteiro"), trace),
          program(component, ports, szRetorno, "/opt/kelthar/",
                  [this](std::string_view message) { failures.emplace_back(message); }) {
        program.hostComponent();
        if (prepare) prepare(program);
        program.FormCreate("1140040000");
        runHeadless(program.queue, component, [&](const HostQueue::Item& item) {
            if (const auto* event = std::get_if<telephony::Event>(&item)) program.deliver(*event);
            return std::holds_alternative<telephony::Event>(item);
        });
    }
    ~ScriptedProgram() { std::fclose(trace); }
    ScriptedProgram(const ScriptedProgram&) = delete;
    ScriptedProgram& operator=(const ScriptedProgram&) = delete;

    std::FILE* trace = std::tmpfile();  // the component's op/ev lines, unread here
    platform::ScriptComponent component;
    passthrough::PortTables ports;
    telephony::TextBuffer szRetorno;
    std::vector<std::string> failures;  // what the standard error report would show
    Program program;
};

}  // namespace kelthar::testing
