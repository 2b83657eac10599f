#include "app/Form1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <iostream>

#include "app/LogView.h"
#include "app/PortsWindow.h"
#include "app/TransparentPicture.h"
#include "host/ProgramFolder.h"
#include "ui_Form1.h"

// The artwork is compiled into the static library kelthar_ui; nothing refers to it by name, so the linker
// would leave it out unless it is registered explicitly. Q_INIT_RESOURCE has to be used outside any
// namespace.
static void initArtwork() {
    Q_INIT_RESOURCE(kelthar);
}

namespace kelthar {

Form1::Form1(telephony::Component& component, passthrough::PortTables& ports,
             telephony::TextBuffer& szRetorno, Form1Options options)
    : ui(std::make_unique<Ui::Form1>()),
      program_(
          component, ports, szRetorno, programFolder(),
          [this](std::string_view message) { reportFailure(message); }, [this] { delivery_.schedule(); }),
      options_(std::move(options)),
      delivery_(
          *this, program_, [this](telephony::UserAction action) { handle(action); },
          [this](std::string_view message) { reportFailure(message); }) {
    program_.log.setSink(this);  // GravaLog may be used as soon as the window exists
    setupWindow();
    hostComponent();
    connectEvents();
}

Form1::~Form1() {
    delete portsWindow_;  // before the program whose status it shows
    program_.log.setSink(nullptr);
}

// The layout comes from Form1.ui. Its positions and sizes are 96-dpi pixels and its fonts are in points: Qt 6
// scales both by the screen's device pixel ratio (the desktop's scale or Xft.dpi), so the proportions hold at
// any scale without help. Scaling by logicalDpiY() / 96 here as well would scale twice.
void Form1::setupWindow() {
    initArtwork();
    ui->setupUi(this);
    memStatus = ui->memStatus;
    btnLimpaLog = ui->btnLimpaLog;

    // Title bar with the system menu, minimize and close, and no maximize: the layout has one size only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setBackgroundRole(QPalette::Button);  // the button face, as the controls on the panel
    ui->Label1->adjustSize();             // the caption sizes itself to its text
    ui->Image1->setPixmap(transparentPicture(QImage(QStringLiteral(":/kelthar/logo.bmp"))));
}

// The component with its stored settings first, then the queue its events go to.
void Form1::hostComponent() {
    program_.hostComponent();
}

// OnCreate is FormCreate, called by the program entry; OnClose is closeEvent. The component's events reach
// their handlers through the router.
void Form1::connectEvents() {
    connect(btnLimpaLog, &QPushButton::clicked, this, &Form1::btnLimpaLogClick);
    // The ports' window is reached without touching the layout: a shortcut and a context-menu entry.
    actPortas = new QAction(QStringLiteral("Portas"), this);
    actPortas->setShortcut(Qt::Key_F2);
    addAction(actPortas);
    memStatus->addContextAction(actPortas);
    connect(actPortas, &QAction::triggered, this, &Form1::showPorts);
    // The program can also end without the window being closed (quit() at the end of the session): the close
    // steps still run, once.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (!closed_) FormClose();
    });
}

void Form1::FormCreate() {
    program_.FormCreate(options_.aNumber);  // a failure skips the rest of the set-up; the window still opens
    program_.checkAnnouncement();
}

void Form1::startDelivery() {
    delivery_.schedule();
}

void Form1::closeWithoutDisplay() {
    displayGone_ = true;
    if (!closed_) FormClose();
}

void Form1::closeEvent(QCloseEvent* event) {
    if (!closed_) FormClose();
    event->accept();
}

void Form1::FormClose() {
    closed_ = true;  // no event is delivered once the close steps have run
    delivery_.stop();
    program_.FormClose();
}

void Form1::showPorts() {
    if (!portsWindow_) portsWindow_ = new PortsWindow(program_.status, this);
    portsWindow_->show();
    portsWindow_->raise();
    portsWindow_->activateWindow();
}

void Form1::btnLimpaLogClick() {
    memStatus->clear();
}

void Form1::reportFailure(std::string_view message) {
    std::cerr << "kelthar: " << message << std::endl;
    if (displayGone_) return;
    // The standard error report: one box, not modal, so event delivery goes on behind it.
    if (!errorBox_) {
        errorBox_ = new QMessageBox(QMessageBox::Critical, QStringLiteral("Kelthar"), QString(),
                                    QMessageBox::Ok, this);
        errorBox_->setModal(false);
        errorBox_->setAttribute(Qt::WA_DeleteOnClose);
    }
    errorBox_->setText(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
    errorBox_->show();
}

void Form1::handle(telephony::UserAction action) {
    switch (action) {
        case telephony::UserAction::ClickClearLog:
            btnLimpaLog->click();
            break;
        case telephony::UserAction::DumpLog:
            dumpLog();
            break;
        case telephony::UserAction::CloseWindow:
            close();
            break;
    }
}

void Form1::dumpLog() {
    if (options_.trace) dumpLines(memStatus->lines(), options_.trace);
}

void Form1::appendLine(std::string_view line) {
    memStatus->appendLine(line);
}
void Form1::clearLines() {
    memStatus->clear();
}

}  // namespace kelthar
