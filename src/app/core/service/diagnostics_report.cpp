#include "app/core/service/diagnostics_report.h"

#include "app/core/base/state.h"
#include "app/core/extend/extend_session.h"
#include "app/core/pairing/session_link.h"
#include "app/core/service/diagnostics.h"
#include "core/log.h"
#include "core/os_kind.h"
#include "core/peer_name.h"
#include "core/version.h"

#include <fmt/format.h>

#include <utility>

namespace quillomare::app::core::diagnostics {
namespace {

namespace qc = quillomare::core;
namespace p = quillomare::core::packet;

qc::log::Logger report_log() { return qc::log::get(log_target); }

std::string some(const std::optional<qc::Uuid>& id) {
    return id ? fmt::format("Some({})", id->to_string()) : std::string("None");
}

std::string name_or_unknown(const CoreState& s, const qc::Uuid& peer) {
    if (const auto* row = s.devices.rows.find(peer)) return row->name;
    return "?";
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += sep;
        out += item;
    }
    return out;
}

std::string pending_drop_line(const CoreState& s) {
    const auto& d = s.transfers.pending_drop;
    if (!d) return "pending_drop: none\n";
    return fmt::format(
        "pending_drop: from={} id={} trigger={} native={} press_fired={} press_retries={} os_delivered={} "
        "already_dropped={}\n",
        d->from.to_string(), d->transfer_id,
        d->trigger == transfers::DropTrigger::RemoteRelease ? "RemoteRelease" : "LocalRelease", d->native != nullptr,
        d->pressed, d->press_retries, d->delivered_natively,
        d->payload == transfers::PendingDrop::Payload::ReleasedEarly);
}

std::string head_of(const CoreState& s) {
    const auto& c = s.input.control;
    const auto* capture = s.input.platform.capture.get();
    std::string out = fmt::format("{} ({}) v{}\n", s.settings.device_name, qc::os_kind_word(qc::current_os_kind()),
                                  qc::version_text);
    out += fmt::format("focus={} controlled_by={} active_peer={} input_locked={}\n",
                       c.focus_peer ? fmt::format("Remote({})", c.focus_peer->to_string()) : std::string("Local"),
                       some(c.entry_edge ? std::optional<qc::Uuid>(c.controller) : std::nullopt), some(c.controlling),
                       c.input_locked);
    std::string owner = "none";
    if (c.key_stream_owner) {
        const auto ago =
            std::chrono::duration_cast<std::chrono::milliseconds>(s.clock->now() - c.key_stream_owner->at).count();
        owner = fmt::format("{} ({}ms ago)", c.key_stream_owner->peer.to_string(), ago);
    }
    std::string idle = "unknown";
    if (capture)
        if (auto since = capture->since_last_key()) idle = fmt::format("{}ms", since->count());
    out += fmt::format("share_keyboard={} focus_held={} forwarding_keyboard={} kbd_owner={} local_keys_idle={}\n",
                       s.settings.share_keyboard, c.focus_held, c.keyboard_forward_armed, owner, idle);
    if (capture)
        if (auto hooks = capture->hook_stats())
            out += fmt::format("keyboard hook: seen={} fwd={} refreshes={}\n", hooks->seen, hooks->forwarded,
                               hooks->refreshes);
    out += pending_drop_line(s);
    if (capture) {
        const auto left = capture->left_button_state();
        out += fmt::format("native_drop_awaiting_press={} left_button_held={}\n", capture->native_drag_live(),
                           left ? fmt::format("Some({})", *left) : std::string("None"));
    }
    std::vector<std::string> items;
    for (const auto& [key, t] : s.transfers.incoming)
        items.push_back(fmt::format("{}/{} {}/{}B", key.first.to_string(), key.second, t.received, t.total_bytes));
    out += "incoming: [" + join(items, ", ") + "]\n";
    items.clear();
    for (const auto& [key, t] : s.transfers.outgoing)
        items.push_back(fmt::format("{}/{}", key.first.to_string(), key.second));
    out += "outgoing: [" + join(items, ", ") + "]\n";
    items.clear();
    for (const auto& [peer, session] : s.pairing.sessions) {
        const auto caps = s.pairing.peer_caps.find(peer);
        const bool known = caps != s.pairing.peer_caps.end() && !caps->second.empty();
        items.push_back(fmt::format("{} ({}) features=[{}]", name_or_unknown(s, peer), peer.to_string(),
                                    known ? join(caps->second, "+") : std::string("*")));
    }
    out += "sessions: [" + join(items, ", ") + "]\n";
    out += "our features: [" + join(s.token_slot.get(), "+") + "]\n";
    out += "drop_dir=" + s.transfers.drop_dir.string() + "\n";
    out += extend_session::diagnostics_text(s);
    out += "-- recent log --\n";
    return out;
}

bool offer(CoreState& s, const qc::Uuid& peer, qc::Packet packet) {
    auto it = s.pairing.sessions.find(peer);
    return it != s.pairing.sessions.end() &&
           session_link::offer(it->second.session, std::move(packet), session_link::Queue::B);
}

}  // namespace

