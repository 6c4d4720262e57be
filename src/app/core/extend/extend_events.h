#pragma once
// What the extend tasks, the video dial and the picture's side report to the core: the video
// connection (checked, then handed to the host or receiver task after the negotiation), the
// marks, phases, details and figures of the running session, the pointer for the receiver,
// and the failures that end it.

#include "app/core/base/events.h"
#include "app/core/base/extend_state.h"
#include "core/env.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::extend_events {

namespace qc = quillomare::core;

// The Store build's notice about the display driver, shown once.
inline constexpr std::uint64_t store_notice_id = 18446744073709551614ull;

// The stream the host sends for the receiver's catalog (none: the defaults).
struct Negotiated {
    std::uint32_t width_px = 1920;
    std::uint32_t height_px = 1080;
    std::uint32_t fps_mhz = 60'000;
    std::uint32_t receiver_refresh_mhz = 60'000;
    std::uint8_t codec = 1;
    bool catalog_unusable = false;  // the catalog gave no picture: the defaults were used
    friend bool operator==(const Negotiated&, const Negotiated&) = default;
};
Negotiated negotiate(const std::optional<DisplayCatalog>& catalog, std::uint32_t fps_cap_mhz);

// Host, on the receiver's yes: picks the address and starts the video dial (or ends the
// session when there is no address).
asio::awaitable<void> dial_video_for(CoreState& state, qc::Uuid peer);

// Replaces or appends the session's named detail; nothing unless the session is with `peer`.
void set_detail(CoreState& state, const qc::Uuid& peer, std::string key, std::string value);

// True when `event` is one of the extend events (then it was handled here).
bool is_extend_event(const events::CoreEvent& event);
asio::awaitable<void> handle_event(CoreState& state, events::CoreEvent event);

}  // namespace quillomare::app::core::extend_events
