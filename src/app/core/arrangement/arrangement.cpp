#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/core/arrangement/arrangement.h"

#include "app/core/input/capture_edges.h"
#include "app/core/pairing/session_link.h"
#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/devices/lifecycle.h"
#include "core/layout/edit.h"
#include "core/log.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillomare::app::core::arrangement {
namespace {

namespace ql = quillomare::core::layout;
using lifecycle::UiMessage;
namespace ui = lifecycle::ui;

qc::log::Logger log() { return qc::log::get(log_target); }

std::uint32_t clamp_u32(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

qc::layout::Size measure_desktop(const CoreState& s) {
    const qc::layout::Size fallback{ql::kDefaultWidth, ql::kDefaultHeight};
    if (!s.input.platform.screens) return fallback;
    auto rects = s.input.platform.screens->screen_rects();
    if (!rects || rects->empty()) return fallback;
    double left = rects->front().x, top = rects->front().y;
    double right = left + rects->front().width, bottom = top + rects->front().height;
    for (const auto& r : *rects) {
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.width);
        bottom = std::max(bottom, r.y + r.height);
    }
    return {right - left, bottom - top};
}

qc::layout::Size own_desktop_size(const CoreState& s) {
    if (s.arrangement.size_hold) return {s.arrangement.size_hold->w, s.arrangement.size_hold->h};
    return measure_desktop(s);
}

void start_size_hold(CoreState& s) {
    const auto size = s.arrangement.size_hold ? qc::layout::Size{s.arrangement.size_hold->w, s.arrangement.size_hold->h} : measure_desktop(s);
    log()->info("arrangement keeps this machine's size while it hosts an extend session (ADR-227) w={} h={}", size.w,
                size.h);
    s.arrangement.size_hold = SizeHold{size.w, size.h, std::nullopt};
}

void hold_size_briefly(CoreState& s) {
    if (s.arrangement.size_hold) s.arrangement.size_hold->deadline = s.clock->now() + hold_after_end;
}

std::set<qc::Uuid> present_machines(const CoreState& s) {
    using devices::DeviceState;
    std::set<qc::Uuid> present;
    for (const auto& [uuid, row] : s.devices.rows) {
        const bool coming = row.state == DeviceState::Connecting || row.state == DeviceState::Authenticating ||
                            row.state == DeviceState::Connected || row.state == DeviceState::Reconnecting;
        if (row.trusted && coming) present.insert(uuid);
    }
    for (const auto& [uuid, handle] : s.pairing.sessions) present.insert(uuid);
    present.insert(s.own_uuid);
    return present;
}

void write_back(qc::Layout& layout, const qc::Layout& copy) {
    for (const auto& [uuid, place] : copy.places) layout.places[uuid] = place;
}

qc::Packet layout_sync_packet(const CoreState& s) {
    const auto& layout = s.settings.layout;
    qc::packet::LayoutSync sync;
    sync.revision = layout.revision;
    sync.edited_by = layout.edited_by;
    sync.places.reserve(layout.places.size());
    for (const auto& [uuid, p] : layout.places) sync.places.push_back(qc::LayoutPlace{uuid, p.x, p.y, p.w, p.h});
    return qc::Packet{std::move(sync)};
}

void send_layout(CoreState& s, const qc::Uuid& peer) {
    auto it = s.pairing.sessions.find(peer);
    if (it == s.pairing.sessions.end()) return;
    session_link::offer(it->second.session, layout_sync_packet(s), session_link::Queue::B);
}

asio::awaitable<void> push_layout(CoreState& s) {
    UiMessage msg{ui::Layout{s.settings.layout}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

asio::awaitable<void> commit_layout(CoreState& s) {
    auto& layout = s.settings.layout;
    layout.revision = next_revision(layout.revision);
    layout.edited_by = s.own_uuid;
    if (auto saved = s.services->save_config(s.settings); !saved)
        log()->warn("saving the arrangement failed: {}", saved.error());
    const qc::Packet sync = layout_sync_packet(s);
    for (auto& [peer, handle] : s.pairing.sessions) session_link::offer(handle.session, sync, session_link::Queue::B);
    capture_edges::arm_capture_edges(s);
    co_await push_layout(s);
    co_await lifecycle::push_devices(s);
}

asio::awaitable<void> place_device(CoreState& s, qc::Uuid uuid, double x, double y) {
    if (uuid == s.own_uuid) {
        log()->debug("ignoring a request to move this machine's own rectangle");
        co_return;
    }
    auto& layout = s.settings.layout;
    qc::layout::Size size{ql::kDefaultWidth, ql::kDefaultHeight};
    if (const auto* p = ql::find_place(layout, uuid)) size = {p->w, p->h};
    auto present = present_machines(s);
    present.insert(uuid);
    const auto restricted = ql::retain_present(layout, present);
    const qc::Place target = ql::snap_place(restricted, uuid, qc::Place{x, y, size.w, size.h});
    ql::set_position(layout, uuid, target.x, target.y);
    co_await commit_layout(s);
    log()->info("device moved in the arrangement uuid={} x={} y={}", uuid.to_string(), target.x, target.y);
}

asio::awaitable<void> unplace_device(CoreState& s, qc::Uuid uuid) {
    if (uuid == s.own_uuid) co_return;
    if (s.settings.layout.places.erase(uuid) == 0) co_return;
    co_await commit_layout(s);
    log()->info("device removed from the arrangement uuid={}", uuid.to_string());
}

asio::awaitable<void> tidy_layout(CoreState& s) {
    auto& layout = s.settings.layout;
    std::size_t cleared = 0;
    for (auto it = layout.places.begin(); it != layout.places.end();) {
        if (it->first != s.own_uuid && !s.devices.trust.devices.contains(it->first)) {
            it = layout.places.erase(it);
            ++cleared;
        } else {
            ++it;
        }
    }
    const auto own = own_desktop_size(s);
    auto copy = ql::retain_present(layout, present_machines(s));
    ql::set_screen_size_unanchored(copy, s.own_uuid, own.w, own.h);
    if (const auto* own_place = ql::find_place(copy, s.own_uuid)) {
        const double ox = own_place->x, oy = own_place->y;
        std::vector<qc::Uuid> order{s.own_uuid};
        for (const auto& u : ql::reading_order(copy, s.own_uuid))
            if (ql::find_place(copy, u)) order.push_back(u);
        const std::size_t n = order.size();
        const std::size_t cols =
            n >= 3 ? static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n)))) : std::max<std::size_t>(n, 1);
        double y = oy;
        for (std::size_t row = 0; row * cols < n; ++row) {
            double x = ox, tallest = 0.0;
            for (std::size_t i = row * cols; i < std::min(n, (row + 1) * cols); ++i) {
                auto& p = copy.places[order[i]];
                p.x = x;
                p.y = y;
                x += p.w;
                tallest = std::max(tallest, p.h);
            }
            y += tallest;
        }
        ql::edit::resolve_overlaps(copy, s.own_uuid);
        ql::close_gaps(copy, s.own_uuid);
    }
    write_back(layout, copy);
    co_await commit_layout(s);
    log()->info("arrangement tidied cleared={}", cleared);
}

