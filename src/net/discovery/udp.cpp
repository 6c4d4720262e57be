#include "net/discovery/udp.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <deque>
#include <random>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/channel_error.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "core/log.h"
#include "net/error.h"
#include "core/peer_name.h"

namespace quillomare::net::discovery {

namespace {

using asio::ip::udp;
using asio::experimental::as_tuple;
using asio::experimental::deferred;
using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = as_tuple(asio::use_awaitable);

const core::log::Logger& logger() {
    static const core::log::Logger l = core::log::get("quillomare_net::discovery");
    return l;
}

std::string io_text(const asio::error_code& ec) { return NetError::io(ec).to_string(); }

asio::awaitable<bool> cancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

struct Ready {
    std::vector<std::uint8_t> broadcast;
    std::vector<std::uint8_t> probe;
    std::vector<std::uint8_t> reply;
};

// One heard record, before it becomes an event.
struct Heard {
    Announcement record;
    DiscoveryVia via;
    bool answer;
};

std::optional<Heard> read_datagram(std::span<const std::uint8_t> datagram) {
    if (auto body = strip_magic(datagram, broadcast_magic)) {
        auto a = decode_announcement(*body);
        if (!a) return std::nullopt;
        return Heard{std::move(*a), DiscoveryVia::Broadcast, true};
    }
    if (auto body = strip_magic(datagram, unicast_magic)) {
        auto u = decode_unicast(*body);
        if (!u) return std::nullopt;
        if (u->kind == kind_probe) return Heard{std::move(u->announcement), DiscoveryVia::Unicast, true};
        if (u->kind == kind_reply) return Heard{std::move(u->announcement), DiscoveryVia::Unicast, false};
    }
    return std::nullopt;
}

// Probes taken off the queue, waiting for the socket. The queue is read by its own loop for
// the life of the task and never by a wait that may be cancelled: a cancelled receive leaves
// asio's channel refusing later sends until the next receive starts.
struct ProbeInbox {
    explicit ProbeInbox(const asio::any_io_executor& ex) : wake(ex, std::chrono::steady_clock::time_point::max()) {}
    std::deque<asio::ip::address> pending;
    asio::steady_timer wake;  // cancelled to wake the socket loop
};

asio::awaitable<void> pump_probes(ProbeChannel& probes, ProbeInbox& inbox) {
    for (;;) {
        auto [ec, ip] = co_await probes.async_receive(use_tuple);
        if (ec) {
            if (ec == asio::experimental::error::channel_closed) {
                // Nobody can probe any more; wait for the end of the task.
                asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
                co_await forever.async_wait(use_tuple);
            }
            co_return;
        }
        inbox.pending.push_back(ip);
        inbox.wake.cancel();
    }
}

class SocketRun {
public:
    SocketRun(const Announcement& own, const EventSink& events, ProbeInbox& probes, const UdpOptions& options,
              asio::any_io_executor ex)
        : own_(own), events_(events), probes_(probes), options_(options), socket_(ex), tick_(ex) {}

    // Empty result: the discovery channel closed (or the task was aborted).
    asio::awaitable<std::expected<void, std::string>> run() {
        asio::error_code ec;
        socket_.open(udp::v4(), ec);
        if (ec) co_return std::unexpected(io_text(ec));
        ::fcntl(socket_.native_handle(), F_SETFD, FD_CLOEXEC);
        socket_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) socket_.set_option(asio::socket_base::broadcast(true), ec);
        if (!ec) socket_.non_blocking(true, ec);
        if (!ec) socket_.bind({asio::ip::address_v4::any(), options_.port}, ec);
        if (ec) co_return std::unexpected(io_text(ec));

        auto broadcast = encode_broadcast(own_);
        auto probe = encode_unicast(kind_probe, own_);
        auto reply = encode_unicast(kind_reply, own_);
        for (const auto* encoded : {&broadcast, &probe, &reply})
            if (!*encoded) co_return std::unexpected(NetError::core(encoded->error()).to_string());
        ready_ = {std::move(*broadcast), std::move(*probe), std::move(*reply)};
        if (!drop_own_echo(socket_.native_handle(), ready_.broadcast))
            logger()->debug("own broadcast echo filter not attached; echoes are read and ignored");

        deadline_ = std::chrono::steady_clock::now();
        tick_.expires_at(deadline_);
        buffer_.resize(2048);
        std::minstd_rand rng(std::random_device{}());

