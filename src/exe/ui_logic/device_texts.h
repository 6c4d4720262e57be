#pragma once
// Texts of the device list and the device settings page.

#include "core/config.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillomare::exe::ui_logic {

// The row's second line: "os  ·  note" when the row carries a version note, else
// "os  ·  state" with "  ·  {edge} edge" when the screen touches this one.
std::string row_subtitle(std::string_view os, std::string_view state, std::string_view edge, std::string_view note);

// A slider row's label: prefix + N + "×)". N is the value as a 32-bit float, widened,
// rounded to one decimal (halves away from zero) and written as the shortest decimal
// text with `decimal_point` in place of the full stop. A value that is not finite shows
// "—": the file may hold one, and it is sent back untouched.
std::string factor_label(std::string_view prefix, double value, std::string_view decimal_point = ".");

// The record "Done" sends for one computer: the five values the page shows over the
// stored record, so the edge preference and alignment the page has no control for are
// kept. A computer without a stored record gets edge auto and alignment 0.
core::DeviceSettings edited_device_settings(const std::optional<core::DeviceSettings>& stored, double pointer_speed,
                                            double fast_move_boost, double scroll_speed, bool natural_scroll,
                                            bool swap_cmd_ctrl);

}  // namespace quillomare::exe::ui_logic
