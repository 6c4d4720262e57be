/*
 * Builds the device list's subtitle and the sliders' labels, and puts the settings page's edited
 * values into a settings record; the functions share no state.
 */
#include "exe/ui_logic/device_texts.h"

#include <charconv>
#include <cmath>

namespace quillomare::exe::ui_logic {

namespace {
constexpr std::string_view separator = "  \u00B7  ";
}

std::string row_subtitle(std::string_view os, std::string_view state, std::string_view edge, std::string_view note) {
    std::string s(os);
    s += separator;
    if (!note.empty()) return s += note;
    s += state;
    if (!edge.empty()) {
        s += separator;
        s += edge;
        s += " edge";
    }
    return s;
}

// The closing bracket is added here, so the prefix has to bring the opening one. 0.25 is exact in
// 32 bits: 2.5 rounds to 3 and the number reads 0.3.
std::string factor_label(std::string_view prefix, double value, std::string_view decimal_point) {
    std::string s(prefix);
    // The label follows the 32-bit value the setting is kept as: 1.45 is 1.4500000477
    // there and reads "1.5".
    const double widened = static_cast<double>(static_cast<float>(value));
    if (!std::isfinite(widened)) return s += "\u2014\u00D7)";
    double n = std::round(widened * 10.0) / 10.0;
    // -0.04 rounds to -0.0, which compares equal to 0.0 and is replaced by the positive zero.
    if (n == 0.0) n = 0.0;  // no "-0"
    // The largest finite 32-bit float has 39 integer digits, so fixed notation fits with room to
    // spare.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed);
    std::string digits = ec == std::errc{} ? std::string(buf, end) : std::string("?");
    // A whole number is written without a point: 2.0 gives "2", and nothing is replaced.
    if (auto dot = digits.find('.'); dot != std::string::npos) digits.replace(dot, 1, decimal_point);
    s += digits;
    return s += "\u00D7)";
}

core::DeviceSettings edited_device_settings(const std::optional<core::DeviceSettings>& stored, double pointer_speed,
                                            double fast_move_boost, double scroll_speed, bool natural_scroll,
                                            bool swap_cmd_ctrl) {
    // Starts from defaults, so a further field without a control must be copied below or sending
    // the record would reset it.
    core::DeviceSettings s;
    if (stored) {
        s.edge = stored->edge;
        s.align = stored->align;
    }
    s.pointer_gain = pointer_speed;
    s.pointer_accel = fast_move_boost;
    s.scroll_speed = scroll_speed;
    s.scroll_natural = natural_scroll;
    s.translate_modifiers = swap_cmd_ctrl;
    return s;
}

}  // namespace quillomare::exe::ui_logic
