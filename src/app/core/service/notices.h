#pragma once
// Notices from the maker's service on the core's side: fetched once per start, the ones
// already dismissed dropped, the rest shown one at a time until each is dismissed; the
// dismissed ids are kept in config.toml (the last 64).

#include "app/core/base/events.h"
#include "net/cloud_config.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::command {

// Blocking task: one fetch of the feed, reported as NoticesResult.
void fetch_notices(const net::cloud::CloudConfig& cloud, std::optional<std::uint64_t> build, std::string device,
                   events::Sender events);

// Sends the first queued notice to the window (it stays queued); nothing when none.
asio::awaitable<void> show_next_notice(CoreState& s);

}  // namespace quillomare::app::core::command

namespace quillomare::app::core::notices {

inline constexpr std::string_view log_target = "quillomare_app::core::updates";
inline constexpr std::size_t max_seen = 64;

// Whether the feed said that a Store copy must not install the virtual display driver.
std::atomic<bool>& store_driver_install_refused();

asio::awaitable<void> dismiss_notice(CoreState& s, std::uint64_t id);  // DismissNotice
asio::awaitable<void> on_notices_result(CoreState& s, events::NoticesResult result);

}  // namespace quillomare::app::core::notices
