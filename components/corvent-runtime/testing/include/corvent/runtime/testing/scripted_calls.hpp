#pragma once
// Building blocks of scripted doubles: per-operation result scripts, gates
// that hold a call until the test releases it, and the log of calls.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvent::runtime::testing {

// Results queued for one operation; once the queue is empty every call gets
// the fallback.
template <class Result>
class Script {
public:
    explicit Script(Result fallback) : fallback_(std::move(fallback)) {}

    void push(Result result) {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(result));
    }
    void always(Result result) {
        std::lock_guard lock(mutex_);
        queued_.clear();
        fallback_ = std::move(result);
    }
    Result next() {
        std::lock_guard lock(mutex_);
        if (queued_.empty()) return fallback_;
        Result result = std::move(queued_.front());
        queued_.pop_front();
        return result;
    }

private:
    std::mutex mutex_;
    std::deque<Result> queued_;
    Result fallback_;
};

// Holds a platform call until released; the test waits until the engine
// has entered the call.
class Gate {
public:
    void enter() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    void wait_entered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// The operations a double was called with, in order; the next call of an
// operation can be held at a gate.
class OperationLog {
public:
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    std::shared_ptr<Gate> hold(const std::string& operation) {
        auto gate = std::make_shared<Gate>();
        std::lock_guard lock(mutex_);
        gates_[operation] = gate;
        return gate;
    }
    // Records the call, then waits at the operation's gate when one is set.
    void enter(const std::string& operation) {
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(operation);
            if (auto found = gates_.find(operation); found != gates_.end()) {
                gate = std::move(found->second);
                gates_.erase(found);
            }
        }
        if (gate) gate->enter();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<std::string, std::shared_ptr<Gate>> gates_;
};

}  // namespace corvent::runtime::testing
