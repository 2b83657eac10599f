#include "app/LogRelease.h"

#include <QElapsedTimer>
#include <QTimerEvent>

namespace kelthar {

void LogRelease::retire(std::shared_ptr<LogLines> lines) {
    if (!lines || lines->count() == 0) return;  // nothing worth a pass of the loop
    m_stores.push_back(std::move(lines));
    resume();
}

void LogRelease::resume() {
    if (!m_stores.empty() && !m_timer.isActive()) m_timer.start(0, this);
}

void LogRelease::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId()) return QObject::timerEvent(event);
    QElapsedTimer clock;
    clock.start();
    const auto slice = std::chrono::nanoseconds(m_slice).count();
    for (auto it = m_stores.begin(); it != m_stores.end();) {
        if (it->use_count() > 1) {  // a copy still reads it
            ++it;
            continue;
        }
        while ((*it)->releaseTail(1) > 0 && clock.nsecsElapsed() < slice) {
        }
        if ((*it)->count() == 0) {
            it = m_stores.erase(it);
        } else {
            return;  // the slice is over
        }
    }
    // Nothing left, or only stores being read: their copy calls resume() when it lets go.
    m_timer.stop();
}

}  // namespace kelthar
