// The real line under load, over the fake DAHDI kernel in real time (wall clock, not virtual time), both
// figures in one run:
//
// BM_IoLoopCpu/0 and /1: the CPU of the production I/O thread (IoLoop inside DahdiComponent, over FakeDahdi)
//   carrying 60 busy ports. The library is started, all 60 E1 threads are created, each port p is bridged
//   with p+30 through LocalBridgeConnect (native DIGITALMON links in the kernel), and a hardware thread puts
//   one 160-byte block of A-law noise on every channel each 20 ms of wall time and takes the block each
//   channel transmits. /0 is the state the program puts a pair in to pass a call through (both E1 threads
//   disabled, bridged); /1 keeps the E1 threads running (OpenR2's turn on every port, idle). In both, every
//   port's tone detector runs on every block: a port listens while it is bridged or its E1 thread is off
//   (CardPort::listening), and noise is loud enough to be decoded and filtered in full, yet holds no busy or
//   fax tone. Counters, over kCpuWindow after kWarmUp and kPlainWindow:
//     io_cpu_pct      the I/O thread's CPU in % of one core, without its time inside the fake kernel's calls
//     kernel_cpu_pct  the I/O thread's time inside those calls (the fake kernel's cost, for scale)
//     probe_cpu_pct   what reading the thread's CPU clock around every call costs (a system call each: far
//                     more than the loop's own work); taken out of the two above, half from each, at its
//                     cost in a tight loop, so that what a cold cache adds errs towards io_cpu_pct
//     unmetered_cpu_pct  the thread's whole CPU, kernel's calls included, over kPlainWindow with no call
//                     metered: an upper bound of io_cpu_pct that owes nothing to the probes' correction
//     turns_per_s     turns of the I/O loop (one poll each)
//     hw_ticks_per_s  the hardware's pace: 50 is on time
//     native_links    DIGITALMON links the kernel made: 60 when every pair is bridged in the kernel
//     events          events the card posted (0: no tone heard in the noise)
//     line_troubles   lines the loop logged (overruns, underruns, channels lost): 0 when all is well
//   Target: io_cpu_pct at most 2.
//
// BM_R2RepeatLatency: a line signal received on one port until its pair sends it. The real window (offscreen)
//   and program, with a million lines already in its log, over DahdiComponent and FakeDahdi; every port of
//   the PABX side seized, so all 30 pairs pass through; audio flowing on all 60 channels as above. A prober
//   thread flips the ABCD bits one port receives (setRxBits) and waits until its pair's channel is told to
//   send the same bits (the SETTXBITS ioctl returning): the I/O thread, the program's queue, the relay's
//   delivery, the pass-through handler (and its log line) and SendR2Signal. Ports taken in turn, 1 to 60,
//   each flip 1-3 ms after the last repeat. Counters: p50_us, p99_us, max_us, samples, lost (no repeat within
//   kLostAfter, left out of the figures); and the p99 and max of each stretch of the way, to tell where time
//   goes:
//     io_read   from the flip to the I/O thread reading the bits (its wake-up)
//     card_post on to the card posting OnR2Received
//     ui_send   on to the handler calling SendR2Signal (the relay thread's wake-up, the handler, its log line)
//     op_tx     on to SETTXBITS (the operation posted to the I/O thread and run there)
//   ui_cpu_us_per_flip is the user-interface thread's CPU over the flips, repaints included, per flip;
//   relay_cpu_us_per_flip the relay thread's (the handler, its log line and its writers' hand-over).
//   hw_tick_p99_us and hw_tick_max_us: how long the hardware's tick of all 60 channels takes in the fake
//   kernel (a flip made meanwhile waits for it, as the line's bits wait for a card's interrupt to end).
//   The window, meanwhile (window:N): /0 shows each line as it comes; /1 also scrolls and repaints its log
//   every 20 ms, selects all and copies it every 3 s (a million lines), and clicks Limpa Log once, at 80% of
//   the flips (counters repaints, copies, clears); /2 stops its thread for 2 s at 20% of the flips
//   (flips_while_frozen). late: repeats slower than 5 ms.
//   Targets: p99 under 300 µs, max under 5 ms, none late, whatever the window does.
//
// The same executable runs the user-interface thread's stalls (bench/ui) after these, so that all the line's
// figures come from one run on one machine's load.
//
// Run: build the target kelthar_dahdi_bench (KELTHAR_BENCH=ON) and run it; it is offscreen unless
// QT_QPA_PLATFORM says otherwise, and takes a few minutes (--benchmark_filter=BM_ for these two alone). The
// figures are real time: on a shared machine they move with the load average the header prints.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