        for (;;) {
            // Probes queued while the loop was busy must not wait for the next wake-up.
            probes_.wake.expires_at(probes_.pending.empty() ? std::chrono::steady_clock::time_point::max()
                                                            : std::chrono::steady_clock::time_point::min());
            auto [order, tick_ec, wake_ec, socket_ec] =
                co_await asio::experimental::make_parallel_group(tick_.async_wait(deferred),
                                                                 probes_.wake.async_wait(deferred),
                                                                 socket_.async_wait(udp::socket::wait_read, deferred))
                    .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
            (void)order;
            (void)wake_ec;
            const std::array<bool, 3> fired = {!tick_ec, !probes_.pending.empty(), !socket_ec};
            if (co_await cancelled()) co_return std::expected<void, std::string>{};
            if (socket_ec && socket_ec != asio::error::operation_aborted) co_return std::unexpected(io_text(socket_ec));

            const std::size_t first = rng() % 3;
            for (std::size_t i = 0; i < 3; ++i) {
                const std::size_t which = (first + i) % 3;
                if (!fired[which]) continue;
                std::expected<bool, std::string> step = true;
                if (which == 0) step = co_await on_tick();
                if (which == 1) step = co_await on_probes();
                if (which == 2) step = co_await on_readable();
                if (!step) co_return std::unexpected(step.error());
                if (!*step || co_await cancelled()) co_return std::expected<void, std::string>{};
            }
        }
    }

private:
    // Each step gives false when the run should end quietly, an error when it failed.
    asio::awaitable<std::expected<bool, std::string>> on_tick() {
        deadline_ += options_.tick;
        tick_.expires_at(deadline_);
        const auto destinations = broadcast_destinations(options_.interfaces ? options_.interfaces()
                                                                             : system_interfaces());
        bool any_sent = false;
        asio::error_code last;
        for (const auto& d : destinations) {
            auto [ec, n] = co_await socket_.async_send_to(asio::buffer(ready_.broadcast), udp::endpoint(d, options_.port),
                                                          use_tuple);
            (void)n;
            if (ec)
                last = ec;
            else
                any_sent = true;
        }
        if (!any_sent) co_return std::unexpected(io_text(last));
        co_return true;
    }

    asio::awaitable<std::expected<bool, std::string>> on_probes() {
        while (!probes_.pending.empty()) {
            const auto ip = probes_.pending.front();
            probes_.pending.pop_front();
            if (ip.is_v6()) {
                logger()->debug("probe skipped — discovery is IPv4-only ip={}", ip.to_string());
                continue;
            }
            auto [ec, n] =
                co_await socket_.async_send_to(asio::buffer(ready_.probe), udp::endpoint(ip, options_.port), use_tuple);
            (void)n;
            if (ec) logger()->debug("discovery probe not sent: {} ip={}", io_text(ec), ip.to_string());
        }
        co_return true;
    }

    asio::awaitable<std::expected<bool, std::string>> on_readable() {
        udp::endpoint from;
        asio::error_code ec;
        const std::size_t n = socket_.receive_from(asio::buffer(buffer_), from, 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) co_return true;
        // An ICMP port-unreachable for an earlier send shows up as a refused or reset receive.
        if (ec == asio::error::connection_refused || ec == asio::error::connection_reset) co_return true;
        if (ec) co_return std::unexpected(io_text(ec));

        auto heard = read_datagram(std::span<const std::uint8_t>(buffer_.data(), n));
        if (options_.observe_limiter) options_.observe_limiter(limiter_);
        if (!heard || heard->record.uuid == own_.uuid) co_return true;

        if (heard->answer && limiter_.allow(from.address(), options_.clock->now())) {
            auto [sec, sent] = co_await socket_.async_send_to(asio::buffer(ready_.reply), from, use_tuple);
            (void)sent;
            if (sec) logger()->debug("discovery reply not sent: {} from={}", io_text(sec), from.address().to_string());
        }
        if (options_.observe_limiter) options_.observe_limiter(limiter_);

        DiscoveryEvent event{core::clean_peer_name(heard->record.device_name), heard->record.os,
                             core::clean_peer_version(heard->record.app_version), heard->record.uuid,
                             heard->record.session_port, from.address(), heard->via};
        if (!co_await events_(std::move(event))) co_return false;  // the core is gone
        co_return true;
    }

