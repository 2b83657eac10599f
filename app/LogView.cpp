#include "app/LogView.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <utility>

#include "telephony/TextCodec.h"

namespace kelthar {

namespace {

// Space between the text and the viewport's left and right edges.
constexpr int kMargin = 4;

bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

// The bytes of a line that are shown: all of them, or the first kShownBytes less a character the bound cuts.
std::string_view shownBytes(std::string_view line) {
    if (line.size() <= LogView::kShownBytes) return line;
    return telephony::trimPartialUtf8Tail(line.substr(0, LogView::kShownBytes));
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The text a line is laid out with, and the offset where it stops following the line (-1: shown whole).
struct ShownLine {
    QString text;
    int cut = -1;
};

ShownLine showLine(std::string_view whole) {
    const std::string_view shown = shownBytes(whole);
    ShownLine result{fromUtf8(shown)};
    if (shown.size() < whole.size()) {
        result.cut = static_cast<int>(result.text.size());
        result.text += LogView::tr(" … [linha cortada: %1 bytes ao todo; Copiar copia a linha inteira]")
                           .arg(whole.size());
    }
    return result;
}

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always on, so that the text width, and with it every wrap, never changes as the log grows.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(1);
    m_tailLines = estimatedRowsPerPage();
    verticalScrollBar()->setPageStep(m_tailLines);
    updateScrollRange(true);
}

LogView::~LogView() {
    for (LogCopy* copy : {m_copy.get(), m_selectionCopy.get()})
        if (copy) copy->finish();
}

void LogView::appendLine(std::string_view utf8) {
    m_lines->append(utf8);
    if (m_lines->count() > m_bound) trimToBound();

    // No layout and no scroll bar work per line: a burst of lines costs one zero-time timer, which brings
    // them on screen at the next pass of the event loop. A scroll range change per line would post an event
    // per line (the scroll area listens to it through a queued connection), and a posted event is a system
    // call to wake the loop; a timer started on this thread is not.
    if (m_rangePending) return;
    m_rangePending = true;
    m_followOnUpdate = atBottom();
    m_flushTimer.start(0, this);
}

void LogView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_flushTimer.timerId()) return QAbstractScrollArea::timerEvent(event);
    applyPendingLines();
}

void LogView::applyPendingLines() {
    if (!m_rangePending) return;
    m_rangePending = false;
    m_flushTimer.stop();
    const std::size_t firstNew = m_shownCount;
    m_shownCount = m_lines->count();

    // At the tail, the picture moves up by the height of the new lines, unless they take a screenful.
    const int height = viewport()->height();
    int added = 0;
    bool scroll = m_followOnUpdate && m_bottomGap >= 0 && layoutWidth() == m_layoutsWidth;
    // From the last line up: in a long burst these are the lines the paint will need.
    for (std::size_t i = m_shownCount; scroll && i > firstNew; --i) {
        added += std::max(1, layoutFor(i - 1).layout->lineCount()) * rowHeight();
        scroll = added < height;
    }

    m_quietScroll = true;
    updateScrollRange(m_followOnUpdate);
    m_quietScroll = false;
    if (scroll) {
        const int shift = std::max(0, added - m_bottomGap);
        const int newTop = height - m_bottomGap - shift;
        if (shift > 0) viewport()->scroll(0, -shift);
        viewport()->update(0, newTop, viewport()->width(), added);
        m_bottomGap = std::max(0, m_bottomGap - added);
    } else {
        m_bottomGap = -1;
        if (m_followOnUpdate || m_showsEnd) viewport()->update();
    }
}

void LogView::setLineBound(std::size_t lines) {
    m_bound = lines;
    m_lines->setBound(lines);
    trimToBound();
}

void LogView::trimToBound() {
    const auto building = [](const std::unique_ptr<LogCopy>& copy) { return copy && !copy->isDone(); };
    if (building(m_copy) || building(m_selectionCopy)) return;  // the copy reads them: after it
    const LogLines::Trimmed trimmed = m_lines->trim();
    if (trimmed.dropped > 0) linesMoved(trimmed.shift);
}

