#pragma once
// The housekeeping pass the select loop runs every 3 s: its duties in their fixed order,
// each to completion. Times come from the core's clock, so a test drives the pass by hand.

#include <asio/awaitable.hpp>

#include <cstdint>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::housekeeping {

inline constexpr std::string_view log_target = "quillomare_app::core::lifecycle";

asio::awaitable<void> run_tick(CoreState& state);

// The keep-awake level: 2 (system and display) while an extended display runs, or while a
// session is live and `keep_awake` is on; 0 otherwise.
int keep_awake_level(bool extend_session, bool session_live, bool keep_awake);

// Whether the checklist is sent again on this pass.
bool setup_due(std::uint32_t setup_tick_count, bool none_sent, bool any_in_progress, bool helper_change_pending);

// Where each peer's session came from is kept while it has a session or a pending pairing;
// greetings that were refused leave nothing behind. Run by every tick.
void prune_peer_addrs(CoreState& state);

}  // namespace quillomare::app::core::housekeeping
