#pragma once
// The local-network gate: on a platform that can silently forbid the program to reach the
// local network, reports of outbound touches of peers tell whether access is open. Linux
// has no such permission: nothing here starts a probe, so the gate stays unknown and every
// report is dropped.

#include "app/core/base/sources.h"

#include <asio/awaitable.hpp>

#include <string_view>

namespace quillomare::app::core {
struct CoreState;
}  // namespace quillomare::app::core

namespace quillomare::app::core::net_probe {

inline constexpr std::string_view log_target = "quillomare_app::core::net_probe";

asio::awaitable<void> on_probe_report(CoreState& state, ProbeReport report);

}  // namespace quillomare::app::core::net_probe
