// The longest stall of the user-interface thread, with 1,000,000 lines in the main window's log, while it
// handles one user action: select all and copy (Ctrl+A, Ctrl+C on the log), "Limpa Log", and a resize of the
// window (800x600 to 1600x1000 and back). The same thread repeats the R2 line signals of one port on its
// pair, which must happen within the recognition time, so no single piece of work may hold it for 20 ms.
//
// A stall is the time between two passes of the event loop, seen by a zero-time timer that notes the clock
// every time the loop gets back to it. The action is posted to the running loop like the user's input, and
// the measurement goes on until everything it caused has finished (the clipboard is set, the log is empty,
// the new size is painted, and the view has no work left) and then for kSettleMs more, so that trailing
// paints count too. max_stall_ms is the worst over the iterations; avg_stall_ms the mean of each
// iteration's worst; cpu_stall_ms the most CPU time the thread spent between two passes, which is the work
// itself: on a loaded machine a stall can be longer because the thread waited for a core. load_avg is the
// machine's load when the run began. The time reported is the whole action, first input to last effect.
//
// The main window keeps one size (its layout is fixed), so its resize is clamped to that size; the view is
// also resized on its own, in a window of its own, to see what a real change of size costs it, with a
// thousand lines as well as a million: the view lays out only the lines on screen, so the two should match,
// and what they share is the window's new backing store being allocated and painted whole.
//
// Offscreen unless QT_QPA_PLATFORM says otherwise. UI thread only.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QBasicTimer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/Form1.h"
#include "app/LogView.h"
#include "bench/support/PaintCounter.h"
#include "bench/ui/UiStallBench.h"
#include "host/EventLog.h"
#include "passthrough/PortTables.h"
#include "platform/NullComponent.h"
#include "telephony/TextBuffer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLines = 1'000'000;
// How long the loop keeps being watched after the action's last effect.
constexpr int kSettleMs = 100;
// An action that has not finished after this long is taken as hung: the run stops with an error.
constexpr int kGiveUpMs = 120'000;

