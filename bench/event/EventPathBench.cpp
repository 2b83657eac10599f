// The whole path of one component event: handed to the program's queue, delivered and handled on the relay's
// thread, and its log lines taken from the feed into the window's view. Compared with the cost of just
// writing those lines. Also the R2 repeat latency (signal handed over on one port -> SendR2Signal on its
// pair) with all 30 pairs passing through and a million lines already in the log.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <vector>

#include "app/Form1.h"
#include "app/LogView.h"
#include "host/EventLog.h"
#include "platform/NullComponent.h"
#include "telephony/Alarms.h"
#include "telephony/Operations.h"
#include "telephony/Values.h"

namespace {

using namespace kelthar;
using Clock = std::chrono::steady_clock;

// Answers like a card that succeeds at everything, keeps the host to post events to, and notes when each
// R2 signal is sent.
class BenchComponent : public platform::NullComponent {
public:
    void attach(telephony::ComponentHost& host) override { host_ = &host; }
    telephony::Value invoke(std::int16_t dispId, std::span<const telephony::Value> args) override {
        if (dispId == static_cast<std::int16_t>(telephony::Op::SendR2Signal)) sentAt = Clock::now();
        return NullComponent::invoke(dispId, args);
    }
    void post(telephony::Ev ev, std::int16_t a, std::int16_t b = 0, std::int16_t c = 0, std::int16_t d = 0) {
        const auto& info = telephony::info(ev);
        telephony::Event e{static_cast<std::int16_t>(ev), info.argc, {a, b, c, d}};
        host_->post(std::move(e));
    }
    Clock::time_point sentAt{};

private:
    telephony::ComponentHost* host_ = nullptr;
};

struct Window {
    BenchComponent component;
    passthrough::PortTables ports;
    telephony::TextBuffer szRetorno;
    Form1 form{component, ports, szRetorno, Form1Options{"1140040000", nullptr}};

    Window() {
        form.FormCreate();
        form.show();
        form.startDelivery();
        QApplication::processEvents();
    }
    // Runs the message loop until the view holds `lines` lines.
    void deliverUntil(std::size_t lines) {
        while (form.memStatus->lineCount() < lines) QApplication::processEvents();
    }
    // Delivers only the window's own queued work (the event pump) until the view holds `lines` lines: the
    // path of the event itself, without the repaint that follows it.
    void pumpUntil(std::size_t lines) {
        while (form.memStatus->lineCount() < lines)
            QCoreApplication::sendPostedEvents(&form, QEvent::MetaCall);
    }
    void fillLog(std::size_t lines) {
        const std::size_t missing = lines - std::min(lines, form.memStatus->lineCount());
        form.onRelay([missing](Program& program) {
            for (std::size_t i = 0; i < missing; ++i)
                program.log.GravaLog(7, "OnCalling 3º toque(s)... linha de enchimento do log");
        });
        QApplication::processEvents();
    }
};

Window& program() {
    static Window p;
    return p;
}

struct EventCase {
    telephony::Ev ev;
    std::int16_t a, b, c, d;
    int lines;
};

// Ring: two lines and a pickup. R2 on a port passing through: one line and the repeat. Alarm: one line.
const EventCase kCases[] = {
    {telephony::Ev::OnRingDetected, 5, 0, 0, 0, 2},
    {telephony::Ev::OnR2Received, 1, telephony::R2_SEIZE_ACK, 0, 0, 1},
    {telephony::Ev::OnE1Alarm, 2, 0, telephony::findAlarm("los")->code, telephony::kAlarmOn, 1},
};

// From the component's post to the last line in the view. The view repaints on a later turn of the loop, once
// per burst of lines: that is let run every 1000 events, outside the timing.
void BM_EventPath(benchmark::State& state) {
    Window& p = program();
    const EventCase& c = kCases[state.range(0)];
    p.ports.nFlagSaida[1] = p.ports.nFlagSaida[31] = 1;
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::size_t target = p.form.memStatus->lineCount() + static_cast<std::size_t>(c.lines);
        p.component.post(c.ev, c.a, c.b, c.c, c.d);
        p.pumpUntil(target);
        if (++n % 1000 == 0) {
            state.PauseTiming();
            QApplication::processEvents();
            state.ResumeTiming();
        }
    }
    state.SetLabel(std::string(telephony::info(c.ev).name));
    state.counters["log_lines_per_event"] = c.lines;
}
BENCHMARK(BM_EventPath)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Events as a loaded card hands them over: 64 at a time, delivered one after the other in one turn of the
// loop. The time per event is the `per_event` counter.
void BM_EventPathBurst(benchmark::State& state) {
    constexpr int kBurst = 64;
    Window& p = program();
    const EventCase& c = kCases[state.range(0)];
    p.ports.nFlagSaida[1] = p.ports.nFlagSaida[31] = 1;
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::size_t target = p.form.memStatus->lineCount() + static_cast<std::size_t>(c.lines * kBurst);
        for (int i = 0; i < kBurst; ++i) p.component.post(c.ev, c.a, c.b, c.c, c.d);
        p.pumpUntil(target);
        if (++n % 20 == 0) {
            state.PauseTiming();
            QApplication::processEvents();
            state.ResumeTiming();
        }
    }
    state.SetLabel(std::string(telephony::info(c.ev).name));
    state.counters["per_event"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBurst),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EventPathBurst)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The same with a whole turn of the message loop per event, repaint of the view included: what an event
// costs when events arrive one by one, far apart.
void BM_EventPathOneRepaintEach(benchmark::State& state) {
    Window& p = program();
    const EventCase& c = kCases[state.range(0)];
    p.ports.nFlagSaida[1] = p.ports.nFlagSaida[31] = 1;
    for (auto _ : state) {
        const std::size_t target = p.form.memStatus->lineCount() + static_cast<std::size_t>(c.lines);
        p.component.post(c.ev, c.a, c.b, c.c, c.d);
        p.deliverUntil(target);
    }
    state.SetLabel(std::string(telephony::info(c.ev).name));
}
BENCHMARK(BM_EventPathOneRepaintEach)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// What the lines of an event cost by themselves: GravaLog into the same view.
void BM_LogLinesOnly(benchmark::State& state) {
    Window& p = program();
    const int lines = static_cast<int>(state.range(0));
    for (auto _ : state)
        p.form.onRelay([lines](Program& program) {
            for (int i = 0; i < lines; ++i) program.log.GravaLog(5, "OnRingDetected");
        });
    QApplication::processEvents();
}
BENCHMARK(BM_LogLinesOnly)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_R2RepeatLatency(benchmark::State& state) {
    Window& p = program();
    p.fillLog(1'000'000);
    // Every exchange-side port seizes: all 30 pairs pass through.
    for (std::int16_t q = 31; q <= 60; ++q) p.component.post(telephony::Ev::OnR2Received, q, 1);
    p.deliverUntil(p.form.memStatus->lineCount() + 30 * 6);

    std::vector<double> latencies;
    std::int16_t port = 1;
    for (auto _ : state) {
        const std::size_t target = p.form.memStatus->lineCount() + 1;
        const auto handedOver = Clock::now();
        p.component.post(telephony::Ev::OnR2Received, port, 5);
        p.deliverUntil(target);
        latencies.push_back(
            std::chrono::duration<double, std::micro>(p.component.sentAt - handedOver).count());
        port = static_cast<std::int16_t>(port % 60 + 1);
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = latencies.back();
    state.counters["log_lines"] = static_cast<double>(p.form.memStatus->lineCount());
}
BENCHMARK(BM_R2RepeatLatency)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