void LogView::dropOldest(std::uint64_t lines) {
    if (m_lines->countRemoved(lines)) linesMoved(1, false);
}

void LogView::linesMoved(std::size_t shift, bool up) {
    QScrollBar* bar = verticalScrollBar();
    const bool bottom = atBottom();
    const int value = bar->value();
    // A selection that reached the lines that went is dropped; the rest moves with its lines.
    const auto move = [&](Position& p) {
        if (!up) {
            ++p.line;
        } else if (p.line <= shift) {
            m_anchor = m_cursor = {};
            m_selecting = false;
            return false;
        } else {
            p.line -= shift;
        }
        return true;
    };
    if (move(m_anchor)) move(m_cursor);
    const std::size_t shown = up ? (m_shownCount > shift ? m_shownCount - shift : 0) : m_shownCount + 1;
    m_shownCount = std::min(shown, m_lines->count());
    m_layouts.clear();
    m_bottomGap = -1;
    m_quietScroll = true;
    updateScrollRange(bottom);
    if (!bottom) {
        const int moved = static_cast<int>(std::min<std::size_t>(shift, INT_MAX));
        bar->setValue(up ? std::max(0, value - moved) : value + moved);
    }
    m_quietScroll = false;
    viewport()->update();
}

void LogView::clear() {
    // Freeing a million lines at once holds the thread too long: they go a few blocks per pass of the loop.
    m_release.retire(std::exchange(m_lines, std::make_shared<LogLines>(LogLines::kBlockBytes, m_bound)));
    m_shownCount = 0;
    m_bottomGap = -1;
    m_layouts.clear();
    m_anchor = m_cursor = {};
    m_selecting = false;
    m_rangePending = false;
    m_flushTimer.stop();
    m_tailLines = estimatedRowsPerPage();
    updateScrollRange(true);
    viewport()->update();
}

QString LogView::shownText(std::size_t i) const {
    return showLine(line(i)).text;
}

// ---- Selection and clipboard

std::pair<LogView::Position, LogView::Position> LogView::orderedSelection() const {
    return m_anchor < m_cursor ? std::pair{m_anchor, m_cursor} : std::pair{m_cursor, m_anchor};
}

QString LogView::selectedText() const {
    if (!hasSelection()) return {};
    const auto [first, last] = orderedSelection();
    return LogCopy::text(*m_lines, {first.line, first.offset}, {last.line, last.offset});
}

void LogView::selectAll() {
    if (m_lines->count() == 0) return;
    setSelection({0, 0}, {m_lines->count() - 1, kLineEnd});
}

void LogView::copy() {
    if (hasSelection()) startCopy(m_copy, QClipboard::Clipboard);
}

void LogView::startCopy(std::unique_ptr<LogCopy>& slot, QClipboard::Mode mode) {
    // A copy still being built is dropped: the clipboard ends up with the later one, as it would have.
    const auto [first, last] = orderedSelection();
    slot = std::make_unique<LogCopy>(m_lines, LogCopy::Place{first.line, first.offset},
                                     LogCopy::Place{last.line, last.offset}, mode);
    connect(slot.get(), &LogCopy::done, this, [this] {
        m_release.resume();
        trimToBound();  // the lines past the bound waited for the copy
    });
    m_release.resume();  // the dropped copy may have held cleared lines
    slot->start();
}

bool LogView::isIdle() const {
    const auto building = [](const std::unique_ptr<LogCopy>& copy) { return copy && !copy->isDone(); };
    return !m_rangePending && m_release.isIdle() && !building(m_copy) && !building(m_selectionCopy);
}

void LogView::setSelection(Position anchor, Position cursor) {
    if (anchor == m_anchor && cursor == m_cursor) return;
    m_anchor = anchor;
    m_cursor = cursor;
    viewport()->update();
}

