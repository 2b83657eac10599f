/*
 * Carries caught signals out of the handler, where little may be called, into the event loop. The
 * handler writes one byte to a socket pair, the notifier wakes readSignal(), and that emits
 * received() with the number.
 */
#include "app/QuitSignals.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <csignal>
#include <stdexcept>

namespace kelthar {

namespace {

int signalSocket[2] = {-1, -1};  // the handler writes to [0], the event loop reads [1]

extern "C" void writeSignal(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(signalSocket[0], &number, 1);  // async-signal-safe
}

}  // namespace

QuitSignals::QuitSignals(std::initializer_list<int> caught, QObject* parent)
    : QObject(parent), signals_(caught) {
    // Made before any handler is installed, so a handler finds an open socket. Non-blocking, so a
    // full socket cannot stall the handler and an empty one ends the read loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSocket) != 0)
        throw std::runtime_error("QuitSignals: socketpair failed");
    notifier_ = new QSocketNotifier(signalSocket[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readSignal);

    struct sigaction action = {};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : signals_) ::sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    // The default actions come back before the sockets close, or a late signal would write to a
    // closed descriptor.
    for (const int number : signals_) std::signal(number, SIG_DFL);
    ::close(signalSocket[0]);
    ::close(signalSocket[1]);
    signalSocket[0] = signalSocket[1] = -1;
}

void QuitSignals::readSignal() {
    unsigned char number = 0;
    while (::read(signalSocket[1], &number, 1) == 1) emit received(number);
}

}  // namespace kelthar
