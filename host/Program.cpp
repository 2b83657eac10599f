#include "host/Program.h"

#include "host/AnnouncementCheck.h"
#include "telephony/StateBlock.h"

namespace kelthar {

Program::Program(telephony::Component& component, passthrough::PortTables& ports,
                 telephony::TextBuffer& szRetorno, std::string programFolder, FailureReport report,
                 std::function<void()> notify)
    : component(component),
      olib(component),
      ctx{olib, ports, szRetorno, log, std::move(programFolder)},
      router(ctx, report),
      queue(std::move(notify)),
      report_(std::move(report)) {}

void Program::hostComponent() {
    component.loadState(telephony::makeStateBlock(telephony::defaultStoredSettings()));
    component.attach(queue);
}

void Program::FormCreate(std::string_view aNumber) {
    try {
        kelthar::FormCreate(ctx, aNumber, portsSetUp_);
    } catch (const std::exception& failure) {
        report_(failure.what());
    }
}

void Program::checkAnnouncement() {
    kelthar::checkAnnouncement(ctx);
}

void Program::FormClose() {
    kelthar::FormClose(ctx, portsSetUp_, report_);
    portsSetUp_ = 0;  // released: a second close has nothing of start-up's left to release
}

}  // namespace kelthar
