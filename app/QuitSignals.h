#pragma once
// Turns the signals by which a desktop session or a terminal asks a program to end (SIGTERM, SIGINT, SIGHUP)
// into a Qt signal on the GUI thread, so that the program can close its window as the user would, close steps
// included, instead of dying where it stands. The handler only writes the signal number to a socket; the
// event loop reads it.
#include <QObject>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace kelthar {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Catches the signals `caught` for the lifetime of this object; one instance per program.
    QuitSignals(std::initializer_list<int> caught, QObject* parent = nullptr);
    ~QuitSignals() override;

signals:
    void received(int signal);

private:
    void readSignal();

    QSocketNotifier* notifier_ = nullptr;
    std::vector<int> signals_;
};

}  // namespace kelthar
