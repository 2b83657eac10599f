// The machine itself, before the line's figures: how long a real-time thread that never sleeps loses its CPU.
// A line signal made while the I/O thread has no CPU waits for it, whatever the program does, so this is the
// floor under the R2 repeat's maxima and late repeats on the same run's machine. On a virtual machine a CPU
// can vanish for milliseconds (the host running something else), which no thread inside can see or prevent.
//
// BM_MachineGaps: on each CPU in turn, a thread pinned there at SCHED_FIFO above the I/O thread's priority
// reads the clock in a tight loop for kSpinPerCpu; any step between two reads over kGapFloor is time it was
// away (interrupts, the host). It spins in slices with short sleeps between them, so that the kernel's
// real-time budget (95% of each second) never throttles it and counts as a gap. Counters, all CPUs together:
//   lost_pct        the time away, in % of the time spun
//   gaps_1ms_per_s  gaps over 1 ms, per second spun
//   p99_gap_us      of the steps over kGapFloor
//   max_gap_us      the longest
//   realtime        1 when the thread ran at SCHED_FIFO (0: refused, the figures are an ordinary thread's)
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/dahdi/IoLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kSpinPerCpu = 4s;
constexpr auto kSlice = 200ms;
constexpr auto kRest = 20ms;  // after each slice: 91% of the CPU at most, under the real-time budget
constexpr auto kGapFloor = 50us;

struct Spun {
    Clock::duration spun{};
    std::vector<Clock::duration> gaps;  // over kGapFloor
    bool realtime = false;
};

// On `cpu`, at SCHED_FIFO just above the I/O thread, when the system allows it.
void spinOn(int cpu, Spun& out) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    const sched_param priority{kelthar::dahdi::kIoThreadPriority + 1};
    out.realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
    while (out.spun < kSpinPerCpu) {
        const auto begin = Clock::now();
        auto last = begin;
        for (auto now = last; now - begin < kSlice; now = Clock::now()) {
            if (now - last > kGapFloor) out.gaps.push_back(now - last);
            last = now;
        }
        out.spun += last - begin;
        std::this_thread::sleep_for(kRest);
    }
}

void BM_MachineGaps(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<Clock::duration> gaps;
        Clock::duration spun{};
        bool realtime = true;
        const int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        for (int cpu = 0; cpu < cpus; ++cpu) {
            Spun one;
            std::thread([&] { spinOn(cpu, one); }).join();
            gaps.insert(gaps.end(), one.gaps.begin(), one.gaps.end());
            spun += one.spun;
            realtime = realtime && one.realtime;
        }
        std::sort(gaps.begin(), gaps.end());
        Clock::duration lost{};
        int overMs = 0;
        for (const auto gap : gaps) {
            lost += gap;
            if (gap > 1ms) ++overMs;
        }
        const auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
        const double seconds = std::chrono::duration<double>(spun).count();
        state.counters["lost_pct"] = 100.0 * us(lost) / us(spun);
        state.counters["gaps_1ms_per_s"] = overMs / seconds;
        state.counters["p99_gap_us"] = gaps.empty() ? 0.0 : us(gaps[gaps.size() * 99 / 100]);
        state.counters["max_gap_us"] = gaps.empty() ? 0.0 : us(gaps.back());
        state.counters["realtime"] = realtime ? 1 : 0;
    }
}
BENCHMARK(BM_MachineGaps)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
