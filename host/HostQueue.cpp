/*
 * Keeps items first in, first out under a mutex; push() releases it before calling the notifier,
 * so a notifier that calls take() does not deadlock.
 */
#include "host/HostQueue.h"

namespace kelthar {

void HostQueue::push(Item item) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    notify_();
}

std::optional<HostQueue::Item> HostQueue::take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
}

bool HostQueue::empty() {
    std::lock_guard lock(mutex_);
    return items_.empty();
}

}  // namespace kelthar