// Texts of the kind the call handlers log; with the time and port tag a line comes to about 65 bytes.
constexpr std::array<std::string_view, 8> kTexts = {
    "OnCalling 3º toque(s) para 1133334444",    "Ocupação recebida do PABX no canal 12",
    "Sinal de atendimento recebido (B=1)",      "Desligamento para trás, liberando canal",
    "R2: grupo A-5 enviado, aguardando B-1",    "Número de A identificado: 1133334444",
    "Chamada encaminhada à rede pública, E1 2", "Tom de discar detectado, enviando dígitos",
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Logs lines until the log holds `lines`, letting the event loop run every so often as it does between the
// ports' events.
void fill(kelthar::EventLog& log, const kelthar::LogView& view, std::size_t lines) {
    for (std::size_t i = view.lineCount(); i < lines; ++i) {
        log.GravaLog(static_cast<std::int32_t>(i % 60 + 1), kTexts[i % kTexts.size()]);
        if (i % 1000 == 999) QApplication::processEvents();
    }
    QApplication::processEvents();
}

using kelthar::bench::PaintCounter;

// Runs the event loop from an action to its last effect and gives the longest time the loop did not come
// back to a zero-time timer. Owns its timer; UI thread.
class StallProbe final : public QObject {
public:
    struct Result {
        bool finished = false;
        double stallMs = 0;
        double stallCpuMs = 0;  // the most CPU time in one stall
        double actionMs = 0;    // from the first input to the last effect
    };

    // Posts each input to the loop in turn, each once the previous has run and the loop has come back, and
    // runs the loop until `done` holds, then for kSettleMs more.
    Result run(const std::vector<std::function<void()>>& inputs, const std::function<bool()>& done) {
        result_ = {};
        inputs_ = &inputs;
        next_ = 0;
        ran_ = 0;
        done_ = &done;
        doneAt_.reset();
        last_ = Clock::now();
        lastCpu_ = threadCpuMs();
        start_ = last_;
        timer_.start(0, this);
        loop_.exec();
        timer_.stop();
        return result_;
    }

protected:
    void timerEvent(QTimerEvent*) override {
        const auto now = Clock::now();
        const double cpu = threadCpuMs();
        const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
        result_.stallMs = std::max(result_.stallMs, gap);
        result_.stallCpuMs = std::max(result_.stallCpuMs, cpu - lastCpu_);
        if (next_ < inputs_->size()) {
            // The input runs in a pass of its own, as a key press or click from the window system does.
            QTimer::singleShot(0, this, [this, input = (*inputs_)[next_++]] {
                input();
                ++ran_;
            });
        } else if (!doneAt_ && ran_ == inputs_->size() && (*done_)()) {
            doneAt_ = now;
            result_.finished = true;
            result_.actionMs = std::chrono::duration<double, std::milli>(now - start_).count();
        } else if (doneAt_ && now - *doneAt_ > std::chrono::milliseconds(kSettleMs)) {
            loop_.quit();
        } else if (!doneAt_ && now - start_ > std::chrono::milliseconds(kGiveUpMs)) {
            loop_.quit();
        }
        last_ = Clock::now();
        lastCpu_ = threadCpuMs();
    }

private:
    QBasicTimer timer_;
    QEventLoop loop_;
    const std::vector<std::function<void()>>* inputs_ = nullptr;
    std::size_t next_ = 0;  // inputs posted
    std::size_t ran_ = 0;   // inputs that have run
    const std::function<bool()>* done_ = nullptr;
    std::optional<Clock::time_point> doneAt_;
    Clock::time_point start_;
    Clock::time_point last_;
    double lastCpu_ = 0;
    Result result_;
};

// The stalls of every iteration, as counters.
class Stalls {
public:
    bool add(benchmark::State& state, const StallProbe::Result& result) {
        if (!result.finished) {
            state.SkipWithError("a ação não terminou");
            return false;
        }
        state.SetIterationTime(result.actionMs * 1e-3);
        worst_ = std::max(worst_, result.stallMs);
        worstCpu_ = std::max(worstCpu_, result.stallCpuMs);
        sum_ += result.stallMs;
        ++count_;
        return true;
    }
    void report(benchmark::State& state, double load) const {
        state.counters["max_stall_ms"] = worst_;
        state.counters["avg_stall_ms"] = count_ ? sum_ / count_ : 0;
        state.counters["cpu_stall_ms"] = worstCpu_;
        state.counters["load_avg"] = load;
    }

private:
    double worst_ = 0;
    double worstCpu_ = 0;
    double sum_ = 0;
    int count_ = 0;
};

// The main window with the built-in component, shown, as Form1Test builds it.
struct Window {
    Window() {
        form = std::make_unique<kelthar::Form1>(component, ports, szRetorno, kelthar::Form1Options{});
        form->FormCreate();
        form->show();
        form->memStatus->viewport()->installEventFilter(&paints);
    }
    bool exposed() { return QTest::qWaitForWindowExposed(form.get()); }
    kelthar::LogView& view() { return *form->memStatus; }
    void fillLog() {
        form->onRelay([from = view().lineCount()](kelthar::Program& program) {
            for (std::size_t i = from; i < kLines; ++i)
                program.log.GravaLog(static_cast<std::int32_t>(i % 60 + 1), kTexts[i % kTexts.size()]);
        });
        QApplication::processEvents();
    }

    kelthar::platform::NullComponent component;
    kelthar::passthrough::PortTables ports;
    kelthar::telephony::TextBuffer szRetorno;
    std::unique_ptr<kelthar::Form1> form;
    PaintCounter paints;
};

// The UTF-16 length of every line joined by line breaks: what the clipboard must hold after copying all.
qsizetype joinedLength(const kelthar::LogView& view) {
    qsizetype length = 0;
    for (std::size_t i = 0; i < view.lineCount(); ++i) {
        const std::string_view line = view.line(i);
        length += QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).size() + 1;
    }
    return length - 1;
}

