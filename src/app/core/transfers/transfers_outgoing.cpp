// Starting outgoing transfers and the session link of the transfer handling.

#include "app/core/transfers/transfers_handling.h"

#include "app/core/base/state.h"
#include "app/core/pairing/support.h"
#include "app/core/transfers/transfers.h"
#include "app/core/transfers/transfers_peer_link.h"
#include "core/log.h"
#include "net/serial.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace quillomare::app::core::transfers {

namespace send = transfer::send;

namespace {
auto outgoing_log() { return qc::log::get("quillomare_app::core::transfers"); }

events::SendOutcome to_event(const send::Outcome& o) {
    return events::SendOutcome{static_cast<events::SendOutcomeKind>(o.kind), o.text};
}
}  // namespace

net::session::Session* session_of(CoreState& s, const qc::Uuid& peer) {
    auto it = s.pairing.sessions.find(peer);
    if (it == s.pairing.sessions.end() || !it->second.session) return nullptr;
    return it->second.session.get();
}

void offer_packet(CoreState& s, const qc::Uuid& peer, qc::Packet packet) {
    auto* session = session_of(s, peer);
    if (!session) return;
    if (!support::capable_of(packet, support::peer_capabilities(s.pairing.peer_caps, peer, *s.env))) return;
    session->queue_a.try_send(packet);
}

std::uint64_t next_id(CoreState& s) { return ++s.transfers.counter; }

std::uint64_t start_transfer(CoreState& s, const qc::Uuid& peer, send::Job job) {
    const auto id = next_id(s);
    spawn_outgoing(s, peer, id, std::move(job));
    return id;
}

std::optional<std::uint64_t> start_drag_crossing(CoreState& s, const qc::Uuid& peer,
                                                 std::optional<std::vector<std::filesystem::path>> paths) {
    if (!paths || paths->empty()) return std::nullopt;
    const auto id = next_id(s);
    if (session_of(s, peer)) offer_packet(s, peer, qc::packet::FileDragStart{id});
    qc::log::get("quillomare_app::core::dragdrop")
        ->info("drag crossing — starting file drop target={} id={} files={}", peer.to_string(), id, paths->size());
    spawn_outgoing(s, peer, id, send::PathsJob{std::move(*paths)});
    return id;
}

void spawn_outgoing(CoreState& s, const qc::Uuid& peer, std::uint64_t id, send::Job job) {
    auto* session = session_of(s, peer);
    if (!session) return;
    auto& table = s.transfers.outgoing;
    for (auto it = table.begin(); it != table.end();) {
        if (it->first.first != peer) {
            ++it;
            continue;
        }
        outgoing_log()->debug("superseding in-flight transfer target={} id={}", peer.to_string(), it->first.second);
        it->second.control.try_send(send::Control{send::Control::Cancel});
        it = table.erase(it);
    }
    const std::string what = job_label(job);
    outgoing_log()->info("starting transfer target={} id={} job={}", peer.to_string(), id, what);

    send::Params params;
    params.peer = peer;
    params.id = id;
    params.cancel1 = support::peer_capabilities(s.pairing.peer_caps, peer, *s.env).has("cancel1");
    params.timing = s.transfers.timing;
    params.clock = s.clock;
    params.blocking = s.blocking;
    send::Reporter reporter;
    reporter.progress = [tx = s.queues.events_tx, peer, id](std::uint64_t done, std::uint64_t total) mutable {
        tx.offer(events::TransferProgress{peer, id, done, total});
    };
    reporter.finished = [tx = s.queues.events_tx, peer, id](send::Outcome o) mutable -> asio::awaitable<void> {
        events::CoreEvent ev{events::OutgoingTransferDone{peer, id, to_event(o)}};
        co_await tx.send(std::move(ev));
    };
    auto [control_tx, control_rx] = net::queue::make<send::Control>(s.executor, net::queue::unbounded);
    // Bulk data goes behind input and replies, on the session's second queue.
    auto task = send::run_outgoing(std::move(job), session->queue_b, std::move(control_rx), std::move(params),
                                   std::move(reporter));
    // Beside the session it feeds: a chunk or an ack then changes no thread on its way; the
    // reads run on the blocking pool.
    asio::co_spawn(net::serial_executor(s.session_home), std::move(task), asio::detached);
    table.insert_or_assign(Key{peer, id}, OutgoingTransfer{what, std::move(control_tx)});
}

}  // namespace quillomare::app::core::transfers
