#include "platform/dahdi/DahdiLine.h"

#include <fcntl.h>

#include <dahdi/user.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "platform/dahdi/ChannelMap.h"

namespace kelthar::dahdi {

namespace {

using card::Result;

constexpr const char* kControlNode = "/dev/dahdi/ctl";
constexpr const char* kChannelNode = "/dev/dahdi/channel";
constexpr std::size_t kTextMax = 4096;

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

// The first number at the start of a line of `text` (after blanks): /proc/dahdi/N lists its channels one a
// line, first the channel number; the header and counters start with letters.
std::optional<int> firstChannelListed(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        int number = 0;
        const auto [past, error] = std::from_chars(line.data(), line.data() + line.size(), number);
        if (error == std::errc{} && past != line.data() && number > 0) return number;
    }
    return std::nullopt;
}

}  // namespace

DahdiLine::DahdiLine(DahdiSys& sys, std::array<int, card::kSpans> spans) : sys_(sys), spans_(spans) {}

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
        port.result = open(port);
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
    std::string text(kTextMax, '\0');
    const std::string number = std::to_string(dahdiSpan);
    const std::string sysfs = "/sys/bus/dahdi_spans/devices/span-" + number + "/basechan";
    for (const std::string& path : {sysfs, "/proc/dahdi/" + number}) {
        const ssize_t n = sys_.readText(path.c_str(), text.data(), text.size());
        if (n <= 0) continue;
        if (const auto base = firstChannelListed(std::string_view(text.data(), static_cast<std::size_t>(n))))
            return base;
    }
    return std::nullopt;
}

// The port's channel, set up as the card needs it; on failure nothing stays open.
Result DahdiLine::open(Port& port) {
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
    port.result = open(port);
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
