/*
 * Replaces a stream's buffer with one that collects text per thread and writes it to the
 * descriptor, prefixed, at each newline. Buffer sets up no put area, so characters arrive through
 * overflow() or xsputn(), and both pass them to take(). Text without a newline waits until one
 * comes or flushPending() runs on the same thread.
 */
#include "host/JournalErrorLines.h"

#include <unistd.h>

#include <cerrno>

#include "host/EventLog.h"
#include "host/ServiceManager.h"

namespace kelthar {

namespace {

// The calling thread's line so far.
std::string& pendingLine() {
    // One line per thread, not per Buffer: two Buffers used on one thread would share it.
    thread_local std::string line;
    return line;
}

}  // namespace

JournalErrorLines::JournalErrorLines(std::ostream& stream, int fd)
    : stream_(stream), buffer_(fd, journalPrefix(telephony::LineOrigin::Failure)) {
    if (isJournalStream(fd)) previous_ = stream_.rdbuf(&buffer_);
}

JournalErrorLines::~JournalErrorLines() {
    if (!previous_) return;
    // Reaches just the destroying thread's unfinished line; it must run before the old buffer is
    // put back.
    buffer_.flushPending();
    stream_.rdbuf(previous_);
}

void JournalErrorLines::Buffer::flushPending() {
    std::string& line = pendingLine();
    if (line.empty()) return;
    line += '\n';
    writeWhole(line);
    line.clear();
}

JournalErrorLines::Buffer::int_type JournalErrorLines::Buffer::overflow(int_type c) {
    // An eof argument carries no character; not_eof() returns a value that means success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    take(&ch, 1);
    return c;
}

std::streamsize JournalErrorLines::Buffer::xsputn(const char* text, std::streamsize size) {
    take(text, static_cast<std::size_t>(size));
    return size;
}

void JournalErrorLines::Buffer::take(const char* text, std::size_t size) {
    std::string& line = pendingLine();
    for (std::size_t i = 0; i < size; ++i) {
        line += text[i];
        if (text[i] != '\n') continue;
        writeWhole(line);
        line.clear();
    }
}

void JournalErrorLines::Buffer::writeWhole(const std::string& line) {
    const std::string whole = prefix_ + line;
    std::size_t written = 0;
    while (written < whole.size()) {
        // A short write goes on from the first byte not taken, without repeating the prefix.
        const ssize_t n = ::write(fd_, whole.data() + written, whole.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // standard error is gone: nothing else can be told
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace kelthar
