#pragma once
// The virtual display's verbs: the elevated driver installation (`--install-vdd`), the
// display watchdog's launcher and the watchdog (`--vdd-watchdog-launch`, `--vdd-watchdog`),
// and the uninstaller's elevated clean-up (`--purge-system`), which prints its report.

#include "core/env.h"
#include "exe/verbs.h"

#include <expected>
#include <string>
#include <vector>

namespace quillomare::exe::vdd_verbs {

// Whether the verb is one of these.
bool handles(verbs::Verb verb);

std::expected<void, std::string> run(const verbs::VerbCall& call);

// The clean-up's report lines: the helper's service, the firewall, the virtual display's
// device nodes, driver package and settings folder, the data folder and the closing note.
std::vector<std::string> purge_report(const core::Environment& env = core::process_environment());

}  // namespace quillomare::exe::vdd_verbs
