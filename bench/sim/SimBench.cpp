// Calls the simulated card carries per second of CPU: all 30 pairs kept busy with the traffic mix, the
// program's handlers run by the real program, in virtual time.
#include <benchmark/benchmark.h>

#include "platform/sim/CardNames.h"
#include "platform/sim/FarEnd.h"
#include "platform/sim/Traffic.h"
#include "tests/sim/support/SimHarness.h"
#include "tests/sim/support/SimProgram.h"

namespace kelthar::sim::testing {
namespace {

std::uint64_t callsEnded(World& world) {
    std::uint64_t ended = 0;
    for (int p = 1; p <= World::kPorts; ++p) ended += world.farEnd(p).callsEnded();
    return ended;
}

void BM_MixedCallsOnAllPairs(benchmark::State& state) {
    const auto calls = state.range(0);
    TempWav announcement(700, 3000);
    std::int64_t simMs = 0;
    for (auto _ : state) {
        SimHarness h;
        SimProgram program(h, announcement);
        program.start();
        Traffic traffic(h.world(), Traffic::Options{7, 0, calls});
        traffic.start();
        // Each call ends once on each far end that took part: the caller's, and the PABX's or network's.
        h.run([&] { return traffic.placed() == calls && h.world().quiescent(); }, 24LL * 3600 * 1000);
        simMs += h.world().clock().nowMs();
        benchmark::DoNotOptimize(callsEnded(h.world()));
    }
    state.counters["calls"] =
        benchmark::Counter(static_cast<double>(calls * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["simulated_s"] =
        static_cast<double>(simMs) / 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MixedCallsOnAllPairs)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelthar::sim::testing
