// The end of the display is told by the platform plugin's warning; the close steps hang on recognising it.
#include <gtest/gtest.h>
#include <QString>
#include <QtGlobal>

#include <vector>

#include "app/DisplayLoss.h"

namespace kelthar {
namespace {

// Feeds platform messages to the display-loss recogniser, first directly and then through Qt's
// message handler chain. The second test installs its own handler before the watcher, so the
// watcher has an earlier one to pass messages to.
TEST(DisplayLoss, RecognisesThePlatformPluginsWordsOnly) {
    struct Case {
        const char* message;
        bool loss;
    };
    const Case cases[] = {
        {"The X11 connection broke (error 1). Did the X11 server die?", true},
        {"The X11 connection broke: I/O error (code 1)", true},
        {"qt.qpa.xcb: QXcbConnection: XCB error: 3 (BadWindow), sequence: 1234", false},
        {"Could not connect to display :0", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isDisplayLossMessage(QString::fromLatin1(c.message)), c.loss) << c.message;
}

// At namespace scope because Qt takes a plain function pointer as handler, so the lambda below
// cannot capture.
std::vector<QString> earlierHandlerSaw;

TEST(DisplayLoss, RunsTheHandlerOnceAndPassesEveryMessageOn) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        earlierHandlerSaw.push_back(message);
    });
    int losses = 0;
    watchDisplayLoss([&losses] { ++losses; });

    qWarning("QXcbConnection: XCB error: 3 (BadWindow)");
    qDebug("The X11 connection broke (error 1). Did the X11 server die?");  // not a warning
    EXPECT_EQ(losses, 0);
    qWarning("The X11 connection broke (error 1). Did the X11 server die?");
    qWarning("The X11 connection broke: I/O error (code 1)");
    EXPECT_EQ(losses, 1);
    // Three warnings and one debug message: recognised or not, each reached the earlier handler.
    EXPECT_EQ(earlierHandlerSaw.size(), 4u);

    // Back to Qt's default handler, as the callback refers to a local of this test.
    qInstallMessageHandler(nullptr);
}

}  // namespace
}  // namespace kelthar
