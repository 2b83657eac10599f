// The card on the real line, through its I/O thread, against the fake DAHDI kernel: the fake's line side is
// the far end. Line signals in and out, native and software bridges, the start's failure modes, a channel
// lost mid-call, span alarms, a host that stops taking events for a while, and what the
// operator is told: idle bits other than 1101, real-time priority refused. Whatever lasts blocks of the line
// runs in virtual time (VirtualTime.h): the far end ticked block by block, the card's clock moved with it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <unistd.h>

#include <dahdi/user.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/OperatorLines.h"
#include "platform/card/AudioClip.h"
#include "platform/card/ChannelDevice.h"
#include "platform/card/R2Endpoint.h"
#include "platform/card/ResultCodes.h"
#include "platform/dahdi/DahdiComponent.h"
#include "platform/dahdi/FakeDahdi.h"
#include "telephony/Alarms.h"
#include "telephony/LineNotes.h"
#include "telephony/Operations.h"
#include "telephony/TextCodec.h"
#include "telephony/Values.h"
#include "tests/dahdi/VirtualTime.h"
#include "tests/dahdi/WallClock.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::dahdi {
namespace {

using card::Result;
using telephony::Ev;
using telephony::Event;
using telephony::Op;
using telephony::Value;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

constexpr int kSpan2Base = 32;
constexpr milliseconds kWait{3000};  // what must happen within a few turns; never what ends a passing test
constexpr std::size_t kBlock = kBlockBytes;

// The host's queue as the component sees it (the relay's thread takes it in the program): every event kept,
// in the order posted.
class Inbox final : public telephony::ComponentHost {
public:
    void post(Event event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }
    void post(telephony::UserAction) override {}
    void wake() override {}

    // The events of kind `id` so far, as {port or span, value...} rows.
    std::vector<std::vector<int>> of(Ev id) {
        std::lock_guard lock(mutex_);
        std::vector<std::vector<int>> rows;
        for (const Event& e : events_) {
            if (e.dispId != static_cast<std::int16_t>(id)) continue;
            std::vector<int> row;
            for (std::size_t i = 0; i < e.argc; ++i) row.push_back(std::get<std::int16_t>(e.args[i]));
            rows.push_back(row);
        }
        return rows;
    }
    // Whether `done` came true within `limit`; it is asked again at each event and every 20 ms.
    bool waitFor(const std::function<bool()>& done, milliseconds limit = kWait) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, milliseconds(20));
        }
        return true;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// The far end: each block of the line, it puts one block on each channel it serves (`source` decides what)
// and takes the block each of them transmits. Ticked by the test's lockstep.
class FarEnd {
public:
    using Source = std::function<Bytes(int channo, int blockIndex)>;

    FarEnd(FakeDahdi& kernel, std::vector<int> channels, Source source)
        : kernel_(kernel), channels_(std::move(channels)), source_(std::move(source)) {}
    void step() {
        for (int channo : channels_) {
            kernel_.receive(channo, source_(channo, index_));
            heard_[channo].push_back(kernel_.transmit(channo, kBlock));
        }
        ++index_;
    }
    const std::vector<Bytes>& heard(int channo) { return heard_[channo]; }

private:
    FakeDahdi& kernel_;
    std::vector<int> channels_;
    Source source_;
    std::map<int, std::vector<Bytes>> heard_;
    int index_ = 0;
};

Bytes ramp(int blockIndex) {
    Bytes bytes(kBlock);
    std::iota(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(blockIndex * 7));
    return bytes;
}

Bytes silence(int, int) {
    return Bytes(kBlock, 0xD5);
}

// Whether `wanted` arrives whole, as one of the blocks heard.
bool heardBlock(const std::vector<Bytes>& heard, const Bytes& wanted) {
    return std::find(heard.begin(), heard.end(), wanted) != heard.end();
}

// SETCONF refused when told, as by a card that cannot link channels: the card mixes the bridge itself.
class BridgeRefusingSys final : public DahdiSys {
public:
    explicit BridgeRefusingSys(FakeDahdi& kernel) : k_(kernel) {}
    void refuse(bool refusing) { refusing_ = refusing; }

    int open(const char* path, int flags) override { return k_.open(path, flags); }
    int close(int fd) override { return k_.close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override {
        if (request == DAHDI_SETCONF && refusing_) {
            errno = EINVAL;
            return -1;
        }
        return k_.ioctl(fd, request, arg);
    }
    ssize_t read(int fd, void* b, std::size_t n) override { return k_.read(fd, b, n); }
    ssize_t write(int fd, const void* b, std::size_t n) override { return k_.write(fd, b, n); }
    int poll(pollfd* fds, nfds_t n, int ms) override { return k_.poll(fds, n, ms); }
    int eventfd(unsigned int v, int flags) override { return k_.eventfd(v, flags); }
    ssize_t readText(const char* p, char* b, std::size_t n) override { return k_.readText(p, b, n); }
    int setRealtimePriority(int priority) override { return k_.setRealtimePriority(priority); }

private:
    FakeDahdi& k_;
    std::atomic<bool> refusing_{false};
};

// The spans of system.conf (span 1 on channels 1-31, span 2 on 32-62), every far end idle, the component
// over them.
class DahdiLineTest : public ::testing::Test {
protected:
    DahdiLineTest() {
        kernel.addSpan(1, 1);
        kernel.addSpan(2, kSpan2Base);
    }

