/*
 * Runs the one extend session held in `s.extend` and the automatic resume held in
 * `s.extend_control.pending`. start_host queues ExtendStart and creates the record; user stops,
 * disconnects and stalled set-ups end it through end_session, which takes the record out of the
 * state and may arm a resume. auto_resume_tick feeds that resume back into start_host and carries
 * the attempt count over, so a session that keeps failing early is given up. The functions at the
 * end turn environment, screen and session data into values, with fixed fallbacks.
 */
#include "app/core/extend/extend_session.h"

#include "app/core/arrangement/arrangement.h"
#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/base/ui_message.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/input/control.h"
#include "app/core/pairing/session_link.h"
#include "core/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace quillomare::app::core::extend_session {
namespace {

namespace p = quillomare::core::packet;
namespace sm = quillomare::app::extend::setup_marks;
using lifecycle::UiMessage;
namespace ui = lifecycle::ui;

constexpr std::chrono::seconds resume_delay{2};
constexpr std::chrono::seconds resume_life{600};
// A session shorter than this passes its resume count on to the next attempt; a longer one counts
// as recovered and starts again from zero.
constexpr std::chrono::seconds carry_window{60};
constexpr std::uint8_t max_resumes = 5;
constexpr std::chrono::seconds video_closed_notice_grace{1};

qc::log::Logger log() { return qc::log::get(log_target); }

asio::awaitable<void> hint(CoreState& s, std::string text) {
    UiMessage m{ui::Hint{std::move(text)}};
    co_await lifecycle::send_ui(s, std::move(m));
}

bool queue_packet(CoreState& s, const qc::Uuid& peer, qc::Packet packet) {
    auto it = s.pairing.sessions.find(peer);
    if (it == s.pairing.sessions.end()) return false;
    return session_link::offer(it->second.session, std::move(packet), session_link::Queue::B);
}

std::string_view role_text(ExtendRole role) { return role == ExtendRole::Host ? "host" : "receiver"; }

}  // namespace

std::optional<qc::Uuid> session_peer(const CoreState& s) {
    if (!s.extend) return std::nullopt;
    return s.extend->peer;
}

asio::awaitable<void> start_host(CoreState& s, qc::Uuid peer, StartCause cause) {
    const auto click = s.clock->now();
    // A resume whose start cannot go out now stays pending for the next tick.
    std::optional<PendingResume> kept = std::exchange(s.extend_control.pending, std::nullopt);
    if (s.extend) {
        co_await hint(s, fmt::format("an extend session with '{}' is already active — stop it first",
                                     peer_display_name(s, s.extend->peer)));
        co_return;
    }
    if (!s.pairing.sessions.contains(peer)) {
        co_await hint(s, "connect to the device before extending onto it");
        co_return;
    }
    if (!queue_packet(s, peer, qc::Packet{p::ExtendStart{}})) {
        // A resume fails quietly: the entry goes back with its times unchanged, so a later tick
        // tries again until it expires. A start by the user gets a hint instead.
        if (cause == StartCause::Resume) {
            s.extend_control.pending = kept;
            co_return;
        }
        co_await hint(s, "the session is busy — try again");
        co_return;
    }
    s.extend.emplace(peer, ExtendRole::Host, click, s.clock->now());
    s.extend->marks.mark_now(sm::Mark::start_sent, s.clock->now());
    arrangement::start_size_hold(s);
    log()->info("extend requested (host) — awaiting receiver's answer uuid={}", peer.to_string());
}

// An end that armed a resume leaves no session, yet the user can still stop it: the second half
// cancels the entry. The windows are told Host because end_session arms resumes for hosts alone.
asio::awaitable<void> stop_by_user(CoreState& s, qc::Uuid peer) {
    if (s.extend && s.extend->peer == peer) {
        co_await end_session(s, "stopped", true, false);
        co_return;
    }
    auto& pending = s.extend_control.pending;
    if (pending && pending->resume_at && pending->peer == peer) {
        pending.reset();
        log()->info("pending extend auto-resume cancelled by user stop uuid={}", peer.to_string());
        co_await publish_state(s, peer, "stopped", false, ExtendRole::Host);
    }
}

