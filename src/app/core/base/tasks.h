#pragma once
// Tasks that the core starts and owns: each can be aborted, and all are aborted at the stop.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

namespace quillomare::app::core {

class TaskSet {
public:
    struct Entry {
        asio::cancellation_signal signal;
        std::atomic<bool> done{false};
        asio::any_io_executor elsewhere;  // the strand of a task that runs off the core's strand
    };

    TaskSet() = default;
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet() { abort_all(); }

    // Starts `task` on `executor`, which must be the core's strand (aborts are emitted there).
    // Out of line: co_spawn's coroutines would otherwise be compiled into every includer.
    void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task);
    // Starts `task` on a strand of `executor` (another thread's, say the network's); its abort
    // is posted to that strand.
    void spawn_elsewhere(const asio::any_io_executor& executor, asio::awaitable<void> task);

    void abort_all() {
        for (auto& e : entries_) {
            if (e->done) continue;
            if (e->elsewhere)
                asio::post(e->elsewhere, [e] {
                    if (!e->done) e->signal.emit(asio::cancellation_type::all);
                });
            else
                e->signal.emit(asio::cancellation_type::all);
        }
        entries_.clear();
    }

    std::size_t live() const {
        std::size_t n = 0;
        for (auto& e : entries_) n += e->done ? 0 : 1;
        return n;
    }

private:
    void prune() { entries_.remove_if([](const auto& e) { return e->done.load(); }); }
    std::list<std::shared_ptr<Entry>> entries_;
};

// One task that its owner aborts when the owner lets go of it (a session's runner).
class OwnedTask {
public:
    OwnedTask() = default;
    OwnedTask(const asio::any_io_executor& executor, asio::awaitable<void> task);
    OwnedTask(OwnedTask&&) noexcept = default;
    OwnedTask& operator=(OwnedTask&& other) noexcept {
        if (this != &other) {
            abort();
            entry_ = std::move(other.entry_);
        }
        return *this;
    }
    ~OwnedTask() { abort(); }

    // Must be called on the executor the task was spawned on.
    void abort() {
        if (entry_ && !entry_->done) entry_->signal.emit(asio::cancellation_type::all);
        entry_.reset();
    }
    bool running() const { return entry_ && !entry_->done; }

private:
    std::shared_ptr<TaskSet::Entry> entry_;
};

}  // namespace quillomare::app::core