namespace {

// The arrangement built from the per-device edge pins of older settings.
qc::Layout migrated_layout(const CoreState& s, qc::layout::Size own) {
    qc::Layout fresh;
    fresh.edited_by = s.own_uuid;
    fresh.revision = 1;
    fresh.places[s.own_uuid] = qc::Place{0.0, 0.0, own.w, own.h};
    const double w = ql::kDefaultWidth, h = ql::kDefaultHeight;
    std::vector<qc::Uuid> unpinned;
    auto pos = s.settings.devices.cbegin();
    while (auto pin = qc::next_device_edge_pref(s.settings.devices, pos)) {
        if (pin->device == s.own_uuid) continue;
        if (!pin->edge) {
            unpinned.push_back(pin->device);
            continue;
        }
        qc::Place rect{0.0, 0.0, w, h};
        switch (*pin->edge) {
            case qc::Edge::Left: rect.x = -w, rect.y = own.h * pin->align; break;
            case qc::Edge::Right: rect.x = own.w, rect.y = own.h * pin->align; break;
            case qc::Edge::Top: rect.x = own.w * pin->align, rect.y = -h; break;
            case qc::Edge::Bottom: rect.x = own.w * pin->align, rect.y = own.h; break;
        }
        if (ql::overlaps_any(fresh, pin->device, rect))
            ql::auto_place(fresh, pin->device, w, h, s.own_uuid);
        else
            fresh.places[pin->device] = rect;
    }
    for (const auto& u : unpinned) ql::auto_place(fresh, u, w, h, s.own_uuid);
    return fresh;
}

}  // namespace

asio::awaitable<void> housekeeping_duty(CoreState& s) {
    if (s.arrangement.size_hold && s.arrangement.size_hold->deadline) {
        const auto real = measure_desktop(s);
        const bool back = std::fabs(real.w - s.arrangement.size_hold->w) < 0.5 && std::fabs(real.h - s.arrangement.size_hold->h) < 0.5;
        if (back || s.clock->now() >= *s.arrangement.size_hold->deadline) {
            log()->info("arrangement follows this machine's real desktop again (ADR-227) held_w={} held_h={} real_w={} "
                        "real_h={}",
                        s.arrangement.size_hold->w, s.arrangement.size_hold->h, real.w, real.h);
            s.arrangement.size_hold.reset();
        }
    }
    const auto own = own_desktop_size(s);
    auto& layout = s.settings.layout;
    bool migrated = false;
    if (layout.revision == 0) {
        layout = migrated_layout(s, own);
        migrated = true;
        log()->info("migrated the pre-ADR-143 edge pins into the arrangement");
    }
    auto copy = ql::retain_present(layout, present_machines(s));
    const bool changed = ql::set_screen_size_unanchored(copy, s.own_uuid, own.w, own.h);
    write_back(layout, copy);
    if (changed && !migrated) {
        auto repair = ql::retain_present(layout, present_machines(s));
        ql::edit::resolve_overlaps(repair, s.own_uuid);
        const auto moved = ql::close_gaps(repair, s.own_uuid);
        write_back(layout, repair);
        if (moved > 0) log()->info("re-attached machines stranded by our desktop resize");
        const qc::Packet size{qc::packet::DesktopChanged{qc::DesktopSize{clamp_u32(own.w), clamp_u32(own.h)}}};
        for (auto& [peer, handle] : s.pairing.sessions) session_link::offer(handle.session, size, session_link::Queue::B);
    }
    if (changed || migrated) co_await commit_layout(s);
}

}  // namespace quillomare::app::core::arrangement
