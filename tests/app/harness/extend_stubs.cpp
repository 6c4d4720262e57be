/*
 * Serves as both ends' video tasks in tests: each start appends a slot, then one shared loop
 * stores packets until the connection closes, the test hangs up or the core aborts. The slots are
 * shared between the coroutines and the test under `mutex_`; they are never removed, so an index
 * stays valid.
 */
#include "app/harness/extend_stubs.h"

#include <asio/error.hpp>
#include <asio/this_coro.hpp>

#include <chrono>
#include <system_error>

namespace quillomare::testing {

namespace ev = quillomare::app::core::events;

xt::VideoTasks StubVideo::tasks() {
    // Weak, so the returned tasks don't keep the stub alive; a running task does, through `self`.
    std::weak_ptr<StubVideo> weak = shared_from_this();
    xt::VideoTasks t;
    t.spawn_host = [weak](xt::HostArgs a) -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self) co_return;
        // Moved out before `a` is copied into the slot, so the record holds no reference to the
        // connection.
        auto conn = std::move(a.connection);
        Started st;
        st.had_connection = conn != nullptr;
        st.host = a;
        const auto i = self->add(std::move(st));
        co_await self->hold(i, a.peer, std::move(conn), a.events);
    };
    t.spawn_receiver = [weak](xt::ReceiverArgs a) -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self) co_return;
        auto conn = std::move(a.connection);
        Started st;
        st.had_connection = conn != nullptr;
        st.receiver = a;
        const auto i = self->add(std::move(st));
        co_await self->hold(i, a.peer, std::move(conn), a.events);
    };
    return t;
}

std::size_t StubVideo::add(Started started) {
    std::lock_guard lock(mutex_);
    slots_.push_back(Slot{std::move(started), {}, false});
    return slots_.size() - 1;
}

asio::awaitable<void> StubVideo::hold(std::size_t index, quillomare::core::Uuid peer, ev::SessionPtr conn,
                                      ev::Sender events) {
    // Counts down on every exit, after VideoClosed is sent or `aborted_` is raised.
    struct Running {
        std::atomic<int>& n;
        explicit Running(std::atomic<int>& c) : n(c) { ++n; }
        ~Running() { --n; }
    } running(running_);
    try {
        // Short waits so that a hang-up from the test is seen; the connection's end ends it.
        for (;;) {
            {
                // Released before the `co_await`: the coroutine may resume on another thread, and
                // a mutex must be unlocked by its locker.
                std::lock_guard lock(mutex_);
                if (slots_[index].hang_up) break;
            }
            if (!conn) break;
            std::optional<quillomare::core::Packet> packet;
            const auto got = co_await conn->inbound.receive_until(
                std::chrono::steady_clock::now() + std::chrono::milliseconds(20), packet);
            // Looked at before `got`, so a delivered packet is stored whatever the result says.
            if (packet) {
                std::lock_guard lock(mutex_);
                slots_[index].packets.push_back(*packet);
                continue;
            }
            if (got == net::queue::ReceiveResult::Closed) break;
        }
    } catch (const std::system_error&) {
        // An aborted wait throws; VideoClosed is not sent then.
        ++aborted_;
        co_return;
    }
    // Let go first, so this task no longer holds the connection when the core learns of the end.
    conn.reset();
    co_await events.send(ev::CoreEvent{ev::VideoClosed{peer}});
}

std::size_t StubVideo::started() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

StubVideo::Started StubVideo::started_at(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return slots_.at(i).args;
}

std::vector<quillomare::core::Packet> StubVideo::received(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return slots_.at(i).packets;
}

void StubVideo::hang_up(std::size_t i) {
    std::lock_guard lock(mutex_);
    // Only sets a flag: an idle task sees it when its current wait of up to 20 ms ends.
    slots_.at(i).hang_up = true;
}

}  // namespace quillomare::testing
