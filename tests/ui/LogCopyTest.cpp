// Copying and clearing a long log a slice at a time: the clipboard gets exactly the text a copy made at once
// would give, whatever the bytes and wherever the pieces are cut; lines logged, a "Limpa Log", another copy
// or the view going away while a copy is built lose nothing. The QApplication is LogViewTest.cpp's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTest>

#include <climits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "app/LogCopy.h"
#include "app/LogRelease.h"
#include "app/LogView.h"

namespace kelthar {
namespace {

using Place = LogCopy::Place;
constexpr int kEnd = LogCopy::kLineEnd;
constexpr int kWaitMs = 60'000;

// Runs the event loop until `done` holds; false if it still does not after kWaitMs.
template <typename Done>
bool runUntil(Done done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > kWaitMs) return false;
        QApplication::processEvents();
    }
    return true;
}

// The selection's text as the view built it before copies were sliced: each line read whole with
// QString::fromUtf8, cut at the offsets, joined by '\n'.
QString joined(const std::vector<std::string>& lines, Place first, Place last) {
    QString text;
    for (std::size_t i = first.line; i <= last.line; ++i) {
        if (i > first.line) text += u'\n';
        const QString whole = QString::fromUtf8(lines[i].data(), static_cast<qsizetype>(lines[i].size()));
        const qsizetype from = i == first.line ? std::min<qsizetype>(first.offset, whole.size()) : 0;
        const qsizetype to = i == last.line ? std::min<qsizetype>(last.offset, whole.size()) : whole.size();
        text += QStringView(whole).mid(from, to - from);
    }
    return text;
}

// Lines as the handlers log them, accented.
std::vector<std::string> logLines(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back("<12:00:01> - (Porta " + std::to_string(i % 60 + 1) + ") - Ocupação nº " +
                        std::to_string(i));
    return lines;
}

