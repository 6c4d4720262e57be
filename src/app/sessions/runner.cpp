#include "app/sessions/runner.h"

#include "core/log.h"
#include "net/serial.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quillomare::app::sessions::runner {
namespace {

namespace p = qc::packet;
using asio::experimental::as_tuple;
using asio::use_awaitable;

constexpr const char* target = "quillomare_app::sessions::runner";

// Both loops run on one strand and share this.
struct State {
    Args args;
    liveness::Liveness live;
    liveness::PingLog pings;

    explicit State(Args a)
        : args(std::move(a)), live(args.clock->now(), args.clock->wall_now(), args.timing) {}

    std::uint64_t now_ms() const { return qc::unix_ms(args.clock->wall_now()); }
};

// Events are built into named objects before the await: g++ 12 mishandles temporaries
// built inside a co_await expression (they are copied bit for bit, then both destroyed).
asio::awaitable<void> emit(State& st, net::SessionEvent& event) {
    co_await st.args.events->send(std::move(event));
}

// Gives whether the session ended gracefully (the peer said goodbye).
asio::awaitable<bool> packet_loop(State& st) {
    auto log = qc::log::get(target);
    const auto& peer = st.args.peer;
    for (;;) {
        std::optional<qc::Packet> received = co_await st.args.inbound.receive();
        if (!received) co_return false;  // the read pump ended
        qc::Packet packet = std::move(*received);
        st.live.heard(st.args.clock->now());

        if (std::holds_alternative<p::Hello>(packet) || std::holds_alternative<p::Welcome>(packet)) {
            log->debug("intro packet on a live session — ignored uuid={}", peer.to_string());
        } else if (std::holds_alternative<p::VideoFrame>(packet) || std::holds_alternative<p::VideoConfig>(packet) ||
                   std::holds_alternative<p::VideoNack>(packet)) {
            log->debug("video packet on the control session — ignored uuid={}", peer.to_string());
        } else if (auto* ping = std::get_if<p::Ping>(&packet)) {
            const auto offset = liveness::clock_offset_ms(st.now_ms(), ping->sent_at_ms);
            qc::Packet pong = p::Pong{ping->seq, ping->sent_at_ms};
            st.args.queue_a.try_send(std::move(pong));
            net::SessionEvent event = net::PeerPing{peer, offset};
            co_await emit(st, event);
        } else if (auto* pong = std::get_if<p::Pong>(&packet)) {
            const double rtt =
                liveness::pong_rtt_ms(st.pings, pong->seq, pong->sent_at_ms, st.args.clock->now(), st.now_ms());
            net::SessionEvent event = net::Rtt{peer, rtt};
            co_await emit(st, event);
        } else if (std::holds_alternative<p::Goodbye>(packet)) {
            co_return true;
        } else {
            net::SessionEvent event = net::PeerPacket{std::move(packet), peer};
            co_await emit(st, event);
        }
    }
}

// Ends (false) when the peer has been silent too long, or queue A is closed.
asio::awaitable<bool> tick_loop(State& st) {
    auto log = qc::log::get(target);
    for (;;) {
        if (!co_await st.args.ticker->next()) co_return false;
        const auto now = st.args.clock->now();
        const auto outcome = st.live.on_tick(now, st.args.clock->wall_now());
        if (outcome.probe_started)
            log->info("wall clock jumped across ping ticks (system slept) — probing peer uuid={}",
                      st.args.peer.to_string());
        if (!outcome.ping_seq) {
            log->info("session timed out — no reply within liveness window uuid={} probe_expired={}",
                      st.args.peer.to_string(), outcome.probe_expired);
            co_return false;
        }
        qc::Packet ping = p::Ping{*outcome.ping_seq, st.now_ms()};
        // A full queue drops the ping; the next tick tries again.
        switch (st.args.queue_a.try_send(std::move(ping))) {
        case net::queue::SendResult::Sent: st.pings.sent(*outcome.ping_seq, now); break;
        case net::queue::SendResult::Full: break;
        case net::queue::SendResult::Closed: co_return false;
        }
    }
}

asio::awaitable<void> run_on_strand(Args args) {
    using namespace asio::experimental::awaitable_operators;
    if (!args.ticker)
        args.ticker = std::make_unique<PeriodicTicker>(co_await asio::this_coro::executor, args.timing.tick);
    State st(std::move(args));
    const auto ended = co_await (packet_loop(st) || tick_loop(st));
    const bool graceful = ended.index() == 0 && std::get<0>(ended);
    net::SessionEvent event = net::SessionClosed{st.args.peer, st.args.gen, graceful};
            co_await emit(st, event);
}

}  // namespace

PeriodicTicker::PeriodicTicker(asio::any_io_executor executor, std::chrono::nanoseconds period)
    : timer_(std::move(executor)), period_(period) {}

asio::awaitable<bool> PeriodicTicker::next() {
    if (first_) {
        first_ = false;
        timer_.expires_after(std::chrono::nanoseconds(0));
    } else {
        const auto due = timer_.expiry() + period_;
        timer_.expires_at(std::max(due, std::chrono::steady_clock::now()));
    }
    std::tuple<asio::error_code> waited = co_await timer_.async_wait(as_tuple(use_awaitable));
    co_return !std::get<0>(waited);
}

asio::awaitable<void> run(Args args) {
    // Both halves of the runner touch the same state: keep them serial. Made on the owner's
    // executor (the core's), it is serialised with the owner too, so the owner's abort never
    // runs beside the loops.
    auto serial = net::serial_executor(co_await asio::this_coro::executor);
    co_await asio::co_spawn(serial, run_on_strand(std::move(args)), use_awaitable);
}

}  // namespace quillomare::app::sessions::runner
