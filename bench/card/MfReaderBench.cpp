// The CPU the card spends reading the numbers of calls passed through its bridges (MfReader), on one core:
//
// BM_MfReaderCall: one call's whole compelled sequence (a 10-digit B-number, a 4-digit A-number asked for after
//   the first B digit, Brazil), both directions block by block from the seizure to the end of the sequence,
//   with the silence before and after it. Counter: cpu_us_per_call.
// BM_MfReaderListening: a reader that never finishes (speech-like noise on both directions, no sequence it can
//   follow): the most a bridged pair costs per 20 ms block (a real one gives up after 20 s without a signal). Counters: cpu_pct_30_pairs, the share of one core
//   that 30 pairs listening all the time would take (a pair of spans full of passed-through calls, each still
//   in its signalling), against the I/O thread's whole budget of 2% of a core for 60 ports.
//
// Run: build kelthar_card_bench (KELTHAR_BENCH=ON) and run it.
#include <benchmark/benchmark.h>

#include <ctime>
#include <random>
#include <vector>

#include "platform/card/Alaw.h"
#include "platform/card/MfReader.h"
#include "tests/card/MfSequence.h"

namespace kelthar::card {
namespace {

using namespace kelthar::card::testing;

// This thread's CPU time, in microseconds.
double threadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void BM_MfReaderCall(benchmark::State& state) {
    std::vector<Step> steps{{1, 5}, {1, 5}};
    ani(steps, "2001", 5, 1);
    dnis(steps, "133334444", 1, 3);
    steps.push_back({1, 1});
    const Sequence sequence(steps, Line{-12, 0, -50, -30}, 7);
    const double start = threadCpuUs();
    for (auto _ : state) {
        MfReader reader(telephony::R2Variant::BR);
        sequence.play(reader);
        if (reader.numbers().status != MfNumbers::Status::Decoded) state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(reader.numbers());
    }
    state.counters["cpu_us_per_call"] = (threadCpuUs() - start) / static_cast<double>(state.iterations());
    state.counters["blocks_per_call"] = static_cast<double>(sequence.blocks());
}
BENCHMARK(BM_MfReaderCall)->Unit(benchmark::kMillisecond);

void BM_MfReaderListening(benchmark::State& state) {
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 3000);
    std::vector<Block> blocks(64);
    for (Block& block : blocks)
        for (auto& code : block) code = alaw::encode(static_cast<int>(noise(random)));
    MfReader reader(telephony::R2Variant::BR);
    std::size_t i = 0;
    const double start = threadCpuUs();
    // The clock stays put: the reader would give the bridge up after MfReader::kQuietUs without a signal.
    for (auto _ : state) {
        reader.forward(blocks[i % blocks.size()], 0);
        reader.backward(blocks[(i + 7) % blocks.size()], 0);
        ++i;
    }
    const double perBlockUs = (threadCpuUs() - start) / static_cast<double>(state.iterations());
    if (reader.done()) state.SkipWithError("the reader stopped listening");
    state.counters["cpu_us_per_block_pair"] = perBlockUs;
    // 30 pairs, 50 blocks a second each, in % of one core.
    state.counters["cpu_pct_30_pairs"] = perBlockUs * 30 * 50 / 1e6 * 100;
}
BENCHMARK(BM_MfReaderListening)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelthar::card
