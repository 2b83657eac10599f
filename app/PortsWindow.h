#pragma once
// The "Portas" window: the 60 ports live in a table (PortsModel) and, below it, each span's alarms on now.
// Opened from the log's context menu or with F2 on the main window; it changes nothing in the main window.
// While shown it looks at the status kRefresh apart and repaints only rows that changed.
//
// Owns its model and its timer. User-interface thread only.
#include <QBasicTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>

class QLabel;
class QTableView;

namespace kelthar {

class PortStatus;
class PortsModel;

class PortsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRefresh{250};

    explicit PortsWindow(const PortStatus& status, QWidget* parent = nullptr);

    PortsModel* model() const { return model_; }
    QTableView* table() const { return table_; }
    QLabel* alarms() const { return alarms_; }

    // Brings the window up to date now (the timer does it while shown).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void showAlarms();

    const PortStatus& status_;
    PortsModel* model_;
    QTableView* table_;
    QLabel* alarms_;
    QBasicTimer timer_;
    std::uint64_t seen_ = ~std::uint64_t{0};  // the status's version shown
};

}  // namespace kelthar
