#pragma once
// The setup checklist: the platform's items adjusted with what the core knows from the
// network, sent to the UI only when they changed, and the step behind an item's button.

#include "app/core/base/ui_message.h"
#include "platform/setup.h"

#include <asio/awaitable.hpp>

#include <string>
#include <vector>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::setup_checklist {

inline constexpr std::string_view log_target = "quillomare_app::core::command";

// Seeing a peer proves that the network lets traffic through.
inline constexpr std::string_view peers_seen_body = "Done — computers on your network are visible.";

std::vector<lifecycle::SetupItem> build_rows(const std::vector<platform::setup::ChecklistItem>& items, bool peers_seen,
                                             bool local_network_blocked);

// The local-network gate (0 unknown, 1 probing, 2 suspected, 3 blocked, 4 open) with the
// platform's verdict shows the local network as blocked.
bool local_network_blocked(std::uint8_t gate, std::uint8_t verdict);

// Builds the rows and sends them when they differ from the last list sent; `force` first
// forgets that list, so the rows go out again.
asio::awaitable<void> push_setup_items(CoreState& state, bool force = false);

// SetupAction: the step behind the button of item `id`, then the checklist again.
asio::awaitable<void> setup_action(CoreState& state, std::string id);

}  // namespace quillomare::app::core::setup_checklist
