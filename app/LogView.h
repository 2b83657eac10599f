#pragma once
// The main window's event log view: a read-only, selectable list of text lines that holds up to a bound of
// lines (a million by default); past it, the oldest go a block at a time and the first line says how many
// went. A plain-text editor spends about 100 µs and 780 bytes on every line it holds; this view
// keeps the lines as UTF-8 in large blocks with a small index (LogLines) and lays out only the lines on
// screen, so that adding a line costs a copy (the scroll range and the paint follow once per burst of lines)
// and a line costs little more than its own bytes. A line longer than kShownBytes is shown cut, with a mark
// giving its length, so that no line can hold the user-interface thread for long; the store, the selection
// and the clipboard keep it whole. For the same reason a copy to the clipboard (LogCopy) and the freeing of
// cleared lines (LogRelease) go a slice at a time on the event loop.
//
// Owns the lines, the layouts of the lines on screen, the selection, the copies being built and the cleared
// lines being freed. User-interface thread only.
#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QClipboard>
#include <QPoint>
#include <QString>

#include <climits>
#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/LogCopy.h"
#include "app/LogLines.h"
#include "app/LogRelease.h"

class QAction;
class QMenu;
class QTextLayout;

namespace kelthar {

class LogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Lines are stored in blocks of this size; a longer line gets a block of its own.
    static constexpr std::size_t kBlockBytes = LogLines::kBlockBytes;
    // Bytes of a line shown at most. Laying text out costs more than linear time in its length under a real
    // display (a 1 MB line of digits took 24 s), and a line many times taller than the viewport cannot be
    // read on screen anyway; this much, some sixty rows in the window, takes a few milliseconds.
    static constexpr std::size_t kShownBytes = 4096;

    // A line on screen: its index, the top of its first row in viewport coordinates and its number of rows.
    struct VisibleLine {
        std::size_t line;
        int top;
        int rows;
    };

    explicit LogView(QWidget* parent = nullptr);
    // A copy still being built is finished first: the user asked for it.
    ~LogView() override;

    // One line of UTF-8 text, without a line break. The scroll range catches up at the next pass of the event
    // loop; the view then stays at the bottom if it was there when the line came.
    void appendLine(std::string_view utf8);
    // Lines held at most from now on. While a copy is being built, the oldest lines wait for it to end.
    void setLineBound(std::size_t lines);
    // `lines` older lines went before they reached the view: the first line counts them too.
    void dropOldest(std::uint64_t lines);
    // Empty at once; the memory of the lines goes back over the next passes of the event loop.
    void clear();
    std::size_t lineCount() const { return m_lines->count(); }
    // Line i < lineCount(), as it was appended; valid until clear().
    std::string_view line(std::size_t i) const { return m_lines->line(i); }
    // Every line, whole, as it was appended; valid until clear().
    const LogLines& lines() const { return *m_lines; }
    // Line i as it is shown: whole, or cut at a character boundary within kShownBytes and followed by a mark
    // that gives its length.
    QString shownText(std::size_t i) const;

    QString selectedText() const;
    bool hasSelection() const { return m_anchor != m_cursor; }
    void selectAll();
    // The selection to the clipboard. A long one is built over the next passes of the event loop and set
    // when whole; a short one is there when this returns.
    void copy();
    // No work waits for the event loop: no copy being built, no cleared lines being freed, no new lines
    // waiting to be shown.
    bool isIdle() const;

    // The standard "Copiar" / "Selecionar tudo" menu, then the actions the window added (after a separator);
    // the caller owns it.
    QMenu* createContextMenu(QWidget* parent);
    // An entry the window adds to the context menu (the "Portas" window); the window owns the action.
    void addContextAction(QAction* action) { m_contextActions.push_back(action); }