    const Announcement& own_;
    const EventSink& events_;
    ProbeInbox& probes_;
    const UdpOptions& options_;
    udp::socket socket_;
    asio::steady_timer tick_;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<std::uint8_t> buffer_;
    Ready ready_;
    ReplyLimiter limiter_;
};

}  // namespace

std::vector<asio::ip::address_v4> broadcast_destinations(const std::expected<InterfaceList, std::error_code>& interfaces) {
    std::vector<asio::ip::address_v4> out{asio::ip::address_v4::broadcast()};
    if (!interfaces) return out;
    for (const auto& entry : *interfaces) {
        if (!entry.address.is_v4() || !entry.netmask.is_v4()) continue;
        const auto a = entry.address.to_v4();
        const auto m = entry.netmask.to_v4();
        if (a.to_bytes()[0] == 127) continue;
        const auto mask = m.to_uint();
        if (mask == 0 || mask == 0xFFFFFFFEu || mask == 0xFFFFFFFFu) continue;
        const asio::ip::address_v4 directed(a.to_uint() | ~mask);
        if (std::find(out.begin(), out.end(), directed) == out.end()) out.push_back(directed);
    }
    return out;
}

bool drop_own_echo(int fd, std::span<const std::uint8_t> own) {
    // A UDP socket's filter sees the datagram from its 8-byte UDP header on; a load past the
    // end drops the datagram, so the length is checked before any byte.
    constexpr std::uint32_t udp_header = 8;
    constexpr std::size_t longest = 256;  // keeps every jump within the 8-bit offset
    if (own.empty() || own.size() > longest) return false;
    std::vector<sock_filter> code;
    std::vector<std::size_t> to_accept;  // conditional jumps whose false branch accepts
    auto compare = [&](std::uint32_t value) {
        to_accept.push_back(code.size());
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 0));
    };
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0));
    compare(static_cast<std::uint32_t>(udp_header + own.size()));
    for (std::size_t at = 0; at < own.size();) {
        const std::size_t width = own.size() - at >= 4 ? 4 : own.size() - at >= 2 ? 2 : 1;
        const std::uint16_t size = width == 4 ? BPF_W : width == 2 ? BPF_H : BPF_B;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) value = value << 8 | own[at + i];  // loads are big-endian
        code.push_back(BPF_STMT(BPF_LD | size | BPF_ABS, static_cast<std::uint32_t>(udp_header + at)));
        compare(value);
        at += width;
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));  // our own datagram: dropped
    const std::size_t accept = code.size();
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));
    for (const auto j : to_accept) code[j].jf = static_cast<std::uint8_t>(accept - j - 1);
    const sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0;
}

bool ReplyLimiter::allow(const asio::ip::address& source, Clock::time_point now) {
    using std::chrono::seconds;
    auto whole_seconds = [](Clock::duration d) { return std::chrono::duration_cast<seconds>(d).count(); };
    if (auto it = last_reply_.find(source); it != last_reply_.end() && whole_seconds(now - it->second) < 1)
        return false;
    if (!window_start_ || whole_seconds(now - *window_start_) >= 1) {
        window_start_ = now;
        window_count_ = 1;
    } else {
        if (window_count_ >= window_limit) return false;
        ++window_count_;
    }
    if (last_reply_.size() >= prune_at) {
        std::erase_if(last_reply_, [&](const auto& e) { return whole_seconds(now - e.second) >= 10; });
    }
    last_reply_[source] = now;
    return true;
}

namespace {

asio::awaitable<void> udp_runs(const Announcement& own, const EventSink& events, ProbeInbox& inbox,
                               const UdpOptions& options) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        std::expected<void, std::string> result;
        {
            SocketRun run(own, events, inbox, options, ex);
            result = co_await run.run();
        }  // the socket closes here
        if (co_await cancelled() || result) co_return;
        logger()->warn("udp discovery error, retrying in 5s: {}", result.error());
        asio::steady_timer wait(ex, options.retry);
        co_await wait.async_wait(use_tuple);
        if (co_await cancelled()) co_return;
    }
}

}  // namespace

asio::awaitable<void> run_udp(Announcement own, EventSink events, std::shared_ptr<ProbeChannel> probes,
                              UdpOptions options) {
    co_await asio::this_coro::throw_if_cancelled(false);
    ProbeInbox inbox(co_await asio::this_coro::executor);
    // Either ending ends both: the runs end when the core is gone, the pump only when aborted.
    co_await (udp_runs(own, events, inbox, options) || pump_probes(*probes, inbox));
}

}  // namespace quillomare::net::discovery
