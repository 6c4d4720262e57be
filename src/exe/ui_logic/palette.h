#pragma once
// Every colour the windows draw with: the two schemes' roles, the colours that carry a
// meaning (the same in both schemes), the transfer window's own dark look, and the maps
// from a state word to its colour. Theme hands them to QML by these names.

#include <cstdint>
#include <string_view>

namespace quillomare::exe::ui_logic::palette {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend constexpr bool operator==(Rgba, Rgba) = default;
};

constexpr Rgba rgb(std::uint32_t rrggbb, std::uint8_t alpha = 255) {
    return {static_cast<std::uint8_t>(rrggbb >> 16), static_cast<std::uint8_t>(rrggbb >> 8),
            static_cast<std::uint8_t>(rrggbb), alpha};
}

// Colours with a meaning.
inline constexpr Rgba active = rgb(0x0A84FF);        // connected or selected screens, guides, canvas links, information
inline constexpr Rgba connected = rgb(0x30D158);     // a live link, a step that is ready
inline constexpr Rgba discovered = rgb(0x34C759);    // seen on the network, not linked
inline constexpr Rgba offline = rgb(0x98989D);
inline constexpr Rgba attention = rgb(0xFF9F0A);     // unreachable, paused, needs action, a failed address
inline constexpr Rgba invalid = rgb(0xFF453A);       // a drop that would overlap
inline constexpr Rgba extending = rgb(0xBF5BF2);     // a screen extended onto another computer
inline constexpr Rgba caution = rgb(0xF59E0B);       // the crash card, the web bridge's VPN warning
inline constexpr Rgba version_note = rgb(0xD29922);  // a device row's version note
inline constexpr Rgba link = rgb(0x3B82F6);          // the about card's links
inline constexpr Rgba error = rgb(0xD9534F);         // a failed transfer, the hint card
inline constexpr Rgba on_accent = rgb(0xFFFFFF);     // text and marks on a coloured fill

// The transfer window looks the same in both schemes.
inline constexpr Rgba transfer_window_fill = rgb(0x23252A, 0xCC);
inline constexpr Rgba transfer_window_border = rgb(0x41454D);
inline constexpr Rgba transfer_window_text = rgb(0xF0F2F5);
inline constexpr Rgba transfer_window_muted_text = rgb(0x9AA0A6);
inline constexpr Rgba transfer_window_track = rgb(0x3C3F45);  // also a hovered button's fill
inline constexpr Rgba transfer_window_hover_border = rgb(0x565B64);
inline constexpr Rgba transfer_window_action = rgb(0x4F8FF7);
inline constexpr Rgba transfer_window_action_hover = rgb(0x6BA1F9);
inline constexpr Rgba transfer_window_done = rgb(0x3FB950);
inline constexpr Rgba transfer_window_failed = rgb(0xE5534B);

// The device list's dot: "connected", "discovered" and "offline" each have their own,
// every other state (connecting, authenticating, reconnecting) is attention.
Rgba device_state_colour(std::string_view link_state);
// A screen tile's dot on the canvas: only "connected" and "offline" have their own.
Rgba tile_state_colour(std::string_view link_state);
// A setup step's marker: "ready", "needs-action", anything else (information).
Rgba setup_step_colour(std::string_view step_state);
// The transfer window's progress fill: "failed", "done" or "landed", anything else.
Rgba transfer_fill_colour(std::string_view state);

// The roles of one scheme, installed on the application (the controls follow them).
struct SchemeColours {
    Rgba window_text, text, button_text, tool_tip_text, bright_text;
    Rgba window, base, alternate_base, tool_tip_base, button;
    Rgba light, midlight, mid, dark, shadow;
    Rgba highlight, highlighted_text, link, placeholder_text;
    Rgba disabled_text;  // window text, text and button text of a disabled control
    Rgba border;         // a control's or card's outline
    Rgba focus_ring;     // drawn around the control that has the keyboard focus
    Rgba control_mark;   // a switch's track and knob when off, a slider's groove
};
SchemeColours scheme_colours(bool dark);

}  // namespace quillomare::exe::ui_logic::palette
