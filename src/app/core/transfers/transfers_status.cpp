// Rows, cancels, endings and the tasks' reports.

#include "app/core/transfers/transfers_handling.h"

#include "app/core/clipboard/clipboard.h"
#include "app/core/base/state.h"
#include "app/core/pairing/support.h"
#include "app/core/transfers/dragdrop.h"
#include "app/core/transfers/transfers.h"
#include "app/core/transfers/transfers_peer_link.h"
#include "app/transfer/drop_folder.h"
#include "app/transfer/fs.h"
#include "app/transfer/land.h"
#include "core/log.h"
#include "net/blocking.h"
#include "platform/setup_reveal.h"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>


namespace quillomare::app::core::transfers {

namespace tk = qc::transfer_kind;
namespace p = qc::packet;
using lifecycle::TransferOutcomeKind;
using lifecycle::TransferRow;
namespace ui = lifecycle::ui;

namespace {
auto status_log() { return qc::log::get("quillomare_app::core::transfers"); }

TransferOutcome running_outcome() { return {TransferOutcomeKind::Running, {}}; }
TransferOutcome finished() { return {TransferOutcomeKind::Finished, {}}; }
TransferOutcome failed(std::string text) { return {TransferOutcomeKind::Failed, std::move(text)}; }

std::uint64_t manifest_total(const qc::TransferKind& kind) {
    const std::vector<std::uint64_t>* sizes = nullptr;
    if (auto* d = std::get_if<tk::DragFiles>(&kind)) sizes = &d->sizes;
    if (auto* pf = std::get_if<tk::PulledFiles>(&kind)) sizes = &pf->sizes;
    std::uint64_t sum = 0;
    if (sizes)
        for (auto v : *sizes) sum += v;
    return sum;
}

// Removes a spool folder off the core task.
void discard_spool(CoreState& s, std::filesystem::path spool) {
    net::blocking::detach(s.blocking, [spool = std::move(spool)] { transfer::fs::remove_tree(spool); });
}

// A bus round trip to the file manager: off the core's task.
void reveal_default(CoreState& s, const std::filesystem::path& path) {
    net::blocking::detach(s.blocking, [path] { platform::setup::reveal_in_explorer(path); });
}

}  // namespace

std::filesystem::path drop_folder(const CoreState& s) {
    if (!s.transfers.drop_dir.empty()) return s.transfers.drop_dir;
    return transfer::resolve_drop_folder(s.settings.drop_folder, *s.env);
}

std::string progress_title(const CoreState& s, const qc::Uuid& peer, bool incoming, const std::string& what) {
    std::string name = "peer";
    if (const auto* d = s.devices.rows.find(peer); d && !d->name.empty()) name = d->name;
    return incoming ? fmt::format("Receiving {} from {}", what, name) : fmt::format("Sending {} to {}", what, name);
}

void report_status(CoreState& s, const qc::Uuid& peer, std::uint64_t id, const qc::TransferKind& kind,
                   std::uint64_t done, std::uint64_t total, TransferOutcome state) {
    offer_row(s, TransferRow{progress_title(s, peer, true, incoming_label(kind)), std::move(state), peer, id,
                             std::min(done, total), total, true});
}

void offer_row(CoreState& s, TransferRow row) {
    resend_endings(s);
    const bool ending = row.outcome.kind != TransferOutcomeKind::Running;
    if (ending && !s.transfers.unsent_endings.empty()) {
        s.transfers.unsent_endings.push_back(std::move(row));  // behind the earlier endings
        return;
    }
    lifecycle::UiMessage m{ui::Transfers{{row}}};
    if (!lifecycle::offer_ui(s, std::move(m)) && ending) s.transfers.unsent_endings.push_back(std::move(row));
}

void resend_endings(CoreState& s) {
    auto& rows = s.transfers.unsent_endings;
    if (rows.empty()) return;
    lifecycle::UiMessage m{ui::Transfers{rows}};
    if (lifecycle::offer_ui(s, std::move(m))) rows.clear();
}

p::TransferCancel cancel_packet(const CoreState& s, const qc::Uuid& peer, std::uint64_t id, std::string reason,
                                bool by_sender) {
    const bool cancel1 = support::peer_capabilities(s.pairing.peer_caps, peer, *s.env).has("cancel1");
    return p::TransferCancel{id, std::move(reason), cancel1 ? std::optional(by_sender) : std::nullopt};
}

std::optional<IncomingTransfer> fail_incoming(CoreState& s, const qc::Uuid& peer, std::uint64_t id,
                                              const std::string& text) {
    auto it = s.transfers.incoming.find({peer, id});
    if (it == s.transfers.incoming.end()) return std::nullopt;
    IncomingTransfer record = std::move(it->second);
    s.transfers.incoming.erase(it);
    report_status(s, peer, id, record.kind, record.received, record.total_bytes, failed(text));
    return record;
}

void fail_incoming_from_peer(CoreState& s, const qc::Uuid& peer, const std::string& text) {
    std::vector<std::uint64_t> ids;
    for (const auto& [key, _] : s.transfers.incoming)
        if (key.first == peer) ids.push_back(key.second);
    for (auto id : ids) fail_incoming(s, peer, id, text);
}

void cancel_transfer(CoreState& s, const qc::Uuid& peer, std::uint64_t id) {
    if (auto out = s.transfers.outgoing.find({peer, id}); out != s.transfers.outgoing.end()) {
        // The record stays until the task reports; the task tells the peer.
        out->second.control.try_send(transfer::send::Control{transfer::send::Control::Cancel});
        return;
    }
    auto it = s.transfers.incoming.find({peer, id});
    if (it == s.transfers.incoming.end()) return;
    IncomingTransfer record = std::move(it->second);
    s.transfers.incoming.erase(it);
    offer_packet(s, peer, cancel_packet(s, peer, id, "cancelled by the receiver", false));
    report_status(s, peer, id, record.kind, record.received, record.total_bytes, failed("cancelled"));
    clipboard::end_pull_of(s, peer, record.kind, "cancelled");
    // Dropping the record closes the receiving task's stream: it ends without a word.
}

void drop_stale_incoming(CoreState& s) {
    const auto now = s.clock->now();
    std::vector<Key> stale;
    for (const auto& [key, rec] : s.transfers.incoming)
        if (now - rec.last_chunk > std::chrono::seconds(30)) stale.push_back(key);
    std::erase_if(s.transfers.finished, [&](const auto& f) { return now - f.second.at > finished_kept; });
    for (const auto& [peer, id] : stale) {
        qc::log::get("quillomare_app::core::lifecycle")
            ->info("dropping stale incoming transfer from={} id={}", peer.to_string(), id);
        if (auto rec = fail_incoming(s, peer, id, "the transfer stalled"))
            clipboard::end_pull_of(s, peer, rec->kind, "the transfer stalled");
    }
}

void on_session_closed(CoreState& s, const qc::Uuid& peer) {
    for (auto it = s.transfers.outgoing.begin(); it != s.transfers.outgoing.end();) {
        if (it->first.first != peer) {
            ++it;
            continue;
        }
        // The record stays until the task reports: its row ends saying why, under its title.
        it->second.control.try_send(transfer::send::Control{transfer::send::Control::Cancel});
        it->second.refused = "the other computer disconnected";
        ++it;
    }
    fail_incoming_from_peer(s, peer, std::string(transfer::recv::connection_lost));
    dragdrop::on_session_closed(s, peer);
    clipboard::on_session_closed(s, peer);
}

void show_landed(CoreState& s) {
    std::filesystem::path target = drop_folder(s);
    std::error_code ec;
    if (s.transfers.last_landed && std::filesystem::symlink_status(*s.transfers.last_landed, ec).type() !=
                                           std::filesystem::file_type::not_found)
        target = s.transfers.last_landed->parent_path();
    if (s.transfers.reveal)
        s.transfers.reveal(target);
    else
        reveal_default(s, target);
}

void on_progress(CoreState& s, events::TransferProgress e) {
    auto it = s.transfers.outgoing.find({e.peer, e.id});
    if (it == s.transfers.outgoing.end() || it->second.refused) return;
    offer_row(s, TransferRow{progress_title(s, e.peer, false, it->second.what), running_outcome(), e.peer, e.id,
                             std::min(e.sent, e.total), e.total, false});
}

asio::awaitable<void> on_outgoing_done(CoreState& s, events::OutgoingTransferDone e) {
    std::string what = "transfer";
    if (auto it = s.transfers.outgoing.find({e.peer, e.id}); it != s.transfers.outgoing.end()) {
        what = std::move(it->second.what);
        if (it->second.refused && e.outcome.kind != events::SendOutcomeKind::Rejected)
            e.outcome = {events::SendOutcomeKind::Failed, *it->second.refused};
        s.transfers.outgoing.erase(it);
    }
    TransferOutcome outcome;
    switch (e.outcome.kind) {
        case events::SendOutcomeKind::Done: outcome = finished(); break;
        case events::SendOutcomeKind::Cancelled: outcome = failed("cancelled"); break;
        case events::SendOutcomeKind::Failed: outcome = failed(e.outcome.text); break;
        case events::SendOutcomeKind::Rejected:
            if (e.outcome.text == "this computer's clipboard is newer") {
                qc::log::get("quillomare_app::core::lifecycle")
                    ->info("re-offer declined — the peer's clipboard is newer uuid={} id={}", e.peer.to_string(), e.id);
                co_return;
            }
            outcome = failed(fmt::format("declined: {}", e.outcome.text));
            break;
    }
    const bool done = e.outcome.kind == events::SendOutcomeKind::Done;
    if (done) s.transfers.finished[{e.peer, e.id}] = FinishedOutgoing{what, s.clock->now()};
    lifecycle::UiMessage m{ui::Transfers{{TransferRow{progress_title(s, e.peer, false, what), std::move(outcome),
                                                      e.peer, e.id, done ? 1u : 0u, 1, false}}}};
    co_await lifecycle::send_ui(s, std::move(m));
}

void on_incoming_done(CoreState& s, events::IncomingTransferDone e) {
    // A failure the core has already shown (a cancel, the session's close) is not shown again.
    const Key key{e.peer, e.id};
    const bool followed = s.transfers.incoming.erase(key) + s.transfers.handed_off.erase(key) > 0;
    const std::uint64_t total = manifest_total(e.kind);
    const bool drag = std::holds_alternative<tk::DragFiles>(e.kind);
    if (auto* text = std::get_if<std::string>(&e.result)) {
        qc::log::get("quillomare_app::core::dragdrop")
            ->warn("incoming file transfer failed from={} id={} reason={}", e.peer.to_string(), e.id, *text);
        if (followed) {
            offer_packet(s, e.peer, cancel_packet(s, e.peer, e.id, *text, false));
            report_status(s, e.peer, e.id, e.kind, 0, total == 0 ? 1 : total, failed(*text));
        }
        if (drag) dragdrop::complete_drag_payload(s, e.peer, e.id, std::move(e.result));
        if (auto* pulled = std::get_if<tk::PulledFiles>(&e.kind))
            clipboard::on_pull_finished(s, e.peer, e.id, pulled->clip_seq, {}, std::move(*text));
        return;
    }
    auto& landed = std::get<events::LandedFiles>(e.result);
    status_log()->info("incoming file transfer complete from={} id={} count={}", e.peer.to_string(), e.id,
                       landed.items.size());
    if (auto* pulled = std::get_if<tk::PulledFiles>(&e.kind)) {
        if (clipboard::serves_waiting_paste(s, e.peer, e.kind))
            report_status(s, e.peer, e.id, e.kind, total, total, finished());
        clipboard::on_pull_finished(s, e.peer, e.id, pulled->clip_seq, std::move(landed.staging), std::move(landed.items));
        return;
    }
    if (!drag) {
        discard_spool(s, landed.staging);
        return;
    }
    if (dragdrop::pending_for(s, e.peer, e.id)) report_status(s, e.peer, e.id, e.kind, total, total, finished());
    dragdrop::complete_drag_payload(s, e.peer, e.id, std::move(e.result));
}

void on_drop_finished(CoreState& s, events::DropFinished e) { dragdrop::report_drop_result(s, std::move(e)); }

}  // namespace quillomare::app::core::transfers
