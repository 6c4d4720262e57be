#include "exe/ui_logic/tray_texts.h"

namespace quillomare::exe::ui_logic {

std::string tray_tooltip_text(std::string_view status) {
    std::string s = "Quillomare \u2014 ";
    s += status;
    return s;
}

std::string_view tray_lock_entry_text(bool input_locked, bool hotkeys_enabled) {
    if (input_locked) return hotkeys_enabled ? "Unlock input  (Ctrl+Alt+L)" : "Unlock input";
    return hotkeys_enabled ? "Lock input to this screen  (Ctrl+Alt+L)" : "Lock input to this screen";
}

}  // namespace quillomare::exe::ui_logic
