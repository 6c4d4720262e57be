#pragma once
// The canonical text of the settings file: fixed key order, fixed table layout, LF endings.

#include <string>
#include <string_view>

#include "core/config.h"

namespace quillomare::core {

// The whole file. Cannot fail: revisions above the TOML integer range are written as the
// largest one, and notice ids at or above 2^63 as their two's-complement value.
std::string render_config(const Config& config);

// The shortest plain decimal that reads back to `v`, never with an exponent; whole numbers
// get ".0"; nan, -nan, inf, -inf for the special values.
std::string format_toml_float(double v);

// A basic TOML string that reads back to exactly `text`.
std::string format_toml_string(std::string_view text);

// Bare when only ASCII letters, digits, "-" and "_"; quoted otherwise.
std::string format_toml_key(std::string_view key);

}  // namespace quillomare::core
