/*
 * Shows port status in a table and alarm lines in a label, polling while visible. The show event
 * and each timer tick call refresh(), which asks the snapshot source; the answer may come on
 * another thread, so it returns through the mailbox and ends in showStatus(). A version already
 * shown stops there, and a new one updates the model and the label.
 */
#include "app/PortsWindow.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "app/PortsModel.h"
#include "app/ProgramThread.h"
#include "host/StatusTable.h"

namespace kelthar {

PortsWindow::PortsWindow(ProgramThread& program, QWidget* parent)
    : PortsWindow([&program](std::function<void(StatusSnapshot)> answer) { program.snapshot(std::move(answer)); },
                  parent) {}

PortsWindow::PortsWindow(Snapshots snapshots, QWidget* parent)
    : QWidget(parent, Qt::Window),
      snapshots_(std::move(snapshots)),
      model_(new PortsModel(this)),
      table_(new QTableView(this)),
      alarms_(new QLabel(this)) {
    setObjectName(QStringLiteral("PortsWindow"));
    setWindowTitle(QStringLiteral("Portas"));
    table_->setObjectName(QStringLiteral("ports"));
    table_->setModel(model_);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
    // Measured once, on the idle rows the model built in its constructor; later refreshes leave
    // the widths alone.
    table_->resizeColumnsToContents();
    table_->horizontalHeader()->setStretchLastSection(true);
    alarms_->setObjectName(QStringLiteral("alarms"));
    alarms_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(alarms_);
    showAlarms(StatusSnapshot{});
    resize(900, 600);
}

void PortsWindow::refresh() {
    if (std::exchange(asked_, true)) return;  // one at a time: a relay that is busy is not asked again
    // The outer function may run on another thread, so it only passes `this` along and leaves the
    // members alone. The posted one runs on the window's thread, and only while the window lives.
    // Nothing else clears asked_, so the source has to answer before another request can go out.
    snapshots_([post = mailbox_.poster(), this](StatusSnapshot status) {
        post([this, status = std::move(status)] {
            asked_ = false;
            showStatus(status);
        });
    });
}

void PortsWindow::showStatus(const StatusSnapshot& status) {
    // seen_ starts at the largest 64-bit value, so a first snapshot of version 0 still gets
    // through.
    if (status.version == seen_) return;  // nothing happened since: nothing to repaint
    seen_ = status.version;
    model_->refresh(status);  // the view repaints the rows that changed
    showAlarms(status);
}

void PortsWindow::showAlarms(const StatusSnapshot& status) {
    QString text;
    for (int span = 1; span <= kSpans; ++span) {
        if (span > 1) text += QLatin1Char('\n');
        text += QString::fromStdString(spanLine(status, span));
    }
    if (alarms_->text() != text) alarms_->setText(text);
}

void PortsWindow::showEvent(QShowEvent* event) {
    refresh();
    timer_.start(static_cast<int>(kRefresh.count()), this);
    QWidget::showEvent(event);
}

void PortsWindow::hideEvent(QHideEvent* event) {
    // An answer already on its way still arrives while hidden and clears asked_, so the next show
    // can ask again.
    timer_.stop();
    QWidget::hideEvent(event);
}

void PortsWindow::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
    refresh();
}

}  // namespace kelthar
