#include "core/config_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace quillomare::core {
namespace {

void line(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += " = ";
    out += value;
    out += '\n';
}

std::string_view boolean(bool b) { return b ? "true" : "false"; }

void header(std::string& out, std::string_view path) {
    out += "\n[";
    out += path;
    out += "]\n";
}

}  // namespace

std::string format_toml_float(double v) {
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[400];  // the longest fixed form of a double is about 330 characters
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string format_toml_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (u < 0x20 || u == 0x7F) out += fmt::format("\\u{:04X}", u);
                else out.push_back(c);
        }
    }
    out += '"';
    return out;
}

std::string format_toml_key(std::string_view key) {
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    return bare ? std::string(key) : format_toml_string(key);
}

std::string render_config(const Config& c) {
    std::string out;
    out.reserve(1024 + c.devices.size() * 200 + c.layout.places.size() * 120);
    line(out, "device_name", format_toml_string(c.device_name));
    line(out, "theme", format_toml_string(theme_word(c.theme)));
    line(out, "auto_discover", boolean(c.auto_discover));
    line(out, "auto_connect", boolean(c.auto_connect));
    line(out, "clipboard_sync", boolean(c.clipboard_sync));
    line(out, "hide_remote_cursor", boolean(c.hide_remote_cursor));
    line(out, "keep_awake", boolean(c.keep_awake));
    line(out, "close_to_tray", boolean(c.close_to_tray));
    line(out, "launch_at_login", boolean(c.launch_at_login));
    line(out, "auto_update", boolean(c.auto_update));
    line(out, "switch_hotkeys", boolean(c.switch_hotkeys));
    line(out, "share_keyboard", boolean(c.share_keyboard));
    line(out, "restrict_incoming_to_lan", boolean(c.restrict_incoming_to_lan));
    line(out, "cloud", boolean(c.cloud));
    line(out, "web_bridge", boolean(c.web_bridge));
    line(out, "web_bridge_port", fmt::format("{}", c.web_bridge_port));
    line(out, "drop_folder", format_toml_string(c.drop_folder));
    if (c.diag_port) line(out, "diag_port", fmt::format("{}", *c.diag_port));
    {
        // TOML integers are signed 64-bit: the high ids go as their two's-complement value.
        auto id = [](std::uint64_t v) { return fmt::format("{}", static_cast<std::int64_t>(v)); };
        const auto& ids = c.seen_notifications;
        if (ids.empty()) {
            line(out, "seen_notifications", "[]");
        } else if (ids.size() == 1) {
            line(out, "seen_notifications", "[" + id(ids[0]) + "]");
        } else {
            std::string arr = "[\n";
            for (auto v : ids) arr += "    " + id(v) + ",\n";
            arr += "]";
            line(out, "seen_notifications", arr);
        }
    }
    line(out, "extend_receiver", boolean(c.extend_receiver));
    line(out, "extend_serial", fmt::format("{}", c.extend_serial));
    line(out, "extend_stats_overlay", boolean(c.extend_stats_overlay));

    if (c.devices.empty()) header(out, "devices");
    for (const auto& [key, d] : c.devices) {
        header(out, "devices." + format_toml_key(key));
        line(out, "edge", format_toml_string(edge_preference_word(d.edge)));
        line(out, "align", format_toml_float(d.align));
        line(out, "pointer_gain", format_toml_float(d.pointer_gain));
        line(out, "pointer_accel", format_toml_float(d.pointer_accel));
        line(out, "scroll_speed", format_toml_float(d.scroll_speed));
        line(out, "scroll_natural", boolean(d.scroll_natural));
        line(out, "translate_modifiers", boolean(d.translate_modifiers));
    }

    header(out, "layout");
    constexpr auto max_revision = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    line(out, "revision", fmt::format("{}", std::min(c.layout.revision, max_revision)));
    line(out, "edited_by", format_toml_string(c.layout.edited_by.to_string()));
    if (c.layout.places.empty()) header(out, "layout.places");
    for (const auto& [uuid, p] : c.layout.places) {
        header(out, "layout.places." + uuid.to_string());
        line(out, "x", format_toml_float(p.x));
        line(out, "y", format_toml_float(p.y));
        line(out, "w", format_toml_float(p.w));
        line(out, "h", format_toml_float(p.h));
    }
    return out;
}

}  // namespace quillomare::core
