#pragma once
// The user's settings as one record, with their defaults, and the per-device input settings.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/edge.h"
#include "core/env.h"
#include "core/place.h"
#include "core/uuid.h"

namespace quillomare::core {

enum class Theme : std::uint8_t { System = 0, Light = 1, Dark = 2 };

enum class EdgePreference : std::uint8_t { Auto = 0, Left = 1, Right = 2, Top = 3, Bottom = 4 };

// Auto is no side.
std::optional<Edge> to_edge(EdgePreference pref);

std::string_view theme_word(Theme t);
std::string_view edge_preference_word(EdgePreference e);

struct DeviceSettings {
    EdgePreference edge = EdgePreference::Auto;
    double align = 0.0;
    double pointer_gain = 1.5;
    double pointer_accel = 3.0;
    double scroll_speed = 1.0;
    bool scroll_natural = false;
    bool translate_modifiers = false;

    friend bool operator==(const DeviceSettings&, const DeviceSettings&) = default;
};

// The factors to apply to input: a factor that is not a finite number (the file may hold
// nan or inf) is replaced by its default, so one bad value cannot send the pointer to
// infinity. The stored record keeps what the file said.
DeviceSettings usable_input_settings(const DeviceSettings& s);

struct Config {
    std::string device_name;
    Theme theme = Theme::System;
    bool auto_discover = true;
    bool auto_connect = false;
    bool clipboard_sync = true;
    bool hide_remote_cursor = true;
    bool keep_awake = true;
    bool close_to_tray = true;
    bool launch_at_login = true;
    bool auto_update = true;
    bool switch_hotkeys = true;
    bool share_keyboard = false;
    bool restrict_incoming_to_lan = true;
    bool cloud = false;
    // Keyed by the text as written (normally the lower-case hyphenated UUID).
    std::map<std::string, DeviceSettings> devices;
    Layout layout;
    bool web_bridge = false;
    std::uint16_t web_bridge_port = 41418;
    std::string drop_folder;
    std::optional<std::uint16_t> diag_port;
    std::vector<std::uint64_t> seen_notifications;
    bool extend_receiver = false;
    std::uint32_t extend_serial = 4;
    bool extend_stats_overlay = true;

    friend bool operator==(const Config&, const Config&) = default;
};

// Every default; the device name is HOSTNAME when set, valid UTF-8 and not empty, else
// "My Computer".
Config default_config(const Environment& env = process_environment());

// Parses TOML text (a leading byte-order mark is allowed) and reads it as a Config. The
// error is the reader's report: position, key path and cause.
std::expected<Config, std::string> parse_config(std::string_view text,
                                                const Environment& env = process_environment());

// The per-device settings that apply to a device (its entry under the lower-case UUID text).
DeviceSettings device_settings_for(const Config& config, const Uuid& device);

// One device's edge pin, for building an arrangement from the older per-device form.
struct EdgePin {
    Uuid device;
    std::optional<Edge> edge;
    double align = 0.0;
};

// Advances `pos` over `devices` and yields the next entry whose key parses as a UUID (any
// accepted form); none at the end.
std::optional<EdgePin> next_device_edge_pref(const std::map<std::string, DeviceSettings>& devices,
                                             std::map<std::string, DeviceSettings>::const_iterator& pos);

}  // namespace quillomare::core
