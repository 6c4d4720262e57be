#pragma once
// Update checks and installs. This build has no update service: both requests are
// answered at once with a status that says so, so the window never waits on "Checking…".

#include <asio/awaitable.hpp>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::updates {

inline constexpr const char* check_unavailable = "Update check failed: updates are not available in this build";
inline constexpr const char* install_unavailable = "Update failed: updates are not available in this build";

asio::awaitable<void> check_updates(CoreState& s);
asio::awaitable<void> self_update(CoreState& s);

}  // namespace quillomare::app::core::updates
