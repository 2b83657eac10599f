#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "app/LogView.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar {
namespace {

// One QApplication for the whole run: widgets need one, and Qt allows no second.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Without a runtime folder Qt makes its own in /tmp, and keeps it: the run's scratch folder stands in.
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(testing::processScratch().string()));
        static int argc = 1;
        static char name[] = "kelthar_ui_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] const auto* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

QString utf16(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// ---- The line store

TEST(LogViewStore, KeepsEveryLineByteForByteUntilCleared) {
    const std::vector<std::string> lines = {
        "<12:00:01> - (Porta 5) - OnCalling 3º toque(s)",
        "",
        "Versão ação número – € \xF0\x9F\x93\x9E",
        std::string(300, 'x'),
    };
    LogView view;
    for (const auto& text : lines) view.appendLine(text);
    ASSERT_EQ(view.lineCount(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(view.line(i), lines[i]) << i;

    view.clear();
    EXPECT_EQ(view.lineCount(), 0u);
    EXPECT_EQ(view.selectedText(), QString());
    view.appendLine("depois");
    ASSERT_EQ(view.lineCount(), 1u);
    EXPECT_EQ(view.line(0), "depois");
}

TEST(LogViewStore, LinesSurviveBlockBoundariesAndOversizedLines) {
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    for (int i = 0; bytes < 3 * LogView::kBlockBytes; ++i) {
        std::string text =
            std::to_string(i) + ':' + std::string(static_cast<std::size_t>(i % 211), 'a' + i % 26);
        if (i == 7000) text = std::string(LogView::kBlockBytes + 10, 'G');  // larger than a block
        if (i == 7001) text.clear();                                        // empty, right after it
        bytes += text.size();
        lines.push_back(std::move(text));
    }
    LogView view;
    for (const auto& text : lines) view.appendLine(text);
    ASSERT_EQ(view.lineCount(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(view.line(i), lines[i]) << i;
}

// ---- The widget, shown offscreen

class LogViewWidget : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(320, 200);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Appends, then lets the event loop bring the lines on screen, as it does after each burst.
    void appendNumbered(int from, int to) {
        for (int i = from; i < to; ++i) view.appendLine("linha " + std::to_string(i));
        QApplication::processEvents();
    }
    void appendAll(const std::vector<std::string>& lines) {
        for (const auto& text : lines) view.appendLine(text);
        QApplication::processEvents();
    }
    QScrollBar* bar() const { return view.verticalScrollBar(); }
    int rowHeight() const { return view.fontMetrics().lineSpacing(); }
    std::size_t firstShown() const { return view.visibleLines().front().line; }
    void drag(QPoint from, QPoint to) {
        ASSERT_FALSE(from.isNull());
        ASSERT_FALSE(to.isNull());
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(view.viewport(), to);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, to);
    }

    LogView view;
};

TEST_F(LogViewWidget, FollowsTheTailOnlyWhenScrolledToTheBottom) {
    appendNumbered(0, 100);
    EXPECT_GT(bar()->maximum(), 0);
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_EQ(view.visibleLines().back().line, 99u);

    // Painted there first, so that only the new lines can bring the range up to date.
    bar()->setValue(10);
    QApplication::processEvents();
    const int maximum = bar()->maximum();
    appendNumbered(100, 150);
    EXPECT_EQ(bar()->maximum(), maximum + 50);
    EXPECT_EQ(bar()->value(), 10);
    EXPECT_EQ(firstShown(), 10u);

    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    appendAll({std::string(500, 'w')});  // a last line that wraps onto several rows
    view.grab();                         // a paint, which counts the rows at the bottom
    appendAll({"última"});
    EXPECT_EQ(bar()->value(), bar()->maximum());
    const auto shown = view.visibleLines();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.back().line, view.lineCount() - 1);
    const auto& wrapped = shown[shown.size() - 2];
    EXPECT_GT(wrapped.rows, 1);
    EXPECT_LE(shown.back().top + rowHeight(), view.viewport()->height());  // the tail is on screen, whole

    // Once painted, the bar's value is the first whole line at the bottom, and one line up is one line up.
    view.grab();
    std::size_t firstWhole = 0;
    for (const auto& shownLine : view.visibleLines()) {
        if (shownLine.top >= 0) {
            firstWhole = shownLine.line;
            break;
        }
    }
    EXPECT_EQ(bar()->value(), static_cast<int>(firstWhole));
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(firstShown(), firstWhole - 1);
}

// Lines added at the tail scroll the picture on screen and paint only the strip they take: what is on screen
// must stay what a whole paint gives, from an empty view to a full one, with wrapped lines and a selection.
TEST_F(LogViewWidget, ScreenMatchesAWholePaintAsLinesArriveOneByOne) {
    const auto onScreen = [&] {
        return QGuiApplication::primaryScreen()
            ->grabWindow(view.winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto wholePaint = [&] { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    std::string longLine;
    for (int i = 0; i < 12; ++i) longLine += "palavra ";
    for (int i = 0; i < 40; ++i) {
        if (i == 5) drag(view.positionPoint(1, 2), view.positionPoint(4, 3));
        if (i % 5 == 2) {  // a key pressed between two bursts brings the first on screen before any paint
            view.appendLine("antes da tecla");
            QTest::keyClick(&view, Qt::Key_X);
        }
        appendAll({i % 7 == 3 ? longLine : "linha " + std::to_string(i)});
        QApplication::processEvents();  // the paint the new lines asked for
        ASSERT_EQ(onScreen(), wholePaint()) << "after line " << i;
    }
}

TEST_F(LogViewWidget, WrapsLongLinesAtTheViewportWidthAndScrollsByLogicalLines) {
    std::string longLine;
    for (int i = 0; i < 40; ++i) longLine += "palavra ";
    appendAll({"curta", longLine, "fim"});
    auto shown = view.visibleLines();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].rows, 1);
    EXPECT_GT(shown[1].rows, 1);
    EXPECT_EQ(shown[2].rows, 1);
    EXPECT_EQ(shown[1].top, shown[0].top + rowHeight());
    EXPECT_EQ(shown[2].top, shown[1].top + shown[1].rows * rowHeight());

    const int narrowRows = shown[1].rows;
    view.resize(900, 200);
    EXPECT_LT(view.visibleLines()[1].rows, narrowRows);  // laid out again for the new width

    view.resize(320, 200);
    appendAll(std::vector<std::string>(100, longLine));
    EXPECT_LT(bar()->maximum(), static_cast<int>(view.lineCount()));
    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(firstShown(), 0u);
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(firstShown(), 1u);  // one line, not one row
}

TEST_F(LogViewWidget, AViewportWithNoRoomShowsNoLines) {
    appendNumbered(0, 10);
    view.resize(320, 2);
    ASSERT_EQ(view.viewport()->height(), 0);
    EXPECT_TRUE(view.visibleLines().empty());
    EXPECT_TRUE(view.positionPoint(0, 0).isNull());
    view.grab();
    QTest::mouseClick(view.viewport(), Qt::LeftButton);
    EXPECT_FALSE(view.hasSelection());
}

TEST_F(LogViewWidget, NavigationKeysScroll) {
    appendNumbered(0, 200);
    const int page = bar()->pageStep();
    ASSERT_GT(page, 1);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int expected;
    } cases[] = {
        {Qt::Key_Up, {}, 49},
        {Qt::Key_Down, {}, 51},
        {Qt::Key_PageUp, {}, 50 - page},
        {Qt::Key_PageDown, {}, 50 + page},
        {Qt::Key_Home, Qt::ControlModifier, 0},
        {Qt::Key_End, Qt::ControlModifier, bar()->maximum()},
    };
    for (const auto& c : cases) {
        bar()->setValue(50);
        QTest::keyClick(&view, c.key, c.modifiers);
        EXPECT_EQ(bar()->value(), c.expected) << c.key;
    }
}

TEST_F(LogViewWidget, TypingChangesNothing) {
    appendNumbered(0, 50);
    bar()->setValue(5);
    view.selectAll();
    QTest::keyClicks(&view, "xyz");
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Return, Qt::Key_Space, Qt::Key_Tab})
        QTest::keyClick(&view, key);
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(view.lineCount(), 50u);
    for (std::size_t i = 0; i < 50; ++i) ASSERT_EQ(view.line(i), "linha " + std::to_string(i));
    EXPECT_EQ(bar()->value(), 5);
    EXPECT_EQ(view.selectedText().count(u'\n'), 49);
}