QMenu* LogView::createContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* copyAction = menu->addAction(tr("Copiar"));
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    connect(copyAction, &QAction::triggered, this, &LogView::copy);
    QAction* allAction = menu->addAction(tr("Selecionar tudo"));
    allAction->setShortcut(QKeySequence::SelectAll);
    allAction->setEnabled(m_lines->count() > 0);
    connect(allAction, &QAction::triggered, this, &LogView::selectAll);
    if (!m_contextActions.empty()) menu->addSeparator();
    for (QAction* action : m_contextActions) menu->addAction(action);
    return menu;
}

// ---- Scrolling: the scroll bar counts logical lines; its value is the first line shown.

int LogView::rowHeight() const {
    return std::max(1, fontMetrics().lineSpacing());
}

int LogView::layoutWidth() const {
    return std::max(1, viewport()->width() - 2 * kMargin);
}

int LogView::estimatedRowsPerPage() const {
    return std::max(1, viewport()->height() / rowHeight());
}

bool LogView::atBottom() const {
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void LogView::updateScrollRange(bool stayAtBottom) {
    const std::size_t tail = static_cast<std::size_t>(m_tailLines);
    const std::size_t maximum = m_shownCount > tail ? m_shownCount - tail : 0;
    setScrollRange(static_cast<int>(std::min<std::size_t>(maximum, INT_MAX)), stayAtBottom);
}

void LogView::setScrollRange(int maximum, bool stayAtBottom) {
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, maximum);
    if (stayAtBottom) bar->setValue(maximum);
}

void LogView::scrollContentsBy(int, int) {
    if (m_quietScroll) return;
    m_bottomGap = -1;  // a scroll by the user: the next paint tells where the lines are
    viewport()->update();
}

void LogView::scrollForDrag(int y) {
    if (y < 0) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else if (y >= viewport()->height()) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
}

// ---- Layout of the lines on screen

void LogView::invalidateLayouts() {
    m_layouts.clear();
}