    // Over the kernel itself, or over one that cannot link channels.
    void makeComponent(bool nativeBridges = true) {
        refusing.refuse(!nativeBridges);
        makeComponentOver(refusing, steadyClock());
    }
    // In virtual time: `lockstep` moves the line a block at a time.
    void makeVirtualComponent(bool nativeBridges = true) {
        refusing.refuse(!nativeBridges);
        makeComponentOver(virtualTime, virtualTime.clock());
    }
    void makeComponentOver(DahdiSys& sys, const card::Clock& cardClock) {
        for (int channo = 1; channo < 2 * FakeDahdi::kChannelsPerSpan + 1; ++channo)
            kernel.setRxBits(channo, telephony::R2_IDLE);
        component =
            std::make_unique<DahdiComponent>(sys, std::array<int, 2>{1, 2}, [this](const std::string& line) {
                std::lock_guard lock(logMutex);
                log.push_back(line);
            }, nullptr, cardClock);
        component->attach(inbox);
    }

    std::int16_t call(Op op, std::vector<Value> args = {}) {
        return std::get<std::int16_t>(component->invoke(static_cast<std::int16_t>(op), args));
    }
    std::int16_t start() {
        if (!component) makeComponent();
        return call(Op::StartOmbrelLib);
    }
    static Value v(int n) { return Value{static_cast<std::int16_t>(n)}; }