TEST_F(LogViewWidget, SelectAllAndCopyGiveTheLinesJoinedByNewlines) {
    appendAll({"primeira", "ação número 3º", "", "última"});
    const QString expected = utf16("primeira\nação número 3º\n\núltima");
    QApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(view.selectedText(), expected);
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
}

TEST_F(LogViewWidget, DraggingSelectsFromPressToRelease) {
    appendAll({"alfa beta gama", "ação número três", "fim"});
    const struct {
        const char* name;
        std::size_t fromLine;
        int fromOffset;
        std::size_t toLine;
        int toOffset;
        const char* expected;
    } cases[] = {
        {"within a line", 0, 5, 0, 9, "beta"},
        {"backwards", 0, 9, 0, 5, "beta"},
        {"accented", 1, 5, 1, 11, "número"},
        {"across lines", 0, 10, 2, 2, "gama\nação número três\nfi"},
    };
    for (const auto& c : cases) {
        drag(view.positionPoint(c.fromLine, c.fromOffset), view.positionPoint(c.toLine, c.toOffset));
        EXPECT_EQ(view.selectedText(), utf16(c.expected)) << c.name;
    }
    EXPECT_TRUE(view.hasFocus());  // a click gives it the keyboard, for Ctrl+C
}

TEST_F(LogViewWidget, DoubleClickSelectsAWordAndShiftClickExtends) {
    appendAll({"alfa beta gama"});
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.positionPoint(0, 6));
    EXPECT_EQ(view.selectedText(), u"beta");

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.positionPoint(0, 0));
    EXPECT_FALSE(view.hasSelection());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, view.positionPoint(0, 9));
    EXPECT_EQ(view.selectedText(), u"alfa beta");
}

