#pragma once
// The tray icon's texts.

#include <string>
#include <string_view>

namespace quillomare::exe::ui_logic {

// "Quillomare — " + status.
std::string tray_tooltip_text(std::string_view status);
// The lock entry; the shortcut is named only while the hot keys are on.
std::string_view tray_lock_entry_text(bool input_locked, bool hotkeys_enabled);

inline constexpr std::string_view tray_open_entry = "Open Quillomare";
inline constexpr std::string_view tray_quit_entry = "Quit Quillomare";

}  // namespace quillomare::exe::ui_logic
