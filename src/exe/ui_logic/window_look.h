#pragma once
// The main window's rules that need no toolkit: which colour scheme a theme index selects,
// the notice severity colour, the header's title, button text and button action, and
// whether the start tries the GPU renderer.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillomare::exe::ui_logic {

enum class Scheme : std::uint8_t { Light, Dark, System };

// 1 light, 2 dark, anything else follows the system. The index is compared as a number
// with a tolerance of 1e-6, so only exactly 1 and 2 pick a fixed scheme.
Scheme scheme_for_theme_index(double index);

// 0xRRGGBB: "critical" red, "warning" amber, anything else blue (exact, case-sensitive).
std::uint32_t notice_severity_colour(std::string_view severity);

struct PageFlags {
    bool arrangement_open = false;
    bool setup_open = false;
    bool device_settings_open = false;
    bool settings_open = false;
};

std::string header_title(const PageFlags& flags, std::string_view device_settings_name);
std::string_view header_button_text(const PageFlags& flags);

// What the header's Settings/Done button does, in precedence order.
enum class HeaderAction : std::uint8_t {
    SendDeviceSettingsAndClose,  // device settings open: send its values, close it
    CloseSetup,
    CommitAndCloseSettings,
    OpenSettings,
};
HeaderAction header_button_action(const PageFlags& flags);

// The Setup button exists only while no page of its own row is open.
bool setup_button_present(const PageFlags& flags);

// The main window's size when it opens on a screen whose free area is `available_width` ×
// `available_height`: the preferred size where it fits; otherwise as large as the free area,
// but never below the minimum. An unknown area (0 or less) keeps the preferred size.
struct WindowSize {
    int width = 0, height = 0;
    friend bool operator==(WindowSize, WindowSize) = default;
};
inline constexpr WindowSize main_window_preferred{560, 820};
inline constexpr WindowSize main_window_minimum{360, 480};
WindowSize fit_to_screen(WindowSize preferred, WindowSize minimum, int available_width, int available_height);

// The GPU renderer is tried for the receiver demo or when this computer receives extended
// displays, unless the demo variable says exactly "shared". `demo_env` is the variable's
// value, null when unset.
bool should_try_gpu(const char* demo_env, bool extend_receiver);

// An OpenGL renderer that draws on the CPU (Mesa's llvmpipe, softpipe and swrast, SwiftShader,
// Microsoft's basic renderer), named by its GL_RENDERER text. Such a "GPU" draws a full-screen
// picture slower than the toolkit's software renderer and keeps copies of every texture.
bool cpu_rasterizer(std::string_view gl_renderer);

}  // namespace quillomare::exe::ui_logic
