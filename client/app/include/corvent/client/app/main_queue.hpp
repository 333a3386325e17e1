#pragma once
// Work for the main thread: closures any thread queues and the main thread
// runs in order. Once the main window is gone the queue is closed: closures
// still queued are dropped unrun, and later ones are refused (and dropped
// unrun on the thread that offered them).
#include <deque>
#include <functional>
#include <mutex>

namespace corvent::client::app {

class MainThreadQueue {
public:
    using Work = std::function<void()>;

    // `wake` asks the main thread to call run_pending (posts a window
    // message); it is called after each push, outside the queue's lock.
    void set_wake(std::function<void()> wake);

    // False, with `work` dropped unrun, once the queue is closed.
    bool push(Work work);
    // Main thread: runs the closures queued before this call, in order.
    void run_pending();
    // Drops what is queued and refuses what comes later.
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::deque<Work> queue_;
    std::function<void()> wake_;
    bool closed_ = false;
};

}  // namespace corvent::client::app