#include <dahdi/user.h>

#include "app/Form1.h"
#include "app/LogView.h"
#include "platform/card/Alaw.h"
#include "platform/card/AudioBlock.h"
#include "platform/card/PortMap.h"
#include "platform/dahdi/ChannelMap.h"
#include "platform/dahdi/DahdiComponent.h"
#include "platform/dahdi/FakeDahdi.h"
#include "platform/dahdi/KernelSys.h"
#include "telephony/Tombrellib.h"
#include "telephony/Values.h"

namespace {

using namespace kelthar;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::array<int, 2> kBaseChannels{1, 32};  // system.conf's two spans
constexpr auto kTick = std::chrono::milliseconds(card::kTickMs);
constexpr auto kWarmUp = 1s;
constexpr auto kPlainWindow = 3s;
constexpr auto kCpuWindow = 6s;
constexpr std::size_t kLogLines = 1'000'000;
constexpr int kSamples = 6000;  // 100 flips on each port
constexpr auto kLostAfter = 2s;
constexpr int kNoiseBlocks = 64;

int channelOfPort(int port) {
    return *dahdi::channelOf(port, kBaseChannels);
}

int portOfChannel(int channo) {
    for (int port = 1; port <= card::kPorts; ++port)
        if (channelOfPort(port) == channo) return port;
    return 0;
}

std::int64_t cpuNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What one read of the calling thread's CPU clock costs in CPU, averaged.
double probeCostNs() {
    constexpr int kReads = 200'000;
    const std::int64_t before = cpuNs(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < kReads; ++i) benchmark::DoNotOptimize(cpuNs(CLOCK_THREAD_CPUTIME_ID));
    return static_cast<double>(cpuNs(CLOCK_THREAD_CPUTIME_ID) - before) / (kReads + 1);
}

// The flip in flight and when it passed each point on its way: the I/O thread reading the bits, the card
// posting the event, the handler calling SendR2Signal on the pair, and the pair's SETTXBITS returning. Any
// thread.
class Trace {
public:
    enum Point { Read, Posted, Sent, Repeated, kPoints };
    using Stamps = std::array<std::optional<Clock::time_point>, kPoints>;

    void expect(int port, int pair, int bits) {
        std::lock_guard lock(mutex_);
        port_ = port;
        pair_ = pair;
        bits_ = bits;
        stamps_ = {};
    }
    // `port` and `bits` at `point`: stamped if they are the flip's (its port's, or its pair's from Sent on).
    void passed(Point point, int port, int bits) {
        const auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            auto& stamp = stamps_[point];
            if (stamp || port != (point < Sent ? port_ : pair_) || bits != bits_) return;
            stamp = now;
        }
        if (point == Repeated) repeated_.notify_all();
    }
    // The stamps once the flip is repeated, or as they stand after `limit`.
    Stamps wait(Clock::duration limit) {
        std::unique_lock lock(mutex_);
        repeated_.wait_for(lock, limit, [&] { return stamps_[Repeated].has_value(); });
        return stamps_;
    }

private:
    std::mutex mutex_;
    std::condition_variable repeated_;
    int port_ = 0;
    int pair_ = 0;
    int bits_ = -1;
    Stamps stamps_;
};

