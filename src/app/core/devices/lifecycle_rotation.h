#pragma once
// Session rotation: a session older than an hour is closed and dialled again for fresh
// keys, by the side with the lower UUID and only while nothing is under way with the peer.

#include "core/uuid.h"

#include <asio/awaitable.hpp>

#include <string>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::lifecycle {

// Ends the live session with `peer` at once (handled as a close without goodbye) and
// dials it again with the recover intent.
asio::awaitable<void> redial_session(CoreState& state, qc::Uuid peer, std::string reason);

// Redials the sessions that `sessions_to_rotate` picks (every housekeeping tick).
asio::awaitable<void> rotate_aged_sessions(CoreState& state);

// Whether this computer is busy with `peer`: controls it, is controlled by it, transfers
// with it, has a drop or a paste pull from it, or extends to it.
bool busy_with(const CoreState& state, const qc::Uuid& peer);

}  // namespace quillomare::app::core::lifecycle
