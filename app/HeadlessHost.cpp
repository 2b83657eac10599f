#include "app/HeadlessHost.h"

#include <QCoreApplication>
#include <iostream>

#include "host/ProgramFolder.h"

namespace kelthar {

HeadlessHost::HeadlessHost(telephony::Component& component, passthrough::PortTables& ports,
                           telephony::TextBuffer& szRetorno, std::string aNumber, std::FILE* trace)
    : program_(
          component, ports, szRetorno, programFolder(),
          [this](std::string_view message) { reportFailure(message); }, [this] { delivery_.schedule(); }),
      aNumber_(std::move(aNumber)),
      trace_(trace),
      delivery_(
          *this, program_, [this](telephony::UserAction action) { handle(action); },
          [this](std::string_view message) { reportFailure(message); }) {
    program_.log.setSink(this);
    program_.hostComponent();
    // The loop can also end from elsewhere (quit() at a signal's close): the close steps still run, once.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        if (!closed_) close();
    });
}

HeadlessHost::~HeadlessHost() {
    program_.log.setSink(nullptr);
}

void HeadlessHost::start() {
    program_.FormCreate(aNumber_);
    program_.checkAnnouncement();
    delivery_.schedule();
}

void HeadlessHost::close() {
    if (!closed_) {
        closed_ = true;  // no event is delivered once the close steps have run
        delivery_.stop();
        program_.FormClose();
    }
    QCoreApplication::quit();
}

void HeadlessHost::reportFailure(std::string_view message) {
    std::cerr << "kelthar: " << message << std::endl;
}

void HeadlessHost::handle(telephony::UserAction action) {
    switch (action) {
        case telephony::UserAction::ClickClearLog:
            lines_.clear();
            break;
        case telephony::UserAction::DumpLog:
            if (trace_) dumpLines(lines_, trace_);
            break;
        case telephony::UserAction::CloseWindow:
            close();
            break;
    }
}

}  // namespace kelthar
