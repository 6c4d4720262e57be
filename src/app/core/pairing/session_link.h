#pragma once
// What the core does with an established session object: read the peer's key and the
// handshake hash, offer packets to its two outbound queues, say Bye, and start the runner
// that keeps it alive. Kept in one place so the rest of the core sees only these.

#include "app/core/base/events.h"
#include "app/core/base/tasks.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"
#include "net/identity.h"
#include "net/noise.h"
#include "net/queue.h"

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::session_link {

namespace qc = quillomare::core;

// Queue A is served first (input-class and focus packets, Bye); queue B takes the core's
// other packets (DesktopChanged, LayoutSync).
enum class Queue : std::uint8_t { A, B };

// Without waiting; false when the queue is full or closed (the packet is dropped).
bool offer(const events::SessionPtr& session, qc::Packet packet, Queue queue);

// Without waiting; on Full or Closed the packet is left as it was.
net::queue::SendResult try_offer(const events::SessionPtr& session, qc::Packet& packet, Queue queue);

// Offers Bye with `reason`; the caller then drops the session, which closes it.
void send_bye(const events::SessionPtr& session, qc::ByeReason reason);

const net::identity::Key& peer_key(const events::SessionPtr& session);
const net::noise::HandshakeHash& handshake_hash(const events::SessionPtr& session);

// Starts the session's runner (pings, liveness, pongs; every other packet as an event)
// under generation `gen`. The returned task ends it when dropped.
OwnedTask start_runner(CoreState& state, const qc::Uuid& peer, std::uint64_t gen, const events::SessionPtr& session);

}  // namespace quillomare::app::core::session_link
