#pragma once
// A peer's session as the transfer handling uses it: its queues, and the non-waiting send
// of the core's own small replies.

#include "core/protocol/packet.h"
#include "core/uuid.h"
#include "net/session.h"

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::transfers {

// The peer's live session, or none.
net::session::Session* session_of(CoreState& s, const quillomare::core::Uuid& peer);

// Queues a reply (accept, reject, cancel, an acknowledgement) without waiting, ahead of
// bulk data; dropped when the queue is full or closed, or when the peer cannot read the
// packet's optional form.
void offer_packet(CoreState& s, const quillomare::core::Uuid& peer, quillomare::core::Packet packet);

}  // namespace quillomare::app::core::transfers
