#pragma once
// The task that owns a live control session after the core accepted it: it pings, notices
// a dead peer, answers the peer's pings, turns pongs into round trips and hands every
// other packet to the core. It ends with exactly one SessionClosed.

#include "app/sessions/liveness.h"
#include "core/clock.h"
#include "core/protocol/packet.h"
#include "net/session.h"
#include "net/session_events.h"

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <memory>

namespace quillomare::app::sessions::runner {

namespace qc = quillomare::core;

// The runner's clock tick. `next` completes at the next tick, or gives false when the wait
// was cancelled.
class Ticker {
public:
    virtual ~Ticker() = default;
    virtual asio::awaitable<bool> next() = 0;
};

// Ticks at once, then every `period` (a late tick moves the schedule, it does not burst).
class PeriodicTicker final : public Ticker {
public:
    PeriodicTicker(asio::any_io_executor executor, std::chrono::nanoseconds period);
    asio::awaitable<bool> next() override;

private:
    asio::steady_timer timer_;
    std::chrono::nanoseconds period_;
    bool first_ = true;
};

struct Args {
    qc::Uuid peer;
    std::uint64_t gen = 0;
    net::session::PacketSender queue_a;    // a sender of the session's outbound queue A
    net::session::PacketReceiver inbound;  // the session's inbound queue
    std::shared_ptr<net::SessionEventSink> events;
    const qc::Clock* clock = &qc::system_clock();
    liveness::Timing timing{};
    std::unique_ptr<Ticker> ticker;  // none: a PeriodicTicker with timing.tick
};

asio::awaitable<void> run(Args args);

}  // namespace quillomare::app::sessions::runner
