#pragma once
// The main window: hosts the telephony component `olib`, shows the event log `memStatus` and the button that
// clears it, and hands every component event to its handler, one at a time. F2 and the log's context menu
// open the "Portas" window, which it owns. Everything here runs on the
// user-interface thread; only the component's post()/wake() may arrive from elsewhere (see HostQueue).
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <string>

#include "app/Delivery.h"
#include "host/EventLog.h"
#include "host/Program.h"

class QAction;
class QMessageBox;
class QPushButton;

namespace Ui {
class Form1;
}

namespace kelthar {

class LogView;
class PortsWindow;

struct Form1Options {
    std::string aNumber;         // default A-number given to every port
    std::FILE* trace = nullptr;  // where `dump` writes the view's lines
};

class Form1 : public QWidget, private LogSink {
    Q_OBJECT
public:
    // Builds the window and hosts the component with its stored settings. Throws std::runtime_error when the
    // component refuses them: the window cannot be built.
    Form1(telephony::Component& component, passthrough::PortTables& ports, telephony::TextBuffer& szRetorno,
          Form1Options options);
    ~Form1() override;

    // The creation handler: versions, start of the library, set-up of cards and ports.
    void FormCreate();
    // Starts delivering the component's events; called once the message loop runs.
    void startDelivery();
    // The display has gone away and the program is about to end: runs the close steps if they have not run,
    // with failures reported on standard error only.
    void closeWithoutDisplay();

    // The program's log: its lines go to memStatus.
    EventLog& log() { return program_.log; }
    // The program without its window (for options such as --cdr).
    Program& program() { return program_; }

    LogView* memStatus = nullptr;
    QPushButton* btnLimpaLog = nullptr;
    // Opens the "Portas" window: F2 on the window, and an entry of the log's context menu.
    QAction* actPortas = nullptr;

    // The "Portas" window, once opened (it lives as long as this window).
    PortsWindow* portsWindow() const { return portsWindow_; }
    void showPorts();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setupWindow();
    void hostComponent();
    void connectEvents();
    void btnLimpaLogClick();
    void FormClose();
    void reportFailure(std::string_view message);

    void handle(telephony::UserAction action);
    void dumpLog();

    // LogSink: GravaLog's lines go to memStatus.
    void appendLine(std::string_view line) override;
    void clearLines() override;

    std::unique_ptr<Ui::Form1> ui;
    Program program_;  // the component, the handlers' context, the router and the queue
    Form1Options options_;
    Delivery delivery_;  // the component's events and the script's user actions, one at a time

    bool closed_ = false;
    bool displayGone_ = false;
    QPointer<QMessageBox> errorBox_;
    PortsWindow* portsWindow_ = nullptr;
};

}  // namespace kelthar
