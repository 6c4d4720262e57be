#include "core/config.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/config_read.h"
#include "core/toml_read.h"
#include "core/utf8.h"

namespace quillomare::core {
namespace {

using namespace toml_read;

const std::vector<std::string_view> theme_words = {"system", "light", "dark"};
const std::vector<std::string_view> edge_words = {"auto", "left", "right", "top", "bottom"};
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();

const toml::table& as_table(const toml::node& n) { return *n.as_table(); }

DeviceSettings read_device(const toml::node& n, const std::string& path) {
    DeviceSettings d;
    auto field = [&](std::string_view key, const toml::node& v, const std::string& p) {
        if (key == "edge") d.edge = static_cast<EdgePreference>(read_variant(v, p, edge_words));
        else if (key == "align") d.align = read_f64(v, p);
        else if (key == "pointer_gain") d.pointer_gain = read_f64(v, p);
        else if (key == "pointer_accel") d.pointer_accel = read_f64(v, p);
        else if (key == "scroll_speed") d.scroll_speed = read_f64(v, p);
        else if (key == "scroll_natural") d.scroll_natural = read_bool(v, p);
        else if (key == "translate_modifiers") d.translate_modifiers = read_bool(v, p);
    };
    if (n.is_table()) {
        for (const auto& [key, v] : in_file_order(as_table(n))) field(key, *v, join_path(path, key));
    } else if (n.is_array()) {
        static const std::string_view order[] = {"edge", "align", "pointer_gain", "pointer_accel",
                                                 "scroll_speed", "scroll_natural", "translate_modifiers"};
        const auto& a = *n.as_array();
        for (std::size_t i = 0; i < a.size() && i < std::size(order); ++i)
            field(order[i], a[i], fmt::format("{}[{}]", path, i));
    } else {
        fail(n, path, fmt::format("invalid type: {}, expected struct DeviceSettings", describe(n)));
    }
    return d;
}

Place read_place(const toml::node& n, const std::string& path) {
    static const std::string_view order[] = {"x", "y", "w", "h"};
    Place p;
    double* slots[] = {&p.x, &p.y, &p.w, &p.h};
    if (n.is_table()) {
        bool seen[4] = {};
        for (const auto& [key, v] : in_file_order(as_table(n))) {
            for (std::size_t i = 0; i < 4; ++i) {
                if (key == order[i]) {
                    *slots[i] = read_f64(*v, join_path(path, key));
                    seen[i] = true;
                }
            }
        }
        for (std::size_t i = 0; i < 4; ++i)
            if (!seen[i]) fail(n, path, fmt::format("missing field `{}`", order[i]));
    } else if (n.is_array()) {
        const auto& a = *n.as_array();
        if (a.size() < 4) fail(n, path, fmt::format("invalid length {}, expected struct Place with 4 elements", a.size()));
        for (std::size_t i = 0; i < 4; ++i) *slots[i] = read_f64(a[i], fmt::format("{}[{}]", path, i));
    } else {
        fail(n, path, fmt::format("invalid type: {}, expected struct Place", describe(n)));
    }
    return p;
}

std::map<Uuid, Place> read_places(const toml::node& n, const std::string& path) {
    if (!n.is_table()) fail(n, path, fmt::format("invalid type: {}, expected a map", describe(n)));
    std::map<Uuid, Place> places;
    // In file order, so that of two spellings of one UUID the later wins.
    for (const auto& [key, v] : in_file_order(as_table(n))) {
        const auto p = join_path(path, key);
        const auto uuid = read_uuid_key(key, *v, p);
        places[uuid] = read_place(*v, p);
    }
    return places;
}

Layout read_layout(const toml::node& n, const std::string& path) {
    Layout l;
    auto field = [&](std::string_view key, const toml::node& v, const std::string& p) {
        if (key == "revision") l.revision = static_cast<std::uint64_t>(read_int(v, p, 0, i64_max, "u64"));
        else if (key == "edited_by") l.edited_by = read_uuid(v, p);
        else if (key == "places") l.places = read_places(v, p);
    };
    if (n.is_table()) {
        for (const auto& [key, v] : in_file_order(as_table(n))) field(key, *v, join_path(path, key));
    } else if (n.is_array()) {
        static const std::string_view order[] = {"revision", "edited_by", "places"};
        const auto& a = *n.as_array();
        for (std::size_t i = 0; i < a.size() && i < std::size(order); ++i)
            field(order[i], a[i], fmt::format("{}[{}]", path, i));
    } else {
        fail(n, path, fmt::format("invalid type: {}, expected struct Layout", describe(n)));
    }
    return l;
}

std::map<std::string, DeviceSettings> read_devices(const toml::node& n, const std::string& path) {
    if (!n.is_table()) fail(n, path, fmt::format("invalid type: {}, expected a map", describe(n)));
    std::map<std::string, DeviceSettings> out;
    for (const auto& [key, v] : in_file_order(as_table(n))) out[key] = read_device(*v, join_path(path, key));
    return out;
}

std::vector<std::uint64_t> read_ids(const toml::node& n, const std::string& path) {
    if (!n.is_array()) fail(n, path, fmt::format("invalid type: {}, expected a sequence", describe(n)));
    std::vector<std::uint64_t> ids;
    const auto& a = *n.as_array();
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Ids at or above 2^63 are stored as their two's-complement value (TOML integers
        // are signed), so every id survives a save and a read.
        const auto v = read_int(a[i], fmt::format("{}[{}]", path, i), std::numeric_limits<std::int64_t>::min(),
                                i64_max, "u64");
        ids.push_back(static_cast<std::uint64_t>(v));
    }
    return ids;
}

void read_root(const toml::table& root, Config& c) {
    for (const auto& [key, vp] : in_file_order(root)) {
        const toml::node& v = *vp;
        const std::string& p = key;
        auto u16 = [&] { return static_cast<std::uint16_t>(read_int(v, p, 0, 65535, "u16")); };
        if (key == "device_name") c.device_name = read_string(v, p);
        else if (key == "theme") c.theme = static_cast<Theme>(read_variant(v, p, theme_words));
        else if (key == "auto_discover") c.auto_discover = read_bool(v, p);
        else if (key == "auto_connect") c.auto_connect = read_bool(v, p);
        else if (key == "clipboard_sync") c.clipboard_sync = read_bool(v, p);
        else if (key == "hide_remote_cursor") c.hide_remote_cursor = read_bool(v, p);
        else if (key == "keep_awake") c.keep_awake = read_bool(v, p);
        else if (key == "close_to_tray") c.close_to_tray = read_bool(v, p);
        else if (key == "launch_at_login") c.launch_at_login = read_bool(v, p);
        else if (key == "auto_update") c.auto_update = read_bool(v, p);
        else if (key == "switch_hotkeys") c.switch_hotkeys = read_bool(v, p);
        else if (key == "share_keyboard") c.share_keyboard = read_bool(v, p);
        else if (key == "restrict_incoming_to_lan") c.restrict_incoming_to_lan = read_bool(v, p);
        else if (key == "cloud") c.cloud = read_bool(v, p);
        else if (key == "devices") c.devices = read_devices(v, p);
        else if (key == "layout") c.layout = read_layout(v, p);
        else if (key == "web_bridge") c.web_bridge = read_bool(v, p);
        else if (key == "web_bridge_port") c.web_bridge_port = u16();
        else if (key == "drop_folder") c.drop_folder = read_string(v, p);
        else if (key == "diag_port") c.diag_port = u16();
        else if (key == "seen_notifications") c.seen_notifications = read_ids(v, p);
        else if (key == "extend_receiver") c.extend_receiver = read_bool(v, p);
        else if (key == "extend_serial") c.extend_serial = static_cast<std::uint32_t>(read_int(v, p, 0, 4294967295, "u32"));
        else if (key == "extend_stats_overlay") c.extend_stats_overlay = read_bool(v, p);
    }
}

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

std::optional<Edge> to_edge(EdgePreference pref) {
    switch (pref) {
        case EdgePreference::Left: return Edge::Left;
        case EdgePreference::Right: return Edge::Right;
        case EdgePreference::Top: return Edge::Top;
        case EdgePreference::Bottom: return Edge::Bottom;
        case EdgePreference::Auto: break;
    }
    return std::nullopt;
}

std::string_view theme_word(Theme t) { return theme_words.at(static_cast<std::size_t>(t)); }
std::string_view edge_preference_word(EdgePreference e) { return edge_words.at(static_cast<std::size_t>(e)); }

DeviceSettings usable_input_settings(const DeviceSettings& s) {
    const DeviceSettings defaults;
    DeviceSettings out = s;
    out.pointer_gain = finite_or(s.pointer_gain, defaults.pointer_gain);
    out.pointer_accel = finite_or(s.pointer_accel, defaults.pointer_accel);
    out.scroll_speed = finite_or(s.scroll_speed, defaults.scroll_speed);
    return out;
}

Config default_config(const Environment& env) {
    Config c;
    auto host = env.get("HOSTNAME");
    c.device_name = host && !host->empty() && is_valid_utf8(*host) ? *host : "My Computer";
    return c;
}

std::expected<Config, std::string> read_config(const toml::table& root, const Environment& env) {
    // Starting from the defaults is the same as filling in every key not given.
    Config c = default_config(env);
    try {
        read_root(root, c);
    } catch (const toml_read::Failure& f) {
        return std::unexpected(toml_read::to_text(f));
    }
    return c;
}

std::expected<Config, std::string> parse_config(std::string_view text, const Environment& env) {
    auto doc = toml_read::parse_document(text);
    if (!doc) return std::unexpected(doc.error());
    return read_config(*doc, env);
}

DeviceSettings device_settings_for(const Config& config, const Uuid& device) {
    if (auto it = config.devices.find(device.to_string()); it != config.devices.end()) return it->second;
    return {};
}

std::optional<EdgePin> next_device_edge_pref(const std::map<std::string, DeviceSettings>& devices,
                                             std::map<std::string, DeviceSettings>::const_iterator& pos) {
    while (pos != devices.end()) {
        const auto it = pos++;
        if (auto uuid = parse_uuid(it->first)) return EdgePin{*uuid, to_edge(it->second.edge), it->second.align};
    }
    return std::nullopt;
}

}  // namespace quillomare::core
