/*
 * Runs one script against a freshly built Program and returns what the component traced, what was
 * logged and what failures were reported. The public methods differ only in which of the creation
 * and close handlers run around the event loop; run does the work for each. Events and user
 * actions come out of the program's queue through a handler that returns false to stop. A new
 * Program is made at each call, while the port tables and szRetorno belong to the ScriptRun and
 * carry the state from one step to the next.
 */
#include "tests/support/ScriptRun.h"

#include <cstdlib>

#include "host/HeadlessLoop.h"
#include "host/Program.h"
#include "platform/ScriptComponent.h"
#include "platform/ScriptParser.h"

namespace kelthar::testing {

namespace {

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t eol = text.find('\n', pos);
        // Without a last newline, eol - pos is a huge count that substr cuts to the end of the
        // text.
        lines.push_back(text.substr(pos, eol - pos));
        if (eol == std::string::npos) break;
        pos = eol + 1;
    }
    return lines;
}

}  // namespace

std::vector<std::string> Output::ops() const {
    std::vector<std::string> out;
    for (const auto& line : trace)
        if (line.rfind("op ", 0) == 0) out.push_back(line.substr(3));
    return out;
}

void ScriptRun::appendLine(std::string_view line) {
    // In "<12:34:56> - Hangup" the mark is found at 9, and the text from 13 on is kept; a line
    // without the mark is kept whole.
    const std::size_t stamp = line.find("> - ");
    log_.emplace_back(stamp == std::string_view::npos ? line : line.substr(stamp + 4));
}

Output ScriptRun::start(std::string_view script, std::string_view aNumber) {
    return run(script, true, false, aNumber);
}
Output ScriptRun::step(std::string_view script) {
    return run(script, false, false, {});
}
Output ScriptRun::close(std::string_view answers) {
    return run(answers, false, true, {});
}

Output ScriptRun::startThenClose(std::string_view script) {
    return run(script, true, true, "1140040000");
}

Output ScriptRun::run(std::string_view script, bool startUp, bool closing, std::string_view aNumber) {
    char* traceText = nullptr;
    std::size_t traceSize = 0;
    std::FILE* trace = open_memstream(&traceText, &traceSize);
    Output out;
    // Each Output holds the log lines of its own run only.
    log_.clear();
    {
        platform::ScriptComponent component(platform::parseScript(script, "roteiro"), trace);
        Program program(component, ports, szRetorno, programFolder,
                        [&](std::string_view message) { out.failures.emplace_back(message); });
        // The sink is set before the component is hosted and the handlers run, so that the lines
        // they log are recorded.
        program.log.setSink(this);
        program.hostComponent();
        if (startUp) program.FormCreate(aNumber);
        // The window's loop: deliver what was handed over, then ask the component for more. Closing the
        // window
        // (`close` or the end of the script) ends the run; the close handler runs only when asked for.
        const auto handle = [&](const HostQueue::Item& item) {
            if (const auto* event = std::get_if<telephony::Event>(&item)) {
                program.deliver(*event);
                return true;
            }
            switch (std::get<telephony::UserAction>(item)) {
                case telephony::UserAction::CloseWindow:
                    // In a plain start or step the window closing just ends the loop, and the
                    // tables stay as the events left them for the next step.
                    if (closing) program.FormClose();
                    return false;
                case telephony::UserAction::ClickClearLog:
                    log_.clear();
                    return true;
                case telephony::UserAction::DumpLog:
                    return true;
            }
            return true;
        };
        runHeadless(program.queue, component, handle);
    }
    // open_memstream guarantees the text and its size only after a flush or close, so this comes
    // before they are read. The component, which holds the stream, is already gone by then. The
    // buffer is ours to free.
    std::fclose(trace);
    out.trace = splitLines(std::string(traceText, traceSize));
    std::free(traceText);
    out.log = log_;
    return out;
}

}  // namespace kelthar::testing