std::string fit_report(std::string head, std::string_view log_lines) {
    if (head.size() + log_lines.size() <= report_cap) return head + std::string(log_lines);
    if (head.size() >= report_cap) return head;
    std::size_t cut = log_lines.size() - (report_cap - head.size());
    while (cut < log_lines.size() && (static_cast<unsigned char>(log_lines[cut]) & 0xC0) == 0x80) ++cut;
    // The section starts at a whole line: a cut inside a line moves past its end.
    if (cut > 0 && log_lines[cut - 1] != '\n') {
        const auto nl = log_lines.find('\n', cut);
        cut = nl == std::string_view::npos ? log_lines.size() : nl + 1;
    }
    return head + std::string(log_lines.substr(cut));
}

std::string local_report(const CoreState& s, const diag::RecentLog& ring) {
    return fit_report(head_of(s), ring.newest_lines(diag::report_lines));
}

void diag_report(CoreState& s, bool include_peers, command::ReplySender reply) {
    std::string local = "== local ==\n" + local_report(s);
    if (!include_peers || s.pairing.sessions.empty()) return reply.reply(std::move(local));
    const auto id = ++s.service.diag_request_counter;
    std::set<qc::Uuid> awaited;
    for (const auto& [peer, session] : s.pairing.sessions)
        if (offer(s, peer, qc::Packet{p::DiagRequest{id}})) awaited.insert(peer);
    if (awaited.empty()) return reply.reply(std::move(local));
    // A report still pending goes: its requester sees its channel close.
    s.service.pending_diag_report.reset();
    PendingDiagReport pending;
    pending.id = id;
    pending.sections.push_back(std::move(local));
    pending.awaited = std::move(awaited);
    pending.deadline = s.clock->now() + peer_wait;
    pending.reply = std::move(reply);
    s.service.pending_diag_report = std::move(pending);
}

void on_diag_request(CoreState& s, const qc::Uuid& from, const p::DiagRequest& request) {
    const auto now = s.clock->now();
    if (s.service.diag_answered_at && now - *s.service.diag_answered_at < answer_interval) {
        report_log()->debug("diagnostics request within a second of the last answer — ignored from={}", from.to_string());
        return;
    }
    s.service.diag_answered_at = now;
    offer(s, from, qc::Packet{p::DiagReply{request.id, local_report(s)}});
}

void on_diag_reply(CoreState& s, const qc::Uuid& from, p::DiagReply reply) {
    auto& pending = s.service.pending_diag_report;
    if (!pending || pending->id != reply.id || !pending->awaited.erase(from)) {
        report_log()->debug("diagnostics reply for no waiting request — dropped from={} id={}", from.to_string(), reply.id);
        return;
    }
    pending->sections.push_back(fmt::format("== peer {} ({}) ==\n{}", name_or_unknown(s, from), from.to_string(),
                                            qc::clean_peer_lines(reply.report, report_cap)));
    if (pending->awaited.empty()) finish_report(s);
}

void finish_report(CoreState& s) {
    if (!s.service.pending_diag_report) return;
    auto pending = std::move(*s.service.pending_diag_report);
    s.service.pending_diag_report.reset();
    for (const auto& peer : pending.awaited)
        pending.sections.push_back(
            fmt::format("== peer {} — no DiagReply within {}s ==", peer.to_string(), peer_wait.count()));
    pending.reply.reply(join(pending.sections, "\n"));
}

void finish_expired_report(CoreState& s) {
    if (s.service.pending_diag_report && s.clock->now() >= s.service.pending_diag_report->deadline) finish_report(s);
}

}  // namespace quillomare::app::core::diagnostics
