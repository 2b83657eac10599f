#pragma once
// The program's side of the component boundary: a queue of the events and user actions the component hands
// over, taken one at a time on the relay's thread. post() and wake() are safe from any thread; each calls the
// notifier so that the owner can schedule delivery on its own thread.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

#include "telephony/Component.h"

namespace kelthar {

class HostQueue : public telephony::ComponentHost {
public:
    using Item = std::variant<telephony::Event, telephony::UserAction>;

    explicit HostQueue(std::function<void()> notify) : notify_(std::move(notify)) {}

    void post(telephony::Event event) override { push(std::move(event)); }
    void post(telephony::UserAction action) override { push(action); }
    void wake() override { notify_(); }

    std::optional<Item> take();
    bool empty();

private:
    void push(Item item);

    std::mutex mutex_;
    std::deque<Item> items_;
    std::function<void()> notify_;
};

}  // namespace kelthar
