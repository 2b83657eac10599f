// The cost of one GravaLog into the main window's log view and into a QPlainTextEdit, side by side, with
// 1,000, 100,000 and 1,000,000 lines already in them, and the heap each keeps per line.
//
// Both widgets are shown (offscreen) and are filled through GravaLog, line by line, with the event loop
// running every few lines so that scroll bar updates and paints happen as in the window. The time reported
// is the append alone (manual time around each GravaLog); the events counter gives what the event loop then
// spent, spread over the lines. Each widget is filled once and topped up from one size to the next, which
// keeps the run to two or three minutes, nearly all of it filling the QPlainTextEdit a line at a time (a
// single call with many lines would be quicker but builds a leaner document, about half the bytes per line,
// than the window's appends do). UI thread only.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/LogView.h"
#include "host/EventLog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEventBatch = 100;  // lines between two passes of the event loop
constexpr std::int64_t kTimedLines = 5000;

// Texts of the kind the call handlers log; with the time and port tag a line comes to about 65 bytes.
constexpr std::array<std::string_view, 8> kTexts = {
    "OnCalling 3º toque(s) para 1133334444",    "Ocupação recebida do PABX no canal 12",
    "Sinal de atendimento recebido (B=1)",      "Desligamento para trás, liberando canal",
    "R2: grupo A-5 enviado, aguardando B-1",    "Número de A identificado: 1133334444",
    "Chamada encaminhada à rede pública, E1 2", "Tom de discar detectado, enviando dígitos",
};

// The program's log, writing to whichever view is under test.
kelthar::EventLog g_log;

void logLine(std::size_t i) {
    g_log.GravaLog(static_cast<std::int32_t>(i % 30 + 1), kTexts[i % kTexts.size()]);
}

// Bytes in use on the heap, mmapped blocks included (glibc serves large blocks outside the arenas).
std::int64_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

// One widget under test, shown, with the sink GravaLog writes to. The heap is counted only around work on
// this widget, so that the other one growing in between does not show up here.
class Subject : public kelthar::LogSink {
public:
    virtual QWidget& widget() = 0;
    virtual std::size_t lineCount() const = 0;

    void show() {
        widget().resize(900, 600);
        widget().show();
        QApplication::processEvents();
    }
    void fillTo(std::size_t lines) {
        const std::int64_t before = heapInUse();
        g_log.setSink(this);
        for (std::size_t i = lineCount(); i < lines; ++i) {
            logLine(i);
            if (i % 1000 == 999) QApplication::processEvents();
        }
        QApplication::processEvents();
        g_log.setSink(nullptr);
        heapBytes += heapInUse() - before;
    }

    std::int64_t heapBytes = 0;
};

class LogViewSubject final : public Subject {
public:
    LogViewSubject() { show(); }
    QWidget& widget() override { return view; }
    std::size_t lineCount() const override { return view.lineCount(); }
    void appendLine(std::string_view line) override { view.appendLine(line); }
    void clearLines() override { view.clear(); }

    kelthar::LogView view;
};

class PlainTextSubject final : public Subject {
public:
    PlainTextSubject() {
        edit.setReadOnly(true);
        show();
    }
    QWidget& widget() override { return edit; }
    // The empty document already has one (empty) block.
    std::size_t lineCount() const override {
        return edit.document()->isEmpty() ? 0 : static_cast<std::size_t>(edit.blockCount());
    }
    void appendLine(std::string_view line) override {
        edit.appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    }
    void clearLines() override { edit.clear(); }

    QPlainTextEdit edit;
};

std::unique_ptr<Subject> g_logView;
std::unique_ptr<Subject> g_plainText;

template <typename Kind>
void benchGravaLog(benchmark::State& state, std::unique_ptr<Subject>* slot) {
    if (!*slot) *slot = std::make_unique<Kind>();
    Subject& subject = **slot;
    subject.fillTo(static_cast<std::size_t>(state.range(0)));
    const double bytesPerLine =
        static_cast<double>(subject.heapBytes) / static_cast<double>(subject.lineCount());

    const std::int64_t before = heapInUse();
    g_log.setSink(&subject);
    std::size_t i = subject.lineCount();
    Clock::duration events{};
    for (auto _ : state) {
        const auto start = Clock::now();
        logLine(i);
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (++i % kEventBatch == 0) {
            QApplication::processEvents();
            events += Clock::now() - end;
        }
    }
    QApplication::processEvents();
    g_log.setSink(nullptr);
    subject.heapBytes += heapInUse() - before;

    state.counters["bytes_per_line"] = bytesPerLine;
    state.counters["events_us_per_line"] =
        std::chrono::duration<double, std::micro>(events).count() / static_cast<double>(state.iterations());
    state.counters["lines"] = static_cast<double>(subject.lineCount());
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    for (const std::int64_t lines : {1'000, 100'000, 1'000'000}) {
        benchmark::RegisterBenchmark("GravaLog/LogView", benchGravaLog<LogViewSubject>, &g_logView)
            ->Arg(lines)
            ->Iterations(kTimedLines)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("GravaLog/QPlainTextEdit", benchGravaLog<PlainTextSubject>, &g_plainText)
            ->Arg(lines)
            ->Iterations(kTimedLines)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_logView.reset();
    g_plainText.reset();
    return 0;
}
