#pragma once
// Being controlled, as the packets of the peers decide it: a peer's pointer entering this
// computer, control given back or let go, passed on to a third computer, the remote lock,
// the focus and local-hand reports, and whose keys this computer takes.

#include "core/protocol/packet.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>

#include <chrono>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::inbound {

namespace qc = quillomare::core;

// Keys from another source than the last one within this long are refused.
inline constexpr std::chrono::milliseconds key_stream_hold{800};

// The side of this computer a pointer leaving its peer through `side` arrives on.
qc::Edge opposite(qc::Edge side);

// The sender may type here: it controls this computer, or keyboard sharing is on and this
// computer controls nobody.
bool may_feed_keys(const CoreState& state, const qc::Uuid& sender);

asio::awaitable<void> on_edge_enter(CoreState& state, const qc::Uuid& sender, const qc::packet::EdgeEnter& enter);
asio::awaitable<void> on_edge_leave(CoreState& state, const qc::Uuid& sender, const qc::packet::EdgeLeave& leave);
asio::awaitable<void> on_edge_handoff(CoreState& state, const qc::Uuid& sender, const qc::packet::EdgeHandoff& handoff);
asio::awaitable<void> on_input_lock_toggle(CoreState& state, const qc::Uuid& sender);
void on_focus(CoreState& state, const qc::Uuid& sender, const qc::packet::Focus& focus);
void on_pointer_held(CoreState& state, const qc::Uuid& sender, const qc::packet::PointerHeld& held);

// The keyboard-stream gate for KeyDown, KeyUp and KeyText from a peer that may feed keys:
// true when the packet is to be applied. A refused release still lets go of its key here.
bool pass_key_stream(CoreState& state, const qc::Uuid& sender, const qc::Packet& packet);

}  // namespace quillomare::app::core::inbound
