// The port status's share of the relay's thread: what watching one repeated R2 signal costs (the event and
// the SendR2Signal its handler sends) and the text table --status writes; and its share of the user-interface
// thread: one tick of the "Portas" window's timer, idle and after a change (the model's read and the repaint
// of the rows that changed).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>

#include "app/PortsWindow.h"
#include "host/PortStatus.h"
#include "host/StatusTable.h"
#include "telephony/Values.h"

namespace {

using namespace kelthar;
using telephony::Ev;
using telephony::Op;
using telephony::Value;

telephony::Event r2(std::int16_t port, std::int16_t signal) {
    return {static_cast<std::int16_t>(Ev::OnR2Received), 2, {port, signal}};
}

// Every pair passing through, with numbers on the public side: the busiest table there is.
struct BusyStatus {
    passthrough::PortTables ports;
    PortStatus status{ports};
    BusyStatus() {
        for (std::int16_t p = 1; p <= passthrough::kSideSize; ++p) {
            const auto q = static_cast<std::int16_t>(p + passthrough::kSideSize);
            ports.nFlagSaida[p] = ports.nFlagSaida[q] = 1;
            ports.sNumeroA[p] = "1133334444";
            ports.sNumeroB[p] = "2000";
            const Value bridge[] = {Value{p}, Value{q}};
            status.operation(Op::LocalBridgeConnect, bridge, Value{std::int16_t{0}});
            status.observe(r2(q, telephony::R2_SEIZURE));
        }
    }
};

void BM_WatchOneRepeatedSignal(benchmark::State& state) {
    BusyStatus busy;
    std::int16_t signal = telephony::R2_ANSWER;
    for (auto _ : state) {
        signal = signal == telephony::R2_ANSWER ? telephony::R2_SEIZE_ACK : telephony::R2_ANSWER;
        busy.status.observe(r2(5, signal));
        const Value sent[] = {Value{std::int16_t{35}}, Value{std::int32_t{signal}}};
        busy.status.operation(Op::SendR2Signal, sent, Value{std::int16_t{0}});
    }
}
BENCHMARK(BM_WatchOneRepeatedSignal);

void BM_StatusTable(benchmark::State& state) {
    BusyStatus busy;
    for (auto _ : state) benchmark::DoNotOptimize(statusTable(busy.status));
}
BENCHMARK(BM_StatusTable)->Unit(benchmark::kMicrosecond);

// One timer tick of the window on screen: nothing changed (arg 0), or one port changed (arg 1), or all 60
// (arg 60); the repaint that follows included. And a whole repaint of the table, for scale.
void BM_PortsWindowTick(benchmark::State& state) {
    BusyStatus busy;
    PortsWindow window([&busy](auto answer) { answer(busy.status.snapshot()); });
    window.show();
    QApplication::processEvents();
    const auto changed = static_cast<std::int16_t>(state.range(0));
    std::int16_t signal = telephony::R2_ANSWER;
    for (auto _ : state) {
        signal = signal == telephony::R2_ANSWER ? telephony::R2_SEIZE_ACK : telephony::R2_ANSWER;
        for (std::int16_t p = 1; p <= changed; ++p) busy.status.observe(r2(p, signal));
        window.refresh();
        QApplication::processEvents();  // the repaint of the cells that changed
    }
}
BENCHMARK(BM_PortsWindowTick)->Arg(0)->Arg(1)->Arg(60)->Unit(benchmark::kMicrosecond);

void BM_PortsWindowWholeRepaint(benchmark::State& state) {
    BusyStatus busy;
    PortsWindow window([&busy](auto answer) { answer(busy.status.snapshot()); });
    window.show();
    QApplication::processEvents();
    for (auto _ : state) window.table()->viewport()->repaint();
}
BENCHMARK(BM_PortsWindowWholeRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
