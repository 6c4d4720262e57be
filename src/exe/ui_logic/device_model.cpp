/*
 * Turns the core's device views into display rows, and those rows plus the stored layout into the
 * arrangement editor's model. device_row flattens one view into words, settings and flags.
 * device_model then works from the rows, not the views, so it compares state words and parses the
 * id text back into a UUID. No state is kept between calls: a changed device list or layout shows
 * up when the functions are run again.
 */
#include "exe/ui_logic/device_model.h"

#include "core/layout.h"

#include <algorithm>

namespace quillomare::exe::ui_logic {

std::string_view state_word(DeviceState state) {
    switch (state) {
    case DeviceState::Discovered: return "discovered";
    case DeviceState::Connecting: return "connecting";
    case DeviceState::Authenticating: return "authenticating";
    case DeviceState::Connected: return "connected";
    case DeviceState::Reconnecting: return "reconnecting";
    case DeviceState::Offline: return "offline";
    }
    // Reached by a value outside the named enumerators, as the switch has no default; such a
    // device reads as offline.
    return "offline";
}

std::string_view os_label(core::OsKind os) {
    switch (os) {
    case core::OsKind::Macos: return "macOS";
    case core::OsKind::Windows: return "Windows";
    case core::OsKind::Linux: return "Linux";
    case core::OsKind::Other: return "Unknown";
    }
    return "Unknown";
}

std::string_view edge_label(unsigned side) {
    switch (side) {
    case 0: return "left";
    case 1: return "right";
    case 2: return "top";
    case 3: return "bottom";
    default: return "";
    }
}

// The words have to match state_word's spelling exactly. "discovered", "offline" and an unknown
// word give false.
bool is_live_link_state(std::string_view w) {
    return w == "connected" || w == "connecting" || w == "authenticating" || w == "reconnecting";
}

DeviceRow device_row(const DeviceView& v) {
    DeviceRow r;
    r.name = v.device.name;
    r.id = v.device.uuid.to_string();
    r.state = state_word(v.device.state);
    r.os = os_label(v.device.os);
    r.version_note = v.version_note.value_or(std::string{});
    // A side outside 0..3 becomes an empty string, and row_subtitle leaves out the edge part when
    // its edge is empty.
    r.edge = edge_label(v.touching_side);
    r.pointer_speed = v.settings.pointer_gain;
    r.fast_move_boost = v.settings.pointer_accel;
    r.scroll_speed = v.settings.scroll_speed;
    r.natural_scroll = v.settings.scroll_natural;
    r.swap_cmd_ctrl = v.settings.translate_modifiers;
    r.placed = v.placed;
    r.extending = v.extending;
    r.flag = v.device.trusted;
    r.present = v.present;
    return r;
}

std::vector<DeviceRow> device_rows(std::span<const DeviceView> views) {
    std::vector<DeviceRow> rows;
    rows.reserve(views.size());
    for (const auto& v : views) rows.push_back(device_row(v));
    return rows;
}

DeviceModel device_model(std::span<const DeviceRow> rows, const core::Layout& stored,
                         const std::optional<core::Uuid>& this_device, std::string_view device_name) {
    DeviceModel m;
    // Parsed once: the rows that count here are the present ones with a usable id.
    std::vector<std::pair<const DeviceRow*, core::Uuid>> live;
    // The entries point into `rows`, so they hold only while the caller's rows do; none of them
    // leaves this function.
    live.reserve(rows.size());
    for (const auto& r : rows) {
        // Counted before the presence and id checks, so a connected row that gets no tile still
        // adds to connected_count.
        if (r.state == "connected") ++m.connected_count;
        if (!r.present) continue;
        // A present row whose id does not parse is dropped here: it joins neither the present set
        // nor a tile list.
        if (auto u = core::parse_uuid(r.id)) live.emplace_back(&r, *u);
    }

    if (this_device) m.present.insert(*this_device);
    for (const auto& [row, u] : live) m.present.insert(u);

    // A place that is not finite or has no size counts as no place: it would make the
    // bounds, and so every position on the canvas, NaN.
    core::Layout usable = stored;
    // This has to come before the lookups below, so that a computer with a degenerate place is
    // found to have none and ends up in `unplaced`.
    std::erase_if(usable.places, [](const auto& kv) { return core::layout::is_degenerate(kv.second); });
    const core::Layout view = core::layout::retain_present(usable, m.present);
    // Reachability starts from this computer. While its id is unknown the set is empty, so the
    // placed tiles come out unreachable and unreachable_count equals their number.
    const std::set<core::Uuid> reach =
        this_device ? core::layout::connected_set(view, *this_device) : std::set<core::Uuid>{};

    if (this_device) {
        // Pushed before the live rows to keep this computer first. Without a usable place it gets
        // no tile here and no entry in `unplaced` either.
        if (const auto* p = core::layout::find_place(usable, *this_device)) {
            ArrangementTile t;
            t.name = device_name.empty() ? std::string("This computer") : std::string(device_name);
            t.os = os_label(core::current_os_kind());
            t.link_state = "connected";
            t.id = this_device->to_string();
            t.x = p->x;
            t.y = p->y;
            t.width = p->w;
            t.height = p->h;
            t.this_computer = true;
            t.reachable = true;
            m.tiles.push_back(std::move(t));
        }
    }
    for (const auto& [row, u] : live) {
        ArrangementTile t;
        t.name = row->name;
        t.os = row->os;
        t.link_state = row->state;
        t.id = row->id;
        t.extending = row->extending;
        if (const auto* p = core::layout::find_place(usable, u)) {
            t.x = p->x;
            t.y = p->y;
            t.width = p->w;
            t.height = p->h;
            t.reachable = reach.contains(u);
            m.tiles.push_back(std::move(t));
        } else {
            // With no stored size to show, the tile takes the default one. Its position stays at
            // 0, 0 and `reachable` stays false, but it is not counted as unreachable because the
            // count below walks `tiles` alone.
            t.width = core::layout::kDefaultWidth;
            t.height = core::layout::kDefaultHeight;
            m.unplaced.push_back(std::move(t));
        }
    }

    // The guard is needed because front() on an empty vector is undefined; without tiles the
    // bounds and largest sizes stay 0. Example: 1920x1080 at (0, 0) and 1280x720 at (-1280, 200)
    // give x -1280, y 0, width 3200, height 1080 and a largest screen of 1920x1080.
    if (!m.tiles.empty()) {
        double min_x = m.tiles.front().x, min_y = m.tiles.front().y;
        double max_x = min_x + m.tiles.front().width, max_y = min_y + m.tiles.front().height;
        for (const auto& t : m.tiles) {
            min_x = std::min(min_x, t.x);
            min_y = std::min(min_y, t.y);
            max_x = std::max(max_x, t.x + t.width);
            max_y = std::max(max_y, t.y + t.height);
            m.max_screen_width = std::max(m.max_screen_width, t.width);
            m.max_screen_height = std::max(m.max_screen_height, t.height);
            if (!t.reachable) ++m.unreachable_count;
        }
        m.x = min_x;
        m.y = min_y;
        m.width = max_x - min_x;
        m.height = max_y - min_y;
    }
    return m;
}

}  // namespace quillomare::exe::ui_logic
