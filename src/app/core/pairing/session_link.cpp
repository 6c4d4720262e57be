#include "app/core/pairing/session_link.h"

#include "app/core/base/state.h"
#include "app/sessions/runner.h"
#include "net/session.h"

namespace quillomare::app::core::session_link {

bool offer(const events::SessionPtr& session, qc::Packet packet, Queue queue) {
    if (!session) return false;
    auto& q = queue == Queue::A ? session->queue_a : session->queue_b;
    if (!q) return false;
    return q.try_send(std::move(packet)) == net::queue::SendResult::Sent;
}

net::queue::SendResult try_offer(const events::SessionPtr& session, qc::Packet& packet, Queue queue) {
    if (!session) return net::queue::SendResult::Closed;
    auto& q = queue == Queue::A ? session->queue_a : session->queue_b;
    if (!q) return net::queue::SendResult::Closed;
    return q.try_send(packet);
}

void send_bye(const events::SessionPtr& session, qc::ByeReason reason) {
    offer(session, qc::Packet{qc::packet::Bye{reason}}, Queue::A);
}

const net::identity::Key& peer_key(const events::SessionPtr& session) { return session->peer_static_key; }

const net::noise::HandshakeHash& handshake_hash(const events::SessionPtr& session) {
    return session->handshake_hash;
}

OwnedTask start_runner(CoreState& s, const qc::Uuid& peer, std::uint64_t gen, const events::SessionPtr& session) {
    sessions::runner::Args args;
    args.peer = peer;
    args.gen = gen;
    args.queue_a = session->queue_a;
    args.inbound = std::move(session->inbound);
    args.events = events::session_sink(s.queues.events_tx);
    args.clock = s.clock;
    args.timing = s.pairing.session_timing;
    return OwnedTask(s.executor, sessions::runner::run(std::move(args)));
}

}  // namespace quillomare::app::core::session_link
