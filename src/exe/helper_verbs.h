#pragma once
// The administrator-prompt helper's verbs (`--uia-helper`, `--uia-launch`, `--uia-service`,
// `--install-uia-service`, `--remove-uia-service`). Each installs the helper crash capture
// with its role first. Linux has no elevation prompts and no service of that kind, so here
// each then ends with the same error and touches nothing.

#include "exe/verbs.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillomare::exe::helper_verbs {

// "helper", "launcher", "service", "install", "remove"; none for the other verbs.
std::optional<std::string_view> role_of(verbs::Verb verb);

std::expected<void, std::string> run(verbs::Verb verb);

}  // namespace quillomare::exe::helper_verbs