asio::awaitable<void> end_session(CoreState& s, std::string reason, bool send_stop, bool resumable) {
    if (!s.extend) co_return;
    // The record is moved out and the state cleared before the first suspension, so a second
    // end_session running meanwhile finds nothing to end. From here on everything about the ended
    // session is read from `record`.
    ExtendSession record = std::move(*s.extend);
    s.extend.reset();
    const auto now = s.clock->now();
    record.marks.log_summary(role_text(record.role), reason);
    if (send_stop) queue_packet(s, record.peer, qc::Packet{p::ExtendStop{reason}});
    record.video_task.abort();
    if (record.host()) arrangement::hold_size_briefly(s);
    // With 2 attempts on record, an end after 20 s carries 2 and arms attempt 3; an end after 90 s
    // carries 0 and arms attempt 1. A carried count of 5 arms nothing and logs that the resume
    // gave up.
    const std::uint8_t carried = now - record.started_at < carry_window ? record.resume_attempts : 0;
    std::string shown = reason;
    bool notice_held = false;
    if (resumable && record.host()) {
        if (carried < max_resumes) {
            s.extend_control.pending =
                PendingResume{now + resume_delay, now + resume_life, record.peer, static_cast<std::uint8_t>(carried + 1)};
            shown = reason + " — auto-resuming when the device is back";
            // Compared literally, so the caller must pass exactly these words to get the delayed
            // notice. auto_resume_tick shows it once the grace of 1 s is over; a disconnect before
            // that drops the notice along with the resume.
            if (reason == "video connection closed") {
                notice_held = true;
                s.extend_control.pending->notice = shown;
                s.extend_control.pending->notice_at = now + video_closed_notice_grace;
            }
        } else {
            log()->warn("extend auto-resume gave up after {} consecutive attempts peer={}", max_resumes,
                        record.peer.to_string());
        }
    }
    log()->info("extend session ended peer={} receiver={} reason={}", record.peer.to_string(), !record.host(), shown);
    if (record.host() && reason != "stopped" && reason != "disconnected" && !notice_held)
        co_await hint(s, fmt::format("Extend to {} ended: {}", peer_display_name(s, record.peer), shown));
    co_await publish_state(s, record.peer, shown, false, record.role);
}

asio::awaitable<void> publish_state(CoreState& s, qc::Uuid peer, std::string text, bool active, ExtendRole role) {
    // Undoes the hiding that extend_setup::on_mark does on a receiver. It runs for every inactive
    // state, whatever the role.
    if (!active) s.services->set_cursor_hidden(false);
    ui::ReceiverOpen open;
    open.peer_name = peer_display_name(s, peer);
    open.detail = std::move(text);
    open.peer = peer;
    open.active = active;
    open.receiver = role == ExtendRole::Receiver;
    co_await lifecycle::send_ui(s, UiMessage{std::move(open)});
    co_await lifecycle::push_devices(s);
}

asio::awaitable<void> auto_resume_tick(CoreState& s) {
    auto& pending = s.extend_control.pending;
    const auto now = s.clock->now();
    if (pending && pending->notice && now >= pending->notice_at) {
        const std::string notice = *std::exchange(pending->notice, std::nullopt);
        co_await hint(s, fmt::format("Extend to {} ended: {}", peer_display_name(s, pending->peer), notice));
    }
    if (pending && now >= pending->expires_at) {
        log()->info("extend auto-resume expired — the peer did not come back in time");
        pending.reset();
    }
    if (s.extend || !pending || !pending->resume_at || now < *pending->resume_at) co_return;
    if (!s.pairing.sessions.contains(pending->peer)) co_return;
    // Copied because start_host empties the entry that `pending` refers to.
    const PendingResume due = *pending;
    log()->info("auto-resuming the extend session peer={} attempt={}", due.peer.to_string(), due.attempts);
    co_await start_host(s, due.peer, StartCause::Resume);
    // start_host makes a fresh record, so the count is written in afterwards. Without it the limit
    // on consecutive attempts would not be reached.
    if (s.extend) s.extend->resume_attempts = due.attempts;
}

