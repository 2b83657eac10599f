#pragma once
// The relay's delivery without its thread, on the calling thread: takes what the component handed over, one
// item at a time, and asks the component for more once everything is handled, until `handle` returns false or
// nothing is left.
#include "host/HostQueue.h"
#include "telephony/Component.h"

namespace kelthar {

template <typename Handle>
void runHeadless(HostQueue& queue, telephony::Component& component, Handle handle) {
    while (true) {
        auto item = queue.take();
        if (!item) {
            const bool more = component.idle().has_value();
            item = queue.take();
            if (!item && !more) return;
            if (!item) continue;
        }
        if (!handle(*item)) return;
    }
}

}  // namespace kelthar
