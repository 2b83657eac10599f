// The real line's I/O thread over the fake DAHDI kernel, in real time, without the window:
//
// BM_IoThreadCpu/idle and /busy: the CPU of the I/O thread (IoLoop inside DahdiComponent, over FakeDahdi)
//   with the library started and all 60 E1 threads created, while a hardware thread puts one 160-byte block
//   of A-law noise on every channel each 20 ms and takes the block each channel transmits.
//     idle: no call anywhere, as a relay spends most of its nights: every port watched for events only.
//     busy: every port p bridged with p+30 (native links in the kernel) with its E1 thread off, the state the
//           program puts a pair in to pass a call through: every port read, written and listened to.
//     passing through: the same, each PABX port seized before its bridge, so that the card reads the MF
//           signalling of all 30 pairs; the noise never makes a sequence, so every reader listens throughout
//           (the most 30 passed-through calls can cost, each in its signalling all the time).
//   Counters: io_cpu_pct (the thread's CPU in % of one core, the fake kernel's calls included, so an upper
//   bound of the loop's own), hw_ticks_per_s (50 is on time).
//
// BM_OperationRoundTrip: one operation (GetPortsCount: no work of its own) from the caller's thread to the
//   I/O thread and its answer back, while the line runs idle as above. Real time per operation.
//
// The I/O thread asks the real kernel for its real-time priority, as in production (granted to root).
//
// Run: build kelthar_dahdi_io_bench (KELTHAR_BENCH=ON) and run it; kelthar_dahdi_bench runs these too, beside
// the line's latency through the window. Real-time figures: on a shared machine
// they move with the load.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/card/AudioBlock.h"
#include "platform/card/PortMap.h"
#include "platform/dahdi/ChannelMap.h"
#include "platform/dahdi/DahdiComponent.h"
#include "platform/dahdi/FakeDahdi.h"
#include "platform/dahdi/KernelSys.h"
#include "telephony/Operations.h"
#include "telephony/Values.h"

namespace {

using namespace kelthar;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::array<int, 2> kBaseChannels{1, 32};  // system.conf's two spans
constexpr auto kWarmUp = 1s;
constexpr auto kWindow = 5s;

// The fake kernel, remembering which thread asked for real-time priority: the I/O thread, as it starts.
// That priority comes from the real kernel.
class Kernel final : public dahdi::DahdiSys {
public:
    dahdi::FakeDahdi fake;

    int open(const char* path, int flags) override { return fake.open(path, flags); }
    int close(int fd) override { return fake.close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return fake.ioctl(fd, request, arg); }
    ssize_t read(int fd, void* b, std::size_t n) override { return fake.read(fd, b, n); }
    ssize_t write(int fd, const void* b, std::size_t n) override { return fake.write(fd, b, n); }
    int poll(pollfd* fds, nfds_t n, int ms) override { return fake.poll(fds, n, ms); }
    int eventfd(unsigned int v, int flags) override { return fake.eventfd(v, flags); }
    ssize_t readText(const char* p, char* b, std::size_t n) override { return fake.readText(p, b, n); }
    int setRealtimePriority(int priority) override {
        if (priority == dahdi::kIoThreadPriority) {  // not the handlers' thread's request
            ioThread_ = pthread_self();
            known_ = true;
        }
        fake.setRealtimePriority(priority);
        // The priority the I/O thread has in production, from the real kernel where it is allowed.
        return real_.setRealtimePriority(priority);
    }
    // The I/O thread's CPU so far, in nanoseconds.
    std::int64_t ioCpuNs() const {
        while (!known_) std::this_thread::sleep_for(1ms);
        clockid_t clock{};
        pthread_getcpuclockid(ioThread_, &clock);
        timespec t{};
        clock_gettime(clock, &t);
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }

private:
    dahdi::KernelSys real_;
    std::atomic<bool> known_{false};
    pthread_t ioThread_{};
};

// Every channel receives noise and transmits, one block each 20 ms of wall time, in one tick of the kernel.
class Hardware {
public:
    explicit Hardware(Kernel& kernel) : kernel_(kernel), thread_([this] { run(); }) {}
    ~Hardware() {
        stop_ = true;
        thread_.join();
    }
    long ticks() const { return ticks_; }

private:
    void run() {
        std::mt19937 random(7);
        std::vector<std::vector<std::uint8_t>> noise(card::kPorts, std::vector<std::uint8_t>(card::kTickMs * 8));
        std::array<dahdi::FakeDahdi::TickBlock, card::kPorts> blocks{};
        auto next = Clock::now();
        while (!stop_) {
            // One interrupt for every channel, as a card gives it.
            for (int port = 1; port <= card::kPorts; ++port) {
                auto& block = noise.at(static_cast<std::size_t>(port - 1));
                std::generate(block.begin(), block.end(), [&] { return static_cast<std::uint8_t>(random()); });
                blocks.at(static_cast<std::size_t>(port - 1)) = {*dahdi::channelOf(port, kBaseChannels), block};
            }
            kernel_.fake.tick(blocks, card::kTickMs * 8);
            ++ticks_;
            next += std::chrono::milliseconds(card::kTickMs);
            std::this_thread::sleep_until(next);
        }
    }

