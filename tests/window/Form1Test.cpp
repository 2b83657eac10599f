// The main window as the user meets it, built offscreen with the built-in component: where every element
// sits, what it says, the keyboard order, the read-only log, the logo's transparent white and the start-up
// lines.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/Form1.h"
#include "app/LogView.h"
#include "host/ProgramFolder.h"
#include "passthrough/PortTables.h"
#include "platform/NullComponent.h"
#include "telephony/TextBuffer.h"

namespace kelthar {
namespace {

// Builds the main window on the built-in component for each test and checks it from outside:
// widgets by object name, pixels by grabbing, the log by reading its lines back. The fixture runs
// the creation handler and shows the window before a test starts, so the log already holds the
// start-up lines. Later tests put lines in through the relay entry or close the window, by the
// user's way and by the lost display's way, and count what the close steps logged.
std::vector<std::string> linesOf(const LogView& view) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < view.lineCount(); ++i) lines.emplace_back(view.line(i));
    return lines;
}

// A log line without its time stamp: "<T> - text" gives "text".
std::string withoutTime(std::string_view line) {
    // The first "> - " ends the stamp: in "<12:00> - abc" it is found at 6, and the text starts at
    // 6 + 4 = 10. A line without it comes back whole.
    const auto end = line.find("> - ");
    return end == std::string_view::npos ? std::string(line) : std::string(line.substr(end + 4));
}

