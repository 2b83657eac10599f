// The "Portas" window, built offscreen with the built-in component: F2 and the log's context menu open it,
// the main window stays as it was, and what the program sees reaches the window's rows and alarm lines.
#include <gtest/gtest.h>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QTest>

#include <memory>

#include "app/Form1.h"
#include "app/LogView.h"
#include "app/PortsModel.h"
#include "app/PortsWindow.h"
#include "passthrough/PortTables.h"
#include "platform/NullComponent.h"
#include "telephony/Operations.h"
#include "telephony/TextBuffer.h"

namespace kelthar {
namespace {

using telephony::Ev;

// Drives the ports window from both ends: keys and the log's menu open it, and events handed to
// the program through the form's relay entry change what it shows. Before the first opening the
// form has no ports window, so cell() may be used only after F2, the menu entry or showPorts().
// The window catches up by its own refresh, which is why the tests poll for a result after
// delivering an event.
class PortsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        component_ = std::make_unique<platform::NullComponent>();
        form_ = std::make_unique<Form1>(*component_, ports_, szRetorno_, Form1Options{"1133334444", nullptr});
        form_->FormCreate();
        form_->show();
        // Qt's shortcuts work only in the active window, so the tests wait for activation and not
        // just for exposure.
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    // Packs the arguments in the order given, with their count, as the component's events carry
    // them.
    void deliver(Ev event, std::initializer_list<telephony::Value> args) {
        telephony::Event e{static_cast<std::int16_t>(event), static_cast<std::uint8_t>(args.size()), {}};
        std::size_t i = 0;
        for (const auto& arg : args) e.args[i++] = arg;
        // The lambda refers to the local event, so this relies on onRelay running it before it
        // returns.
        form_->onRelay([&](Program& program) { program.deliver(e); });
    }

    QString cell(int port, int column) const {
        // Ports count from 1 and rows from 0: port 5 is row 4.
        const PortsModel* model = form_->portsWindow()->model();
        return model->data(model->index(port - 1, column), Qt::DisplayRole).toString();
    }

    passthrough::PortTables ports_;
    telephony::TextBuffer szRetorno_;
    std::unique_ptr<telephony::Component> component_;
    std::unique_ptr<Form1> form_;
};

TEST_F(PortsWindowTest, F2OpensItAndTheMainWindowStaysAsItWas) {
    const QRect geometry = form_->geometry();
    // Counted before the window exists. The window is a direct child of the form as an object,
    // though a top-level window on screen, so the later count takes one off.
    const int children = static_cast<int>(form_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
    ASSERT_EQ(form_->portsWindow(), nullptr);
    QTest::keyClick(form_.get(), Qt::Key_F2);
    PortsWindow* window = form_->portsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), u"Portas");
    EXPECT_EQ(window->model()->rowCount(), 60);
    EXPECT_EQ(cell(60, 0), u"60");
    EXPECT_EQ(cell(60, 1), u"livre");
    EXPECT_EQ(form_->geometry(), geometry);
    // The window is a window of its own, not a child laid on the panel.
    EXPECT_EQ(static_cast<int>(form_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size()) - 1, children);

    // Closing only hides it: the same object must come back at the next F2.
    window->close();
    QTest::keyClick(form_->memStatus, Qt::Key_F2);  // from the log too, and the same window again
    EXPECT_EQ(form_->portsWindow(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(PortsWindowTest, TheLogsContextMenuHasTheEntryAfterItsOwn) {
    // The caller owns the menu, so the test deletes it.
    const std::unique_ptr<QMenu> menu(form_->memStatus->createContextMenu(nullptr));
    const auto actions = menu->actions();
    // Stops the test here if entries are missing, as they are taken by index below.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), u"Copiar");
    EXPECT_EQ(actions[1]->text(), u"Selecionar tudo");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), u"Portas");
    EXPECT_EQ(actions[3]->shortcut(), QKeySequence(Qt::Key_F2));
    actions[3]->trigger();
    ASSERT_NE(form_->portsWindow(), nullptr);
    EXPECT_TRUE(form_->portsWindow()->isVisible());
}

TEST_F(PortsWindowTest, ShowsWhatTheProgramSeesWithinARefresh) {
    form_->showPorts();
    PortsWindow* window = form_->portsWindow();
    deliver(Ev::OnCallerID, {std::int16_t{5}, std::u16string(u"1133334444")});
    deliver(Ev::OnE1Alarm, {std::int16_t{2}, std::int16_t{2}, std::int16_t{16}, std::int16_t{1}});
    // Only this first cell is waited for. The number and the alarm text are read straight after
    // it, so they must have arrived by the same refresh.
    QTRY_COMPARE_WITH_TIMEOUT(cell(5, 1), QStringLiteral("chamada recebida"), 2000);
    EXPECT_EQ(cell(5, 7), u"1133334444");
    EXPECT_EQ(window->alarms()->text(),
              u"Span 1 (portas 1-30), alarmes: nenhum\nSpan 2 (portas 31-60), alarmes: Perda de sinal");

    // Differs from the first alarm event in its last argument only: 1 put the alarm on span 2 and
    // 0 takes it off.
    deliver(Ev::OnE1Alarm, {std::int16_t{2}, std::int16_t{2}, std::int16_t{16}, std::int16_t{0}});
    QTRY_COMPARE_WITH_TIMEOUT(window->alarms()->text(),
                              QStringLiteral("Span 1 (portas 1-30), alarmes: nenhum\n"
                                             "Span 2 (portas 31-60), alarmes: nenhum"),
                              2000);
}

}  // namespace
}  // namespace kelthar
