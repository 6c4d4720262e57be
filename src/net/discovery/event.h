#pragma once
// What discovery reports to the core: one computer heard once, and the queues it travels on.

#include <cstdint>
#include <functional>
#include <memory>
#include <limits>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/address.hpp>

#include "core/uuid.h"

namespace quillomare::net::discovery {

enum class DiscoveryVia : std::uint8_t {
    Broadcast = 0,  // a "QLM1" broadcast
    Mdns = 1,       // resolved through mDNS
    Unicast = 2,    // a "QLM2" probe or reply
};

std::string_view to_string(DiscoveryVia via);

struct DiscoveryEvent {
    std::string name;  // cleaned like a greeting name; the other texts are as heard
    std::string os;
    std::string version;
    core::Uuid uuid;
    std::uint16_t session_port = 0;
    asio::ip::address address;
    DiscoveryVia via = DiscoveryVia::Broadcast;

    friend bool operator==(const DiscoveryEvent&, const DiscoveryEvent&) = default;
};

// Where the discovery tasks report: the send waits for room in the core's queue (capacity
// 64) and never drops an event; false tells the task that the queue is closed.
using EventSink = std::function<asio::awaitable<bool>(DiscoveryEvent)>;
inline constexpr std::size_t discovery_queue_capacity = 64;

// A plain channel as the queue (tools and tests). Receives on it must not be cancelled
// while events may still come: asio's channel then refuses sends until the next receive.
using DiscoveryChannel = asio::experimental::concurrent_channel<void(asio::error_code, DiscoveryEvent)>;
EventSink channel_sink(std::shared_ptr<DiscoveryChannel> channel);

// Addresses the UDP task should probe. Unbounded: the core never waits on it.
using ProbeChannel = asio::experimental::concurrent_channel<void(asio::error_code, asio::ip::address)>;
inline constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

}  // namespace quillomare::net::discovery
