/*
 * Turns the events that the extend tasks and the video dial post into changes of the session in
 * s.extend, packets for the peer and messages for the UI. handle_event picks the handler by event
 * type, and a handler that touches s.extend first checks that the event's peer is the session's.
 * The video path has a fixed order: the host's dial_video_for starts the connection,
 * VideoConnected is checked, negotiate sizes the stream from the receiver's catalog, and a host or
 * receiver task is spawned that posts to the same event queue. Failures and a closed video
 * connection lead to extend_session::end_session.
 */
#include "app/core/extend/extend_events.h"

#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/base/ui_message.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/extend/extend_inbound.h"
#include "app/core/extend/extend_session.h"
#include "app/core/extend/extend_setup.h"
#include "app/core/pairing/session_link.h"
#include "app/core/pairing/support.h"
#include "app/sessions/outgoing.h"
#include "core/layout.h"
#include "core/log.h"
#include "net/cloud_config.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillomare::app::core::extend_events {

void set_detail(CoreState& s, const qc::Uuid& peer, std::string key, std::string value);

namespace {

namespace p = quillomare::core::packet;
namespace sm = quillomare::app::extend::setup_marks;
using lifecycle::UiMessage;
namespace ui = lifecycle::ui;
using namespace events;

// Used for the video dial when the peer's device row gives no address with a port.
constexpr std::uint16_t session_port = 41420;
// Largest picture, in pixels, that negotiate lets through unscaled: 2560 x 1440 is 3,686,400 and
// fits, 3840 x 2160 is 8,294,400 and is scaled down.
constexpr std::uint64_t max_area = 3'700'000;

qc::log::Logger log() { return qc::log::get(extend_session::log_target); }

// Guards the handlers against events for a peer the session is not with. A true result also means
// s.extend holds a session, so callers dereference it right after.
bool fits(const CoreState& s, const qc::Uuid& peer) { return s.extend && s.extend->peer == peer; }

asio::awaitable<void> hint(CoreState& s, std::string text) {
    UiMessage m{ui::Hint{std::move(text)}};
    co_await lifecycle::send_ui(s, std::move(m));
}

std::string name_or_other(const CoreState& s, const qc::Uuid& peer) {
    if (const auto* row = s.devices.rows.find(peer); row && !row->name.empty()) return row->name;
    return "the other computer";
}

// Returns false when the peer has no control session. The callers here ignore the result, so a
// ping or pointer packet is then simply lost and the extend session goes on.
bool offer_control(CoreState& s, const qc::Uuid& peer, qc::Packet packet, session_link::Queue q) {
    auto it = s.pairing.sessions.find(peer);
    if (it == s.pairing.sessions.end()) return false;
    return session_link::offer(it->second.session, std::move(packet), q);
}

// Caps at the 32-bit maximum before clearing the lowest bit, so the cast cannot wrap: 1081 gives
// 1080, and a value above the range gives 4,294,967,294.
std::uint32_t even_down(std::uint64_t v) {
    v = std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max());
    return static_cast<std::uint32_t>(v & ~std::uint64_t{1});
}

// ------------------------------------------------------------------ video connection

// The video connection's peer must hold the key we trust for that device; the intro's UUID
// alone is only a claim.
bool trusted_key(const CoreState& s, const qc::Uuid& peer, const net::identity::Key& key) {
    return s.devices.trust.trusts(peer, key);
}

