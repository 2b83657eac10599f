/*
 * Counts reopen requests: the SIGUSR1 handler and requestReopen() raise one shared counter, and
 * reopenGeneration() lets a reader notice that it changed.
 */
#include "host/ReopenSignal.h"

#include <atomic>
#include <csignal>

namespace kelthar {

namespace {

// Lock-free, so that the handler may touch it.
std::atomic<unsigned> generation{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

extern "C" void onReopenSignal(int) {
    generation.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void installReopenSignal() {
    struct sigaction action {};
    action.sa_handler = onReopenSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, a blocking read or write the signal interrupts could fail with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &action, nullptr);
}

unsigned reopenGeneration() {
    return generation.load(std::memory_order_relaxed);
}

void requestReopen() {
    onReopenSignal(SIGUSR1);
}

}  // namespace kelthar