// The hardware's threads (the far end's pace, the prober) run where the system allows it at a real-time
// priority above the I/O thread's, as a card's interrupt would: the machine's load then falls on the
// program's threads only, and a flip is stamped as it is made.
void runAsHardware() {
    const sched_param priority{20};
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
}

// Set on the I/O thread at its first poll: the calls it makes are the ones metered.
thread_local bool t_ioThread = false;

// The fake kernel as the line sees it, with two things added. The I/O thread's CPU inside each call it
// makes (its own CPU clock read on the way in and out), and its CPU clock, so that the rest is its own work.
// And the trace's points in the kernel: GETRXBITS and SETTXBITS, by port. (The hardware's tick is the fake
// kernel's own: one interrupt for every channel, which a poll sees whole or not at all.)
// Any thread; the I/O thread is the one that polls.
class MeteredSys final : public dahdi::DahdiSys {
public:
    struct Reading {
        std::int64_t ioNs = 0;      // the I/O thread's CPU so far
        std::int64_t kernelNs = 0;  // of which inside the calls, probes included
        std::int64_t calls = 0;
        std::int64_t polls = 0;
    };

    MeteredSys(dahdi::FakeDahdi& kernel, Trace& trace) : kernel_(kernel), trace_(trace) {}

    bool ioThreadKnown() const { return ioKnown_.load(); }
    int nativeLinks() const { return links_.load(); }
    Reading reading() const {
        if (!ioKnown_.load()) return {};
        return {cpuNs(ioClock_.load()), kernelNs_.load(), calls_.load(), polls_.load()};
    }

    // Whether the I/O thread's calls are metered (on at first).
    void meter(bool on) { metering_ = on; }

    int open(const char* path, int flags) override { return kernel_.open(path, flags); }
    int close(int fd) override { return kernel_.close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override {
        const int result = metered([&] { return kernel_.ioctl(fd, request, arg); });
        if (result == 0 && fd >= 0 && static_cast<std::size_t>(fd) < ports_.size()) {
            std::atomic<int>& port = ports_[static_cast<std::size_t>(fd)];
            if (request == DAHDI_SPECIFY) port = portOfChannel(*static_cast<int*>(arg));
            if (request == DAHDI_GETRXBITS) trace_.passed(Trace::Read, port, *static_cast<int*>(arg));
            if (request == DAHDI_SETTXBITS) trace_.passed(Trace::Repeated, port, *static_cast<int*>(arg));
            if (request == DAHDI_SETCONF &&
                (static_cast<dahdi_confinfo*>(arg)->confmode & DAHDI_CONF_MODE_MASK) == DAHDI_CONF_DIGITALMON)
                ++links_;
        }
        return result;
    }
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        return metered([&] { return kernel_.read(fd, buffer, size); });
    }
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        return metered([&] { return kernel_.write(fd, buffer, size); });
    }
    // The I/O thread asks for the priority it has in production, from the real kernel.
    int setRealtimePriority(int priority) override { return real_.setRealtimePriority(priority); }

    int poll(pollfd* fds, nfds_t nfds, int timeoutMs) override {
        if (!t_ioThread) {
            t_ioThread = true;
            clockid_t clock{};
            pthread_getcpuclockid(pthread_self(), &clock);
            ioClock_ = clock;
            ioKnown_ = true;
        }
        ++polls_;
        return metered([&] { return kernel_.poll(fds, nfds, timeoutMs); });
    }
    int eventfd(unsigned int initval, int flags) override { return kernel_.eventfd(initval, flags); }
    ssize_t readText(const char* path, char* buffer, std::size_t size) override {
        return metered([&] { return kernel_.readText(path, buffer, size); });
    }

