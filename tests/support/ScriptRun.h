#pragma once
// Runs component scripts through the real start-up, handlers and close, without a display: the same path as
// the window (scripted component -> host queue -> event router -> handlers -> GravaLog), with the log going
// to a recording sink. The per-port tables live across steps, so a test can walk a call event by event.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/EventLog.h"
#include "passthrough/PortTables.h"
#include "telephony/TextBuffer.h"

namespace kelthar::testing {

struct Output {
    std::vector<std::string> trace;        // the scripted component's lines: op ..., ev ..., error ...
    std::vector<std::string> log;          // log lines without their "<time> - " stamp
    std::vector<std::string> failures;     // what the standard error report would show
    std::vector<std::string> ops() const;  // the trace's op lines, without "op "
};

class ScriptRun : private LogSink {
public:
    // Runs the window's creation handler with the answers in `script`, then its events.
    Output start(std::string_view script, std::string_view aNumber = "1140040000");
    // Delivers the events of `script` (answers in it apply from their place on) up to its end or `close`.
    Output step(std::string_view script);
    // Runs the close handler with the answers in `answers`.
    Output close(std::string_view answers = {});
    // The creation handler, the events of `script`, then the close handler, all on one program.
    Output startThenClose(std::string_view script);

    passthrough::PortTables ports;
    telephony::TextBuffer szRetorno;
    std::string programFolder = "/opt/kelthar/";

private:
    Output run(std::string_view script, bool startUp, bool closing, std::string_view aNumber);
    void appendLine(std::string_view line) override;
    void clearLines() override { log_.clear(); }

    std::vector<std::string> log_;
};

}  // namespace kelthar::testing
