/*
 * Handles the extend packets of a peer's control session, on the host as well as on the receiver.
 * An ExtendStart makes the receiver answer with its catalog and a yes and open s.extend; the host,
 * on that yes, marks the session accepted and starts the video dial. Later packets are checked
 * against the session's peer, and mostly against this side's role, before they change the session
 * or reach the UI. The catalog is kept per peer outside the session, for extend_events to read
 * when the video connection comes up.
 */
#include "app/core/extend/extend_inbound.h"

#include "app/core/arrangement/arrangement.h"
#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/base/ui_message.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/extend/extend_events.h"
#include "app/core/extend/extend_session.h"
#include "app/core/extend/extend_setup.h"
#include "app/core/pairing/session_link.h"
#include "app/core/pairing/support.h"
#include "core/log.h"
#include "platform/video/host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillomare::app::core::extend_inbound {
namespace {

namespace p = quillomare::core::packet;
namespace sm = quillomare::app::extend::setup_marks;
using lifecycle::UiMessage;
namespace ui = lifecycle::ui;

qc::log::Logger session_log() { return qc::log::get(extend_session::log_target); }
qc::log::Logger inbound_log() { return qc::log::get(log_target); }

// The two role checks below build on this one: true means s.extend is set, so callers may
// dereference it.
bool session_with(const CoreState& s, const qc::Uuid& peer) { return s.extend && s.extend->peer == peer; }
bool receiving_from(const CoreState& s, const qc::Uuid& peer) {
    return session_with(s, peer) && s.extend->role == ExtendRole::Receiver;
}
bool hosting_for(const CoreState& s, const qc::Uuid& peer) {
    return session_with(s, peer) && s.extend->role == ExtendRole::Host;
}

// Everything sent through here shares queue B. Returns false when the sender has no control
// session.
bool queue(CoreState& s, const qc::Uuid& peer, qc::Packet packet) {
    auto it = s.pairing.sessions.find(peer);
    if (it == s.pairing.sessions.end()) return false;
    return session_link::offer(it->second.session, std::move(packet), session_link::Queue::B);
}

// For the log: 2 and 1 become "[2, 1]", an empty list "[]".
std::string codecs_text(const std::vector<std::uint8_t>& codecs) {
    std::string out = "[";
    for (std::size_t i = 0; i < codecs.size(); ++i) out += (i ? ", " : "") + std::to_string(codecs[i]);
    return out + "]";
}

// Receiver's side of a start request. A second request while a session is active is refused, even
// from the same peer. Nothing suspends between the test of s.extend and the point where the
// session is created, so no other request handled on this executor can come between them.
asio::awaitable<void> on_extend_start(CoreState& s, const qc::Uuid& sender) {
    std::optional<std::string> refusal;
    if (!s.extend_capable)
        refusal = "this build cannot present an extend session";
    else if (s.extend)
        refusal = "an extend session is already active on the receiver";
    // Without a control session there is no way to answer, so even a refusal is skipped.
    if (!s.pairing.sessions.contains(sender)) co_return;
    if (refusal) {
        queue(s, sender, qc::Packet{p::ExtendState{false, *refusal}});
        session_log()->info("extend refused from={} reason={}", sender.to_string(), *refusal);
        co_return;
    }
    const auto mode = extend_session::local_display_mode(s.input.platform.screens.get());
    const auto codecs = offered_codecs(!platform::video::hevc_decoders().empty(), *s.env);
    p::DisplayCatalog catalog{mode.width_px, mode.height_px, mode.scale_milli, mode.refresh_mhz, {}};
    for (auto c : codecs) catalog.codecs.push_back(static_cast<qc::VideoCodec>(c));
    // The catalog goes first: the host reads it when its video connection comes up.
    queue(s, sender, qc::Packet{std::move(catalog)});
    queue(s, sender, qc::Packet{p::ExtendState{true, {}}});
    const auto now = s.clock->now();
    s.extend.emplace(sender, ExtendRole::Receiver, now, now);
    session_log()->info("extend accepted (receiver) — awaiting the video connection from={}", sender.to_string());
    // Saved only the first time this computer acts as a receiver. If saving fails, the user gets a
    // hint and the session carries on.
    if (!s.settings.extend_receiver) {
        s.settings.extend_receiver = true;
        if (auto saved = s.services->save_config(s.settings); !saved) {
            UiMessage m{ui::Hint{saved.error()}};
            co_await lifecycle::send_ui(s, std::move(m));
        }
    }
}

// Host's side of the answer. An answer from a peer this side is not hosting for is ignored, for
// example one that comes after the session has ended.
asio::awaitable<void> on_extend_state(CoreState& s, const qc::Uuid& sender, const p::ExtendState& st) {
    if (!hosting_for(s, sender)) co_return;
    if (st.active) {
        // Set before the dial, because handle_packet ignores a stop from the receiver until this
        // mark is there.
        extend_setup::on_mark(s, sender, sm::Mark::accepted, s.clock->now());
        co_await extend_events::dial_video_for(s, sender);
        co_return;
    }
    // Refused: no summary, no ExtendStop, no resume.
    s.extend.reset();
    arrangement::hold_size_briefly(s);
    UiMessage m{ui::Hint{fmt::format("'{}' refused the extend session: {}", peer_display_name(s, sender), st.reason)}};
    co_await lifecycle::send_ui(s, std::move(m));
    co_await extend_session::publish_state(s, sender, st.reason, false, ExtendRole::Host);
}

// Brings the receiver's first-picture times onto the host's own time line. Arrival and decoding
// are taken from any report in range, the presented mark only from one that says the screen is
// presenting.
void on_extend_present(CoreState& s, const qc::Uuid& sender, const p::ExtendPresent& pr) {
    if (!hosting_for(s, sender)) return;
    // -1 is "not yet"; anything below it is not a time at all.
    if (pr.first_arrived_ms < -1 || pr.first_decoded_ms < -1 || pr.first_presented_ms < -1) {
        inbound_log()->info("extend present report out of range — dropped from={} first_arrived_ms={} "
                            "first_decoded_ms={} first_presented_ms={}",
                            sender.to_string(), pr.first_arrived_ms, pr.first_decoded_ms, pr.first_presented_ms);
        return;
    }
    auto& e = *s.extend;
    if (pr.presenting != e.receiver_presenting) {
        inbound_log()->info("the receiver's screen changed state from={} presenting={}", sender.to_string(),
                            pr.presenting);
        e.receiver_presenting = pr.presenting;
    }
    const auto [base_set, base_ms] = e.marks.get(sm::Mark::start_sent);
    const std::uint64_t base = base_set ? base_ms : 0;
    // The receiver's times are added to the moment the start was sent: with start_sent at 40, a
    // reported 900 becomes 940. Call it only with v of 0 or more, since a negative value would
    // wrap in the unsigned cast. The sum is made in 64 bits and capped at the 32-bit maximum.
    auto on_host_line = [&](std::int32_t v) {
        const std::uint64_t sum = base + static_cast<std::uint64_t>(v);
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
    };
    if (pr.first_arrived_ms >= 0) e.marks.set_once(sm::Mark::first_arrived, on_host_line(pr.first_arrived_ms));
    if (pr.first_decoded_ms >= 0) e.marks.set_once(sm::Mark::first_decoded, on_host_line(pr.first_decoded_ms));
    if (!pr.presenting) return;
    auto at = s.clock->now();
    if (pr.first_presented_ms >= 0) {
        const auto reported = e.marks.click() + std::chrono::milliseconds(on_host_line(pr.first_presented_ms));
        // A reported time may not lie in the future: if it works out at 1,540 ms after the click
        // but only 1,300 ms have passed, the current time is used. The current time also stands in
        // when the report gives -1.
        at = std::min(at, reported);
    }
    extend_setup::on_mark(s, sender, sm::Mark::first_presented, at);
}

void on_cursor_sprite(CoreState& s, const qc::Uuid& sender, p::CursorSprite& sp) {
    if (!receiving_from(s, sender)) return;
    // Checked before the pixels are moved out, so the length still belongs to the image.
    if (!valid_sprite(sp.width, sp.height, sp.rgba.size())) {
        qc::log::get("quillomare_app::core::extend_cursor")
            ->debug("malformed cursor sprite dropped width={} height={} len={}", sp.width, sp.height, sp.rgba.size());
        return;
    }
    ui::ReceiverCursorImage img;
    // The pixels are moved, not copied, which is why the packet comes in as a non-const reference.
    // It has no pixels left after this.
    img.rgba = std::make_shared<const std::vector<std::uint8_t>>(std::move(sp.rgba));
    img.width = sp.width;
    img.height = sp.height;
    img.hot_x = sp.hot_x;
    img.hot_y = sp.hot_y;
    lifecycle::offer_ui(s, UiMessage{std::move(img)});
}

// Kept without asking for a session or a role. A newer catalog replaces the older one, but a
// running stream keeps its size, as the catalog is read when the video connection comes up.
void on_catalog(CoreState& s, const qc::Uuid& sender, const p::DisplayCatalog& c) {
    DisplayCatalog kept{{}, c.width_px, c.height_px, c.scale_milli, c.refresh_mhz};
    for (auto codec : c.codecs) kept.codecs.push_back(static_cast<std::uint8_t>(codec));
    inbound_log()->info("peer display catalog from={} width_px={} height_px={} refresh_mhz={} scale_milli={} codecs={}",
                        sender.to_string(), c.width_px, c.height_px, c.refresh_mhz, c.scale_milli,
                        codecs_text(kept.codecs));
    s.extend_control.catalogs[sender] = std::move(kept);
}

}  // namespace

