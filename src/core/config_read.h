#pragma once
// Reading a parsed settings document. Separate from config.h so that only readers pull in
// the TOML parser's header.

#include <toml++/toml.h>

#include "core/config.h"

namespace quillomare::core {

// Missing keys take their defaults, unknown keys are skipped at every level, and the first
// value of a wrong kind or out of range rejects the whole document.
std::expected<Config, std::string> read_config(const toml::table& root, const Environment& env = process_environment());

}  // namespace quillomare::core
