#include "exe/ui_logic/window_look.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace quillomare::exe::ui_logic {

Scheme scheme_for_theme_index(double index) {
    if (std::fabs(index - 1.0) < 1e-6) return Scheme::Light;
    if (std::fabs(index - 2.0) < 1e-6) return Scheme::Dark;
    return Scheme::System;
}

std::uint32_t notice_severity_colour(std::string_view severity) {
    if (severity == "critical") return 0xEF4444;
    if (severity == "warning") return 0xF59E0B;
    return 0x3B82F6;
}

std::string header_title(const PageFlags& flags, std::string_view device_settings_name) {
    if (flags.device_settings_open) return std::string(device_settings_name);
    if (flags.settings_open) return "Settings";
    if (flags.setup_open) return "Setup";
    return "Quillomare";
}

std::string_view header_button_text(const PageFlags& flags) {
    return flags.settings_open || flags.device_settings_open || flags.setup_open ? "Done" : "Settings";
}

HeaderAction header_button_action(const PageFlags& flags) {
    if (flags.device_settings_open) return HeaderAction::SendDeviceSettingsAndClose;
    if (flags.setup_open) return HeaderAction::CloseSetup;
    if (flags.settings_open) return HeaderAction::CommitAndCloseSettings;
    return HeaderAction::OpenSettings;
}

bool setup_button_present(const PageFlags& flags) {
    return !flags.settings_open && !flags.device_settings_open && !flags.setup_open;
}

WindowSize fit_to_screen(WindowSize preferred, WindowSize minimum, int available_width, int available_height) {
    auto fit = [](int want, int least, int room) { return room <= 0 ? want : std::max(least, std::min(want, room)); };
    return {fit(preferred.width, minimum.width, available_width), fit(preferred.height, minimum.height, available_height)};
}

bool should_try_gpu(const char* demo_env, bool extend_receiver) {
    const bool demo = demo_env != nullptr;
    const bool shared = demo && std::strcmp(demo_env, "shared") == 0;
    return (demo || extend_receiver) && !shared;
}

bool cpu_rasterizer(std::string_view gl_renderer) {
    std::string lower(gl_renderer);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader",
                                  "microsoft basic render"})
        if (lower.find(name) != std::string::npos) return true;
    return false;
}

}  // namespace quillomare::exe::ui_logic
