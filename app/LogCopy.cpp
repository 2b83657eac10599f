#include "app/LogCopy.h"

#include <QGuiApplication>
#include <QTimerEvent>

#include <algorithm>

namespace kelthar {

namespace {

// Decoded bytes between two looks at the clock, which is a system call on some machines.
constexpr std::size_t kClockBytes = 8 * 1024;

bool isAscii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// Where to end a piece of `bytes` that starts at `from`, near from + chunk: between two ASCII characters,
// where no sequence can be open, so that decoding the pieces apart gives what decoding the line whole does,
// invalid bytes included. A stretch with no such place is taken whole.
std::size_t pieceEnd(std::string_view bytes, std::size_t from, std::size_t chunk) {
    const std::size_t nominal = from + chunk;
    if (nominal >= bytes.size()) return bytes.size();
    for (std::size_t p = nominal; p > from + 1; --p)
        if (isAscii(bytes[p]) && isAscii(bytes[p - 1])) return p;
    for (std::size_t p = nominal + 1; p < bytes.size(); ++p)
        if (isAscii(bytes[p]) && isAscii(bytes[p - 1])) return p;
    return bytes.size();
}

}  // namespace

QString LogCopy::text(const LogLines& lines, Place first, Place last) {
    // The lines outlive the call: a share that owns nothing is enough.
    LogCopy copy(std::shared_ptr<const LogLines>(std::shared_ptr<const LogLines>(), &lines), first, last,
                 QClipboard::Clipboard);
    copy.build(nullptr);
    copy.m_lines.reset();
    return std::move(copy.m_text);
}

LogCopy::LogCopy(std::shared_ptr<const LogLines> lines, Place first, Place last, QClipboard::Mode mode,
                 std::size_t chunkBytes, std::chrono::milliseconds slice)
    : m_lines(std::move(lines)),
      m_first(first),
      m_last(last),
      m_mode(mode),
      m_chunkBytes(std::max<std::size_t>(1, chunkBytes)),
      m_slice(slice),
      m_line(first.line) {
    // Room for the whole text up front: growing a string of a hundred megabytes copies it. A UTF-8 byte
    // never gives more than one UTF-16 unit.
    const std::size_t end = std::min(last.line + 1, m_lines->count());
    if (first.line < end)
        m_text.reserve(static_cast<qsizetype>(m_lines->byteCount(first.line, end) + (end - first.line - 1)));
}

void LogCopy::start() {
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == m_mode && !m_setting && !isDone()) stop();
    });
    QElapsedTimer clock;
    clock.start();
    if (build(&clock)) {
        complete();
    } else {
        m_timer.start(0, this);
    }
}

void LogCopy::finish() {
    if (isDone()) return;
    build(nullptr);
    complete();
}

void LogCopy::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId()) return QObject::timerEvent(event);
    QElapsedTimer clock;
    clock.start();
    if (build(&clock)) complete();
}

bool LogCopy::build(const QElapsedTimer* clock) {
    std::size_t sinceClock = 0;
    while (m_line <= m_last.line) {
        const std::size_t before = m_byte;
        const bool lineDone = buildPiece();
        sinceClock += m_byte - before + 1;
        if (lineDone) {
            ++m_line;
            m_byte = 0;
            m_unit = 0;
            m_inLine = false;
        }
        if (clock && sinceClock >= kClockBytes) {
            sinceClock = 0;
            if (clock->nsecsElapsed() >= std::chrono::nanoseconds(m_slice).count())
                return m_line > m_last.line;
        }
    }
    return true;
}

bool LogCopy::buildPiece() {
    if (!m_inLine) {
        if (m_line > m_first.line) m_text += u'\n';
        m_inLine = true;
    }
    const std::string_view bytes = m_lines->line(m_line);
    const qsizetype from = m_line == m_first.line ? m_first.offset : 0;
    const qsizetype to = m_line == m_last.line ? m_last.offset : kLineEnd;
    const std::size_t end = pieceEnd(bytes, m_byte, m_chunkBytes);
    const QString piece = QString::fromUtf8(bytes.data() + m_byte, static_cast<qsizetype>(end - m_byte));
    // The units of this piece within from..to of the line.
    const qsizetype begin = std::clamp(from - m_unit, qsizetype{0}, piece.size());
    const qsizetype stop = std::clamp(to - m_unit, qsizetype{0}, piece.size());
    if (stop > begin) m_text += QStringView(piece).mid(begin, stop - begin);
    m_unit += piece.size();
    m_byte = end;
    return m_byte == bytes.size() || m_unit >= to;
}

void LogCopy::complete() {
    m_setting = true;
    QGuiApplication::clipboard()->setText(m_text, m_mode);
    m_setting = false;
    stop();
}

void LogCopy::stop() {
    m_timer.stop();
    m_text = QString();
    m_lines.reset();
    emit done();
}

}  // namespace kelthar
