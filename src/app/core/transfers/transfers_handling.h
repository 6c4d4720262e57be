#pragma once
// The core's handling of transfers: starting outgoing ones, the transfer packets peers
// send, the tasks' reports, the user's cancel, closed sessions and stalled transfers, and
// the rows the user interface shows. Everything here runs on the core task.

#include "app/core/base/events.h"
#include "app/core/base/transfers_records.h"
#include "app/core/base/ui_message.h"
#include "app/transfer/send.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::transfers {

namespace qc = quillomare::core;
using lifecycle::TransferOutcome;

// ------------------------------------------------------------------ outgoing

// The next transfer id (the first of a run is 1).
std::uint64_t next_id(CoreState& s);
// Starts `job` to `peer` with the next id; returns it.
std::uint64_t start_transfer(CoreState& s, const qc::Uuid& peer, transfer::send::Job job);
// Starts the sending task, superseding older transfers to the same peer. Without a live
// session the job is dropped.
void spawn_outgoing(CoreState& s, const qc::Uuid& peer, std::uint64_t id, transfer::send::Job job);
// A drag crossing to `peer`: FileDragStart, then the dragged paths as a transfer; returns
// the id. Nothing happens for no paths.
std::optional<std::uint64_t> start_drag_crossing(CoreState& s, const qc::Uuid& peer,
                                                 std::optional<std::vector<std::filesystem::path>> paths);

// ------------------------------------------------------------------ packets from peers

// The eight transfer packets (offer, accept, reject, chunk, ack, done, cancel, drag start).
void handle_transfer_packet(CoreState& s, const qc::Uuid& from, qc::Packet packet);

// ------------------------------------------------------------------ status and endings

// "Sending {} to {}" / "Receiving {} from {}" with the device's name ("peer" when unknown).
std::string progress_title(const CoreState& s, const qc::Uuid& peer, bool incoming, const std::string& what);
// Offers an incoming transfer's row. A running row that meets a full UI queue is dropped
// (the next one replaces it); a row that ends the transfer is kept for `resend_endings`.
void report_status(CoreState& s, const qc::Uuid& peer, std::uint64_t id, const qc::TransferKind& kind,
                   std::uint64_t done, std::uint64_t total, TransferOutcome state);
// Offers a transfer's row to the UI, with the same rule as `report_status`.
void offer_row(CoreState& s, lifecycle::TransferRow row);
// Offers the kept ending rows again; the housekeeping tick and every new row call it.
void resend_endings(CoreState& s);
// TransferCancel; `by_sender` travels only to a peer that lists "cancel1".
qc::packet::TransferCancel cancel_packet(const CoreState& s, const qc::Uuid& peer, std::uint64_t id,
                                         std::string reason, bool by_sender);
// Removes the incoming transfer and reports it failed; the record goes to the caller.
std::optional<IncomingTransfer> fail_incoming(CoreState& s, const qc::Uuid& peer, std::uint64_t id,
                                              const std::string& text);
void fail_incoming_from_peer(CoreState& s, const qc::Uuid& peer, const std::string& text);

// The user's cancel of one transfer.
void cancel_transfer(CoreState& s, const qc::Uuid& peer, std::uint64_t id);
// Housekeeping: incoming transfers without a chunk for more than 30 s.
void drop_stale_incoming(CoreState& s);
// A peer's session closed: its transfers in both directions end.
void on_session_closed(CoreState& s, const qc::Uuid& peer);
// Opens where the last drop landed (the drop folder when that is gone).
void show_landed(CoreState& s);

// The tasks' reports.
void on_progress(CoreState& s, events::TransferProgress e);
asio::awaitable<void> on_outgoing_done(CoreState& s, events::OutgoingTransferDone e);
void on_incoming_done(CoreState& s, events::IncomingTransferDone e);
void on_drop_finished(CoreState& s, events::DropFinished e);

// Where received files land now.
std::filesystem::path drop_folder(const CoreState& s);

}  // namespace quillomare::app::core::transfers
