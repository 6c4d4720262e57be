#pragma once
// Stand-ins for the extend session's host and receiver tasks in the core harness: each holds
// the real video connection the core hands it, keeps what arrives on it, and reports
// VideoClosed when the connection ends or the test hangs it up, as the real tasks do. What
// each was started with is kept for the test.

#include "app/core/base/extend_tasks.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillomare::testing {

namespace xt = quillomare::app::core::extend_tasks;

class StubVideo : public std::enable_shared_from_this<StubVideo> {
public:
    static std::shared_ptr<StubVideo> make() { return std::shared_ptr<StubVideo>(new StubVideo()); }

    // The tasks to hand a core (CoreOptions::video_tasks).
    xt::VideoTasks tasks();

    struct Started {
        std::optional<xt::HostArgs> host;          // without the connection (kept by the task)
        std::optional<xt::ReceiverArgs> receiver;  // likewise
        bool had_connection = false;
    };
    std::size_t started() const;
    Started started_at(std::size_t i) const;
    // Tasks running now (not ended, not aborted).
    int running() const { return running_.load(); }
    // Tasks that ended by an abort from the core.
    int aborted() const { return aborted_.load(); }
    // Packets the i-th task read from its connection.
    std::vector<quillomare::core::Packet> received(std::size_t i) const;
    // The i-th task lets its connection go and reports VideoClosed.
    void hang_up(std::size_t i);

private:
    StubVideo() = default;
    struct Slot {
        Started args;
        std::vector<quillomare::core::Packet> packets;
        bool hang_up = false;
    };
    asio::awaitable<void> hold(std::size_t index, quillomare::core::Uuid peer, app::core::events::SessionPtr conn,
                               app::core::events::Sender events);
    std::size_t add(Started started);

    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    std::atomic<int> running_{0};
    std::atomic<int> aborted_{0};
};

}  // namespace quillomare::testing