// Has to name the same kinds as the branches of handle_packet, or a packet would be claimed and
// then dropped.
bool is_extend_packet(const qc::Packet& packet) {
    switch (packet.kind()) {
        case qc::PacketKind::ExtendStart:
        case qc::PacketKind::ExtendStop:
        case qc::PacketKind::ExtendState:
        case qc::PacketKind::ExtendPhase:
        case qc::PacketKind::ExtendPresent:
        case qc::PacketKind::CursorPos:
        case qc::PacketKind::CursorSprite:
        case qc::PacketKind::DisplayCatalog: return true;
        default: return false;
    }
}

std::vector<std::uint8_t> offered_codecs(bool has_hevc_decoder, const qc::Environment& env) {
    const auto hevc = env.get("QUILLOMARE_EXTEND_HEVC");
    // The comparison is exact, so "OFF" in capitals leaves HEVC on.
    const bool hevc_off = hevc && (*hevc == "off" || *hevc == "0");
    if (has_hevc_decoder && !hevc_off) return {2, 1};
    return {1};
}

bool valid_sprite(std::uint16_t width, std::uint16_t height, std::size_t len) {
    // Widened before multiplying, as two 16-bit sides can exceed the range of int.
    const std::size_t area = std::size_t{width} * height;
    // Four bytes per pixel, exactly: 32 x 32 needs 4096 bytes. 120 x 120 would need 57,600 and is
    // over the limit, and an image with a zero side is refused.
    return area != 0 && len == area * 4 && len <= max_sprite_bytes;
}

