#include "app/PortsWindow.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "app/PortsModel.h"
#include "host/StatusTable.h"

namespace kelthar {

PortsWindow::PortsWindow(const PortStatus& status, QWidget* parent)
    : QWidget(parent, Qt::Window),
      status_(status),
      model_(new PortsModel(status, this)),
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
    table_->resizeColumnsToContents();
    table_->horizontalHeader()->setStretchLastSection(true);
    alarms_->setObjectName(QStringLiteral("alarms"));
    alarms_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(alarms_);
    showAlarms();
    resize(900, 600);
}

void PortsWindow::refresh() {
    if (status_.version() == seen_) return;  // nothing happened since: nothing to read or repaint
    seen_ = status_.version();
    model_->refresh();  // the view repaints the rows that changed
    showAlarms();
}

void PortsWindow::showAlarms() {
    QString text;
    for (int span = 1; span <= kSpans; ++span) {
        if (span > 1) text += QLatin1Char('\n');
        text += QString::fromStdString(spanLine(status_, span));
    }
    if (alarms_->text() != text) alarms_->setText(text);
}

void PortsWindow::showEvent(QShowEvent* event) {
    refresh();
    timer_.start(static_cast<int>(kRefresh.count()), this);
    QWidget::showEvent(event);
}

void PortsWindow::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

void PortsWindow::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
    refresh();
}

}  // namespace kelthar