private:
    template <class Call>
    std::invoke_result_t<Call> metered(Call call) {
        if (!t_ioThread || !metering_) return call();
        const std::int64_t before = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        const auto result = call();
        const int error = errno;
        kernelNs_ += cpuNs(CLOCK_THREAD_CPUTIME_ID) - before;
        ++calls_;
        errno = error;
        return result;
    }
    dahdi::FakeDahdi& kernel_;
    dahdi::KernelSys real_;
    Trace& trace_;
    std::atomic<bool> metering_{true};
    std::atomic<int> links_{0};
    std::atomic<bool> ioKnown_{false};
    std::atomic<clockid_t> ioClock_{};
    std::atomic<std::int64_t> kernelNs_{0};
    std::atomic<std::int64_t> calls_{0};
    std::atomic<std::int64_t> polls_{0};
    std::array<std::atomic<int>, 256> ports_{};  // the port each descriptor's channel carries
};

// A number an event or operation carries, whichever width it has.
int numberOf(const telephony::Value& value) {
    if (const auto* n = std::get_if<std::int16_t>(&value)) return *n;
    if (const auto* n = std::get_if<std::int32_t>(&value)) return *n;
    return -1;
}

// The component as the program hosts it, passing everything through, with the trace's points between the line
// and the handlers: the card posting OnR2Received (I/O thread) and the handler calling SendR2Signal (the
// relay's thread).
class TracedComponent final : public telephony::Component, private telephony::ComponentHost {
public:
    TracedComponent(telephony::Component& inner, Trace& trace) : inner_(inner), trace_(trace) {}

    void loadState(std::span<const std::uint8_t> block) override { inner_.loadState(block); }
    void attach(telephony::ComponentHost& host) override {
        host_ = &host;
        inner_.attach(*this);
    }
    telephony::Value invoke(std::int16_t dispId, std::span<const telephony::Value> args) override {
        if (dispId == static_cast<std::int16_t>(telephony::Op::SendR2Signal) && args.size() == 2)
            trace_.passed(Trace::Sent, numberOf(args[0]), numberOf(args[1]));
        return inner_.invoke(dispId, args);
    }
    std::optional<std::chrono::milliseconds> idle() override { return inner_.idle(); }

private:
    void post(telephony::Event event) override {
        if (event.dispId == static_cast<std::int16_t>(telephony::Ev::OnR2Received))
            trace_.passed(Trace::Posted, numberOf(event.args[0]), numberOf(event.args[1]));
        host_->post(std::move(event));
    }
    void post(telephony::UserAction action) override { host_->post(action); }
    void wake() override { host_->wake(); }

    telephony::Component& inner_;
    Trace& trace_;
    telephony::ComponentHost* host_ = nullptr;
};

// The fake kernel with system.conf's two spans, every far end idle, behind the meter.
struct Rig {
    dahdi::FakeDahdi kernel;
    Trace trace;
    MeteredSys sys{kernel, trace};
    Rig() {
        kernel.addSpan(1, kBaseChannels[0]);
        kernel.addSpan(2, kBaseChannels[1]);
        for (int port = 1; port <= card::kPorts; ++port)
            kernel.setRxBits(channelOfPort(port), telephony::R2_IDLE);
    }
};

// Blocks of A-law noise, well above the detectors' floor and free of any tone.
std::vector<card::Block> noiseBlocks() {
    std::mt19937 random(20);
    std::normal_distribution<double> sample(0.0, 3000.0);
    std::vector<card::Block> blocks(kNoiseBlocks);
    for (card::Block& block : blocks)
        for (std::uint8_t& code : block)
            code = card::alaw::encode(static_cast<int>(std::clamp(sample(random), -32768.0, 32767.0)));
    return blocks;
}

// The far end of all 60 channels: every 20 ms of wall time, in one tick, a block of noise into each channel
// and the block each transmits taken out. Owns its thread.
class Hardware {
public:
    explicit Hardware(Rig& rig) : rig_(rig), noise_(noiseBlocks()) {
        thread_ = std::thread([this] { run(); });
    }
    ~Hardware() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::int64_t ticks() const { return ticks_.load(); }
    // How long each tick held the kernel's channels, in µs (after the hardware's thread stopped).
    std::vector<double> tickUs() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return tickUs_;
    }

