#pragma once
// Standard error as the journal's stream (under a service manager): each line the program writes to it
// through a std::ostream (std::cerr) begins with the journal's priority prefix of an error, "<3>", as the log's
// lines on standard output begin with theirs; the texts are those of any other run. A line is handed to the
// descriptor whole, in one write, so that lines from two threads never mix. Elsewhere nothing changes.
//
// Installed once by the program entry, before anything writes to standard error, and kept for the whole run:
// it puts the stream's own buffer back when it goes. Each thread's unfinished line is its own.
#include <ostream>
#include <streambuf>
#include <string>

namespace kelthar {

class JournalErrorLines {
public:
    // Takes over `stream` when `fd` is the journal's stream (isJournalStream).
    JournalErrorLines(std::ostream& stream, int fd);
    ~JournalErrorLines();
    JournalErrorLines(const JournalErrorLines&) = delete;
    JournalErrorLines& operator=(const JournalErrorLines&) = delete;

    bool active() const { return previous_ != nullptr; }

private:
    class Buffer : public std::streambuf {
    public:
        Buffer(int fd, std::string prefix) : fd_(fd), prefix_(std::move(prefix)) {}
        // What the calling thread has written after its last full line.
        void flushPending();

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize size) override;

    private:
        void take(const char* text, std::size_t size);
        void writeWhole(const std::string& line);

        int fd_;
        std::string prefix_;
    };

    std::ostream& stream_;
    Buffer buffer_;
    std::streambuf* previous_ = nullptr;
};

}  // namespace kelthar
