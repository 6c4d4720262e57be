/*
 * Starts each coroutine with a shared Entry: its owner aborts through the entry's signal, and the
 * completion handler sets done, which disarms later aborts.
 */
#include "app/core/base/tasks.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

namespace quillomare::app::core {

void TaskSet::spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
    prune();
    auto entry = std::make_shared<Entry>();
    entries_.push_back(entry);
    // The handler's own reference keeps the signal alive after abort_all clears the list; an
    // exception that ends the task is discarded.
    asio::co_spawn(executor, std::move(task),
                   asio::bind_cancellation_slot(entry->signal.slot(),
                                                [entry](std::exception_ptr) { entry->done = true; }));
}

void TaskSet::spawn_elsewhere(const asio::any_io_executor& executor, asio::awaitable<void> task) {
    prune();
    auto entry = std::make_shared<Entry>();
    // Recorded before the task starts: a non-empty strand makes abort_all post its emit there
    // instead of firing it from the caller's thread.
    entry->elsewhere = asio::make_strand(executor);
    entries_.push_back(entry);
    asio::co_spawn(entry->elsewhere, std::move(task),
                   asio::bind_cancellation_slot(entry->signal.slot(),
                                                [entry](std::exception_ptr) { entry->done = true; }));
}

OwnedTask::OwnedTask(const asio::any_io_executor& executor, asio::awaitable<void> task)
    : entry_(std::make_shared<TaskSet::Entry>()) {
    // No strand is recorded, so abort emits directly.
    asio::co_spawn(executor, std::move(task),
                   asio::bind_cancellation_slot(entry_->signal.slot(),
                                                [entry = entry_](std::exception_ptr) { entry->done = true; }));
}

}  // namespace quillomare::app::core
