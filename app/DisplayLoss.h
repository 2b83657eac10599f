#pragma once
// When the connection to the display breaks (the X server went away: the end of the desktop session, a killed
// Xvfb), Qt's platform plugin says so in a warning and ends the process at once from inside the event loop,
// without closing the window. Watching for that warning lets the close steps run first.
#include <QString>
#include <functional>

namespace kelthar {

// Whether a Qt warning is the platform plugin's last word on a broken display connection.
bool isDisplayLossMessage(const QString& message);

// Calls `onLoss` once, on the GUI thread, at the first such warning; every message still reaches the handler
// that was installed before. Call once, after the application object exists.
void watchDisplayLoss(std::function<void()> onLoss);

}  // namespace kelthar
