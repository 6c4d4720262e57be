#pragma once
// Crash capture of the helper-side processes (the administrator-prompt helper, its service,
// launcher, installer and remover): panics and native faults go to the helper log, and the
// marker `uia-helper-last-crash.txt` in the helper's data folder, with the process's role in
// the version text ("0.1.0 (b155/service)").

#include "platform/uia/uia_places.h"

#include <string>
#include <string_view>

namespace quillomare::app::crash {
struct PanicInfo;
}

namespace quillomare::app::helper_crash {

std::string version_text(std::string_view role);

// "{role}: PANIC at {file}:{line}: {message} | frames (from quillomare_stack_anchor): {frames}"
std::string panic_line(std::string_view role, const crash::PanicInfo& info, std::string_view frames);

// Once per process, before anything else the verb does.
void install_helper_crash_capture(std::string_view role, const platform::uia::HelperPlaces& places);

}  // namespace quillomare::app::helper_crash