    Kernel& kernel_;
    std::atomic<bool> stop_{false};
    std::atomic<long> ticks_{0};
    std::thread thread_;
};

class NoHost final : public telephony::ComponentHost {
public:
    void post(telephony::Event) override {}
    void post(telephony::UserAction) override {}
    void wake() override {}
};

telephony::Value v(int n) {
    return telephony::Value{static_cast<std::int16_t>(n)};
}

// The component started over the two spans, with every port's E1 thread created.
struct Line {
    Line() {
        for (std::size_t i = 0; i < kBaseChannels.size(); ++i)
            kernel.fake.addSpan(static_cast<int>(i) + 1, kBaseChannels[i]);
        for (int port = 1; port <= card::kPorts; ++port)
            kernel.fake.setRxBits(*dahdi::channelOf(port, kBaseChannels), telephony::R2_IDLE);
        component = std::make_unique<dahdi::DahdiComponent>(kernel, std::array<int, 2>{1, 2}, nullptr);
        component->attach(host);
        op(telephony::Op::StartOmbrelLib, {});
        for (int port = 1; port <= card::kPorts; ++port) op(telephony::Op::CreateE1Thread, {v(port)});
    }
    telephony::Value op(telephony::Op op, std::vector<telephony::Value> args) {
        return component->invoke(static_cast<std::int16_t>(op), args);
    }

    Kernel kernel;
    NoHost host;
    std::unique_ptr<dahdi::DahdiComponent> component;
};

void BM_IoThreadCpu(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    const bool seized = state.range(0) == 2;
    Line line;
    if (busy) {
        for (int port = 1; port <= card::kPortsPerSpan; ++port) {
            line.op(telephony::Op::DisableE1Thread, {v(port)});
            line.op(telephony::Op::DisableE1Thread, {v(port + card::kPortsPerSpan)});
            if (seized)
                line.kernel.fake.setRxBits(*dahdi::channelOf(port + card::kPortsPerSpan, kBaseChannels),
                                           telephony::R2_SEIZURE);
        }
        // The seizures reach the card before the bridges do, as a pass-through's seizure comes first.
        if (seized) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int port = 1; port <= card::kPortsPerSpan; ++port)
            line.op(telephony::Op::LocalBridgeConnect, {v(port), v(port + card::kPortsPerSpan)});
    }
    Hardware hardware(line.kernel);
    std::this_thread::sleep_for(kWarmUp);
    double cpuPct = 0, ticksPerS = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::int64_t cpu = line.kernel.ioCpuNs();
        const long ticks = hardware.ticks();
        std::this_thread::sleep_for(kWindow);
        const double wallNs = static_cast<double>(std::chrono::nanoseconds(Clock::now() - start).count());
        cpuPct = 100.0 * static_cast<double>(line.kernel.ioCpuNs() - cpu) / wallNs;
        ticksPerS = static_cast<double>(hardware.ticks() - ticks) * 1e9 / wallNs;
    }
    state.counters["io_cpu_pct"] = cpuPct;
    state.counters["hw_ticks_per_s"] = ticksPerS;
    state.SetLabel(seized ? "30 calls passed through, MF read on every pair"
                   : busy ? "60 ports bridged, listening"
                          : "60 idle ports");
}
BENCHMARK(BM_IoThreadCpu)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_OperationRoundTrip(benchmark::State& state) {
    Line line;
    Hardware hardware(line.kernel);
    std::this_thread::sleep_for(kWarmUp);
    for (auto _ : state) benchmark::DoNotOptimize(line.op(telephony::Op::GetPortsCount, {}));
}
BENCHMARK(BM_OperationRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
