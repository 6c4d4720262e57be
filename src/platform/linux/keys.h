#pragma once
// Keys travel as USB HID usages (keyboard page). On X11 a usage is tied to a key position
// by its XKB key name ("AC01" is the key right of Caps Lock), which the live keymap turns
// into a keycode. Keys thus land on the same physical position whatever layout the
// receiving computer uses.

#include "platform/input.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace quillomare::platform::linux {

struct KeyName {
    std::uint8_t usage;
    std::string_view name;     // XKB key name
    std::uint8_t evdev_code;   // Linux input code, for a server that has no key names
};

// Every usage this build sends or accepts, in usage order. Usage 50 (non-US #) names the
// same key as 49 under evdev, so it comes after it and captures report 49.
std::span<const KeyName> key_names();

// The table resolved against one keymap: keycode -> usage and usage -> keycode (0 = none).
struct KeyTable {
    std::array<std::uint8_t, 256> usage_of_keycode{};
    std::array<std::uint8_t, 256> keycode_of_usage{};

    // `keycode_of(name)` looks a key name up in the keymap (aliases included); none when the
    // keymap has no such key. With no names at all, evdev codes + 8 stand in.
    static KeyTable resolve(const std::function<std::optional<std::uint8_t>(std::string_view)>& keycode_of);

    std::optional<std::uint32_t> usage(std::uint8_t keycode) const {
        if (auto u = usage_of_keycode[keycode]) return u;
        return std::nullopt;
    }
    std::optional<std::uint8_t> keycode(std::uint32_t usage) const {
        if (usage < 256 && keycode_of_usage[usage]) return keycode_of_usage[usage];
        return std::nullopt;
    }
};

// The modifier a usage stands for (224..231), if it is one.
std::optional<input::ModifierKind> modifier_of_usage(std::uint32_t usage);

// A key press's text is sent as text only when it is 1 to 32 bytes of UTF-8 without
// control characters (below 32, 127 to 159).
bool is_sendable_text(std::string_view utf8);

}  // namespace quillomare::platform::linux