const LogView::Laid& LogView::layoutFor(std::size_t i) const {
    if (const auto found = m_layouts.find(i); found != m_layouts.end()) return found->second;
    const ShownLine shown = showLine(line(i));
    auto layout = std::make_unique<QTextLayout>(shown.text, font(), viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const int width = layoutWidth();
    const int row = rowHeight();
    int y = 0;
    layout->beginLayout();
    for (QTextLine textLine = layout->createLine(); textLine.isValid(); textLine = layout->createLine()) {
        textLine.setLineWidth(width);
        textLine.setPosition(QPointF(0, y));
        y += row;
    }
    layout->endLayout();
    return m_layouts.emplace(i, Laid{std::move(layout), shown.cut < 0 ? kLineEnd : shown.cut}).first->second;
}

LogView::Frame LogView::place() const {
    Frame frame;
    std::vector<Placed>& placed = frame.lines;
    if (layoutWidth() != m_layoutsWidth) {
        m_layouts.clear();
        m_layoutsWidth = layoutWidth();
    }
    if (m_shownCount == 0) {
        m_showsEnd = true;
        return frame;
    }
    const int height = viewport()->height();
    const int row = rowHeight();
    const auto rowsOf = [](const QTextLayout* layout) { return std::max(1, layout->lineCount()); };

    bool bottom = atBottom();
    if (!bottom) {
        std::size_t i = static_cast<std::size_t>(verticalScrollBar()->value());
        int y = 0;
        for (; i < m_shownCount && y < height; ++i) {
            const Laid& laid = layoutFor(i);
            placed.push_back({i, y, laid.layout.get(), laid.cut});
            y += rowsOf(laid.layout.get()) * row;
        }
        // Running out of lines above the bottom edge means the range is stale: show the tail instead.
        bottom = i == m_shownCount && y < height && verticalScrollBar()->value() > 0;
        m_showsEnd = i == m_shownCount;
    }
    if (bottom) {
        placed.clear();
        std::size_t i = m_shownCount;
        int y = height;
        while (i > 0 && y > 0) {
            --i;
            const Laid& laid = layoutFor(i);
            y -= rowsOf(laid.layout.get()) * row;
            placed.push_back({i, y, laid.layout.get(), laid.cut});
        }
        std::reverse(placed.begin(), placed.end());
        if (y > 0) {
            for (Placed& p : placed) p.top -= y;  // all the lines fit: start at the top
            frame.topGap = y;
        }
        m_showsEnd = true;
        frame.fromBottom = true;
    }

    // Keep only the layouts on screen: memory stays bounded by the viewport, not the log.
    if (placed.empty()) {  // no room at all
        m_layouts.clear();
        return frame;
    }
    const std::size_t first = placed.front().line;
    const std::size_t last = placed.back().line;
    std::erase_if(m_layouts, [&](const auto& entry) { return entry.first < first || entry.first > last; });
    return frame;
}

int LogView::Placed::shownOffset(int offset) const {
    const int length = static_cast<int>(layout->text().size());
    return offset <= cut ? std::min(offset, length) : length;
}

int LogView::Placed::lineOffset(int shown) const {
    return shown <= cut ? shown : kLineEnd;
}

const LogView::Placed* LogView::placedAt(const std::vector<Placed>& placed, std::size_t line) const {
    const auto found =
        std::find_if(placed.begin(), placed.end(), [&](const Placed& p) { return p.line == line; });
    return found == placed.end() ? nullptr : &*found;
}

std::vector<LogView::VisibleLine> LogView::visibleLines() const {
    std::vector<VisibleLine> lines;
    for (const Placed& p : place().lines)
        lines.push_back({p.line, p.top, std::max(1, p.layout->lineCount())});
    return lines;
}

QPoint LogView::positionPoint(std::size_t line, int offset) const {
    const std::vector<Placed> placed = place().lines;
    const Placed* p = placedAt(placed, line);
    if (!p) return {};
    const int shown = p->shownOffset(offset);
    const QTextLine textLine = p->layout->lineForTextPosition(shown);
    if (!textLine.isValid()) return {};
    const int row = rowHeight();
    return {kMargin + qRound(textLine.cursorToX(shown)), p->top + textLine.lineNumber() * row + row / 2};
}

LogView::Position LogView::positionAt(QPoint point) const {
    const std::vector<Placed> placed = place().lines;
    if (placed.empty()) return {};
    if (point.y() < placed.front().top) return {placed.front().line, 0};
    const int row = rowHeight();
    for (const Placed& p : placed) {
        const int rows = std::max(1, p.layout->lineCount());
        if (point.y() >= p.top + rows * row) continue;
        if (p.layout->lineCount() == 0) return {p.line, 0};
        const QTextLine textLine = p.layout->lineAt(std::clamp((point.y() - p.top) / row, 0, rows - 1));
        return {p.line, p.lineOffset(textLine.xToCursor(point.x() - kMargin))};
    }
    return {placed.back().line, kLineEnd};
}

// ---- Events

bool LogView::event(QEvent* event) {
    // Claim Copy and Select All before a window-wide shortcut with the same keys takes them.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().brush(QPalette::Base));

    const Frame frame = place();
    const std::vector<Placed>& placed = frame.lines;
    m_bottomGap = frame.fromBottom ? frame.topGap : -1;
    if (frame.fromBottom) {
        // Now that the tail is laid out, the number of whole lines at the bottom is known: the scroll
        // maximum becomes exact and the bar stays at it.
        const auto whole =
            std::count_if(placed.begin(), placed.end(), [](const Placed& p) { return p.top >= 0; });
        const int tail = static_cast<int>(std::max<std::ptrdiff_t>(1, whole));
        if (tail != m_tailLines || !atBottom()) {
            m_tailLines = tail;
            m_quietScroll = true;  // the picture stays as painted now
            updateScrollRange(true);
            m_quietScroll = false;
        }
    }

    const auto [first, last] = orderedSelection();
    const bool selecting = hasSelection();
    QTextCharFormat highlight;
    highlight.setBackground(palette().brush(QPalette::Highlight));
    highlight.setForeground(palette().brush(QPalette::HighlightedText));

    painter.setPen(palette().color(QPalette::Text));
    const int row = rowHeight();
    for (const Placed& p : placed) {
        const int height = std::max(1, p.layout->lineCount()) * row;
        if (p.top + height <= event->rect().top() || p.top > event->rect().bottom()) continue;
        QList<QTextLayout::FormatRange> ranges;
        if (selecting && p.line >= first.line && p.line <= last.line) {
            const int from = p.line == first.line ? p.shownOffset(first.offset) : 0;
            const int to = p.line == last.line ? p.shownOffset(last.offset) : p.shownOffset(kLineEnd);
            if (to > from) ranges.append({from, to - from, highlight});
        }
        p.layout->draw(&painter, QPointF(kMargin, p.top), ranges);
    }
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    m_bottomGap = -1;  // the whole viewport is painted again
    applyPendingLines();
    const bool follow = atBottom();
    m_tailLines = estimatedRowsPerPage();
    verticalScrollBar()->setPageStep(m_tailLines);
    updateScrollRange(follow);
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_bottomGap = -1;
        applyPendingLines();
        const bool follow = atBottom();
        invalidateLayouts();
        m_tailLines = estimatedRowsPerPage();
        verticalScrollBar()->setPageStep(m_tailLines);
        updateScrollRange(follow);
        viewport()->update();
    } else if (event->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
}

void LogView::wheelEvent(QWheelEvent* event) {
    applyPendingLines();  // scroll within the range that holds every line
    QAbstractScrollArea::wheelEvent(event);
}

void LogView::keyPressEvent(QKeyEvent* event) {
    applyPendingLines();
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    auto action = QAbstractSlider::SliderNoAction;
    if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        action = QAbstractSlider::SliderToMinimum;
    } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        action = QAbstractSlider::SliderToMaximum;
    } else if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
            case Qt::Key_Up:
                action = QAbstractSlider::SliderSingleStepSub;
                break;
            case Qt::Key_Down:
                action = QAbstractSlider::SliderSingleStepAdd;
                break;
            case Qt::Key_PageUp:
                action = QAbstractSlider::SliderPageStepSub;
                break;
            case Qt::Key_PageDown:
                action = QAbstractSlider::SliderPageStepAdd;
                break;
            default:
                break;
        }
    }
    if (action == QAbstractSlider::SliderNoAction) {
        event->ignore();  // read-only: any other key is left to the window
        return;
    }
    verticalScrollBar()->triggerAction(action);
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const Position at = positionAt(event->position().toPoint());
    if (event->modifiers() & Qt::ShiftModifier) {
        setSelection(m_anchor, at);
    } else {
        setSelection(at, at);
    }
    m_selecting = true;
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint point = event->position().toPoint();
    scrollForDrag(point.y());
    setSelection(m_anchor, positionAt(point));
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_selecting) return;
    m_selecting = false;
    // The X11 primary selection, for middle-click paste elsewhere.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection()) startCopy(m_selectionCopy, QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_lines->count() == 0) return;
    const Position at = positionAt(event->position().toPoint());
    m_selecting = false;
    // Words are looked for in the text on screen; a double click on a cut mark takes the rest of the line.
    const ShownLine shown = showLine(line(at.line));
    const QString& text = shown.text;
    const int end = shown.cut < 0 ? static_cast<int>(text.size()) : shown.cut;
    if (at.offset > end) return setSelection({at.line, end}, {at.line, kLineEnd});
    int from = at.offset;
    int to = from;
    if (to < end && isWordChar(text[to])) {
        while (from > 0 && isWordChar(text[from - 1])) --from;
        while (to < end && isWordChar(text[to])) ++to;
    } else if (to < end) {
        ++to;  // a space or a sign on its own
    }
    setSelection({at.line, from}, {at.line, to});
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    const std::unique_ptr<QMenu> menu(createContextMenu(this));
    menu->exec(event->globalPos());
}

}  // namespace kelthar
