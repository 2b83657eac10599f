#pragma once
// Hands work from another thread (the relay's) to a QObject's own thread, for as long as the object lives: a
// poster taken from the mailbox may outlive it, and what it posts after the mailbox has gone is dropped. The
// work is queued on the object's event loop; the sender never waits for it.
//
// Owned by the receiving object, on its thread; posters may be copied to and used from any thread.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace kelthar {

class Mailbox {
public:
    class Poster {
    public:
        // Runs `work` on the receiver's thread, unless the receiver has gone.
        void operator()(std::function<void()> work) const {
            std::lock_guard lock(state_->mutex);
            // Under the lock: the receiver cannot go while the work is queued, and its going drops it.
            if (state_->receiver)
                QMetaObject::invokeMethod(state_->receiver, std::move(work), Qt::QueuedConnection);
        }

    private:
        friend class Mailbox;
        struct State {
            std::mutex mutex;
            QObject* receiver;
        };
        std::shared_ptr<State> state_;
    };

    explicit Mailbox(QObject* receiver) {
        poster_.state_ = std::make_shared<Poster::State>();
        poster_.state_->receiver = receiver;
    }
    ~Mailbox() { close(); }
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    const Poster& poster() const { return poster_; }
    // Nothing posted from now on reaches the receiver.
    void close() {
        std::lock_guard lock(poster_.state_->mutex);
        poster_.state_->receiver = nullptr;
    }

private:
    Poster poster_;
};

}  // namespace kelthar