// Lines of any bytes: broken and overlong sequences, lone continuation bytes, byte order marks at the start
// and inside, and long stretches with no ASCII at all, where a piece cannot be cut.
std::vector<std::string> anyBytes() {
    std::mt19937 random(20261215);
    const std::vector<std::string> pieces = {
        "a",
        "b ",
        "ç",
        "€",
        "\xF0\x9D\x84\x9E",
        "\xEF\xBB\xBF",
        "\xFF",
        "\x80",
        "\xE2\x82",
        "\xC3",
        "\xF0\x9F\x93",
        "\xC0\xAF",
        "\xED\xA0\x80",
        "  ",
        "\t",
        "\xF4\x90\x80\x80",
    };
    std::vector<std::string> lines = {
        "\xEF\xBB\xBF"
        "começa com a marca",
        "", "\xE2\x82"};
    for (int i = 0; i < 3000; ++i) {
        std::string line;
        const int length = static_cast<int>(random() % 60);
        for (int k = 0; k < length; ++k) line += pieces[random() % pieces.size()];
        lines.push_back(std::move(line));
    }
    std::string wide;
    for (int k = 0; k < 20'000; ++k) wide += k % 997 == 0 ? "\xFF" : "ção€";
    lines.push_back(wide);
    lines.push_back(wide + "xy" + wide);
    return lines;
}

struct CopyCase {
    const char* name;
    std::vector<std::string> (*lines)();
    // The selection: last.line is counted back from the last line.
    std::size_t firstLine;
    int firstOffset;
    std::size_t lastBack;
    int lastOffset;
};

void PrintTo(const CopyCase& c, std::ostream* out) {
    *out << c.name;
}

class LogCopyText : public ::testing::TestWithParam<CopyCase> {
protected:
    void SetUp() override {
        const CopyCase& c = GetParam();
        lines = c.lines();
        for (const auto& text : lines) store->append(text);
        first = {c.firstLine, c.firstOffset};
        last = {lines.size() - 1 - c.lastBack, c.lastOffset};
    }

    std::vector<std::string> lines;
    std::shared_ptr<LogLines> store = std::make_shared<LogLines>();
    Place first;
    Place last;
};

std::vector<std::string> fewThousand() {
    return logLines(4000);
}

INSTANTIATE_TEST_SUITE_P(Selections, LogCopyText,
                         ::testing::Values(CopyCase{"All", fewThousand, 0, 0, 0, kEnd},
                                           CopyCase{"FromInsideToInside", fewThousand, 2, 17, 1, 25},
                                           CopyCase{"WithinOneLine", fewThousand, 3999, 4, 0, 20},
                                           CopyCase{"OffsetsPastTheEnds", fewThousand, 10, 500, 3, 500},
                                           CopyCase{"AnyBytesAll", anyBytes, 0, 0, 0, kEnd},
                                           CopyCase{"AnyBytesInsideTheWideLines", anyBytes, 3001, 3, 0,
                                                    30'001},
                                           CopyCase{"AnyBytesWideLineAlone", anyBytes, 3003, 0, 1, kEnd}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(LogCopyText, AtOnceGivesTheTextOfEachLineReadWhole) {
    EXPECT_EQ(LogCopy::text(*store, first, last), joined(lines, first, last));
}

// Pieces of a few bytes and no time per slice: every cut the builder can make is made, over many passes.
TEST_P(LogCopyText, SliceBySliceGivesTheSameTextOnceOnTheClipboard) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("antes"));
    int changes = 0;
    const auto counting = QObject::connect(clipboard, &QClipboard::dataChanged, [&] { ++changes; });
    LogCopy copy(store, first, last, QClipboard::Clipboard, 5, std::chrono::milliseconds(0));
    copy.start();
    if (last.line > first.line + 100) {  // many lines: more than one slice
        EXPECT_FALSE(copy.isDone());
        EXPECT_EQ(clipboard->text(), u"antes");  // nothing half built reaches the clipboard
    }
    ASSERT_TRUE(runUntil([&] { return copy.isDone(); }));
    QObject::disconnect(counting);
    EXPECT_EQ(clipboard->text(), joined(lines, first, last));
    EXPECT_EQ(changes, 1);
}

// A copy that takes many passes of the loop, on its own store.
class LogCopyRunning : public ::testing::Test {
protected:
    void SetUp() override {
        lines = logLines(20'000);
        for (const auto& text : lines) store->append(text);
        expected = joined(lines, {0, 0}, {lines.size() - 1, kEnd});
        QApplication::clipboard()->clear();
        copy = std::make_unique<LogCopy>(store, Place{0, 0}, Place{lines.size() - 1, kEnd},
                                         QClipboard::Clipboard, LogCopy::kChunkBytes,
                                         std::chrono::milliseconds(0));
        copy->start();
        ASSERT_FALSE(copy->isDone());
    }
    bool waitDone() {
        return runUntil([&] { return copy->isDone(); });
    }

    std::vector<std::string> lines;
    std::shared_ptr<LogLines> store = std::make_shared<LogLines>();
    QString expected;
    std::unique_ptr<LogCopy> copy;
};

TEST_F(LogCopyRunning, LinesAddedMeanwhileAreLeftOut) {
    store->append("nova");
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
}

TEST_F(LogCopyRunning, ACopyMadeElsewhereMeanwhileWins) {
    QApplication::clipboard()->setText(QStringLiteral("de outro programa"));
    ASSERT_TRUE(waitDone());
    QApplication::processEvents();
    EXPECT_EQ(QApplication::clipboard()->text(), u"de outro programa");
    EXPECT_EQ(store.use_count(), 1);  // the store is let go of all the same
}

TEST_F(LogCopyRunning, FinishBuildsTheRestAtOnce) {
    copy->finish();
    EXPECT_TRUE(copy->isDone());
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
    EXPECT_EQ(store.use_count(), 1);
}

TEST_F(LogCopyRunning, DestroyedUnfinishedItLeavesTheClipboardAlone) {
    copy.reset();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::clipboard()->text(), QString());
    EXPECT_EQ(store.use_count(), 1);
}

TEST(LogReleaseWaits, ForTheCopyThatReadsAStore) {
    auto store = std::make_shared<LogLines>();
    const std::vector<std::string> lines = logLines(20'000);
    for (const auto& text : lines) store->append(text);
    std::shared_ptr<const LogLines> reader = store;
    LogRelease release(std::chrono::milliseconds(0));
    release.retire(std::exchange(store, nullptr));
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_FALSE(release.isIdle());
    ASSERT_EQ(reader->count(), lines.size());
    EXPECT_EQ(reader->line(lines.size() - 1), lines.back());

    reader.reset();
    release.resume();
    EXPECT_TRUE(runUntil([&] { return release.isIdle(); }));
}

// The view, shown, with a log long enough that copying it all takes many slices.
class LogViewLongLog : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(320, 200);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        lines = logLines(100'000);
        for (const auto& text : lines) view.appendLine(text);
        QApplication::processEvents();
        all = joined(lines, {0, 0}, {lines.size() - 1, kEnd});
        QApplication::clipboard()->clear();
        view.setFocus();
    }
    // Select all and copy, as the user does; the copy is still being built when this returns.
    void copyAll() {
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        ASSERT_FALSE(view.isIdle());
    }
    bool waitIdle() {
        return runUntil([&] { return view.isIdle(); });
    }
    std::vector<std::string> viewLines() const {
        std::vector<std::string> shown;
        for (std::size_t i = 0; i < view.lineCount(); ++i) shown.emplace_back(view.line(i));
        return shown;
    }

    LogView view;
    std::vector<std::string> lines;
    QString all;
};

TEST_F(LogViewLongLog, SelectAllAndCopyPutTheWholeLogOnTheClipboard) {
    ASSERT_NO_FATAL_FAILURE(copyAll());
    EXPECT_EQ(QApplication::clipboard()->text(), QString());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(QApplication::clipboard()->text(), all);
}

TEST_F(LogViewLongLog, LinesLoggedDuringTheCopyAreShownButNotCopied) {
    ASSERT_NO_FATAL_FAILURE(copyAll());
    view.appendLine("durante a cópia");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(QApplication::clipboard()->text(), all);
    EXPECT_EQ(view.lineCount(), lines.size() + 1);
    EXPECT_EQ(view.line(lines.size()), "durante a cópia");
    EXPECT_EQ(view.visibleLines().back().line, lines.size());
}

TEST_F(LogViewLongLog, ClearingDuringTheCopyStillCopiesWhatWasSelected) {
    ASSERT_NO_FATAL_FAILURE(copyAll());
    view.clear();
    EXPECT_EQ(view.lineCount(), 0u);
    view.appendLine("depois");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(QApplication::clipboard()->text(), all);
    EXPECT_EQ(viewLines(), std::vector<std::string>{"depois"});
}

TEST_F(LogViewLongLog, ClearingEmptiesAtOnceAndKeepsWhatIsLoggedWhileTheOldLinesAreFreed) {
    view.clear();
    EXPECT_EQ(view.lineCount(), 0u);
    EXPECT_TRUE(view.visibleLines().empty());
    EXPECT_EQ(view.lines().blockCount(), 0u);
    std::vector<std::string> after;
    for (int i = 0; !view.isIdle() || i < 3; ++i) {
        after.push_back("nova " + std::to_string(i));
        view.appendLine(after.back());
        QApplication::processEvents();
        ASSERT_LT(i, 100'000) << "the old lines are never freed";
    }
    EXPECT_EQ(viewLines(), after);
    EXPECT_EQ(view.visibleLines().back().line, after.size() - 1);
    view.selectAll();
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->text().count(u'\n'), static_cast<qsizetype>(after.size() - 1));
}

TEST_F(LogViewLongLog, ASecondCopyReplacesOneStillBeingBuilt) {
    ASSERT_NO_FATAL_FAILURE(copyAll());
    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.positionPoint(0, 16));  // "Porta"
    ASSERT_EQ(view.selectedText(), u"Porta");
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), u"Porta");  // short: there at once
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(QApplication::clipboard()->text(), u"Porta");  // and the first copy never lands on it
}

TEST_F(LogViewLongLog, TheViewGoingAwayMidCopyFinishesItFirst) {
    auto shown = std::make_unique<LogView>();
    for (const auto& text : lines) shown->appendLine(text);
    shown->selectAll();
    shown->copy();
    ASSERT_FALSE(shown->isIdle());
    shown.reset();
    EXPECT_EQ(QApplication::clipboard()->text(), all);
    QApplication::processEvents();  // nothing of it is left to run
}

}  // namespace
}  // namespace kelthar