    bool logSays(const std::string& text) { return logCount(text) > 0; }
    std::size_t logCount(const std::string& text) {
        std::lock_guard lock(logMutex);
        return static_cast<std::size_t>(std::count_if(
            log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
    }

    FakeDahdi kernel;
    BridgeRefusingSys refusing{kernel};
    Inbox inbox;
    std::mutex logMutex;
    std::vector<std::string> log;
    testing::VirtualTimeSys virtualTime{refusing};
    testing::Lockstep lockstep{virtualTime};
    std::unique_ptr<DahdiComponent> component;
};

// ---- the start's failure modes

struct StartCase {
    const char* name;
    std::function<void(FakeDahdi&)> breakIt;
    Result start;
    Result port1;   // CreateE1Thread on the first span
    Result port31;  // and on the second
};

class StartTest : public DahdiLineTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, EachFailureGivesItsCodeAndSparesWhatStillWorks) {
    GetParam().breakIt(kernel);
    ASSERT_EQ(start(), card::code(GetParam().start));
    if (GetParam().start != Result::Ok) {
        // Nothing started: the program may try again once the cause is fixed.
        EXPECT_EQ(call(Op::CreateE1Thread, {v(1)}), card::code(Result::NotStarted));
        return;
    }
    EXPECT_EQ(call(Op::CreateE1Thread, {v(1)}), card::code(GetParam().port1));
    EXPECT_EQ(call(Op::CreateE1Thread, {v(31)}), card::code(GetParam().port31));
    // The text of a port's failure names what the operator must run.
    if (GetParam().port31 != Result::Ok) {
        EXPECT_NE(card::resultText(card::code(GetParam().port31)).find("dahdi_cfg"), std::string::npos);
    }
    EXPECT_EQ(call(Op::ShutDownOmbrelLib), 0);
}

int holdChannel(FakeDahdi& kernel, int channo) {
    const int fd = kernel.open("/dev/dahdi/channel", O_RDWR | O_NONBLOCK);
    kernel.ioctl(fd, DAHDI_SPECIFY, &channo);
    return fd;
}

INSTANTIATE_TEST_SUITE_P(
    DahdiLine, StartTest,
    ::testing::Values(
        StartCase{
            "NoDriver", [](FakeDahdi& k) { k.setDriverLoaded(false); }, Result::DriverNotLoaded, {}, {}},
        StartCase{"NoPermission",
                  [](FakeDahdi& k) { k.setPermissionDenied(true); },
                  Result::DriverNoPermission,
                  {},
                  {}},
        StartCase{"AllWell", [](FakeDahdi&) {}, Result::Ok, Result::Ok, Result::Ok},
        StartCase{"ChannelNotConfigured", [](FakeDahdi& k) { k.configureChannel(kSpan2Base, 0); }, Result::Ok,
                  Result::Ok, Result::ChannelUnavailable},
        StartCase{"ChannelNotCas", [](FakeDahdi& k) { k.configureChannel(kSpan2Base, DAHDI_SIG_CLEAR); },
                  Result::Ok, Result::Ok, Result::ChannelNotCas},
        StartCase{"SpanSetUpForCcs",
                  [](FakeDahdi& k) { k.addSpan(2, kSpan2Base, DAHDI_CONFIG_HDB3 | DAHDI_CONFIG_CCS); },
                  Result::Ok, Result::Ok, Result::ChannelNotCas},
        StartCase{"ChannelHeldElsewhere", [](FakeDahdi& k) { holdChannel(k, kSpan2Base); }, Result::Ok,
                  Result::Ok, Result::ChannelBusy}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DahdiLineTest, AMissingSpanFailsOnlyItsPorts) {
    FakeDahdi oneSpan;
    oneSpan.addSpan(1, 1);
    DahdiComponent lone(oneSpan, {1, 2}, {});
    lone.attach(inbox);
    const auto op = [&](Op o, std::vector<Value> args) {
        return std::get<std::int16_t>(lone.invoke(static_cast<std::int16_t>(o), args));
    };
    ASSERT_EQ(op(Op::StartOmbrelLib, {}), 0);
    EXPECT_EQ(op(Op::CreateE1Thread, {v(30)}), 0);
    EXPECT_EQ(op(Op::CreateE1Thread, {v(31)}), card::code(Result::ChannelUnavailable));
    EXPECT_EQ(op(Op::CreateE1Thread, {v(60)}), card::code(Result::ChannelUnavailable));
}

TEST_F(DahdiLineTest, ChannelsAreSetUpAsTheCardNeedsThem) {
    ASSERT_EQ(start(), 0);
    dahdi_params params{};
    params.channo = 62;
    const int ctl = kernel.open("/dev/dahdi/ctl", O_RDWR);
    ASSERT_EQ(kernel.ioctl(ctl, DAHDI_GET_PARAMS, &params), 0);
    EXPECT_EQ(params.curlaw, DAHDI_LAW_ALAW);
    EXPECT_EQ(kernel.echoTaps(62), 0);
    // Every port sends idle, as the card assumes from the start.
    EXPECT_EQ(kernel.txBits(1), telephony::R2_IDLE);
    EXPECT_EQ(kernel.txBits(62), telephony::R2_IDLE);
}

// ---- what the operator is told

// Port 35 is span 2's fifth timeslot: channel 36.
constexpr int kPort35Channel = kSpan2Base + 4;
const std::string kIdleBitsWarning =
    "Porta 35: canal DAHDI 36 com idlebits 1001, esperado 1101 (confira cas= em system.conf)";

// A channel that rests on other bits than 1101 (here 1001, R2's idle: a crash would leave it free to be
// seized) works, and each time it is opened the log says which and where to mend it.
TEST_F(DahdiLineTest, AChannelNotRestingOn1101IsSaidEachTimeItIsOpened) {
    kernel.configureChannel(kPort35Channel, DAHDI_SIG_CAS, 0x9);
    std::vector<std::string> said;
    DahdiLine line(kernel, {1, 2}, [&](const std::string& l) { said.push_back(l); });
    ASSERT_EQ(line.start(), Result::Ok);
    EXPECT_EQ(said, std::vector<std::string>{kIdleBitsWarning});
    EXPECT_EQ(line.portResult(35), Result::Ok);
    line.closePort(35);
    ASSERT_TRUE(line.reopen(35));
    EXPECT_EQ(said, (std::vector<std::string>{kIdleBitsWarning, kIdleBitsWarning}));
    // Already open: nothing opened, nothing said.
    ASSERT_TRUE(line.reopen(35));
    EXPECT_EQ(said.size(), 2u);
    line.stop();
}

TEST_F(DahdiLineTest, TheIdleBitsWarningReachesTheComponentsLog) {
    kernel.configureChannel(kPort35Channel, DAHDI_SIG_CAS, 0x9);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(logCount("idlebits"), 1u);
    EXPECT_TRUE(logSays(kIdleBitsWarning));
    EXPECT_EQ(call(Op::CreateE1Thread, {v(35)}), 0);
}

// The I/O thread asks as it starts; the thread that started the library (the handlers') asks for less.
TEST_F(DahdiLineTest, TheIoThreadAndTheHandlersThreadAskForRealTimePriority) {
    ASSERT_EQ(start(), 0);
    const FakeDahdi::RealtimeRequest handlers{std::this_thread::get_id(), kHandlerThreadPriority};
    EXPECT_TRUE(inbox.waitFor([&] {
        const auto asked = kernel.realtimeRequests();
        return asked.size() == 2 && std::ranges::count(asked, handlers) == 1 &&
               std::ranges::any_of(asked, [&](const FakeDahdi::RealtimeRequest& r) {
                   return r.priority == kIoThreadPriority && r.thread != handlers.thread;
               });
    }));
    EXPECT_LT(kHandlerThreadPriority, kIoThreadPriority);
    EXPECT_FALSE(logSays("tempo real"));
}

// Refused, as for a user without the privilege: said once, and the line works all the same.
TEST_F(DahdiLineTest, RefusedRealTimePriorityIsSaidOnceAndTheLineWorks) {
    kernel.setRealtimeRefused(true);
    ASSERT_EQ(start(), 0);
    EXPECT_TRUE(inbox.waitFor([&] {
        return logSays("Thread de E/S do DAHDI sem prioridade de tempo real (SCHED_FIFO 10 recusado: ");
    }));
    ASSERT_EQ(call(Op::CreateE1Thread, {v(31)}), 0);
    kernel.setRxBits(kSpan2Base, telephony::R2_SEIZURE);
    EXPECT_TRUE(inbox.waitFor([&] {
        const auto rows = inbox.of(Ev::OnR2Received);
        return !rows.empty() && rows.back() == std::vector<int>{31, telephony::R2_SEIZURE};
    }));
    EXPECT_EQ(logCount("tempo real"), 1u);
}

// ---- line signals

TEST_F(DahdiLineTest, EveryBitChangeIsReportedOnItsOwnAndInOrder) {
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(call(Op::CreateE1Thread, {v(31)}), 0);
    inbox.clear();
    // A seizure, its withdrawal and a new seizure, each as soon as the loop has taken the one before (on a
    // quiet machine all three within one 20 ms block). DAHDI's BITSCHANGED carries no bits, so changes
    // closer than the loop can answer merge, as on a card: the test does not race the loop for that.
    const std::vector<std::vector<int>> wanted{
        {31, telephony::R2_SEIZURE}, {31, telephony::R2_IDLE}, {31, telephony::R2_SEIZURE}};
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        kernel.setRxBits(32, wanted[i][1]);
        ASSERT_TRUE(inbox.waitFor([&] { return inbox.of(Ev::OnR2Received).size() > i; }));
    }
    EXPECT_EQ(inbox.of(Ev::OnR2Received), wanted);
}

TEST_F(DahdiLineTest, EverySignalSentReachesTheLine) {
    ASSERT_EQ(start(), 0);
    for (int signal = 0; signal <= 15; ++signal) {
        ASSERT_EQ(call(Op::SendR2Signal, {v(5), Value{std::int32_t{signal}}}), 0);
        EXPECT_TRUE(inbox.waitFor([&] { return kernel.txBits(5) == signal; })) << "signal " << signal;
    }
    EXPECT_EQ(call(Op::SendR2Signal, {v(5), Value{std::int32_t{16}}}), card::code(Result::InvalidSignal));
    EXPECT_EQ(kernel.txBits(5), 15);
}

// ---- bridges

class BridgeTest : public DahdiLineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BridgeTest, WhatOneSideReceivesTheOtherSendsByteExact) {
    const bool native = GetParam();
    makeVirtualComponent(native);
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(call(Op::LocalBridgeConnect, {v(1), v(31)}), 0);
    FarEnd far(kernel, {1, 32},
               [](int channo, int index) { return channo == 1 ? ramp(index) : silence(0, 0); });
    lockstep.add([&] { far.step(); });
    // Some block the public side sent, a few blocks on, arrives whole on the exchange side: in the same
    // 20 ms natively (the kernel copies it), some blocks later through the card's mix.
    constexpr int kIndex = 10;
    EXPECT_TRUE(lockstep.runUntil([&] { return heardBlock(far.heard(32), ramp(kIndex)); }, kWait));
    const auto heard = far.heard(32);
    const auto at = std::find(heard.begin(), heard.end(), ramp(kIndex)) - heard.begin();
    if (native)
        EXPECT_EQ(at, kIndex);
    else
        EXPECT_GT(at, kIndex);
    // Every block after it too, in order.
    lockstep.runUntil([] { return false; }, milliseconds(400));
    const auto& later = far.heard(32);
    for (int n = 1; n <= 10; ++n) EXPECT_EQ(later.at(static_cast<std::size_t>(at + n)), ramp(kIndex + n)) << n;
    ASSERT_EQ(call(Op::LocalBridgeDisconnect, {v(1), v(31)}), 0);
}

// A channel lost mid-bridge takes the whole bridge with it, however it was carried: its partner stops
// relaying it at once (not the last block it heard, over and over), nothing of it reaches the partner once it
// is reopened, and the program finds no bridge left to undo.
TEST_P(BridgeTest, ALostChannelUndoesItsBridgeOnBothSides) {
    makeVirtualComponent(GetParam());
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(call(Op::LocalBridgeConnect, {v(1), v(31)}), 0);
    FarEnd far(kernel, {1, 32},
               [](int channo, int index) { return channo == 1 ? ramp(index) : silence(0, 0); });
    lockstep.add([&] { far.step(); });
    ASSERT_TRUE(lockstep.runUntil([&] { return heardBlock(far.heard(32), ramp(10)); }, kWait));
    // Whether any of the last blocks the partner's far end heard came from port 1 (a ramp, not silence).
    const auto partnerRelays = [&] {
        const auto& heard = far.heard(32);
        return std::any_of(heard.end() - 10, heard.end(), [](const Bytes& b) {
            return b.at(1) == static_cast<std::uint8_t>(b.at(0) + 1);
        });
    };
    ASSERT_TRUE(partnerRelays());
    kernel.removeChannel(1);
    ASSERT_TRUE(lockstep.runUntil([&] { return logSays("Porta 1: canal DAHDI perdido"); }, kWait));
    lockstep.runUntil([] { return false; }, milliseconds(400));
    EXPECT_FALSE(partnerRelays());
    // The program, which recorded the bridge when it made it, hears once that it went.
    const auto undone = [&] { return inbox.of(static_cast<Ev>(telephony::LineNote::BridgeUndone)); };
    EXPECT_EQ(undone(), (std::vector<std::vector<int>>{{1, 31}}));
    kernel.restoreChannel(1);
    ASSERT_TRUE(lockstep.runUntil([&] { return logSays("Porta 1: canal DAHDI reaberto"); }, milliseconds(5200)));
    lockstep.runUntil([] { return false; }, milliseconds(400));
    EXPECT_FALSE(partnerRelays());
    EXPECT_EQ(call(Op::LocalBridgeDisconnect, {v(31), v(1)}), card::code(Result::NoBridge));
    EXPECT_EQ(undone(), (std::vector<std::vector<int>>{{1, 31}}));
}

INSTANTIATE_TEST_SUITE_P(DahdiLine, BridgeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Native" : "SoftwareMix"; });

// ---- robustness

// Port 1 bridged in the kernel, its neighbour, port 2, by the card's mix (which the I/O thread carries).
TEST_F(DahdiLineTest, ALostChannelEndsItsCallOnlyAndIsReopened) {
    makeVirtualComponent();
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(call(Op::LocalBridgeConnect, {v(1), v(31)}), 0);
    refusing.refuse(true);
    ASSERT_EQ(call(Op::LocalBridgeConnect, {v(2), v(32)}), 0);
    constexpr int kNeighboursPartner = kSpan2Base + 1;
    FarEnd far(kernel, {1, 2, kNeighboursPartner},
               [](int channo, int index) { return channo == kNeighboursPartner ? silence(0, 0) : ramp(index); });
    lockstep.add([&] { far.step(); });
    kernel.setRxBits(1, telephony::R2_SEIZURE);
    ASSERT_TRUE(lockstep.runUntil([&] { return !inbox.of(Ev::OnR2Received).empty(); }, kWait));
    kernel.removeChannel(1);
    ASSERT_TRUE(lockstep.runUntil([&] { return logSays("Porta 1: canal DAHDI perdido"); }, kWait));
    // The port's line is as if cleared.
    const auto rows = inbox.of(Ev::OnR2Received);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), (std::vector<int>{1, telephony::R2_IDLE}));
    // Its bridge went with it.
    EXPECT_EQ(call(Op::LocalBridgeDisconnect, {v(1), v(31)}), card::code(Result::NoBridge));
    kernel.restoreChannel(1);
    // Tried again after five seconds of the line, not before; the neighbour's bridge carries on meanwhile.
    EXPECT_FALSE(lockstep.runUntil([&] { return logSays("Porta 1: canal DAHDI reaberto"); }, milliseconds(4900)));
    const auto& relayed = far.heard(kNeighboursPartner);
    EXPECT_TRUE(heardBlock(relayed, ramp(static_cast<int>(relayed.size()) - 10)));
    EXPECT_TRUE(lockstep.runUntil([&] { return logSays("Porta 1: canal DAHDI reaberto"); }, milliseconds(200)));
    // Open again: it hears the far end's seizure still there.
    EXPECT_TRUE(lockstep.runUntil([&] {
        return inbox.of(Ev::OnR2Received).back() == std::vector<int>{1, telephony::R2_SEIZURE};
    }, kWait));
}

