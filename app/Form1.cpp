#include "app/Form1.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <iostream>

#include "app/LogView.h"
#include "app/ProgramFolder.h"
#include "app/Startup.h"
#include "telephony/StateBlock.h"

namespace kelthar {

Form1::Form1(telephony::Component& component, passthrough::PortTables& ports,
             telephony::TextBuffer& szRetorno, Form1Options options)
    : component_(component),
      olib(component),
      ctx_{olib, ports, szRetorno, programFolder()},
      router_(ctx_, [this](std::string_view message) { reportFailure(message); }),
      queue_([this] { schedulePump(); }),
      options_(std::move(options)) {
    setLogSink(this);  // GravaLog may be used as soon as the window exists
    buildLayout();

    // Hosting the component: its stored settings first, then the queue its events go to.
    const auto block = telephony::makeStateBlock(telephony::defaultStoredSettings());
    component_.loadState(block);
    component_.attach(queue_);

    idleTimer_.setSingleShot(true);
    connect(&idleTimer_, &QTimer::timeout, this, &Form1::pump);
    connect(btnLimpaLog, &QPushButton::clicked, this, &Form1::btnLimpaLogClick);
}

Form1::~Form1() {
    if (logSink() == this) setLogSink(nullptr);
}

void Form1::buildLayout() {
    setWindowTitle(QStringLiteral("Kelthar"));
    memStatus = new LogView(this);
    memStatus->setObjectName(QStringLiteral("memStatus"));
    btnLimpaLog = new QPushButton(QStringLiteral("Limpa Log"), this);
    btnLimpaLog->setObjectName(QStringLiteral("btnLimpaLog"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(btnLimpaLog, 0, Qt::AlignRight);
    layout->addWidget(memStatus);
    setTabOrder(memStatus, btnLimpaLog);
    resize(507, 307);
}

void Form1::FormCreate() {
    try {
        kelthar::FormCreate(ctx_, options_.aNumber);
    } catch (const std::exception& failure) {
        reportFailure(failure.what());  // the rest of the set-up is skipped; the window still opens
    }
}

void Form1::startDelivery() {
    schedulePump();
}

void Form1::closeEvent(QCloseEvent* event) {
    if (!closed_) FormClose();
    event->accept();
}

void Form1::FormClose() {
    closed_ = true;  // no event is delivered once the close steps have run
    idleTimer_.stop();
    kelthar::FormClose(ctx_, [this](std::string_view message) { reportFailure(message); });
}

void Form1::btnLimpaLogClick() {
    memStatus->clear();
}

void Form1::reportFailure(std::string_view message) {
    std::cerr << "kelthar: " << message << std::endl;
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

void Form1::schedulePump() {
    if (!pumpScheduled_.exchange(true)) QMetaObject::invokeMethod(this, &Form1::pump, Qt::QueuedConnection);
}

// Delivers one item per turn of the message loop, so the window stays responsive, and asks the component for
// more as soon as everything handed over has been handled.
void Form1::pump() {
    pumpScheduled_ = false;
    if (closed_ || delivering_) return;
    delivering_ = true;
    if (auto item = queue_.take()) {
        if (const auto* event = std::get_if<telephony::Event>(&*item))
            router_.deliver(*event);
        else
            handle(std::get<telephony::UserAction>(*item));
    }
    std::optional<std::chrono::milliseconds> next;
    if (!closed_ && queue_.empty()) {
        try {
            next = component_.idle();
        } catch (const std::exception& failure) {
            reportFailure(failure.what());
        }
    }
    delivering_ = false;
    if (closed_) return;
    if (!queue_.empty() || (next && next->count() <= 0))
        schedulePump();
    else if (next)
        idleTimer_.start(*next);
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
    if (!options_.trace) return;
    for (std::size_t i = 0; i < memStatus->lineCount(); ++i) {
        const std::string_view line = memStatus->line(i);
        std::fputs("view ", options_.trace);
        std::fwrite(line.data(), 1, line.size(), options_.trace);
        std::fputc('\n', options_.trace);
    }
    std::fputs("view end\n", options_.trace);
    std::fflush(options_.trace);
}

void Form1::appendLine(std::string_view line) {
    memStatus->appendLine(line);
}
void Form1::clearLines() {
    memStatus->clear();
}

}  // namespace kelthar