private:
    void run() {
        runAsHardware();
        auto next = Clock::now();
        for (std::size_t tick = 0; !stop_; ++tick) {
            const auto began = Clock::now();
            for (int port = 1; port <= card::kPorts; ++port)
                blocks_.at(static_cast<std::size_t>(port - 1)) = {
                    channelOfPort(port), noise_[(tick + static_cast<std::size_t>(port)) % noise_.size()]};
            rig_.kernel.tick(blocks_, card::kBlockSamples);
            tickUs_.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
            ++ticks_;
            next += kTick;
            std::this_thread::sleep_until(next);
        }
    }

    Rig& rig_;
    std::vector<card::Block> noise_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> ticks_{0};
    std::array<dahdi::FakeDahdi::TickBlock, card::kPorts> blocks_{};
    std::vector<double> tickUs_;  // the hardware's thread's until it stops
    std::thread thread_;
};

// The program's queue, counted only.
class CountingHost final : public telephony::ComponentHost {
public:
    void post(telephony::Event) override { ++events; }
    void post(telephony::UserAction) override {}
    void wake() override {}
    std::atomic<std::int64_t> events{0};
};

double pct(std::int64_t ns, Clock::duration over) {
    return 100.0 * static_cast<double>(ns) / static_cast<double>(std::chrono::nanoseconds(over).count());
}