// The thread that takes the events (the relay's in the program) stops for a while: the I/O thread carries the
// line meanwhile and every event waits for it, in order.
TEST_F(DahdiLineTest, AudioKeepsFlowingWhileTheUserInterfaceIsStuck) {
    makeVirtualComponent();
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(call(Op::LocalBridgeConnect, {v(1), v(31)}), 0);
    FarEnd far(kernel, {1, 32},
               [](int channo, int index) { return channo == 1 ? ramp(index) : silence(0, 0); });
    lockstep.add([&] { far.step(); });
    inbox.clear();
    // The consumer stops for 2 s: nothing here takes events, while the line keeps changing.
    for (int bits : {telephony::R2_SEIZURE, telephony::R2_IDLE, telephony::R2_SEIZURE}) {
        kernel.setRxBits(1, bits);
        for (int n = 0; n < 10; ++n) ASSERT_TRUE(lockstep.tick());
    }
    for (int n = 0; n < 70; ++n) ASSERT_TRUE(lockstep.tick());
    const auto heard = far.heard(32);
    // 100 blocks in 2 s, the last of them the far end's own ramp, relayed.
    EXPECT_EQ(heard.size(), 100u);
    EXPECT_TRUE(heardBlock(heard, ramp(static_cast<int>(heard.size()) - 20)));
    EXPECT_EQ(inbox.of(Ev::OnR2Received),
              (std::vector<std::vector<int>>{
                  {1, telephony::R2_SEIZURE}, {1, telephony::R2_IDLE}, {1, telephony::R2_SEIZURE}}));
}

