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

namespace {

// Lines taken into the view per pass of the event loop: a burst of a million lines is shown over many
// passes, so that painting and input go on meanwhile.
constexpr std::size_t kLinesPerPass = 20'000;

}  // namespace

Form1::Form1(telephony::Component& component, passthrough::PortTables& ports,
             telephony::TextBuffer& szRetorno, Form1Options options)
    : ui(std::make_unique<Ui::Form1>()),
      options_(std::move(options)),
      program_(component, ports, szRetorno, programFolder(), LogFeed::Options{true, false, options_.logBound},
               options_.trace,
               ProgramThread::Hooks{
                   [post = mailbox_.poster(), this] { post([this] { takeBatch(); }); },
                   [post = mailbox_.poster(), this](std::string message) {
                       std::cerr << "kelthar: " << message << std::endl;
                       post([this, message] { showFailure(message); });
                   },
                   [post = mailbox_.poster(), this] { post([this] { close(); }); }}) {
    setupWindow();
    memStatus->setLineBound(options_.logBound);
    connectEvents();
}

Form1::~Form1() {
    program_.stop();      // nothing more comes from the relay's thread
    delete portsWindow_;  // before the program whose status it shows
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
    connect(qApp, &QCoreApplication::aboutToQuit, this, &Form1::FormClose);
}

void Form1::FormCreate() {
    program_.create(options_.aNumber);  // a failure skips the rest of the set-up; the window still opens
    takeLines();
}

void Form1::startDelivery() {
    program_.startDelivery();
}

void Form1::closeWithoutDisplay() {
    displayGone_ = true;
    FormClose();
}

void Form1::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

// The close steps run once, on the relay's thread, and are waited for: their lines are in the log when the
// window goes.
void Form1::FormClose() {
    program_.close();
    takeLines();
}

void Form1::takeLines() {
    while (takeBatch()) {
    }
}

bool Form1::takeBatch() {
    LogFeed::Batch batch = program_.feed().take(kLinesPerPass);
    if (batch.cleared) memStatus->clear();
    if (batch.dropped > 0) memStatus->dropOldest(batch.dropped);
    for (const std::string& line : batch.lines) memStatus->appendLine(line);
    if (batch.more && !taking_) {
        // The rest at the next pass, after what else waits for the loop.
        taking_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                taking_ = false;
                takeBatch();
            },
            Qt::QueuedConnection);
    }
    return batch.more;
}

void Form1::showPorts() {
    if (!portsWindow_) portsWindow_ = new PortsWindow(program_, this);
    portsWindow_->show();
    portsWindow_->raise();
    portsWindow_->activateWindow();
}

// The lines logged up to the click go, those still waiting for the view too; a component's kept lines with
// them.
void Form1::btnLimpaLogClick() {
    takeLines();
    memStatus->clear();
    program_.post([this](Program&) { program_.feed().clearKept(); });
}

// The standard error report was written on the relay's thread; here, the box.
void Form1::showFailure(const std::string& message) {
    if (displayGone_) return;
    // The standard error report: one box, not modal, so event delivery goes on behind it.
    if (!errorBox_) {
        errorBox_ = new QMessageBox(QMessageBox::Critical, QStringLiteral("Kelthar"), QString(),
                                    QMessageBox::Ok, this);
        errorBox_->setModal(false);
        errorBox_->setAttribute(Qt::WA_DeleteOnClose);
    }
    errorBox_->setText(QString::fromStdString(message));
    errorBox_->show();
}

}  // namespace kelthar
