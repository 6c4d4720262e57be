#pragma once
// Every packet a peer sends on its control session, dispatched by kind. A peer that has not
// passed the pairing gate is heard only for the greeting and liveness packets; the rest of
// what it sends is dropped before anything looks at it.

#include "core/place.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::inbound {

namespace qc = quillomare::core;

inline constexpr std::string_view log_target = "quillomare_app::core::inbound";
// Places of a received arrangement beyond this many are ignored.
inline constexpr std::size_t max_layout_places = 256;

// Hello, Welcome, Features, Ping, Pong, Goodbye and Bye.
bool is_greeting_or_liveness(const qc::Packet& packet);

asio::awaitable<void> handle_inbound(CoreState& state, qc::Uuid sender, qc::Packet packet);

// The arrangement carried by a LayoutSync: at most 256 usable places, later entries for one
// UUID replacing earlier ones, the revision clamped to what the settings file can hold.
qc::Layout incoming_layout(const qc::packet::LayoutSync& sync);

}  // namespace quillomare::app::core::inbound