// Takes a video connection into the session or drops it. On success the connection moves into a
// spawned task, the session is marked as started, and then the UI is told.
asio::awaitable<void> on_video_connected(CoreState& s, VideoConnected ev) {
    // The order of the tests matters: fits comes before s.extend is read, and ev.session is tested
    // before peer_key uses it. The host must have dialed and the receiver must have been dialed,
    // so a connection this side started while it is the receiver is dropped. A session that
    // already has a video task takes no second connection.
    const bool expected = fits(s, ev.peer) && !s.extend->has_video_task() &&
                          ev.initiated_by_us == (s.extend->role == ExtendRole::Host) && ev.session &&
                          trusted_key(s, ev.peer, session_link::peer_key(ev.session));
    if (!expected) {
        log()->info("unexpected video connection — dropping uuid={}", ev.peer.to_string());
        ev.session.reset();  // the last hold: the connection closes
        co_return;
    }
    auto& e = *s.extend;
    const qc::Uuid peer = ev.peer;
    // The spawned task runs on the session home executor when there is one, else on the core's
    // own.
    const auto home = s.session_home ? s.session_home : s.executor;
    if (e.host()) {
        // The catalog was stored when the receiver's packet arrived, ahead of its yes. With none
        // stored, the empty optional makes negotiate use its defaults.
        std::optional<DisplayCatalog> catalog;
        if (auto it = s.extend_control.catalogs.find(peer); it != s.extend_control.catalogs.end()) catalog = it->second;
        const auto n = negotiate(catalog, extend_session::fps_cap_mhz(*s.env));
        if (n.catalog_unusable)
            log()->info("peer display catalog gives no picture — streaming the defaults uuid={}", peer.to_string());
        log()->info("extend stream negotiated uuid={} codec={} width_px={} height_px={} scale_milli=1000 "
                    "receiver_refresh_mhz={} fps_mhz={}",
                    peer.to_string(), n.codec, n.width_px, n.height_px, n.receiver_refresh_mhz, n.fps_mhz);
        const auto side = qc::layout::touching_side(s.settings.layout, s.own_uuid, peer);
        extend_tasks::HostArgs args;
        args.peer = peer;
        args.connection = std::move(ev.session);
        args.events = s.queues.events_tx;
        args.link_stats = e.link_stats;
        args.width_px = n.width_px;
        args.height_px = n.height_px;
        args.fps_mhz = n.fps_mhz;
        // Fixed at 1000 because negotiate has already divided the size by the catalog's scale.
        args.scale_milli = 1000;
        args.serial = s.settings.extend_serial;
        args.codec = n.codec;
        // When the layout has no side where the two computers touch, the edge is sent as 4.
        args.edge = side ? static_cast<std::uint8_t>(*side) : std::uint8_t{4};
        // The lambda owns the arguments, connection included, so they outlive this coroutine. It
        // is mutable because it moves them on into the spawn function, which also means it can
        // serve just one run.
        e.video_task = net::Task::spawn(home, [spawn = s.extend_control.tasks.spawn_host, args = std::move(args)]() mutable {
            return spawn(std::move(args));
        });
    } else {
        extend_tasks::ReceiverArgs args;
        args.peer = peer;
        // Has to be read before the connection is moved into args below, since ev.session no
        // longer holds it afterwards.
        args.local_address = ev.session->local_ip;
        // The lookup inserts an empty pointer for a new peer, which is then filled. The task and
        // s.pairing share one ClockSamples object, so samples stay with the pairing state when the
        // task ends.
        auto& clock = s.pairing.clock_samples[peer];
        if (!clock) clock = std::make_shared<ClockSamples>();
        args.clock = clock;
        args.events = s.queues.events_tx;
        args.connection = std::move(ev.session);
        const auto mode = extend_session::local_display_mode(s.input.platform.screens.get());
        // Same floor and cap as in negotiate, applied to this computer's own screen: 10,000 is
        // raised to 24,000, and a cap below that still wins.
        args.fps_mhz = std::min(std::max<std::uint32_t>(mode.refresh_mhz, 24'000), extend_session::fps_cap_mhz(*s.env));
        args.host_wants_stats = support::peer_capabilities(s.pairing.peer_caps, peer, *s.env).has("vstats1");
        e.video_task = net::Task::spawn(home, [spawn = s.extend_control.tasks.spawn_receiver, args = std::move(args)]() mutable {
            return spawn(std::move(args));
        });
    }
    e.video_started = true;
    e.marks.mark_now(sm::Mark::video_up, s.clock->now());
    // Copied because the calls below suspend, and the session that e refers to may be replaced or
    // gone when they resume.
    const auto role = e.role;
    if (role == ExtendRole::Receiver) {
        UiMessage m{ui::ReceiverStatsHidden{support::peer_hides_stats_overlay(s, peer)}};
        co_await lifecycle::send_ui(s, std::move(m));
    }
    co_await extend_session::publish_state(s, peer, {}, true, role);
    if (role == ExtendRole::Receiver) co_await extend_setup::publish_receiver_status(s);
    log()->info("extend session streaming uuid={} receiver={}", peer.to_string(), role == ExtendRole::Receiver);
}

// ------------------------------------------------------------------ failures

asio::awaitable<void> offer_store_notice(CoreState& s) {
    auto& queue = s.service.notices;
    // The queue itself is the record of what was offered: while a notice with this id is in it,
    // another refused install adds nothing.
    if (std::ranges::any_of(queue, [](const QueuedNotice& n) { return n.id == store_notice_id; })) co_return;
    const std::string url = net::cloud::service_url(s.service.cloud.service_base_url, "/download");
    log()->info("offering the website build: the Store switch refused the driver install (ADR-225) url={}", url);
    QueuedNotice notice{store_notice_id, "Sharing this PC's screen needs the website version",
                        "The Microsoft Store version of Quillomare is not installing the display driver that sharing "
                        "this PC's screen needs at the moment. The version on our website can. Showing another "
                        "computer's screen on this PC still works here.",
                        std::make_pair(std::string("Get the website version"), url), "card"};
    queue.push_back(notice);
    if (queue.size() != 1) co_return;  // shown once those before it are dealt with
    ui::Notice shown{notice.kind, "info", notice.title, notice.body, lifecycle::NoticeAction{notice.action->first, notice.action->second},
                     notice.id};
    co_await lifecycle::send_ui(s, UiMessage{std::move(shown)});
}

// Builds the reason first, then shows it, offers the website build if it applies, and ends the
// session last, as that call takes the reason away by move.
asio::awaitable<void> on_extend_failed(CoreState& s, ExtendFailed ev) {
    if (!fits(s, ev.peer)) co_return;
    std::string reason = ev.message;
    // Before the first picture is sent, the host's reason also names the setup phase it was in, as
    // in "message (while phase)". The phase is read here, while the session is still in place.
    if (s.extend->host() && !s.extend->marks.is_set(sm::Mark::first_sent))
        reason = fmt::format("{} (while {})", ev.message, sm::phase_label(s.extend->phase));
    co_await hint(s, "extend session failed: " + reason);
    // Rests on the exact wording of the failure message, so changing that phrase where the message
    // is made stops the notice from appearing.
    if (reason.find("switched off for the Microsoft Store version") != std::string::npos) co_await offer_store_notice(s);
    co_await extend_session::end_session(s, std::move(reason), true, false);
}

// ------------------------------------------------------------------ the running session

asio::awaitable<void> on_stats(CoreState& s, ExtendStats ev) {
    if (!fits(s, ev.peer)) co_return;
    if (s.extend->host())
        offer_control(s, ev.peer, qc::Packet{p::Ping{0, now_unix_ms(s)}}, session_link::Queue::B);
    // The log and the stats line show a missing figure as -1, so a report without latency reads
    // lat_ms=-1. The UI message further down gets the optionals themselves and can tell missing
    // from measured.
    const std::int64_t lat = ev.lat_ms ? static_cast<std::int64_t>(*ev.lat_ms) : -1;
    const double rep = ev.rep_per_s ? *ev.rep_per_s : -1.0;
    log()->info("extend stats uuid={} fps={} mbps={} dropped={} lat_ms={} rep_per_s={}", ev.peer.to_string(), ev.fps,
                ev.mbps, ev.dropped, lat, rep);
    s.extend->stats_line =
        fmt::format("fps={:.1f} mbps={:.1f} dropped={} lat_ms={} rep_per_s={:.1f}", ev.fps, ev.mbps, ev.dropped, lat, rep);
    UiMessage m{ui::ReceiverStats{ev.rep_per_s, ev.lat_ms, ev.fps, ev.mbps, ev.dropped}};
    co_await lifecycle::send_ui(s, std::move(m));
}

// Keeps the encoder as the session detail named "encoder" and warns the user when the stream is
// encoded in software.
asio::awaitable<void> on_host_encoder(CoreState& s, HostEncoder ev) {
    if (!fits(s, ev.peer)) co_return;
    // Neither a name nor a known kind: there is nothing to report.
    if (ev.encoder.empty() && !ev.hardware) co_return;
    // ev.hardware has three states: unset is not known, true is hardware and false is software.
    const std::string kind = !ev.hardware ? "hardware or software not known" : *ev.hardware ? "hardware" : "software";
    const std::string text = fmt::format("{} ({})", ev.encoder, kind);
    auto& details = s.extend->details;
    auto it = std::ranges::find_if(details, [](const auto& d) { return d.first == "encoder"; });
    // A repeat of the same encoder and kind stops here, so the notification below does not come
    // again. A change from hardware to software gives a different text and passes.
    if (it != details.end() && it->second == text) co_return;
    log()->info("extend host encoder uuid={} encoder={} hardware={}", ev.peer.to_string(), ev.encoder,
                ev.hardware ? (*ev.hardware ? "true" : "false") : "unknown");
    set_detail(s, ev.peer, "encoder", text);
    // Only a known false warns; an unset value does not count as software.
    if (ev.hardware && !*ev.hardware)
        s.services->show_notification(
            "Screen sharing is using software encoding",
            fmt::format("No hardware video encoder on this computer accepted the stream, so {} is getting a smaller, "
                        "slower picture than usual.",
                        name_or_other(s, ev.peer)));
}

asio::awaitable<void> on_display_verified(CoreState& s, VirtualDisplayVerified ev) {
    if (!fits(s, ev.peer)) co_return;
    log()->info("virtual display verified uuid={} serial={}", ev.peer.to_string(), ev.serial);
    extend_setup::on_mark(s, ev.peer, sm::Mark::display_ready, s.clock->now());
    // Moves the phase forward only: a session already at phase 2 or later keeps its phase when the
    // verification comes late.
    if (s.extend && s.extend->phase < 2) extend_setup::set_phase(s, ev.peer, sm::phase_starting_capture);
    // Kept for later sessions, as the host task is given this serial when it starts. The new value
    // stays in memory even if saving fails, and the user then gets the error as a hint.
    if (ev.serial != s.settings.extend_serial) {
        s.settings.extend_serial = ev.serial;
        if (auto saved = s.services->save_config(s.settings); !saved) co_await hint(s, saved.error());
    }
}

void on_cursor_sprite(CoreState& s, CursorSprite ev) {
    if (!fits(s, ev.peer)) return;
    // The same limit that valid_sprite applies on the receiving side, so an image over it would be
    // refused there anyway. 128 x 128 RGBA is 65,536 bytes and is skipped here.
    if (ev.rgba.size() > extend_inbound::max_sprite_bytes) {
        qc::log::get("quillomare_app::core::extend_cursor")
            ->debug("cursor sprite over the wire cap — skipped width={} height={}", ev.width, ev.height);
        return;
    }
    offer_control(s, ev.peer, qc::Packet{p::CursorSprite{ev.width, ev.height, ev.hot_x, ev.hot_y, std::move(ev.rgba)}},
                  session_link::Queue::B);
}

}  // namespace

// Works out the size in 64 bits: undo the display scale, round down to even, fall back if nothing
// is left, then shrink to the limits. A 3840 x 2160 catalog at scale 1500 becomes 2560 x 1440 and
// needs no shrinking.
Negotiated negotiate(const std::optional<DisplayCatalog>& catalog, std::uint32_t fps_cap) {
    Negotiated n;
    std::uint64_t w = 1920, h = 1080, refresh = 60'000;
    if (catalog) {
        w = catalog->width_px;
        h = catalog->height_px;
        refresh = catalog->refresh_mhz;
        // A scale of 1000 or less, zero included, leaves the size as it is, so the division never
        // sees zero.
        if (catalog->scale_milli > 1000) {
            w = w * 1000 / catalog->scale_milli;
            h = h * 1000 / catalog->scale_milli;
        }
    }
    // Rounding comes before the check for an empty picture, so a width of 1 becomes 0 and is
    // caught there.
    w &= ~std::uint64_t{1};
    h &= ~std::uint64_t{1};
    // A catalog that leaves no picture (0 wide, say) streams what no catalog would.
    if (w < 2 || h < 2) {
        w = 1920;
        h = 1080;
        n.catalog_unusable = true;
    }
    if (h > 2304 || w > 4096 || w * h > max_area) {
        const double area = static_cast<double>(w) * static_cast<double>(h);
        // The smallest of the three factors satisfies all the limits at once and keeps the aspect
        // ratio up to rounding. For 3840 x 2160 the area decides: about 0.668, which gives 2564 x
        // 1442.
        const double sc = std::min({std::sqrt(static_cast<double>(max_area) / area), 4096.0 / static_cast<double>(w),
                                    2304.0 / static_cast<double>(h)});
        auto scaled = [sc](std::uint64_t v) {
            const double x = std::clamp(static_cast<double>(v) * sc, 0.0, 4294967295.0);
            // The floor of 2 matters for extreme shapes: 100,000 x 2 is scaled by about 0.041, and
            // its height would otherwise round to 0.
            return std::max<std::uint32_t>(even_down(static_cast<std::uint64_t>(x)), 2);
        };
        w = scaled(w);
        h = scaled(h);
    }
    n.width_px = static_cast<std::uint32_t>(w);
    n.height_px = static_cast<std::uint32_t>(h);
    n.receiver_refresh_mhz = static_cast<std::uint32_t>(refresh);
    // The cap is applied last, so it wins over the floor: with a cap of 60,000, a refresh of
    // 144,000 gives 60,000 and one of 10,000 gives 24,000.
    n.fps_mhz = std::min(std::max<std::uint32_t>(n.receiver_refresh_mhz, 24'000), fps_cap);
    // offered_codecs puts 1 in both of its lists, with or without an HEVC decoder.
    n.codec = 1;
    return n;
}

// Chooses the endpoint in steps: the device row's address if it has a port, else the live address
// with session_port. Without either, the session ends here.
asio::awaitable<void> dial_video_for(CoreState& s, qc::Uuid peer) {
    std::optional<asio::ip::tcp::endpoint> chosen;
    const auto* row = s.devices.rows.find(peer);
    if (row && row->address && row->address->port() != 0) chosen = *row->address;
    std::optional<asio::ip::address> live;
    if (auto it = s.devices.peer_addrs.find(peer); it != s.devices.peer_addrs.end()) live = it->second;
    if (!chosen && live) chosen = asio::ip::tcp::endpoint(*live, session_port);
    if (!chosen) {
        co_await extend_session::end_session(s, "no session address for the video connection", true, false);
        co_return;
    }
    // The address of the live session wins over an announced one that differs, but the announced
    // port is kept: an announced port of 5000 is dialed at the live address, still on 5000.
    if (live && chosen->address() != *live) {
        const asio::ip::tcp::endpoint dialing(*live, chosen->port());
        log()->info("video dial prefers the live session's address from={} announced={} dialing={}", peer.to_string(),
                    fmt::format("{}:{}", chosen->address().to_string(), chosen->port()),
                    fmt::format("{}:{}", dialing.address().to_string(), dialing.port()));
        chosen = dialing;
    }
    auto trusted = s.devices.trust.devices.find(peer);
    // The dial needs the key stored for this peer, so a device without one ends the session before
    // a connection is tried.
    if (trusted == s.devices.trust.devices.end() || !trusted->second.key) {
        co_await extend_session::end_session(s, "video connection failed", true, false);
        co_return;
    }
    // Not awaited, so the core goes on while the dial runs on the network executor. Its outcome
    // comes back through the event queue given to the sink.
    asio::co_spawn(s.network,
                   sessions::dial_video(*chosen, peer, *trusted->second.key, s.identity, support::local_intro(s),
                                        events::session_sink(s.queues.events_tx, s.session_home)),
                   asio::detached);
    log()->info("extend accepted by the receiver — dialing the video connection from={}", peer.to_string());
}

void set_detail(CoreState& s, const qc::Uuid& peer, std::string key, std::string value) {
    if (!fits(s, peer)) return;
    auto& details = s.extend->details;
    auto it = std::ranges::find_if(details, [&](const auto& d) { return d.first == key; });
    // An existing detail is overwritten in place, so the details keep the order in which they
    // first appeared.
    if (it != details.end())
        it->second = std::move(value);
    else
        details.emplace_back(std::move(key), std::move(value));
}

// Has to list the same types as the branches of handle_event. A type listed here without a branch
// there would be taken as handled and then dropped silently.
bool is_extend_event(const CoreEvent& e) {
    return e.get_if<VideoConnected>() || e.get_if<VideoDialFailed>() || e.get_if<VideoClosed>() ||
           e.get_if<ReceiverStatus>() || e.get_if<ExtendStats>() || e.get_if<ExtendSetupStep>() ||
           e.get_if<ExtendSetupPhase>() || e.get_if<ReceiverScreen>() || e.get_if<ExtendMark>() ||
           e.get_if<HostEncoder>() || e.get_if<FrameWaiting>() || e.get_if<ExtendFailed>() ||
           e.get_if<VirtualDisplayVerified>() || e.get_if<CursorPos>() || e.get_if<CursorSprite>();
}

// The event is taken by value and lives in the coroutine frame, so the pointers from get_if stay
// valid across the awaits below.
asio::awaitable<void> handle_event(CoreState& s, CoreEvent event) {
    if (auto* e = event.get_if<VideoConnected>()) co_return co_await on_video_connected(s, std::move(*e));
    if (auto* e = event.get_if<VideoDialFailed>()) {
        if (!fits(s, e->peer)) co_return;
        // The hint carries the detailed error, while the session ends with the shorter fixed
        // reason.
        co_await hint(s, "the extend video connection failed: " + e->error);
        co_return co_await extend_session::end_session(s, "video connection failed", true, true);
    }
    if (auto* e = event.get_if<VideoClosed>()) {
        if (fits(s, e->peer)) co_await extend_session::end_session(s, "video connection closed", true, true);
        co_return;
    }
    if (auto* e = event.get_if<ExtendFailed>()) co_return co_await on_extend_failed(s, std::move(*e));
    if (auto* e = event.get_if<ExtendStats>()) co_return co_await on_stats(s, std::move(*e));
    if (auto* e = event.get_if<ExtendSetupStep>()) {
        // A mark name that mark_from does not know is ignored. The time comes from the event, so
        // waiting in the queue does not shift the mark.
        if (auto mark = sm::mark_from(e->mark)) extend_setup::on_mark(s, e->peer, *mark, e->at);
        co_return;
    }
    if (auto* e = event.get_if<ExtendSetupPhase>()) co_return extend_setup::set_phase(s, e->peer, e->phase);
    if (auto* e = event.get_if<ExtendMark>()) co_return set_detail(s, e->peer, std::move(e->key), std::move(e->value));
    if (auto* e = event.get_if<HostEncoder>()) co_return co_await on_host_encoder(s, std::move(*e));
    if (auto* e = event.get_if<VirtualDisplayVerified>()) co_return co_await on_display_verified(s, std::move(*e));
    if (auto* e = event.get_if<ReceiverScreen>()) {
        // Receiver only. The host learns the state as it is, and the local UI gets its inverse:
        // not presenting means waiting.
        if (!fits(s, e->peer) || s.extend->host()) co_return;
        extend_inbound::report_presenting(s, e->presenting);
        lifecycle::offer_ui(s, UiMessage{ui::ReceiverWaiting{!e->presenting}});
        co_return;
    }
    if (auto* e = event.get_if<ReceiverStatus>()) {
        if (!fits(s, e->peer)) co_return;
        UiMessage m{ui::ReceiverDemoFrame{e->r, e->g, e->b}};
        co_return co_await lifecycle::send_ui(s, std::move(m));
    }
    if (auto* e = event.get_if<FrameWaiting>()) {
        if (fits(s, e->peer)) lifecycle::offer_ui(s, UiMessage{ui::ReceiverFrames{}});
        co_return;
    }
    if (auto* e = event.get_if<CursorPos>()) {
        // Only the host sends its pointer. Positions go on queue A, apart from the pings and
        // cursor images on queue B.
        if (fits(s, e->peer) && s.extend->host())
            offer_control(s, e->peer, qc::Packet{p::CursorPos{e->x, e->y}}, session_link::Queue::A);
        co_return;
    }
    if (auto* e = event.get_if<CursorSprite>()) co_return on_cursor_sprite(s, std::move(*e));
}

}  // namespace quillomare::app::core::extend_events