    // The lines the viewport shows now, top to bottom (lays them out if needed).
    std::vector<VisibleLine> visibleLines() const;
    // The viewport point of the caret before character `offset` (UTF-16) of a line on screen, in the middle
    // of its row; a null point when the line is not on screen.
    QPoint positionPoint(std::size_t line, int offset) const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // A place in the text: a line and a UTF-16 offset into it (the unit QTextLayout counts in); kLineEnd is
    // the end of the line, known without converting a long line.
    struct Position {
        std::size_t line = 0;
        int offset = 0;
        friend bool operator==(const Position&, const Position&) = default;
        friend auto operator<=>(const Position&, const Position&) = default;
    };
    static constexpr int kLineEnd = LogCopy::kLineEnd;
    // A line laid out: its layout, of the shown text, and the offset where that text stops following the
    // line (where the cut mark starts; INT_MAX for a line shown whole).
    struct Laid {
        std::unique_ptr<QTextLayout> layout;
        int cut;
    };
    struct Placed {
        std::size_t line;
        int top;
        QTextLayout* layout;
        int cut;
        // Offsets in the line and in the shown text, which differ only past a cut.
        int shownOffset(int offset) const;
        int lineOffset(int shown) const;
    };
    // The lines on screen. Stacked up from the last line when the view keeps to the tail; then topGap is the
    // free space above the first line when they all fit.
    struct Frame {
        std::vector<Placed> lines;
        bool fromBottom = false;
        int topGap = 0;
    };

    int rowHeight() const;
    int layoutWidth() const;
    int estimatedRowsPerPage() const;
    bool atBottom() const;
    // Brings the new lines on screen: the scroll range, and either a pixel scroll by their height with a
    // paint of the strip they take, or a whole paint.
    void applyPendingLines();
    void updateScrollRange(bool stayAtBottom);
    void setScrollRange(int maximum, bool stayAtBottom);
    void invalidateLayouts();
    // Lets the oldest lines go once more than the bound are held and no copy reads them.
    void trimToBound();
    // The lines held moved up `shift` places (or, with moved false, one down): the selection, the layouts
    // and the scroll range follow.
    void linesMoved(std::size_t shift, bool up = true);

    const Laid& layoutFor(std::size_t i) const;
    // Lays out and places the lines on screen.
    Frame place() const;
    const Placed* placedAt(const std::vector<Placed>& placed, std::size_t line) const;
    // The place in the line under a point; a point on a cut mark is the end of the line.
    Position positionAt(QPoint point) const;
    std::pair<Position, Position> orderedSelection() const;
    void setSelection(Position anchor, Position cursor);
    // Starts copying the selection to the clipboard in `mode`, in place of the copy in `slot`.
    void startCopy(std::unique_ptr<LogCopy>& slot, QClipboard::Mode mode);
    void scrollForDrag(int y);

    // Shared with a copy being built from it, which keeps it whole after clear().
    std::size_t m_bound = kDefaultLogBound;
    std::shared_ptr<LogLines> m_lines = std::make_shared<LogLines>(LogLines::kBlockBytes, m_bound);
    LogRelease m_release;  // cleared lines being freed
    // Lines in the scroll range and on screen; the rest wait for the event loop (applyPendingLines).
    std::size_t m_shownCount = 0;

    // How many whole lines fit at the bottom of the viewport; a guess from the row height until a paint at
    // the bottom counts them with the real layouts. The scroll maximum is lineCount minus this.
    int m_tailLines = 1;
    // Lines were added since the scroll range was last brought up to date, which the event loop will do.
    bool m_rangePending = false;
    bool m_followOnUpdate = false;
    QBasicTimer m_flushTimer;
    // Set while the scroll range changes along with a paint that is already taken care of.
    bool m_quietScroll = false;
    // The free space above the first line of the picture on screen when it is stacked up from the last line
    // (0 when the lines fill the viewport); -1 when it is not, or not known. With it, new lines at the tail
    // scroll the picture up rather than paint it all again.
    int m_bottomGap = -1;
    // Whether the last paint reached the last line: only then can a new line change the picture.
    mutable bool m_showsEnd = true;

    // Layouts of the lines last on screen, for the width they were made for.
    mutable std::unordered_map<std::size_t, Laid> m_layouts;
    mutable int m_layoutsWidth = -1;

    Position m_anchor;
    Position m_cursor;
    bool m_selecting = false;
    std::unique_ptr<LogCopy> m_copy;           // to the clipboard (Copiar, Ctrl+C)
    std::unique_ptr<LogCopy> m_selectionCopy;  // to the X11 primary selection (mouse selection)

    std::vector<QAction*> m_contextActions;  // the window's entries in the context menu
};

}  // namespace kelthar
