#pragma once
// The core's one dispatch: a command to the handling of its subject, an event to the
// handling of its variant, and every packet a peer sends on its control session to the
// handling of its kind. Each keeps the name of its module (command::, events::, inbound::).
//
// A peer that has not passed the pairing gate is heard only for the greeting and liveness
// packets; the rest of what it sends is dropped before anything looks at it.

#include "app/core/base/command.h"
#include "app/core/base/events.h"
#include "app/core/controlled/inbound_apply_input.h"
#include "core/place.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::command {

// Runs one command (never Quit: the loop stops on that itself).
asio::awaitable<void> handle_command(CoreState& state, Command command);

}  // namespace quillomare::app::core::command

namespace quillomare::app::core::events {

// Dispatches one event to the handling of its variant. Runs on the core task; may wait
// for room in the UI queue.
asio::awaitable<void> handle_event(CoreState& state, CoreEvent event);

}  // namespace quillomare::app::core::events

namespace quillomare::app::core::inbound {

namespace qc = quillomare::core;

// Places of a received arrangement beyond this many are ignored.
inline constexpr std::size_t max_layout_places = 256;

// Hello, Welcome, Features, Ping, Pong, Goodbye and Bye.
bool is_greeting_or_liveness(const qc::Packet& packet);

asio::awaitable<void> handle_inbound(CoreState& state, qc::Uuid sender, qc::Packet packet);

// The arrangement carried by a LayoutSync: at most 256 usable places, later entries for one
// UUID replacing earlier ones, the revision clamped to what the settings file can hold.
qc::Layout incoming_layout(const qc::packet::LayoutSync& sync);

}  // namespace quillomare::app::core::inbound
