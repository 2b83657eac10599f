#pragma once
// The main window: hosts the telephony component `olib`, shows the event log `memStatus` and the button that
// clears it. The program itself (the handlers, one event at a time, and the log) runs on the relay's thread
// (ProgramThread); the window only watches it: the log's lines come through a feed, the ports' status as
// snapshots. F2 and the log's context menu open the "Portas" window, which it owns.
//
// Everything here runs on the user-interface thread. Start-up and the close steps are waited for here; the
// relay never waits for the window.
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <string>

#include "app/Mailbox.h"
#include "app/ProgramThread.h"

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
    std::size_t logBound = kDefaultLogBound;  // lines the log view holds at most
};

class Form1 : public QWidget {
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

    // The program on its thread (for options such as --cdr, and to reach the Program).
    ProgramThread& program() { return program_; }
    // Runs `f` with the Program on the relay's thread and waits for it; the lines it logged are then shown.
    template <typename F>
    void onRelay(F f) {
        program_.call([&](Program& program) { f(program); });
        takeLines();
    }
    // Brings every line the program has logged so far into memStatus.
    void takeLines();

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
    void connectEvents();
    void btnLimpaLogClick();
    void FormClose();
    void showFailure(const std::string& message);
    // Takes a batch of the lines waiting; true when more wait.
    bool takeBatch();

    std::unique_ptr<Ui::Form1> ui;
    Form1Options options_;
    Mailbox mailbox_{this};  // what the relay's thread hands to this window
    ProgramThread program_;  // the component, the handlers, the log and the relay's thread
    bool taking_ = false;    // a pass of the loop is queued to take the lines waiting

    bool displayGone_ = false;
    QPointer<QMessageBox> errorBox_;
    PortsWindow* portsWindow_ = nullptr;
};

}  // namespace kelthar