// A burst of overruns is said once; after a second without trouble, a new burst is said again, with the
// running count of every trouble so far. The program counts each episode under every kind it brought.
TEST_F(DahdiLineTest, OverrunsAreCountedAlwaysAndSaidOncePerEpisode) {
    makeVirtualComponent();
    ASSERT_EQ(start(), 0);
    // A port in use: an idle one is not read, and its buffers say nothing.
    ASSERT_EQ(call(Op::LocalBridgeConnect, {v(3), v(33)}), 0);
    // The operation's turn goes on after call() returns: port 3's audio is set up (its receive side flushed,
    // then its buffer events turned on) before the loop rests. A burst between the two would overrun with the
    // events off.
    ASSERT_TRUE(virtualTime.waitForRest());
    const std::string said = "Porta 3: transbordamento na recepção";
    const auto lines = [&] {
        std::lock_guard lock(logMutex);
        std::vector<std::string> out;
        for (const std::string& l : log)
            if (l.starts_with("Porta 3:")) out.push_back(l);
        return out;
    };
    // Ten blocks at once: four fill the kernel's buffers, the rest overrun them.
    const auto burst = [&] { kernel.receive(3, Bytes(kBlock * 10, 0xD5)); };
    for (int i = 0; i < 5; ++i) {
        burst();
        ASSERT_TRUE(lockstep.tick());
        ASSERT_TRUE(lockstep.tick());
    }
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines(), std::vector<std::string>{said + " (1 no total)"});
    EXPECT_GE(kernel.counters(3).overruns, 5);
    // The program hears of the episode once too, as a note it counts under each kind that came up in it:
    // nothing takes port 3's transmit side here, so answering the bursts' blocks fills it too. The log said
    // the episode once, by the overrun that opened it.
    const auto notes = [&] { return inbox.of(static_cast<Ev>(telephony::LineNote::BufferTrouble)); };
    const std::vector<std::vector<int>> episode{{3, static_cast<int>(telephony::BufferTrouble::Overrun)},
                                                {3, static_cast<int>(telephony::BufferTrouble::TransmitFull)}};
    EXPECT_EQ(notes(), episode);

    EXPECT_EQ(lines().size(), 1u) << "the bursts made one episode";
    // Still within the episode: a burst just under a quiet second after the last is part of it.
    lockstep.runUntil([] { return false; }, milliseconds(900));
    burst();
    ASSERT_TRUE(lockstep.tick());
    EXPECT_EQ(lines().size(), 1u);
    // Over the quiet second that ends the episode.
    lockstep.runUntil([] { return false; }, milliseconds(1100));
    burst();
    ASSERT_TRUE(lockstep.tick());
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(notes().size(), 2 * episode.size());
    const std::string second = lines()[1];
    EXPECT_TRUE(second.starts_with(said + " (")) << second;
    // The count runs on through the first episode: its six bursts at least, and this one.
    const int total = std::stoi(second.substr(second.rfind('(') + 1));
    EXPECT_GE(total, 7) << second;
}

