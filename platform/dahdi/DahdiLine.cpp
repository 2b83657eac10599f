#include "platform/dahdi/DahdiLine.h"

#include <fcntl.h>

#include <dahdi/user.h>

#include <cerrno>
#include <string>

#include "platform/dahdi/ChannelMap.h"
#include "platform/dahdi/ProcText.h"

namespace kelthar::dahdi {

namespace {

using card::Result;

constexpr const char* kControlNode = "/dev/dahdi/ctl";
constexpr const char* kChannelNode = "/dev/dahdi/channel";

// Why an open or SPECIFY failed, as the card says it: errno → result, one row each.
struct ErrnoRow {
    int error;
    Result result;
};
constexpr ErrnoRow kChannelErrors[] = {
    {ENXIO, Result::ChannelUnavailable},   // not configured (no dahdi_cfg), or no such channel
    {EINVAL, Result::ChannelUnavailable},  // no such channel
    {ENOENT, Result::ChannelUnavailable},  // the node is gone
    {ENODEV, Result::ChannelUnavailable},  // the card is gone
    {EBUSY, Result::ChannelBusy},          // another program holds it
    {EACCES, Result::DriverNoPermission}, {EPERM, Result::DriverNoPermission},
};

Result channelError(int error) {
    for (const ErrnoRow& row : kChannelErrors)
        if (row.error == error) return row.result;
    return Result::ChannelUnavailable;
}

// What a CAS channel should send at rest and on close: 1101, blocked in Brazil's R2, so that a program that
// dies leaves its lines blocked rather than free to be seized.
constexpr int kIdleBits = 0xD;

// ABCD bits as the operator writes them in system.conf: four binary digits.
std::string abcd(int bits) {
    std::string text;
    for (int bit = 3; bit >= 0; --bit) text += (bits >> bit & 1) ? '1' : '0';
    return text;
}

}  // namespace

DahdiLine::DahdiLine(DahdiSys& sys, std::array<int, card::kSpans> spans, Log log)
    : sys_(sys), spans_(spans), log_(std::move(log)) {}

DahdiLine::~DahdiLine() {
    stop();
}

Result DahdiLine::start() {
    stop();
    control_ = sys_.open(kControlNode, O_RDWR | O_NONBLOCK);
    if (control_ < 0) {
        const int error = errno;
        control_ = -1;
        return error == EACCES || error == EPERM ? Result::DriverNoPermission : Result::DriverNotLoaded;
    }
    std::array<int, 2> bases{};
    std::array<bool, 2> usable{};
    for (int span = 1; span <= card::kSpans; ++span) {
        const auto i = static_cast<std::size_t>(span - 1);
        dahdi_spaninfo info{};
        info.spanno = spans_[i];
        const std::optional<int> base = baseChannel(spans_[i]);
        // A span DAHDI does not know, or one set up for CCS: none of its ports can carry R2.
        usable[i] = base && sys_.ioctl(control_, DAHDI_SPANSTAT, &info) == 0;
        bases[i] = base.value_or(0);
        if (usable[i] && (info.lineconfig & DAHDI_CONFIG_CCS)) {
            usable[i] = false;
            for (int p = 1; p <= card::kPorts; ++p)
                if (card::spanOf(p) == span) at(p).result = Result::ChannelNotCas;
        }
    }
    for (int p = 1; p <= card::kPorts; ++p) {
        Port& port = at(p);
        if (!usable[static_cast<std::size_t>(card::spanOf(p) - 1)]) continue;
        port.channo = channelOf(p, bases).value_or(0);
        port.result = open(p);
        if (port.result == Result::DriverNoPermission) {
            stop();
            return Result::DriverNoPermission;
        }
    }
    return Result::Ok;
}

void DahdiLine::stop() {
    for (Port& port : ports_) {
        if (port.fd >= 0) sys_.close(port.fd);
        port = Port{};
    }
    if (control_ >= 0) sys_.close(control_);
    control_ = -1;
}

Result DahdiLine::portResult(int port) const {
    return at(port).result;
}

int DahdiLine::descriptor(int port) const {
    return at(port).fd;
}

// DAHDI gives each span's first channel in sysfs; without sysfs (older kernels, the fake) the span's /proc
// page lists its channels, the first one first.
std::optional<int> DahdiLine::baseChannel(int dahdiSpan) {
    const std::string number = std::to_string(dahdiSpan);
    const std::string sysfs = "/sys/bus/dahdi_spans/devices/span-" + number + "/basechan";
    for (const std::string& path : {sysfs, "/proc/dahdi/" + number})
        if (const auto text = readProcText(sys_, path))
            if (const auto base = firstNumberOfALine(*text)) return base;
    return std::nullopt;
}

// The port's channel, set up as the card needs it; on failure nothing stays open. A channel that rests on
// other bits than 1101 still works, and the operator is told each time it is opened.
Result DahdiLine::open(int number) {
    Port& port = at(number);
    const int fd = sys_.open(kChannelNode, O_RDWR | O_NONBLOCK);
    if (fd < 0) return channelError(errno);
    int channo = port.channo;
    if (sys_.ioctl(fd, DAHDI_SPECIFY, &channo) != 0) {
        const Result result = channelError(errno);
        sys_.close(fd);
        return result;
    }
    dahdi_params params{};
    int blockSize = kBlockBytes;
    dahdi_bufferinfo buffers{
        DAHDI_POLICY_IMMEDIATE, DAHDI_POLICY_IMMEDIATE, kKernelBuffers, kBlockBytes, 0, 0};
    int law = DAHDI_LAW_ALAW;
    int echoTaps = 0;  // trunk to trunk: MF and fax tones must reach the detectors unaltered
    int bufferEvents = 1;
    Result result = Result::Ok;
    if (sys_.ioctl(fd, DAHDI_GET_PARAMS, &params) != 0)
        result = channelError(errno);
    else if (params.sigtype != DAHDI_SIG_CAS)
        result = Result::ChannelNotCas;
    else if (sys_.ioctl(fd, DAHDI_SET_BLOCKSIZE, &blockSize) != 0 ||
             sys_.ioctl(fd, DAHDI_SET_BUFINFO, &buffers) != 0 || sys_.ioctl(fd, DAHDI_SETLAW, &law) != 0 ||
             sys_.ioctl(fd, DAHDI_ECHOCANCEL, &echoTaps) != 0 ||
             sys_.ioctl(fd, DAHDI_BUFFER_EVENTS, &bufferEvents) != 0)
        result = channelError(errno);
    if (result != Result::Ok) {
        sys_.close(fd);
        return result;
    }
    port.fd = fd;
    sys_.ioctl(fd, DAHDI_SETTXBITS, &port.txBits);
    if ((params.idlebits & 0xF) != kIdleBits && log_)
        log_("Porta " + std::to_string(number) + ": canal DAHDI " + std::to_string(port.channo) +
             " com idlebits " + abcd(params.idlebits & 0xF) + ", esperado " + abcd(kIdleBits) +
             " (confira cas= em system.conf)");
    return Result::Ok;
}

void DahdiLine::closePort(int number) {
    Port& port = at(number);
    if (port.partner != 0) clearConnect(number);
    if (port.fd >= 0) sys_.close(port.fd);
    port.fd = -1;
    port.result = Result::ChannelUnavailable;
}

bool DahdiLine::reopen(int number) {
    Port& port = at(number);
    if (port.fd >= 0) return true;
    if (port.channo == 0) return false;
    port.result = open(number);
    return port.result == Result::Ok;
}

std::optional<std::uint32_t> DahdiLine::spanAlarms(int span) {
    if (control_ < 0) return std::nullopt;
    dahdi_spaninfo info{};
    info.spanno = dahdiSpan(span);
    if (sys_.ioctl(control_, DAHDI_SPANSTAT, &info) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(info.alarms);
}

void DahdiLine::transmitBits(int number, int abcd) {
    Port& port = at(number);
    port.txBits = abcd;
    // A closed port resends its bits when it reopens.
    if (port.fd >= 0) sys_.ioctl(port.fd, DAHDI_SETTXBITS, &abcd);
}

bool DahdiLine::link(int fd, int partnerChannel) {
    dahdi_confinfo conf{0, partnerChannel, partnerChannel != 0 ? DAHDI_CONF_DIGITALMON : DAHDI_CONF_NORMAL};
    return sys_.ioctl(fd, DAHDI_SETCONF, &conf) == 0;
}

// Each side sends what the other receives, in the kernel: DIGITALMON both ways.
bool DahdiLine::crossConnect(int a, int b) {
    Port& first = at(a);
    Port& second = at(b);
    if (first.fd < 0 || second.fd < 0 || first.partner != 0 || second.partner != 0) return false;
    if (!link(first.fd, second.channo)) return false;
    if (!link(second.fd, first.channo)) {
        link(first.fd, 0);
        return false;
    }
    first.partner = b;
    second.partner = a;
    return true;
}

void DahdiLine::clearConnect(int number) {
    Port& port = at(number);
    if (port.partner == 0) return;
    Port& partner = at(port.partner);
    for (Port* side : {&port, &partner}) {
        if (side->fd >= 0) link(side->fd, 0);
        side->partner = 0;
    }
}

}  // namespace kelthar::dahdi
