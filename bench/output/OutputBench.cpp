// The longest single GravaLog, on the thread that logs (the relay's, in the program), while --log-stdout's
// reader does not read: the writer with its own thread and bounded queue, against writing and flushing each
// line on the calling thread as the echo used to. Each run logs kLines lines (about 65 bytes each, some 4 MB:
// sixty times a pipe's buffer, past the writer's 1 MiB queue) into a pipe:
//
// - NeverRead: the reader never reads (the old way would block for ever, so it has no row);
// - Paused: the reader sleeps kPause, then reads everything; the old way blocks for about that long.
//
// WriterAndFile adds --log-file (a file in the temporary folder): each line goes to the file's thread as
// well, and standard output's writer waits for the file before each batch.
//
// longest_ms is the longest single call over all the runs, over_20ms how many calls per run took longer than
// 20 ms, dropped how many lines the writer dropped per run. The reported time is that of all kLines calls.
// On a loaded machine the longest call also holds whatever time the scheduler took the thread away.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include "host/EventLog.h"
#include "host/LogFile.h"
#include "host/OutputWriter.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLines = 60000;
constexpr auto kPause = 200ms;

constexpr std::array<std::string_view, 4> kTexts = {
    "OnCalling 3º toque(s) para 1133334444",
    "Ocupação recebida do PABX no canal 12",
    "Sinal de atendimento recebido (B=1)",
    "Desligamento para trás, liberando canal",
};

// The old echo: each line written and flushed on the caller's thread.
class StdioEcho : public kelthar::LogSink {
public:
    explicit StdioEcho(std::FILE* stream) : stream_(stream) {}
    void appendLine(std::string_view line) override {
        std::fwrite(line.data(), 1, line.size(), stream_);
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }
    void clearLines() override {}

private:
    std::FILE* stream_;
};

enum class Echo { Writer, WriterAndFile, Stdio };
enum class Reader { NeverRead, Paused };

void BM_LongestGravaLog(benchmark::State& state, Echo echo, Reader reader) {
    std::signal(SIGPIPE, SIG_IGN);
    Clock::duration longest{};
    double dropped = 0;
    double over = 0;
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) state.SkipWithError("pipe");
        std::thread reading;
        if (reader == Reader::Paused)
            reading = std::thread([fd = fds[0]] {
                std::this_thread::sleep_for(kPause);
                char buffer[65536];
                while (::read(fd, buffer, sizeof buffer) > 0) {
                }
            });
        kelthar::EventLog log;
        kelthar::OutputWriter writer(fds[1], kelthar::droppedEchoLine);
        std::FILE* stream = ::fdopen(::dup(fds[1]), "w");
        StdioEcho stdio(stream);
        std::unique_ptr<kelthar::LogFile> file;
        if (echo == Echo::WriterAndFile) {
            file = std::make_unique<kelthar::LogFile>(
                (std::filesystem::temp_directory_path() / "kelthar-output-bench.log").string());
            writer.setBeforeWrite(file->writtenGate());
            log.setFile(file.get());
        }
        if (echo == Echo::Stdio)
            log.setSink(&stdio);
        else
            log.setEcho(&writer);

        const auto start = Clock::now();
        for (int i = 0; i < kLines; ++i) {
            const auto before = Clock::now();
            log.GravaLog(i % 60 + 1, kTexts[static_cast<std::size_t>(i) % kTexts.size()]);
            const auto took = Clock::now() - before;
            longest = std::max(longest, took);
            over += took > 20ms ? 1 : 0;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());

        state.PauseTiming();
        dropped += static_cast<double>(writer.dropped());
        if (reader == Reader::NeverRead) ::close(fds[0]);  // the writer's thread gives up at once
        writer.close();
        if (file) {
            file->close();
            std::filesystem::remove(file->path());
        }
        std::fclose(stream);
        ::close(fds[1]);
        if (reading.joinable()) reading.join();
        if (reader == Reader::Paused) ::close(fds[0]);
        state.ResumeTiming();
    }
    state.counters["longest_ms"] = std::chrono::duration<double, std::milli>(longest).count();
    state.counters["dropped"] = benchmark::Counter(dropped, benchmark::Counter::kAvgIterations);
    state.counters["over_20ms"] = benchmark::Counter(over, benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(BM_LongestGravaLog, Writer_NeverRead, Echo::Writer, Reader::NeverRead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_LongestGravaLog, Writer_Paused, Echo::Writer, Reader::Paused)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_LongestGravaLog, WriterAndFile_NeverRead, Echo::WriterAndFile, Reader::NeverRead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_LongestGravaLog, WriterAndFile_Paused, Echo::WriterAndFile, Reader::Paused)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_LongestGravaLog, OldStdio_Paused, Echo::Stdio, Reader::Paused)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