void BM_IoLoopCpu(benchmark::State& state) {
    const bool threadsOn = state.range(0) == 1;
    for (auto _ : state) {
        Rig rig;
        CountingHost host;
        std::atomic<std::int64_t> troubles{0};
        dahdi::DahdiComponent component(rig.sys, {1, 2}, [&](const std::string& line) {
            // As the program does: standard error, where an operator would see it.
            std::fprintf(stderr, "kelthar: %s\n", line.c_str());
            ++troubles;
        });
        component.attach(host);
        telephony::Tombrellib olib(component);
        bool ok = olib.StartOmbrelLib() == 0;
        for (std::int16_t p = 1; ok && p <= card::kPorts; ++p) {
            ok = olib.CreateE1Thread(p) == 0;
            if (ok && !threadsOn) ok = olib.DisableE1Thread(p) == 0;
        }
        for (std::int16_t p = 1; ok && p <= card::kPortsPerSpan; ++p)
            ok = olib.LocalBridgeConnect(p, static_cast<std::int16_t>(p + card::kPortsPerSpan)) == 0;
        if (!ok) {
            state.SkipWithError("the card refused to start, create its threads or bridge its ports");
            return;
        }
        Hardware hardware(rig);
        std::this_thread::sleep_for(kWarmUp);
        if (!rig.sys.ioThreadKnown()) {
            state.SkipWithError("the I/O thread never polled");
            return;
        }
        // First the thread's whole CPU with no call metered: the kernel's share included, no probe's.
        rig.sys.meter(false);
        const MeteredSys::Reading plainFirst = rig.sys.reading();
        const auto plainStart = Clock::now();
        std::this_thread::sleep_for(kPlainWindow);
        const MeteredSys::Reading plainLast = rig.sys.reading();
        const auto plainElapsed = Clock::now() - plainStart;
        rig.sys.meter(true);

        const double probeNs = probeCostNs();
        const MeteredSys::Reading first = rig.sys.reading();
        const std::int64_t firstTicks = hardware.ticks();
        const std::int64_t firstEvents = host.events.load();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kCpuWindow);
        const MeteredSys::Reading last = rig.sys.reading();
        const auto elapsed = Clock::now() - start;
        const std::int64_t calls = last.calls - first.calls;
        // Each call reads the clock twice: about one read falls inside the metered span and one outside.
        const auto probes = static_cast<std::int64_t>(2.0 * probeNs * static_cast<double>(calls));
        const std::int64_t kernelNs = last.kernelNs - first.kernelNs - probes / 2;
        const std::int64_t ioNs = last.ioNs - first.ioNs - (last.kernelNs - first.kernelNs) - probes / 2;
        const double seconds = std::chrono::duration<double>(elapsed).count();
        state.counters["io_cpu_pct"] = pct(ioNs, elapsed);
        state.counters["kernel_cpu_pct"] = pct(kernelNs, elapsed);
        state.counters["probe_cpu_pct"] = pct(probes, elapsed);
        state.counters["unmetered_cpu_pct"] = pct(plainLast.ioNs - plainFirst.ioNs, plainElapsed);
        state.counters["turns_per_s"] = static_cast<double>(last.polls - first.polls) / seconds;
        state.counters["hw_ticks_per_s"] = static_cast<double>(hardware.ticks() - firstTicks) / seconds;
        state.counters["native_links"] = rig.sys.nativeLinks();
        state.counters["events"] = static_cast<double>(host.events.load() - firstEvents);
        state.counters["line_troubles"] = static_cast<double>(troubles.load());
    }
    state.SetLabel(threadsOn ? "bridged, E1 threads running" : "passing through: E1 threads off, bridged");
}
BENCHMARK(BM_IoLoopCpu)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs the window's event loop until `done` or `limit`.
bool pumpUntil(const std::function<bool()>& done, Clock::duration limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The stretches of each flip, in µs: from the flip to the I/O thread reading the bits, on to the card posting
// the event, on to the handler's SendR2Signal, on to its SETTXBITS; and the whole.
struct Samples {
    std::array<std::vector<double>, Trace::kPoints> stretchUs;
    std::vector<double> wholeUs;
    int lost = 0;
};

// Ports in turn, 1 to 60 (`progress`: flips done): each flip a value its port does not receive and its pair
// does not send now, and never seizure or idle, which the handler acts on beyond repeating.
Samples probe(Rig& rig, std::atomic<int>& progress) {
    constexpr std::array<int, 3> kValues{telephony::R2_ANSWER, telephony::R2_SEIZE_ACK, 0x3};
    std::array<int, card::kPorts + 1> received{};
    for (int port = 1; port <= card::kPorts; ++port)
        received[static_cast<std::size_t>(port)] =
            port > card::kPortsPerSpan ? telephony::R2_SEIZURE : telephony::R2_IDLE;
    std::mt19937 random(60);
    std::uniform_int_distribution<int> gapUs(1000, 3000);
    const auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    // KELTHAR_BENCH_SLOW=1: each flip over 1 ms on standard error, at its steady (monotonic) time, to be
    // found in a trace of the same run (perf record -k CLOCK_MONOTONIC).
    static const bool tellSlow = std::getenv("KELTHAR_BENCH_SLOW") != nullptr;
    Samples samples;
    for (int i = 0; i < kSamples; ++i) {
        const int port = i % card::kPorts + 1;
        const int pair = port > card::kPortsPerSpan ? port - card::kPortsPerSpan : port + card::kPortsPerSpan;
        int& now = received[static_cast<std::size_t>(port)];
        const int sent = rig.kernel.txBits(channelOfPort(pair));
        const int value =
            *std::find_if(kValues.begin(), kValues.end(), [&](int v) { return v != now && v != sent; });
        rig.trace.expect(port, pair, value);
        const auto flipped = Clock::now();
        rig.kernel.setRxBits(channelOfPort(port), value);
        now = value;
        const Trace::Stamps stamps = rig.trace.wait(kLostAfter);
        if (!std::all_of(stamps.begin(), stamps.end(), [](const auto& stamp) { return stamp.has_value(); })) {
            ++samples.lost;
        } else {
            auto from = flipped;
            for (std::size_t point = 0; point < stamps.size(); ++point) {
                samples.stretchUs[point].push_back(us(*stamps[point] - from));
                from = *stamps[point];
            }
            samples.wholeUs.push_back(us(*stamps[Trace::Repeated] - flipped));
            if (tellSlow && samples.wholeUs.back() > 1000.0)
                std::fprintf(stderr, "slow flip at %.6f s: %.0f us (port %d; stretches %.0f %.0f %.0f %.0f us)\n",
                             std::chrono::duration<double>(flipped.time_since_epoch()).count(),
                             samples.wholeUs.back(), port, samples.stretchUs[0].back(),
                             samples.stretchUs[1].back(), samples.stretchUs[2].back(), samples.stretchUs[3].back());
        }
        progress = i + 1;
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
    }
    return samples;
}

// What the window does while the line signals are repeated.
enum class WindowDoes {
    Nothing,  // it shows each line as it comes
    Work,     // it scrolls and repaints its log all along, copies it whole every few seconds, and clears it once
    Freeze,   // its thread stops for kFreeze once, early in the run
};
constexpr auto kCopyEvery = 3s;
constexpr auto kRepaintEvery = 20ms;
constexpr double kClearAt = 0.8;   // share of the flips done when Limpa Log is clicked
constexpr double kFreezeAt = 0.2;  // share of the flips done when the window's thread stops
constexpr auto kFreeze = 2s;
constexpr double kLateUs = 5000;   // a repeat later than this is late

// The window's work while the prober flips, on the user-interface thread, until `flipped` reaches kSamples.
// Counts what it did.
class WindowWork : public QObject {
public:
    struct Done {
        int repaints = 0;
        int copies = 0;
        int clears = 0;
        int flipsDuringFreeze = -1;
    };

    WindowWork(Form1& form, WindowDoes what, const std::atomic<int>& flipped)
        : form_(form), what_(what), flipped_(flipped) {
        if (what_ == WindowDoes::Nothing) return;
        QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { ++done_.copies; });
        QObject::connect(&repaint_, &QTimer::timeout, this, [this] { step(); });
        repaint_.start(kRepaintEvery);
        lastCopy_ = Clock::now();
    }
    const Done& done() const { return done_; }

private:
    void step() {
        const int flips = flipped_.load();
        LogView& view = *form_.memStatus;
        if (what_ == WindowDoes::Freeze) {
            if (done_.flipsDuringFreeze < 0 && flips >= static_cast<int>(kFreezeAt * kSamples)) {
                std::this_thread::sleep_for(kFreeze);
                done_.flipsDuringFreeze = flipped_.load() - flips;
            }
            return;
        }
        if (QScrollBar* bar = view.verticalScrollBar(); bar->maximum() > 0)
            bar->setValue(static_cast<int>(random_() % static_cast<unsigned>(bar->maximum())));
        view.viewport()->repaint();
        ++done_.repaints;
        if (done_.clears == 0 && flips >= static_cast<int>(kClearAt * kSamples)) {
            QTest::mouseClick(form_.btnLimpaLog, Qt::LeftButton);
            ++done_.clears;
        } else if (done_.clears == 0 && Clock::now() - lastCopy_ >= kCopyEvery) {
            view.setFocus();
            QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
            QTest::mouseClick(view.viewport(), Qt::LeftButton);  // the selection goes
            lastCopy_ = Clock::now();
        }
    }

    Form1& form_;
    const WindowDoes what_;
    const std::atomic<int>& flipped_;
    QTimer repaint_;
    Clock::time_point lastCopy_;
    std::mt19937 random_{3};
    Done done_;
};