class MainWindow : public ::testing::Test {
protected:
    // The creation handler runs before the window is shown. Waiting for exposure matters because
    // the tests go on to send keys and compare grabbed pictures.
    void SetUp() override {
        component_ = std::make_unique<platform::NullComponent>();
        form_ = std::make_unique<Form1>(*component_, ports_, szRetorno_, Form1Options{"1133334444", nullptr});
        form_->FormCreate();
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

    template <typename T = QWidget>
    T* element(const char* name) const {
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // method has one to return. A missing element therefore gives a failure and a null
        // pointer.
        auto* found = form_->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Picks out the lines of the close steps by the text they log, so their number tells how often
    // the steps ran.
    std::vector<std::string> closeLines() const {
        std::vector<std::string> lines;
        for (const auto& line : linesOf(*form_->memStatus))
            if (line.find("ShutDownOmbrelLib") != std::string::npos) lines.push_back(line);
        return lines;
    }

    // Members are destroyed in reverse order: the form goes first, while the component, the buffer
    // and the tables it was built with still exist. Keep form_ last.
    passthrough::PortTables ports_;
    telephony::TextBuffer szRetorno_;
    std::unique_ptr<telephony::Component> component_;
    std::unique_ptr<Form1> form_;
};

TEST_F(MainWindow, EveryElementSitsWhereTheLayoutPutsIt) {
    struct Place {
        const char* name;
        const char* parent;
        QRect geometry;
    };
    // Each position is relative to the named parent, so a widget moved to another parent fails
    // even if it looks the same on screen.
    const Place places[] = {
        {"Panel1", "Form1", {0, 0, 507, 307}},        {"Image1", "Panel1", {349, 0, 156, 79}},
        {"memStatus", "Panel1", {1, 120, 502, 185}},  {"olib", "Panel1", {452, 123, 32, 32}},
        {"btnLimpaLog", "Panel1", {424, 96, 81, 25}},
    };
    for (const auto& place : places) {
        const QWidget* widget = element(place.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QLatin1String(place.parent)) << place.name;
        EXPECT_EQ(widget->geometry(), place.geometry) << place.name;
    }
    EXPECT_EQ(form_->objectName(), QLatin1String("Form1"));
    // The form's public pointers must be the very widgets found by name, not second ones.
    EXPECT_EQ(form_->memStatus, element("memStatus"));
    EXPECT_EQ(form_->btnLimpaLog, element("btnLimpaLog"));

    // The client area is the panel's size, and the window keeps to it.
    EXPECT_EQ(form_->size(), QSize(507, 307));
    // Equal minimum and maximum leave no other size to resize to.
    EXPECT_EQ(form_->minimumSize(), form_->maximumSize());

    // The caption sizes itself to its text and stays clear of the logo, the button and the log.
    const auto* label = element<QLabel>("Label1");
    EXPECT_EQ(label->pos(), QPoint(8, 9));
    EXPECT_EQ(label->size(), label->sizeHint());
    // QRect::right() is x + width - 1, the last column covered. Below 349 the caption ends before
    // the logo's first column; likewise bottom() below 120 ends it above the log's first row.
    EXPECT_LT(label->geometry().right(), 349);
    EXPECT_LT(label->geometry().bottom(), 120);
}

TEST_F(MainWindow, TitleCaptionsAndFontsAreTheLayouts) {
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Kelthar"));
    EXPECT_EQ(element<QLabel>("Label1")->text(),
              QStringLiteral("VuraVoruziv O1\n\nCanais de 01 a 30 PSTN\nCanais de 31 a 60 PABX "));
    EXPECT_EQ(form_->btnLimpaLog->text(), QStringLiteral("Limpa Log"));

    struct Font {
        const char* name;
        int points;
    };
    for (const auto& font :
         {Font{"Form1", 8}, Font{"Label1", 14}, Font{"memStatus", 8}, Font{"btnLimpaLog", 8}}) {
        // findChild looks only below the form, so the form itself has to be taken directly. The
        // std::string makes this a comparison of text rather than of pointers.
        const QWidget* widget = font.name == std::string("Form1") ? form_.get() : element(font.name);
        EXPECT_EQ(widget->font().family(), QStringLiteral("Verdana")) << font.name;
        EXPECT_EQ(widget->font().pointSize(), font.points) << font.name;
    }
}

TEST_F(MainWindow, TitleBarCanMinimizeButNotMaximize) {
    const Qt::WindowFlags flags = form_->windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
}

TEST_F(MainWindow, PanelHasARaisedEdgeOverTheButtonFace) {
    const auto* panel = element<QFrame>("Panel1");
    EXPECT_EQ(panel->frameShape(), QFrame::Panel);
    EXPECT_EQ(panel->frameShadow(), QFrame::Raised);
    EXPECT_EQ(panel->lineWidth(), 1);

    // Between the caption and the log nothing covers the panel: there the window shows the button face, not
    // the window colour.
    QPalette palette = form_->palette();
    // Two clearly different colours, so that the pixel tells which palette role painted it.
    palette.setColor(QPalette::Button, QColor(0xc0, 0xb0, 0xa0));
    palette.setColor(QPalette::Window, Qt::white);
    form_->setPalette(palette);
    const QImage shot = form_->grab().toImage();
    // The point (300, 110) is free of other elements: left of the button at x = 424, below the
    // logo, which ends at y = 78, and above the log at y = 120.
    EXPECT_EQ(shot.pixelColor(300, 110), QColor(0xc0, 0xb0, 0xa0));
}

TEST_F(MainWindow, TabGoesFromTheLogToTheButton) {
    std::vector<QString> order;
    // The focus chain is a ring, so the walk ends when it is back at the form. Widgets that do not
    // take focus by Tab are in the ring too and are skipped.
    for (QWidget* w = form_->nextInFocusChain(); w != form_.get(); w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) order.push_back(w->objectName());
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("memStatus"), QStringLiteral("btnLimpaLog")}));
}