// Does nothing without a session or on the host. The marks go out as on_extend_present reads them,
// and a peer that lacks the capability is sent nothing.
void report_presenting(CoreState& s, bool presenting) {
    if (!s.extend || s.extend->role != ExtendRole::Receiver) return;
    const auto& m = s.extend->marks;
    p::ExtendPresent pr{presenting, m.wire_value(sm::Mark::first_arrived), m.wire_value(sm::Mark::first_decoded),
                        m.wire_value(sm::Mark::first_presented)};
    if (support::send_if_capable(s, s.extend->peer, qc::Packet{pr}))
        inbound_log()->info("told the host what our screen shows host={} presenting={}", s.extend->peer.to_string(),
                            presenting);
}

// Sender and packet are held by value in this coroutine, so the references passed to the handlers
// stay valid while those are suspended.
asio::awaitable<void> handle_packet(CoreState& s, qc::Uuid sender, qc::Packet packet) {
    if (packet.get_if<p::ExtendStart>()) co_return co_await on_extend_start(s, sender);
    if (const auto* stop = packet.get_if<p::ExtendStop>()) {
        if (session_with(s, sender)) {
            // The receiver answers before it can stop: a stop that comes ahead of its answer ends
            // an earlier session (one this side has just resumed from), not this one.
            if (s.extend->host() && !s.extend->marks.is_set(sm::Mark::accepted)) {
                session_log()->info("extend stop for an earlier session ignored from={} reason={}", sender.to_string(),
                                    stop->reason);
                co_return;
            }
            co_return co_await extend_session::end_session(s, stop->reason, false, false);
        }
        // The peer's user may stop it there just as its video connection closes here: that user
        // does not want this side to resume it. (A peer that ends for any other reason, its own
        // view of the closed connection say, leaves the resume alone.)
        auto& pending = s.extend_control.pending;
        // Applies only to a resume waiting for this same peer, and only for the exact reason
        // "stopped".
        if (stop->reason == "stopped" && pending && pending->resume_at && pending->peer == sender) {
            pending.reset();
            session_log()->info("pending extend auto-resume cancelled by the peer's stop uuid={}", sender.to_string());
            co_await extend_session::publish_state(s, sender, stop->reason, false, ExtendRole::Host);
        }
        co_return;
    }
    if (const auto* st = packet.get_if<p::ExtendState>()) co_return co_await on_extend_state(s, sender, *st);
    if (const auto* ph = packet.get_if<p::ExtendPhase>()) {
        if (!receiving_from(s, sender)) co_return;
        s.extend->phase = sm::received_phase(ph->phase);
        // Timed by this computer's clock at arrival, since the packet's own time is not used.
        s.extend->phase_since = s.clock->now();
        co_await extend_setup::publish_receiver_status(s);
        co_return;
    }
    if (const auto* pr = packet.get_if<p::ExtendPresent>()) co_return on_extend_present(s, sender, *pr);
    if (const auto* cp = packet.get_if<p::CursorPos>()) {
        if (!receiving_from(s, sender)) co_return;
        // NaN and infinities are dropped before the conversion to float; finite values are passed
        // on as they are.
        if (!std::isfinite(cp->x) || !std::isfinite(cp->y)) {
            qc::log::get("quillomare_app::core::extend_cursor")
                ->debug("cursor position out of range dropped from={}", sender.to_string());
            co_return;
        }
        lifecycle::offer_ui(s, UiMessage{ui::ReceiverCursor{static_cast<float>(cp->x), static_cast<float>(cp->y)}});
        co_return;
    }
    if (auto* sp = packet.get_if<p::CursorSprite>()) co_return on_cursor_sprite(s, sender, *sp);
    if (const auto* c = packet.get_if<p::DisplayCatalog>()) co_return on_catalog(s, sender, *c);
}

}  // namespace quillomare::app::core::extend_inbound
