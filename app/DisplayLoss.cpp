#include "app/DisplayLoss.h"

#include <QtGlobal>
#include <utility>

namespace kelthar {

namespace {

QtMessageHandler previousHandler = nullptr;
std::function<void()> lossHandler;

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (previousHandler) previousHandler(type, context, message);
    if (type == QtWarningMsg && lossHandler && isDisplayLossMessage(message)) {
        // Qt exits right after this returns; the handler is dropped first so that a warning raised while it
        // runs cannot start it again.
        const auto onLoss = std::exchange(lossHandler, nullptr);
        onLoss();
    }
}

}  // namespace

bool isDisplayLossMessage(const QString& message) {
    // The xcb plugin's two wordings: "The X11 connection broke (error N). Did the X11 server die?" from its
    // event loop, "The X11 connection broke: TEXT (code N)" from Xlib's I/O error handler.
    return message.startsWith(QLatin1String("The X11 connection broke"));
}

void watchDisplayLoss(std::function<void()> onLoss) {
    lossHandler = std::move(onLoss);
    previousHandler = qInstallMessageHandler(handleMessage);
}

}  // namespace kelthar