TEST_F(MainWindow, TypingIntoTheLogChangesNothing) {
    LogView* view = form_->memStatus;
    const auto before = linesOf(*view);
    // With an empty log, deleting keys would have nothing to remove and the test would show
    // little.
    ASSERT_FALSE(before.empty());
    view->setFocus();
    // Taken after the focus is set, so that any change of look from the focus is in both pictures.
    const QImage shown = view->grab().toImage();

    // Gives Ctrl+V and Shift+Insert something to paste; with an empty clipboard they would change
    // nothing anyway.
    QApplication::clipboard()->setText(QStringLiteral("colado"));
    QTest::keyClicks(view, QStringLiteral("abc 123"));
    // Sent as text with no key code of its own, so a view that inserts the text of key events is
    // caught as well.
    QTest::sendKeyEvent(QTest::Click, view, Qt::Key_unknown, QStringLiteral("ç"), Qt::NoModifier);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Backspace, Qt::Key_Delete}) QTest::keyClick(view, key);
    for (const Qt::Key key : {Qt::Key_V, Qt::Key_X, Qt::Key_Z})
        QTest::keyClick(view, key, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Insert, Qt::ShiftModifier);

    EXPECT_EQ(linesOf(*view), before);
    // The picture also catches what the lines do not show, such as a moved selection.
    EXPECT_EQ(view->grab().toImage(), shown);
}

TEST_F(MainWindow, LogScrollsVerticallyOnlyAndWrapsLongLines) {
    LogView* view = form_->memStatus;
    EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // 33 characters repeated 40 times make 1320, far more than fits across a log 502 pixels wide.
    std::string longLine;
    for (int i = 0; i < 40; ++i) longLine += "Número de B recebido: 1133334444 ";
    view->appendLine(longLine);
    QCoreApplication::processEvents();
    // A maximum of 0 means there is nowhere to scroll sideways: the line was wrapped, not merely
    // left without a visible bar.
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
}

