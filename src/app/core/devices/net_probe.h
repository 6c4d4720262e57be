#pragma once
// The local-network gate: on a platform that can silently forbid the program to reach the
// local network, reports of outbound touches of peers tell whether access is open. Linux
// has no such permission: nothing here starts a probe, so the gate stays unknown and every
// report is dropped.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillomare::app::core {

struct CoreState;

// A report of one outbound touch of a peer's address (local-network permission probes).
struct ProbeReport {
    asio::ip::tcp::endpoint addr;
    std::uint64_t ms = 0;
    bool refused = false;
    bool answered = false;
};
inline constexpr std::size_t probe_queue_capacity = 8;

}  // namespace quillomare::app::core

namespace quillomare::app::core::net_probe {

inline constexpr std::string_view log_target = "quillomare_app::core::net_probe";

asio::awaitable<void> on_probe_report(CoreState& state, ProbeReport report);

}  // namespace quillomare::app::core::net_probe
