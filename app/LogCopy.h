#pragma once
// Copies a range of the log view's lines to the clipboard without holding the user-interface thread: the
// text is built a slice at a time across passes of the event loop, and the clipboard is set once, with the
// whole text, at the end. A copy that fits in one slice is done before start() returns, so that a short
// selection is on the clipboard at once, as before.
//
// The copy keeps the store it reads alive, so that clearing the log meanwhile loses nothing; lines added
// meanwhile fall outside the range. A copy made elsewhere while this one is built came later, so it wins:
// this one stops without touching the clipboard.
//
// Owns the text being built and its timer; holds a share of the store until done. User-interface thread.
#include <QBasicTimer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <climits>
#include <cstddef>
#include <memory>

#include "app/LogLines.h"
#include "app/UiSlice.h"

namespace kelthar {

class LogCopy : public QObject {
    Q_OBJECT

public:
    // A place in the lines: a line and a UTF-16 offset into it; kLineEnd is the end of the line.
    struct Place {
        std::size_t line = 0;
        int offset = 0;
    };
    static constexpr int kLineEnd = INT_MAX;
    // Bytes of a line decoded at a time, so that a very long line is spread over slices too.
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 16;

    // The text from `first` to `last` (first <= last): each line from its offset to the other's, joined by
    // '\n', as QString::fromUtf8 reads each line.
    static QString text(const LogLines& lines, Place first, Place last);

    // A copy of first..last of `lines` to the clipboard in `mode`; chunkBytes and slice are for tests.
    LogCopy(std::shared_ptr<const LogLines> lines, Place first, Place last, QClipboard::Mode mode,
            std::size_t chunkBytes = kChunkBytes, std::chrono::milliseconds slice = kUiSlice);
    // A copy destroyed before it is done leaves the clipboard alone.
    ~LogCopy() override = default;

    // Builds the first slice now and the rest on the event loop.
    void start();
    // Builds the rest now and sets the clipboard.
    void finish();
    bool isDone() const { return !m_lines; }

signals:
    // The copy let go of the store: the clipboard is set, or another copy took it first.
    void done();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // Appends text until the range is done (true) or, with a clock, the slice has gone by (false).
    bool build(const QElapsedTimer* clock);
    // Appends the next piece of the current line; true at its end.
    bool buildPiece();
    void complete();
    void stop();

    std::shared_ptr<const LogLines> m_lines;
    Place m_first;
    Place m_last;
    QClipboard::Mode m_mode;
    std::size_t m_chunkBytes;
    std::chrono::milliseconds m_slice;

    QString m_text;
    // Where the building stands: the line, the bytes of it already decoded and the UTF-16 units they gave.
    std::size_t m_line = 0;
    std::size_t m_byte = 0;
    qsizetype m_unit = 0;
    bool m_inLine = false;
    bool m_setting = false;  // the clipboard change being seen is this copy's own
    QBasicTimer m_timer;
};

}  // namespace kelthar