// Every pixel of the logo's bottom-left colour shows what is behind it; every other pixel is the logo's own;
// the picture starts at the frame's top-left corner, unscaled, and its last row is cut off by the frame.
TEST_F(MainWindow, LogoShowsThePanelThroughItsWhite) {
    auto* image = element<QLabel>("Image1");
    auto* panel = element<QFrame>("Panel1");
    const QImage logo = QImage(QStringLiteral(":/kelthar/logo.bmp")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(logo.size(), QSize(156, 80));
    ASSERT_EQ(logo.pixel(0, 79), qRgb(255, 255, 255));

    // The panel is grabbed once without the logo, to know what each see-through pixel has to show.
    image->hide();
    const QImage behind = panel->grab().toImage();
    image->show();
    const QImage shown = panel->grab().toImage();

    // The label's position is relative to the panel, and so are the pixels of the panel's grab.
    const QPoint origin = image->pos();
    int ownPixels = 0;
    for (int y = 0; y < logo.height(); ++y) {
        for (int x = 0; x < logo.width(); ++x) {
            const QPoint at = origin + QPoint(x, y);
            // The frame is 79 high and the picture 80, so row 79 is outside and must show the
            // background whatever its colour. The bottom-left pixel that sets the see-through
            // colour lies in that very row.
            const bool inFrame = y < image->height();
            const bool own = inFrame && logo.pixel(x, y) != logo.pixel(0, 79);
            const QRgb expected = own ? logo.pixel(x, y) : behind.pixel(at);
            ASSERT_EQ(shown.pixel(at), expected) << "logo pixel " << x << "," << y;
            ownPixels += own;
        }
    }
    // Without this count a logo all in one colour would pass, every pixel being expected to match
    // the background.
    EXPECT_GT(ownPixels, 500);  // the logo draws something
}

TEST_F(MainWindow, ComponentsPlaceShowsNothingAndLeavesTheLogUsable) {
    auto* panel = element("Panel1");
    const QWidget* olib = element("olib");
    // olib lies over the log, its centre at about (467, 138). childAt gives the innermost widget
    // there, which may be a child of the log, hence the ancestor check.
    QWidget* under = panel->childAt(olib->geometry().center());
    EXPECT_TRUE(under == form_->memStatus || form_->memStatus->isAncestorOf(under));

    // With the log away, anything olib painted would stand on the bare panel. It is hidden for the
    // first grab and shown again for the second.
    form_->memStatus->hide();
    const QImage without = [&] {
        element("olib")->hide();
        const QImage shot = panel->grab().toImage();
        element("olib")->show();
        return shot;
    }();
    EXPECT_EQ(panel->grab().toImage(), without);
}

// The test's own folder has no Mensagem.wav: the start-up says so after the creation handler's lines.
TEST_F(MainWindow, OpensWithTheStartUpLines) {
    const std::vector<std::string> expected = {
        "Versão DLL -> 1.0",
        "Versão OCX -> 1.0",
        "StartOmbrelLib - Iniciou OmbrelLib - Sucesso",
        "Número Total de Placas: 2",
        "Número Total de Portas: 60",
        "Mensagem.wav não encontrado: " + programFolder() +
            "Mensagem.wav — as chamadas serão atendidas sem mensagem",
    };
    std::vector<std::string> shown;
    const QRegularExpression stamp(QStringLiteral("^<[^<>]+> - "));
    for (const auto& line : linesOf(*form_->memStatus)) {
        EXPECT_TRUE(stamp.match(QString::fromStdString(line)).hasMatch()) << line;
        shown.push_back(withoutTime(line));
    }
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(form_->isVisible());
}

TEST_F(MainWindow, LimpaLogEmptiesTheLog) {
    QTest::mouseClick(form_->btnLimpaLog, Qt::LeftButton);
    EXPECT_EQ(form_->memStatus->lineCount(), 0u);
}

// A long log copied and then the window closed and destroyed before the copy is built: the clipboard still
// gets every line.
TEST_F(MainWindow, ClosingWhileALongCopyIsBuiltLosesNothing) {
    form_->onRelay([](Program& program) {
        // Ports run from 1 to 60: i = 59 gives 60 and i = 60 gives 1 again.
        for (int i = 0; i < 100'000; ++i) program.log.GravaLog(i % 60 + 1, "Ocupação recebida do PABX");
    });
    // Lets the view take in the new lines; the expected text is read from the view, so this must
    // come first.
    QCoreApplication::processEvents();
    LogView* view = form_->memStatus;
    QString expected;
    for (const auto& line : linesOf(*view)) expected += QString::fromStdString(line) + u'\n';
    // Newlines stand between lines, not after the last one.
    expected.chop(1);
    // Text left from before cannot be taken for the copy.
    QApplication::clipboard()->clear();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    // The copy must still be under way here, or closing the window would not interrupt anything.
    ASSERT_FALSE(view->isIdle());

    form_->close();
    QCoreApplication::processEvents();
    // The clipboard is read only after the form and its log are gone, so the text cannot depend on
    // them.
    form_.reset();
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
}

TEST_F(MainWindow, ClosingRunsTheCloseStepsOnce) {
    form_->close();
    EXPECT_FALSE(form_->isVisible());
    // Must stop the test on failure: with no line, front() and lineCount() - 1 below would reach
    // outside the log.
    ASSERT_EQ(closeLines().size(), 1u);
    EXPECT_EQ(withoutTime(closeLines().front()), "ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso");
    // The closing line is also the last one: nothing is logged after it.
    EXPECT_EQ(withoutTime(std::string(form_->memStatus->line(form_->memStatus->lineCount() - 1))),
              "ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso");

    form_->closeWithoutDisplay();  // the display going away afterwards adds nothing
    EXPECT_EQ(closeLines().size(), 1u);
}

TEST_F(MainWindow, LosingTheDisplayRunsTheCloseStepsOnce) {
    // The opposite order to the test above; whichever way comes first runs the steps, and the
    // other finds them done.
    form_->closeWithoutDisplay();
    EXPECT_EQ(closeLines().size(), 1u);
    form_->close();
    EXPECT_EQ(closeLines().size(), 1u);
}

}  // namespace
}  // namespace kelthar