TEST_F(LogViewWidget, PaintsBaseBackgroundAndTheSelectionInHighlightColour) {
    appendAll({"alfa beta gama", "ação"});
    QPalette palette = view.palette();
    palette.setColor(QPalette::Base, QColor(10, 20, 30));
    palette.setColor(QPalette::Highlight, QColor(250, 0, 250));
    view.setPalette(palette);
    const auto highlighted = [&] {
        const QImage image = view.viewport()->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == QColor(250, 0, 250);
        return count;
    };
    EXPECT_EQ(highlighted(), 0);
    const QImage image = view.viewport()->grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() - 2), QColor(10, 20, 30));

    drag(view.positionPoint(0, 5), view.positionPoint(0, 9));
    EXPECT_GT(highlighted(), 0);
}

TEST_F(LogViewWidget, ContextMenuCopiesOnlyWithASelection) {
    appendAll({"alfa"});
    const auto menuActions = [&] {
        auto menu = std::shared_ptr<QMenu>(view.createContextMenu(nullptr));
        const auto actions = menu->actions();
        EXPECT_EQ(actions.size(), 2);
        EXPECT_EQ(actions[0]->text(), u"Copiar");
        EXPECT_EQ(actions[1]->text(), u"Selecionar tudo");
        return std::pair{menu, actions};
    };
    {
        const auto [menu, actions] = menuActions();
        EXPECT_FALSE(actions[0]->isEnabled());
        actions[1]->trigger();
    }
    EXPECT_EQ(view.selectedText(), u"alfa");
    QApplication::clipboard()->clear();
    const auto [menu, actions] = menuActions();
    ASSERT_TRUE(actions[0]->isEnabled());
    actions[0]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), u"alfa");
}

// ---- Lines longer than the view shows: cut on screen with a mark, kept whole everywhere else

// The mark that follows the shown part of a line of `bytes` bytes.
QString cutMarkStart(std::size_t bytes) {
    return QString::fromUtf8(" … [linha cortada: %1 bytes").arg(bytes);
}

struct CutCase {
    const char* name;
    std::string line;
    std::size_t shownBytes;  // the bytes of the line shown before the mark; all of them: not cut
};

class LogViewCut : public ::testing::TestWithParam<CutCase> {};