// Standard error as a pipe that no one reads, already full (as the journal's pipe is when the journal
// stalls): any write to it would wait. Put back, and what the pipe got read, when it goes.
class UnreadStandardError {
public:
    UnreadStandardError() {
        std::signal(SIGPIPE, SIG_IGN);  // a writer left behind once the pipe is gone must not end the tests
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        read_ = ends[0];
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const std::string filler(512, '#');
        while (::write(ends[1], filler.data(), filler.size()) > 0) filled_ += filler.size();
        ::fcntl(ends[1], F_SETFL, 0);  // the program's standard error blocks, as a pipe does
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        ::close(ends[1]);
    }
    ~UnreadStandardError() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
        if (read_ >= 0) ::close(read_);
    }
    bool full() const { return filled_ > 0 && saved_ >= 0; }
    // The reader comes back: what the pipe gets until nothing more comes for `quiet`, the filler left out.
    std::string readUntilQuiet(milliseconds quiet) {
        std::string got;
        pollfd ready{read_, POLLIN, 0};
        char buffer[4096];
        while (::poll(&ready, 1, static_cast<int>(quiet.count())) > 0) {
            const ssize_t n = ::read(read_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        got.erase(0, std::min(got.size(), filled_));
        return got;
    }

private:
    int read_ = -1;
    int saved_ = -1;
    std::size_t filled_ = 0;
};

// The lines only an operator can act on are said by the I/O thread, which carries every channel in real time:
// with standard error not read, they wait for the reader on a thread of their own, and the line goes on
// meanwhile, every signal carried; once the reader comes back, they reach it in order.
TEST_F(DahdiLineTest, OperatorLinesNeverHoldTheIoThreadWhileStandardErrorIsNotRead) {
    UnreadStandardError unread;
    ASSERT_TRUE(unread.full());
    OperatorLines operatorLines(STDERR_FILENO);
    kernel.setRealtimeRefused(true);  // the I/O thread says so as it starts
    std::string got;
    std::thread reader;
    for (int channo = 1; channo < 2 * FakeDahdi::kChannelsPerSpan + 1; ++channo)
        kernel.setRxBits(channo, telephony::R2_IDLE);
    {
        DahdiComponent line(kernel, {1, 2}, [&](const std::string& text) { operatorLines.say(text); }, nullptr,
                            steadyClock(), IoIntervals{200'000, kSpanReadingUs, kSpanReadingUs});
        line.attach(inbox);
        ASSERT_EQ(std::get<std::int16_t>(line.invoke(static_cast<std::int16_t>(Op::StartOmbrelLib), {})), 0);
        const auto seized = [&](int port, int channo) {
            kernel.setRxBits(channo, telephony::R2_SEIZURE);
            return inbox.waitFor([&] {
                const auto rows = inbox.of(Ev::OnR2Received);
                return std::find(rows.begin(), rows.end(), std::vector<int>{port, telephony::R2_SEIZURE}) !=
                       rows.end();
            });
        };
        EXPECT_TRUE(seized(31, kSpan2Base));
        // A channel lost and reopened: two more lines from the I/O thread, and the line carries on.
        kernel.removeChannel(5);
        kernel.restoreChannel(5);
        EXPECT_TRUE(seized(5, 5));
        EXPECT_TRUE(seized(32, kSpan2Base + 1));
        // The reader comes back (before the line stops, so that a thread stuck writing would be let go).
        reader = std::thread([&] { got = unread.readUntilQuiet(milliseconds(1000)); });
    }
    EXPECT_TRUE(operatorLines.close());
    reader.join();
    EXPECT_TRUE(got.starts_with("kelthar: Thread de E/S do DAHDI sem prioridade de tempo real")) << got;
    const auto lost = got.find("kelthar: Porta 5: canal DAHDI perdido");
    EXPECT_NE(lost, std::string::npos) << got;
    EXPECT_NE(got.find("kelthar: Porta 5: canal DAHDI reaberto", lost), std::string::npos) << got;
}

// An hour of audio at 8 kHz, the longest clip the card takes: silence, quick to write, slow to decode.
class LongWav {
public:
    LongWav() {
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
        const std::vector<short> minute(8000 * 60, 0);
        for (std::size_t written = 0; written < card::AudioClip::kMaxSamples; written += minute.size())
            sf_write_short(file, minute.data(), static_cast<sf_count_t>(minute.size()));
        sf_close(file);
    }
    std::string path() const { return path_.string(); }

private:
    const ::kelthar::testing::ScratchFolder folder_{"dahdi"};
    const std::filesystem::path path_ = folder_ / "long.wav";
};

bool isRamp(const Bytes& block) {
    for (std::size_t i = 1; i < block.size(); ++i)
        if (block[i] != static_cast<std::uint8_t>(block[i - 1] + 1)) return false;
    return true;
}

// PlayFile decodes its clip on the caller's thread before the operation is posted to the I/O thread: while a
// long clip decodes on the thread that runs the handlers, the I/O thread keeps relaying a bridge that only it
// carries (mixed in software).
TEST_F(DahdiLineTest, ABridgeKeepsCarryingAudioWhileAClipDecodes) {
    const LongWav wav;
    makeVirtualComponent(false);
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(call(Op::LocalBridgeConnect, {v(1), v(31)}), 0);
    FarEnd far(kernel, {1, 32},
               [](int channo, int index) { return channo == 1 ? ramp(index) : silence(0, 0); });
    lockstep.add([&] { far.step(); });
    ASSERT_TRUE(lockstep.runUntil([&] { return !far.heard(32).empty() && isRamp(far.heard(32).back()); }, kWait));

    std::atomic<bool> returned{false};
    std::int16_t played = -1;
    std::thread ui([&] {
        played = call(Op::PlayFile, {v(5), Value{telephony::toWide(wav.path())}, Value{std::u16string()},
                                     Value{std::int32_t{0}}});
        returned = true;
    });
    // The line goes on block by block while PlayFile has not returned: what the far end heard meanwhile. At
    // the line's own pace, so that the decoding keeps its core.
    int blocksOfDecoding = 0, relayed = 0;
    bool turning = true;
    for (auto next = std::chrono::steady_clock::now(); !returned && turning;
         std::this_thread::sleep_until(next += milliseconds(card::kTickMs))) {
        turning = lockstep.tick();
        if (returned) break;
        ++blocksOfDecoding;
        if (isRamp(far.heard(32).back())) ++relayed;
    }
    ui.join();
    ASSERT_TRUE(turning) << "the I/O loop stopped while the clip decoded";
    ASSERT_EQ(played, 0);
    if (blocksOfDecoding < 10) GTEST_SKIP() << "the clip decoded too quickly to watch the line meanwhile";
    // Decoded on the I/O thread, not one block would be relayed; here every one is.
    EXPECT_EQ(relayed, blocksOfDecoding);
    EXPECT_EQ(call(Op::StopPlayFile, {v(5)}), 0);
}

// ---- the wall clock

// A far end that speaks R2 on one channel of the fake kernel: OpenR2 on a channel device of its own, on the
// line's virtual clock, each block taking what the card sent and putting back what it sends. As the called
// side it takes a four-digit number, accepts and answers at once; as the calling side it dials on request.
class R2FarEnd final : private card::R2Listener {
public:
    R2FarEnd(FakeDahdi& kernel, int channo, const card::Clock& clock)
        : kernel_(kernel),
          channo_(channo),
          device_(clock),
          channel_(device_.add(1, 1, 1)),
          context_(device_, telephony::R2SpanSettings{}, {}),
          r2_(context_.open(1, *this)) {
        // OpenR2 takes in an idle line before anything else: it acts only on changes from what it last read,
        // and a card that seizes before this far end's first turn must still be a change.
        device_.receiveBits(channel_, telephony::R2_IDLE);
        r2_.process();
    }

    void dial() { dialRequested_ = true; }
    bool answered() const { return answered_; }  // the card answered its call
    bool idle() const { return idle_; }
    int protocolErrors() const { return errors_; }
    // The number the card dialled, as this end took it.
    std::string dnis() const { return dnis_; }

    // One block of the line.
    void step() {
        device_.receiveBits(channel_, kernel_.txBits(channo_));
        device_.receiveAudio(channel_, kernel_.transmit(channo_, kBlock));
        if (std::exchange(dialRequested_, false)) {
            idle_ = false;
            calling_ = true;
            r2_.makeCall("1133334444", "2000");
        }
        r2_.process();
        kernel_.setRxBits(channo_, channel_.txBits);
        Bytes out(kBlock, 0xD5);
        channel_.tx.pop(out);
        kernel_.receive(channo_, out);
    }

private:
    void onCallInit() override {
        idle_ = false;
        dnis_.clear();
    }
    bool onDnisDigit(char digit) override {
        dnis_ += digit;
        return dnis_.size() < 4;
    }
    void onCallOffered(std::string_view, std::string_view, std::optional<telephony::R2Category>) override {
        r2_.defer([this] { r2_.accept(); });
    }
    void onCallAccepted(bool) override {
        if (!calling_) r2_.defer([this] { r2_.answer(); });
    }
    void onCallAnswered() override { answered_ = true; }
    void onCallDisconnect(openr2_call_disconnect_cause_t) override {
        r2_.defer([this] { r2_.disconnect(OR2_CAUSE_NORMAL_CLEARING); });
    }
    void onCallEnd() override {
        calling_ = false;
        idle_ = true;
    }
    void onProtocolError(openr2_protocol_error_t) override {
        ++errors_;
        calling_ = false;
        idle_ = true;
    }

    FakeDahdi& kernel_;
    const int channo_;
    card::ChannelDevice device_;
    card::DeviceChannel& channel_;
    card::R2Context context_;
    card::R2Endpoint& r2_;
    std::string dnis_;
    bool calling_ = false, dialRequested_ = false, answered_ = false, idle_ = true;
    int errors_ = 0;
};

// Steps the wall clock an hour forward or back every third block of the line; set right when destroyed.
class ClockJumper {
public:
    void operator()() {
        if (++blocks_ % 3 == 0) testing::setWallClockOffset(std::chrono::hours(blocks_ % 2 ? -1 : 1));
    }
    ~ClockJumper() { testing::setWallClockOffset({}); }

private:
    int blocks_ = 0;
};

// OpenR2's timers and the card's read the card's clock (monotonic on hardware, virtual here): a wall clock
// stepping an hour either way, again and again through a call in each direction, neither fires them (a
// seizure or MF timeout would end the call) nor stalls them.
TEST_F(DahdiLineTest, CallsCompleteWhileTheWallClockJumps) {
    // The stand-in works: the program's wall clock really moves.
    const std::time_t before = std::time(nullptr);
    testing::setWallClockOffset(std::chrono::hours(1));
    ASSERT_GE(std::time(nullptr) - before, 3500);
    testing::setWallClockOffset({});

    makeVirtualComponent();
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(call(Op::CreateE1Thread, {v(1)}), 0);
    R2FarEnd far(kernel, 1, virtualTime.clock());
    ClockJumper jumper;
    lockstep.add([&] { far.step(); });
    lockstep.add([&] { jumper(); });
    const auto outcomes = [&] { return inbox.of(Ev::OnAfterMakeCall); };
    constexpr auto kCallTime = std::chrono::seconds(15);

    // The card calls out and the far end answers.
    ASSERT_EQ(call(Op::MakeCall, {v(1), v(0), Value{std::u16string(u"1234")}, Value{std::u16string()},
                                  Value{telephony::Bool16{}}, v(0)}),
              0);
    ASSERT_TRUE(lockstep.runUntil([&] { return !outcomes().empty(); }, kCallTime));
    EXPECT_EQ(outcomes(),
              (std::vector<std::vector<int>>{{1, static_cast<int>(telephony::CallOutcome::Answered)}}));
    ASSERT_EQ(call(Op::Hangup, {v(1)}), 0);
    ASSERT_TRUE(lockstep.runUntil([&] { return far.idle(); }, kCallTime));

    // The far end calls in; the card offers it, rings and picks up.
    far.dial();
    ASSERT_TRUE(lockstep.runUntil([&] { return !inbox.of(Ev::OnRingDetected).empty(); }, kCallTime));
    ASSERT_EQ(call(Op::Pickup, {v(1), Value{std::int32_t{0}}}), 0);
    EXPECT_TRUE(lockstep.runUntil([&] { return far.answered(); }, kCallTime));
    EXPECT_EQ(far.protocolErrors(), 0);
    EXPECT_GT(lockstep.ticks(), 50) << "the calls took seconds of the line's time";
}

// ---- span alarms

TEST_F(DahdiLineTest, SpanAlarmsAreReportedAsTheyChangeIncludingOnePresentAtStart) {
    kernel.setSpanAlarms(2, DAHDI_ALARM_RED);
    makeVirtualComponent();
    ASSERT_EQ(start(), 0);
    const auto alarms = [&] { return inbox.of(Ev::OnE1Alarm); };
    using Rows = std::vector<std::vector<int>>;
    const int red = 128, yellow = 2, slip = 1;
    Rows wanted{{2, 2, red, telephony::kAlarmOn}};
    ASSERT_TRUE(lockstep.tick());
    EXPECT_EQ(alarms(), wanted);
    // Red joined by yellow raises no DAHDI event: the reading each second finds it, and only that.
    kernel.setSpanAlarms(2, DAHDI_ALARM_RED | DAHDI_ALARM_YELLOW);
    wanted.push_back({2, 2, yellow, telephony::kAlarmOn});
    EXPECT_FALSE(lockstep.runUntil([&] { return alarms() == wanted; }, milliseconds(900)));
    EXPECT_TRUE(lockstep.runUntil([&] { return alarms() == wanted; }, milliseconds(200)));
    kernel.setSpanAlarms(2, 0);
    wanted.push_back({2, 2, yellow, telephony::kAlarmOff});
    wanted.push_back({2, 2, red, telephony::kAlarmOff});
    kernel.setSpanSlips(1, 3);
    wanted.push_back({1, 1, slip, telephony::kAlarmOn});
    EXPECT_TRUE(lockstep.runUntil([&] { return alarms().size() >= wanted.size(); }, milliseconds(1100)));
    auto got = alarms();
    // The two spans are read in turn: span 1's slip may come before span 2's clearing within one reading.
    std::stable_partition(got.begin() + 2, got.end(), [](const auto& row) { return row[0] == 2; });
    EXPECT_EQ(got, wanted);
}

// OpenR2 hears the span's alarm as on DAHDI and acts on no line signal meanwhile; a seizure that arrived
// during the alarm is acknowledged once it clears, however the line's events and readings interleave.
TEST_F(DahdiLineTest, ASeizureDuringASpanAlarmIsAcknowledgedOnceItClears) {
    makeVirtualComponent();
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(call(Op::CreateE1Thread, {v(1)}), 0);
    kernel.setSpanAlarms(1, DAHDI_ALARM_RED);
    ASSERT_TRUE(lockstep.runUntil([&] { return !inbox.of(Ev::OnE1Alarm).empty(); }, kWait));
    kernel.setRxBits(1, telephony::R2_SEIZURE);
    ASSERT_TRUE(lockstep.runUntil([&] { return !inbox.of(Ev::OnR2Received).empty(); }, kWait));
    EXPECT_FALSE(lockstep.runUntil([&] { return kernel.txBits(1) != telephony::R2_IDLE; }, milliseconds(300)))
        << "no acknowledgement while the span is in alarm";

    kernel.setSpanAlarms(1, 0);
    EXPECT_TRUE(lockstep.runUntil([&] { return kernel.txBits(1) == telephony::R2_SEIZE_ACK; }, kWait));
}

// The card's MF tones stay whole while the I/O thread keeps coming back late (every fourth poll, its looks
// between ports included, 30 ms of the line late, as when the thread is not scheduled for that long): the
// transmit side runs far enough ahead that the kernel never sends a gap in the middle of a tone, which the
// far end would hear as the same digit twice. Every number arrives exact over calls one after another.
TEST_F(DahdiLineTest, DialledDigitsArriveExactWhileTheIoThreadIsStarved) {
    virtualTime.holdPolls(4, std::chrono::milliseconds(30));
    // Let go before the component stops.
    const std::shared_ptr<void> release(nullptr, [&](void*) { virtualTime.stopHolding(); });
    makeVirtualComponent();
    component->watch();
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(call(Op::CreateE1Thread, {v(1)}), 0);
    R2FarEnd far(kernel, 1, virtualTime.clock());
    lockstep.add([&] { far.step(); });
    constexpr auto kCallTime = std::chrono::seconds(15);
    constexpr int kCalls = 3;
    std::vector<std::string> dialled;
    for (int n = 0; n < kCalls; ++n) {
        inbox.clear();
        ASSERT_EQ(call(Op::MakeCall, {v(1), v(0), Value{std::u16string(u"1234")}, Value{std::u16string()},
                                      Value{telephony::Bool16{}}, v(0)}),
                  0);
        ASSERT_TRUE(lockstep.runUntil([&] { return !inbox.of(Ev::OnAfterMakeCall).empty(); }, kCallTime))
            << "call " << n << ": the far end took '" << far.dnis() << "', " << far.protocolErrors()
            << " protocol errors";
        dialled.push_back(far.dnis());
        ASSERT_EQ(call(Op::Hangup, {v(1)}), 0);
        // Both ends back at rest before the next call.
        ASSERT_TRUE(lockstep.runUntil([&] {
            return far.idle() && kernel.txBits(1) == telephony::R2_IDLE &&
                   component->view().port(1).state == card::CardPort::State::Idle;
        }, kCallTime));
    }
    EXPECT_EQ(dialled, std::vector<std::string>(kCalls, "1234"));
    EXPECT_EQ(far.protocolErrors(), 0);
    EXPECT_GT(virtualTime.held(), kCalls) << "the I/O thread was held back through the calls";
}

}  // namespace
}  // namespace kelthar::dahdi
