#pragma once
// Frees the stores of lines the log view has let go of ("Limpa Log"), a few blocks per pass of the event
// loop: giving back a million lines at once holds the user-interface thread for tens of milliseconds on a
// loaded machine. A store still read by a copy to the clipboard waits until the copy lets go of it.
//
// Owns the stores it was given; what is left when it goes is freed then. User-interface thread only.
#include <QBasicTimer>
#include <QObject>

#include <chrono>
#include <memory>
#include <vector>

#include "app/LogLines.h"
#include "app/UiSlice.h"

namespace kelthar {

class LogRelease : public QObject {
public:
    explicit LogRelease(std::chrono::milliseconds slice = kUiSlice) : m_slice(slice) {}

    void retire(std::shared_ptr<LogLines> lines);
    // A store that was being read may be free now.
    void resume();
    bool isIdle() const { return m_stores.empty(); }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    std::chrono::milliseconds m_slice;
    std::vector<std::shared_ptr<LogLines>> m_stores;
    QBasicTimer m_timer;
};

}  // namespace kelthar