// The bound falls before, at, after and inside characters of every UTF-8 length.
INSTANTIATE_TEST_SUITE_P(
    Bound, LogViewCut,
    ::testing::Values(
        CutCase{"JustUnder", std::string(LogView::kShownBytes - 1, 'a'), LogView::kShownBytes - 1},
        CutCase{"AtTheBound", std::string(LogView::kShownBytes, 'a'), LogView::kShownBytes},
        CutCase{"OneByteOver", std::string(LogView::kShownBytes + 1, 'a'), LogView::kShownBytes},
        CutCase{"InsideATwoByteCharacter", std::string(LogView::kShownBytes - 1, 'a') + "éz",
                LogView::kShownBytes - 1},
        CutCase{"InsideAThreeByteCharacter", std::string(LogView::kShownBytes - 2, 'a') + "€z",
                LogView::kShownBytes - 2},
        CutCase{"InsideAFourByteCharacter", std::string(LogView::kShownBytes - 3, 'a') + "\xF0\x9F\x93\x9Ez",
                LogView::kShownBytes - 3},
        CutCase{"AfterAFourByteCharacter", std::string(LogView::kShownBytes - 4, 'a') + "\xF0\x9F\x93\x9Ez",
                LogView::kShownBytes}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(LogViewCut, ShowsTheLineUpToTheBoundAtACharacterBoundaryAndKeepsItWhole) {
    const CutCase& c = GetParam();
    LogView view;
    view.appendLine(c.line);
    ASSERT_EQ(view.line(0), c.line);
    const QString kept = utf16(c.line.substr(0, c.shownBytes).c_str());
    if (c.shownBytes == c.line.size()) {
        EXPECT_EQ(view.shownText(0), kept);
    } else {
        EXPECT_EQ(view.shownText(0).left(kept.size()), kept);
        EXPECT_TRUE(view.shownText(0).mid(kept.size()).startsWith(cutMarkStart(c.line.size())))
            << view.shownText(0).mid(kept.size()).toStdString();
    }
    view.selectAll();
    EXPECT_EQ(view.selectedText(), utf16(c.line.c_str()));
}

class LogViewLongLine : public LogViewWidget {
protected:
    // A caller id of ten million digits, as GravaLog writes it, between two ordinary lines.
    void SetUp() override {
        LogViewWidget::SetUp();
        longLine = "<12:00:00> - (Porta 5) - OnCallerID ";
        for (int i = 0; longLine.size() < 10'000'000; ++i) longLine += static_cast<char>('0' + i % 10);
        appendAll({"antes", longLine});
    }
    // Stored offsets of the last characters shown before the mark (ASCII: one byte each).
    int shownEnd() const { return static_cast<int>(LogView::kShownBytes); }

    std::string longLine;
};

TEST_F(LogViewLongLine, IsShownCutWithTheMarkAndStoredWhole) {
    EXPECT_EQ(view.line(1), longLine);
    const QString shown = view.shownText(1);
    EXPECT_EQ(shown.left(shownEnd()), utf16(longLine.substr(0, LogView::kShownBytes).c_str()));
    EXPECT_TRUE(shown.mid(shownEnd()).startsWith(cutMarkStart(longLine.size())));

    // What is on screen is the shown text: its last row, the mark, sits at the bottom of the viewport.
    const auto lines = view.visibleLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().line, 1u);
    const QPoint end = view.positionPoint(1, INT_MAX);
    ASSERT_FALSE(end.isNull());
    EXPECT_GT(end.y(), view.viewport()->height() - view.fontMetrics().lineSpacing());
}

TEST_F(LogViewLongLine, SelectAllAndCopyGiveTheWholeLine) {
    QApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    const QString expected = QString::fromStdString("antes\n" + longLine);
    EXPECT_EQ(view.selectedText(), expected);
    // Ten megabytes are copied a slice at a time: the clipboard gets them once they are all there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.isIdle(); }, 60'000));
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
    view.grab();  // the selection painted over the cut line
}

TEST_F(LogViewLongLine, SelectingIntoTheMarkTakesTheRestOfTheLine) {
    const std::string rest = longLine.substr(static_cast<std::size_t>(shownEnd() - 3));
    drag(view.positionPoint(1, shownEnd() - 3), view.positionPoint(1, INT_MAX));
    EXPECT_EQ(view.selectedText(), QString::fromStdString(rest));

    // A double click on the mark selects what it stands for; on the digits before it, the digits shown.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.positionPoint(1, INT_MAX) - QPoint(4, 0));
    EXPECT_EQ(view.selectedText(), QString::fromStdString(longLine.substr(LogView::kShownBytes)));
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.positionPoint(1, shownEnd() - 2));
    const QString word = view.selectedText();
    EXPECT_TRUE(QString::fromStdString(longLine.substr(0, LogView::kShownBytes)).endsWith(word));
    EXPECT_GT(word.size(), 100);
}

}  // namespace
}  // namespace kelthar
