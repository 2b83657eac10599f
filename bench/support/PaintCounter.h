#pragma once
// Counts the paints of the widget it is installed on as an event filter. UI thread only.
#include <QEvent>
#include <QObject>

namespace kelthar::bench {

class PaintCounter final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};

}  // namespace kelthar::bench
