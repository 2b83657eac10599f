// The window tests need an application object; they run offscreen, also when the test list is read at build
// time, where no environment is set.
#include <gtest/gtest.h>
#include <QApplication>

#include "tests/support/ScratchFolder.h"

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a runtime folder Qt makes its own in /tmp, and keeps it: the run's scratch folder stands in.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(kelthar::testing::processScratch().string()));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);  // tests close windows and go on
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
