#pragma once
// The "Portas" window: the 60 ports live in a table (PortsModel) and, below it, each span's alarms on now.
// Opened from the log's context menu or with F2 on the main window; it changes nothing in the main window.
// While shown it asks the relay's thread for a snapshot of the status kRefresh apart and repaints only rows
// that changed.
//
// Owns its model and its timer. User-interface thread only; the snapshots come to it through a mailbox.
#include <QBasicTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>

#include "app/Mailbox.h"
#include "host/PortStatus.h"

class QLabel;
class QTableView;

namespace kelthar {

class PortsModel;
class ProgramThread;

class PortsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRefresh{250};

    // Asks for a snapshot of the status; `answer` is called with it, on any thread.
    using Snapshots = std::function<void(std::function<void(StatusSnapshot)> answer)>;

    explicit PortsWindow(ProgramThread& program, QWidget* parent = nullptr);
    explicit PortsWindow(Snapshots snapshots, QWidget* parent = nullptr);

    PortsModel* model() const { return model_; }
    QTableView* table() const { return table_; }
    QLabel* alarms() const { return alarms_; }

    // Asks for the status now; the window shows it when it comes (the timer does this while shown).
    void refresh();
    // Shows `status`.
    void showStatus(const StatusSnapshot& status);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void showAlarms(const StatusSnapshot& status);

    Snapshots snapshots_;
    PortsModel* model_;
    QTableView* table_;
    QLabel* alarms_;
    QBasicTimer timer_;
    std::uint64_t seen_ = ~std::uint64_t{0};  // the status's version shown
    bool asked_ = false;                      // a snapshot is on its way
    Mailbox mailbox_{this};
};

}  // namespace kelthar
