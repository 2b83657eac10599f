// The user-interface thread's cost of one GravaLog into the main window's log view, shown, with a text of
// 10 bytes, 10 kB and 10 MB (a caller id can carry any length): the time from the call until the event loop
// has laid out and painted the viewport, append and formatting included. The view holds a screenful of
// ordinary lines before each call, and is emptied again outside the timing, so that every call meets the
// same view and the memory does not grow. Then select all and copy with such a line in the view, until the
// text is on the clipboard. The time reported is the thread's CPU time, what the call takes from the ports'
// events, which a loaded machine does not blur; wall_ms gives the elapsed time.
//
// Offscreen unless QT_QPA_PLATFORM says otherwise; run it under xvfb-run with QT_QPA_PLATFORM=xcb too, since
// laying out text costs far more on a real display. UI thread only.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEvent>
#include <QTest>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/LogView.h"
#include "bench/support/PaintCounter.h"
#include "host/EventLog.h"

namespace {

using Clock = std::chrono::steady_clock;

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constexpr int kScreenfulLines = 40;
// A paint that does not come within this long means the view is not on screen: the run stops with an error.
constexpr qint64 kPaintWaitMs = 60'000;

class ViewSink final : public kelthar::LogSink {
public:
    explicit ViewSink(kelthar::LogView& view) : view_(view) {}
    void appendLine(std::string_view line) override { view_.appendLine(line); }
    void clearLines() override { view_.clear(); }

private:
    kelthar::LogView& view_;
};

using kelthar::bench::PaintCounter;

// A view on screen, as in the window, with its paints counted and the log writing to it.
struct ShownView {
    ShownView() {
        view.resize(900, 600);
        view.show();
        view.viewport()->installEventFilter(&counter);
        log.setSink(&sink);
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&view); }

    kelthar::LogView view;
    PaintCounter counter;
    ViewSink sink{view};
    kelthar::EventLog log;
};

// Runs the event loop until the viewport has painted, or kPaintWaitMs have gone by.
bool waitForPaint(PaintCounter& counter) {
    const int before = counter.paints;
    QElapsedTimer waited;
    waited.start();
    while (counter.paints == before) {
        if (waited.elapsed() > kPaintWaitMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents);
    }
    QApplication::processEvents(QEventLoop::AllEvents);  // whatever the paint asked for in turn
    return true;
}

void benchOneLine(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::string text = "Número de A recebido: ";
    for (std::size_t i = 0; text.size() < bytes; ++i) text += static_cast<char>('0' + i % 10);
    text.resize(bytes);

    ShownView shown;
    if (!shown.exposed()) return state.SkipWithError("a janela não apareceu");
    kelthar::LogView& view = shown.view;
    PaintCounter& counter = shown.counter;
    kelthar::EventLog& log = shown.log;

    double appending = 0;
    Clock::duration wall{};
    for (auto _ : state) {
        view.clear();
        for (int i = 0; i < kScreenfulLines; ++i) log.GravaLog(i % 30 + 1, "OnRingDetected");
        if (!waitForPaint(counter)) return state.SkipWithError("a vista não foi pintada");
        while (!view.isIdle()) QApplication::processEvents();  // the cleared lines are freed untimed

        const auto start = Clock::now();
        const double cpuStart = threadCpuSeconds();
        log.GravaLog(5, text);
        const double cpuAppended = threadCpuSeconds();
        if (!waitForPaint(counter)) return state.SkipWithError("a vista não foi pintada");
        state.SetIterationTime(threadCpuSeconds() - cpuStart);
        wall += Clock::now() - start;
        appending += cpuAppended - cpuStart;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["append_ms"] = appending * 1e3 / iterations;
    state.counters["wall_ms"] = std::chrono::duration<double, std::milli>(wall).count() / iterations;
    state.counters["shown_rows"] = view.visibleLines().empty() ? 0 : view.visibleLines().back().rows;
}

// Select all and copy, with the 10 MB line last in the view: the whole text goes to the clipboard, and
// neither step may lay the line out.
void benchCopyAll(benchmark::State& state) {
    ShownView shown;
    if (!shown.exposed()) return state.SkipWithError("a janela não apareceu");
    kelthar::LogView& view = shown.view;
    PaintCounter& counter = shown.counter;
    kelthar::EventLog& log = shown.log;
    for (int i = 0; i < kScreenfulLines; ++i) log.GravaLog(i % 30 + 1, "OnRingDetected");
    log.GravaLog(5, std::string(10'000'000, '7'));
    if (!waitForPaint(counter)) return state.SkipWithError("a vista não foi pintada");

    for (auto _ : state) {
        QApplication::clipboard()->clear();
        view.setFocus();
        QApplication::processEvents();
        const double cpuStart = threadCpuSeconds();
        view.selectAll();
        view.copy();
        if (!waitForPaint(counter)) return state.SkipWithError("a vista não foi pintada");
        // The copy is built a slice at a time on the event loop: timed until it is on the clipboard.
        while (!view.isIdle()) QApplication::processEvents();
        state.SetIterationTime(threadCpuSeconds() - cpuStart);
        QTest::mouseClick(view.viewport(), Qt::LeftButton);  // the selection goes, outside the timing
        waitForPaint(counter);
    }
    state.counters["copied_mb"] = static_cast<double>(QApplication::clipboard()->text().size()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("GravaLog/OneLine", benchOneLine)
        ->Arg(10)
        ->Arg(10'000)
        ->Arg(10'000'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CopyAll/TenMegabyteLine", benchCopyAll)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
