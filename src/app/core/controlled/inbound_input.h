#pragma once
// The input and control packets a peer sends, as they come in: stale and repeated ones
// dropped by their sequence number, bad numbers and sizes refused, and the rest routed to
// the control hand-over, the keyboard gate, the hold guard or the injection.

#include "core/protocol/packet.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::inbound {

namespace qc = quillomare::core;

// A key usage above this is none of the keyboard's.
inline constexpr std::uint32_t max_key_usage = 255;

// The kinds that carry a sequence number checked on arrival.
bool is_sequenced(const qc::Packet& packet);

// False when the packet is older than (or repeats) the last one accepted on the sender's
// session; an accepted packet's number becomes the session's last.
bool accept_sequence(CoreState& state, const qc::Uuid& sender, const qc::Packet& packet);

// The pointer, key, held-keys and control packets; false for any other kind (left to the
// caller).
asio::awaitable<bool> handle_input_packet(CoreState& state, const qc::Uuid& sender, const qc::Packet& packet);

}  // namespace quillomare::app::core::inbound
