// The writer behind --log-stdout, on a pipe whose reader the test controls: lines come out whole and in
// order, a reader that stops costs lines (counted and announced), never a long wait, and the close neither
// loses what it can write nor waits on a reader that never returns.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "host/OutputWriter.h"

namespace kelthar {
namespace {

using namespace std::chrono_literals;

std::string notice(std::uint64_t dropped) {
    return "dropped " + std::to_string(dropped);
}

// A pipe with a small buffer, so that a reader that stops is felt after a few lines.
struct Pipe {
    Pipe() {
        std::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(::pipe(fds), 0);
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    }
    ~Pipe() {
        closeRead();
        ::close(fds[1]);
    }
    void closeRead() {
        if (fds[0] >= 0) ::close(fds[0]);
        fds[0] = -1;
    }
    // Everything written so far, waiting up to `quiet` for more after the last bytes.
    std::string drain(std::chrono::milliseconds quiet = 300ms) {
        std::string all;
        char buffer[65536];
        pollfd in{fds[0], POLLIN, 0};
        while (::poll(&in, 1, static_cast<int>(quiet.count())) > 0) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            all.append(buffer, static_cast<std::size_t>(n));
        }
        return all;
    }
    int fds[2] = {-1, -1};
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t pos = 0, eol; (eol = text.find('\n', pos)) != std::string::npos; pos = eol + 1)
        out.push_back(text.substr(pos, eol - pos));
    return out;
}

constexpr OutputWriter::Limits kSmall{2000, 5ms, 50ms, 300ms, 3000ms};

TEST(OutputWriter, LinesAndStreamWritesComeOutWholeAndInOrder) {
    Pipe pipe;
    OutputWriter writer(pipe.fds[1], notice, kSmall);
    writer.writeLine("<T> - um");
    std::fputs("op Parte(", writer.stream());  // a line written in pieces reaches the queue whole
    std::fputs("1) = 0\nop Outra() = 0\n", writer.stream());
    writer.writeLine("ação \x01 já escapada antes");
    std::fputs("sem fim de linha", writer.stream());
    EXPECT_TRUE(writer.close());
    EXPECT_EQ(pipe.drain(),
              "<T> - um\nop Parte(1) = 0\nop Outra() = 0\nação \x01 já escapada antes\nsem fim de linha");
}

// A line longer than the whole bound is not lost for its length: it goes out whole, and so do the lines after
// it.
TEST(OutputWriter, LineLongerThanTheBoundComesOutWhole) {
    Pipe pipe;
    // The reader here never stops; a loaded machine that leaves its thread unscheduled for 50 ms must not
    // make it look stopped, so the stall limits are generous (the small bound is what matters).
    OutputWriter writer(pipe.fds[1], notice, {kSmall.queuedBytes, 5ms, 10s, 10s, 30s});
    const std::string longLine(10 * kSmall.queuedBytes, 'x');
    std::string got;
    std::thread reader([&] { got = pipe.drain(); });
    writer.writeLine("antes");
    writer.writeLine(longLine);
    writer.writeLine("depois");
    EXPECT_TRUE(writer.close());
    reader.join();
    EXPECT_EQ(got, "antes\n" + longLine + "\ndepois\n");
}

// The reader stops for a while: lines beyond the bound are dropped at once, counted, and announced by one
// line where they are missing once the reader is back; nothing is lost after that.
TEST(OutputWriter, ReaderThatStopsCostsCountedLinesAnnouncedWhenItIsBack) {
    Pipe pipe;
    OutputWriter writer(pipe.fds[1], notice, kSmall);
    constexpr int kLines = 5000;  // far more than the pipe and the queue hold
    for (int i = 0; i < kLines; ++i) writer.writeLine("linha " + std::to_string(i));
    EXPECT_GT(writer.dropped(), 0u);
    std::string out = pipe.drain();
    writer.writeLine("depois");
    EXPECT_TRUE(writer.close());
    out += pipe.drain();

    // Each line written is there, whole and in order, or counted by the notice that stands where it is
    // missing; the notices account for every line dropped.
    const std::vector<std::string> got = lines(out);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "depois");
    int next = 0;
    int notices = 0;
    for (std::size_t i = 0; i + 1 < got.size(); ++i) {
        if (got[i].rfind("dropped ", 0) == 0) {
            next += std::stoi(got[i].substr(8));
            ++notices;
        } else {
            ASSERT_EQ(got[i], "linha " + std::to_string(next)) << "line " << i;
            ++next;
        }
    }
    EXPECT_EQ(next, kLines);
    EXPECT_GE(notices, 1);
}

// A reader that never comes back: the close gives up once nothing has been taken for a while. Generous bound
// for a hang: the whole test must end well within ctest's timeout, and the close within 10 s.
TEST(OutputWriter, CloseGivesUpOnAReaderThatNeverReturns) {
    Pipe pipe;
    auto writer = std::make_unique<OutputWriter>(pipe.fds[1], notice, kSmall);
    for (int i = 0; i < 2000; ++i) writer->writeLine("linha " + std::to_string(i));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(writer->close());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    writer.reset();
    pipe.closeRead();  // the writer's thread, left blocked, now fails its write and ends
}

TEST(OutputWriter, ReaderGoneForGoodDiscardsQuietly) {
    Pipe pipe;
    pipe.closeRead();
    OutputWriter writer(pipe.fds[1], notice, kSmall);
    for (int i = 0; i < 100; ++i) writer.writeLine("linha");
    EXPECT_FALSE(writer.close());
}

}  // namespace
}  // namespace kelthar