void BM_R2RepeatLatency(benchmark::State& state) {
    const auto what = static_cast<WindowDoes>(state.range(0));
    for (auto _ : state) {
        Rig rig;
        dahdi::DahdiComponent line(rig.sys, {1, 2}, [](const std::string&) {});
        TracedComponent component(line, rig.trace);
        passthrough::PortTables ports;
        telephony::TextBuffer szRetorno;
        Form1 form(component, ports, szRetorno, Form1Options{"1140040000", nullptr});
        form.FormCreate();
        form.show();
        form.startDelivery();
        QApplication::processEvents();
        form.onRelay([missing = kLogLines - std::min(kLogLines, form.memStatus->lineCount())](Program& program) {
            for (std::size_t i = 0; i < missing; ++i)
                program.log.GravaLog(7, "OnCalling 3º toque(s)... linha de enchimento do log");
        });
        QApplication::processEvents();

        Hardware hardware(rig);
        // The PABX seizes each of its ports: the handler joins every pair and passes it through.
        for (int port = card::kPortsPerSpan + 1; port <= card::kPorts; ++port)
            rig.kernel.setRxBits(channelOfPort(port), telephony::R2_SEIZURE);
        const bool through = pumpUntil(
            [&] {
                for (int port = 1; port <= card::kPorts; ++port)
                    if (ports.nFlagSaida[port] == 0) return false;
                return true;
            },
            10s);
        if (!through) {
            form.closeWithoutDisplay();
            state.SkipWithError("the pairs did not all pass through");
            return;
        }
        pumpUntil([] { return false; }, 200ms);  // the seizures' own repeats settle

        QEventLoop loop;
        Samples samples;
        std::atomic<int> flipped{0};
        WindowWork work(form, what, flipped);
        std::thread prober([&] {
            runAsHardware();
            samples = probe(rig, flipped);
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        clockid_t relayClock{};
        form.onRelay([&relayClock](Program&) { pthread_getcpuclockid(pthread_self(), &relayClock); });
        const std::int64_t relayBefore = cpuNs(relayClock);
        const std::int64_t uiBefore = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        loop.exec();
        const std::int64_t uiNs = cpuNs(CLOCK_THREAD_CPUTIME_ID) - uiBefore;
        const std::int64_t relayNs = cpuNs(relayClock) - relayBefore;
        prober.join();
        const std::size_t lines = form.memStatus->lineCount();
        std::vector<double> tickUs = hardware.tickUs();
        form.closeWithoutDisplay();

        const auto at = [](std::vector<double>& us, double q) {
            std::sort(us.begin(), us.end());
            return us.empty() ? 0.0 : us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))];
        };
        std::vector<double>& us = samples.wholeUs;
        state.counters["p50_us"] = at(us, 0.50);
        state.counters["p99_us"] = at(us, 0.99);
        state.counters["max_us"] = at(us, 1.0);
        constexpr std::array<const char*, Trace::kPoints> kStretches{"io_read", "card_post", "ui_send",
                                                                     "op_tx"};
        for (std::size_t point = 0; point < kStretches.size(); ++point) {
            state.counters[std::string(kStretches[point]) + "_p50_us"] = at(samples.stretchUs[point], 0.50);
            state.counters[std::string(kStretches[point]) + "_p99_us"] = at(samples.stretchUs[point], 0.99);
            state.counters[std::string(kStretches[point]) + "_max_us"] = at(samples.stretchUs[point], 1.0);
        }
        state.counters["hw_tick_p99_us"] = at(tickUs, 0.99);
        state.counters["hw_tick_max_us"] = at(tickUs, 1.0);
        state.counters["late"] = static_cast<double>(
            std::count_if(us.begin(), us.end(), [](double sample) { return sample > kLateUs; }));
        state.counters["samples"] = static_cast<double>(us.size());
        if (what == WindowDoes::Work) {
            state.counters["repaints"] = work.done().repaints;
            state.counters["copies"] = work.done().copies;
            state.counters["clears"] = work.done().clears;
        }
        if (what == WindowDoes::Freeze) state.counters["flips_while_frozen"] = work.done().flipsDuringFreeze;
        state.counters["lost"] = samples.lost;
        state.counters["ui_cpu_us_per_flip"] = static_cast<double>(uiNs) / 1000.0 / kSamples;
        state.counters["relay_cpu_us_per_flip"] = static_cast<double>(relayNs) / 1000.0 / kSamples;
        state.counters["log_lines"] = static_cast<double>(lines);
    }
}
BENCHMARK(BM_R2RepeatLatency)
    ->ArgName("window")
    ->Arg(static_cast<int>(WindowDoes::Nothing))
    ->Arg(static_cast<int>(WindowDoes::Work))
    ->Arg(static_cast<int>(WindowDoes::Freeze))
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