void benchCopyAll(benchmark::State& state) {
    const double load = loadAverage();
    Window window;
    if (!window.exposed()) return state.SkipWithError("a janela não apareceu");
    window.fillLog();
    kelthar::LogView& view = window.view();
    const qsizetype expected = joinedLength(view);
    QClipboard* clipboard = QApplication::clipboard();
    bool copied = false;
    QObject::connect(clipboard, &QClipboard::dataChanged, [&] { copied = true; });

    StallProbe probe;
    Stalls stalls;
    const std::vector<std::function<void()>> keys = {
        [&] { QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier); },
        [&] { QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier); },
    };
    for (auto _ : state) {
        clipboard->clear();
        view.setFocus();
        QApplication::processEvents();
        copied = false;
        if (!stalls.add(state, probe.run(keys, [&] { return copied && view.isIdle(); }))) return;
        if (clipboard->text().size() != expected) return state.SkipWithError("o texto copiado não confere");
        QTest::mouseClick(view.viewport(), Qt::LeftButton);  // the selection goes, outside the timing
        QApplication::processEvents();
    }
    stalls.report(state, load);
    state.counters["copied_mchars"] = static_cast<double>(expected) / 1e6;
}

void benchLimpaLog(benchmark::State& state) {
    const double load = loadAverage();
    Window window;
    if (!window.exposed()) return state.SkipWithError("a janela não apareceu");
    kelthar::LogView& view = window.view();

    StallProbe probe;
    Stalls stalls;
    const std::vector<std::function<void()>> click = {
        [&] { QTest::mouseClick(window.form->btnLimpaLog, Qt::LeftButton); },
    };
    for (auto _ : state) {
        window.fillLog();  // outside the timing
        if (!stalls.add(state, probe.run(click, [&] { return view.lineCount() == 0 && view.isIdle(); })))
            return;
    }
    stalls.report(state, load);
}

// Resizes `widget` to each size in turn, each a timed action of its own that ends with the viewport painted
// at that size.
void resizeThrough(benchmark::State& state, double load, QWidget& widget, PaintCounter& paints,
                   kelthar::LogView& view, std::initializer_list<QSize> sizes) {
    StallProbe probe;
    Stalls stalls;
    for (auto _ : state) {
        for (const QSize size : sizes) {
            const int before = paints.paints;
            const std::vector<std::function<void()>> resize = {[&] { widget.resize(size); }};
            // A window that keeps its size has nothing to paint again.
            const bool changes = widget.minimumSize() != widget.maximumSize();
            if (!stalls.add(state, probe.run(resize, [&] {
                    return (!changes || paints.paints > before) && view.isIdle();
                })))
                return;
        }
    }
    stalls.report(state, load);
    state.counters["width_reached"] = widget.width();
}

void benchResizeWindow(benchmark::State& state) {
    const double load = loadAverage();
    Window window;
    if (!window.exposed()) return state.SkipWithError("a janela não apareceu");
    window.fillLog();
    resizeThrough(state, load, *window.form, window.paints, window.view(),
                  {QSize(1600, 1000), QSize(800, 600)});
}

void benchResizeView(benchmark::State& state) {
    const double load = loadAverage();
    kelthar::EventLog log;
    kelthar::LogView view;
    struct Sink final : kelthar::LogSink {
        explicit Sink(kelthar::LogView& v) : view(v) {}
        void appendLine(std::string_view line) override { view.appendLine(line); }
        void clearLines() override { view.clear(); }
        kelthar::LogView& view;
    } sink(view);
    log.setSink(&sink);
    PaintCounter paints;
    view.viewport()->installEventFilter(&paints);
    view.resize(800, 600);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return state.SkipWithError("a janela não apareceu");
    fill(log, view, static_cast<std::size_t>(state.range(0)));
    resizeThrough(state, load, view, paints, view, {QSize(1600, 1000), QSize(800, 600)});
    log.setSink(nullptr);
}

}  // namespace

void registerUiStallBenchmarks() {
    QApplication::setQuitOnLastWindowClosed(false);
    const auto timed = [](benchmark::internal::Benchmark* b, int iterations) {
        b->Iterations(iterations)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    timed(benchmark::RegisterBenchmark("UiStall/CopyAll", benchCopyAll), 5);
    timed(benchmark::RegisterBenchmark("UiStall/LimpaLog", benchLimpaLog), 3);
    timed(benchmark::RegisterBenchmark("UiStall/ResizeWindow", benchResizeWindow), 3);
    timed(benchmark::RegisterBenchmark("UiStall/ResizeView", benchResizeView)->Arg(1'000)->Arg(kLines), 3);
}