asio::awaitable<void> toggle_extend(CoreState& s) {
    if (s.extend) {
        log()->info("extend chord — stopping the session peer={}", s.extend->peer.to_string());
        co_await stop_by_user(s, s.extend->peer);
        co_return;
    }
    const auto& c = s.input.control;
    // The controlled peer wins even when several are connected. With none controlled, exactly one
    // session gives a target; zero or two give the hint.
    std::optional<qc::Uuid> target;
    if (c.controlling)
        target = c.controlling;
    else if (s.pairing.sessions.size() == 1)
        target = s.pairing.sessions.begin()->first;
    if (!target) {
        co_await hint(s, "extend chord: press it while controlling a device, or with exactly one device connected");
        co_return;
    }
    if (c.controlling && *c.controlling == *target) control::end_controlling_span(s, true, std::nullopt);
    log()->info("extend chord — starting an extend session target={}", target->to_string());
    co_await start_host(s, *target);
}

asio::awaitable<void> on_disconnect(CoreState& s, qc::Uuid peer) {
    // Any notice still held in the entry goes with it. The end below is not resumable, so no new
    // entry is armed.
    if (s.extend_control.pending && s.extend_control.pending->peer == peer) s.extend_control.pending.reset();
    if (s.extend && s.extend->peer == peer) co_await end_session(s, "disconnected", true, false);
}

std::uint32_t fps_cap_mhz(const qc::Environment& env) {
    constexpr std::uint32_t fallback = 60'000;
    auto text = env.get("QUILLOMARE_EXTEND_FPS_CAP");
    if (!text) return fallback;
    std::string_view v = *text;
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return fallback;
    std::uint32_t fps = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), fps);
    // The whole text must be a number: "30fps", "-5" and a value too large for 32 bits all give
    // the fallback.
    if (ec != std::errc{} || end != v.data() + v.size()) return fallback;
    // 10 becomes 24000, 50 becomes 50000 and 500 becomes 240000. Clamping before the
    // multiplication keeps the product within 32 bits.
    return std::clamp<std::uint32_t>(fps, 24, 240) * 1000;
}

DisplayMode local_display_mode(const platform::input::ScreenSource* screens) {
    DisplayMode fallback{1920, 1080, 1000, 60'000};
    if (!screens) return fallback;
    // A mode that is too small or scaled below 1000 is passed over as a whole, and the screen
    // rectangles are tried next.
    if (auto mode = screens->primary_mode();
        mode && mode->width_px >= 640 && mode->height_px >= 480 && mode->scale_milli >= 1000) {
        DisplayMode out = *mode;
        out.refresh_mhz = std::clamp<std::uint32_t>(out.refresh_mhz, 24'000, 240'000);
        return out;
    }
    if (auto rects = screens->screen_rects(); rects && !rects->empty()) {
        const auto& r = rects->front();
        auto side = [](double v) {
            // Written as a negation so that NaN gives 0, as zero and negative sizes do. The upper
            // bound is tested before the cast because converting an out-of-range double to an
            // integer is undefined.
            if (!(v > 0)) return std::uint32_t{0};
            return v >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(v);
        };
        const auto w = side(r.width), h = side(r.height);
        // Just the size is taken from the rectangle; scale 1000 and 60 Hz are assumed.
        if (w >= 640 && h >= 480) return DisplayMode{w, h, 1000, 60'000};
    }
    return fallback;
}

std::string diagnostics_text(const CoreState& s) {
    if (!s.extend) return "extend: none\n";
    const auto& e = *s.extend;
    std::string name = "?";
    if (auto it = s.devices.rows.find(e.peer)) name = it->name;
    const auto up = std::chrono::duration_cast<std::chrono::seconds>(s.clock->now() - e.started_at).count();
    std::string out = fmt::format("extend: role={} peer={} streaming={} up_secs={}\n", role_text(e.role), name,
                                  e.has_video_task(), up);
    out += "extend setup (ms): " + sm::format_marks(e.marks) + "\n";
    if (e.stats_line) out += "extend stats: " + *e.stats_line + "\n";
    for (const auto& [k, v] : e.details) out += fmt::format("extend {}: {}\n", k, v);
    return out;
}

}  // namespace quillomare::app::core::extend_session
