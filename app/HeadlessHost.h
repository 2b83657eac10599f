#pragma once
// The program without a window (--headless): the same ProgramThread, handlers and log as the window's, on the
// relay's thread, watched from a Qt core event loop with no display. No one reads the log's lines here, so
// none are kept in memory, unless the component asks for `dump`: then they are kept as the window would show
// them. Failures outright go to standard error only. The close steps run once, at the script's `close` or at
// a request to end, and then the event loop ends.
//
// Owns the ProgramThread. The event loop's thread only; the relay's thread reaches it through a mailbox.
#include <QObject>
#include <cstdio>
#include <string>

#include "app/Mailbox.h"
#include "app/ProgramThread.h"

namespace kelthar {

class HeadlessHost : public QObject {
    Q_OBJECT
public:
    // Hosts the component with its stored settings; throws std::runtime_error when the component refuses
    // them. `trace` is where `dump` writes the log's lines.
    HeadlessHost(telephony::Component& component, passthrough::PortTables& ports,
                 telephony::TextBuffer& szRetorno, std::string aNumber, std::FILE* trace);
    ~HeadlessHost() override;

    ProgramThread& program() { return program_; }

    // The creation handler; then delivery starts.
    void start();
    // The close steps, once, then the end of the event loop.
    void close();

private:
    std::string aNumber_;
    Mailbox mailbox_{this};
    ProgramThread program_;
};

}  // namespace kelthar
