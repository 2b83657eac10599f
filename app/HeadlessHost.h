#pragma once
// The program without a window (--headless): the same Program, handlers and log as the window's, delivered by
// a Qt core event loop with no display. The log's lines are kept in a LogLines store, so that the script's
// `dump` writes what the window's would; failures outright go to standard error only. The close steps run
// once, at the script's `close` or at a request to end, and then the event loop ends.
//
// Owns the Program and the log's lines. User-interface thread only (the event loop's); only the component's
// post()/wake() may arrive from elsewhere (see HostQueue).
#include <QObject>
#include <cstdio>
#include <string>

#include "app/Delivery.h"
#include "app/LogLines.h"
#include "host/EventLog.h"
#include "host/Program.h"

namespace kelthar {

class HeadlessHost : public QObject, private LogSink {
    Q_OBJECT
public:
    // Hosts the component with its stored settings; throws std::runtime_error when the component refuses
    // them. `trace` is where `dump` writes the log's lines.
    HeadlessHost(telephony::Component& component, passthrough::PortTables& ports,
                 telephony::TextBuffer& szRetorno, std::string aNumber, std::FILE* trace);
    ~HeadlessHost() override;

    EventLog& log() { return program_.log; }
    Program& program() { return program_; }

    // The creation handler; then delivery starts once the event loop runs.
    void start();
    // The close steps, once, then the end of the event loop.
    void close();

private:
    void reportFailure(std::string_view message);
    void handle(telephony::UserAction action);

    // LogSink: GravaLog's lines go to the store.
    void appendLine(std::string_view line) override { lines_.append(line); }
    void clearLines() override { lines_.clear(); }

    Program program_;
    LogLines lines_;
    std::string aNumber_;
    std::FILE* trace_;
    Delivery delivery_;
    bool closed_ = false;
};

}  // namespace kelthar
