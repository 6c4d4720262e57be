/*
 * Formats platform errors and hotkey actions as short text.
 */
#include "platform/input.h"

#include <fmt/format.h>

namespace quillomare::platform::input {

std::string PlatformError::to_string() const {
    switch (kind) {
        case Kind::Unsupported: return fmt::format("unsupported platform: {}", detail);
        case Kind::PermissionDenied: return fmt::format("permission denied: {}", detail);
        case Kind::Api: break;
    }
    // Kind::Api leaves the switch by break, so a value outside the enum gets this wording too
    // instead of running off the end.
    return fmt::format("platform api error: {}", detail);
}

std::string to_string(const HotkeyAction& action) {
    if (auto* s = std::get_if<hotkey_action::SwitchTo>(&action)) return fmt::format("SwitchTo({})", s->n);
    if (std::holds_alternative<hotkey_action::ToggleLock>(action)) return "ToggleLock";
    return "ToggleExtend";
}

}  // namespace quillomare::platform::input
