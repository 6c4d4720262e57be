#pragma once
// UDP discovery on port 41417: broadcasts of the own record every 3 s, probes on request,
// rate-limited replies, and a `DiscoveryEvent` for every other computer heard.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/address_v4.hpp>

#include "core/clock.h"
#include "net/discovery/event.h"
#include "net/discovery/interfaces.h"
#include "net/discovery/records.h"

namespace quillomare::net::discovery {

inline constexpr std::uint16_t discovery_port = 41417;

// 255.255.255.255, then the directed broadcast address of every usable IPv4 interface
// address (not loopback, mask neither /0 nor /31 nor /32), each once.
std::vector<asio::ip::address_v4> broadcast_destinations(
    const std::expected<InterfaceList, std::error_code>& interfaces);

// Has the kernel drop datagrams equal byte for byte to `own`, this computer's broadcast, which
// the network hands back to its own socket: the echo then never wakes the thread. False when
// the socket refused the filter (the echo is still ignored once read).
bool drop_own_echo(int fd, std::span<const std::uint8_t> own);

// At most one reply per source address per second and 50 replies in any one-second window;
// the per-address table is pruned of entries 10 s old once it holds 512.
class ReplyLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t window_limit = 50;
    static constexpr std::size_t prune_at = 512;

    bool allow(const asio::ip::address& source, Clock::time_point now);
    std::size_t table_size() const { return last_reply_.size(); }

private:
    std::unordered_map<asio::ip::address, Clock::time_point> last_reply_;
    std::optional<Clock::time_point> window_start_;
    std::size_t window_count_ = 0;
};

struct UdpOptions {
    std::uint16_t port = discovery_port;
    std::chrono::steady_clock::duration tick = std::chrono::seconds(3);
    std::chrono::steady_clock::duration retry = std::chrono::seconds(5);
    InterfaceSource interfaces = system_interfaces;
    const core::Clock* clock = &core::system_clock();  // the reply limiter's time
    // Sees the limiter after every datagram (tests watch its size).
    std::function<void(const ReplyLimiter&)> observe_limiter;
};

// Runs until the core's queue closes or the task is aborted; a failed socket run is logged
// and retried after `retry`.
asio::awaitable<void> run_udp(Announcement own, EventSink events, std::shared_ptr<ProbeChannel> probes,
                              UdpOptions options = {});

}  // namespace quillomare::net::discovery
