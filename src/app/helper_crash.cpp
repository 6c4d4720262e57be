#include "app/helper_crash.h"

#include "app/crash.h"
#include "core/version.h"
#include "platform/crash_signal.h"
#include "platform/stack.h"
#include "platform/uia/uia_log.h"

#include <fmt/format.h>

#include <mutex>

namespace quillomare::app::helper_crash {

std::string version_text(std::string_view role) {
    return fmt::format("{} ({}/{})", quillomare::core::version_text, quillomare::core::build_label, role);
}

std::string panic_line(std::string_view role, const crash::PanicInfo& info, std::string_view frames) {
    const std::string where =
        info.location ? fmt::format("{}:{}", info.location->file, info.location->line) : std::string("unknown");
    return fmt::format("{}: PANIC at {}: {} | frames (from quillomare_stack_anchor): {}", role, where,
                       crash::message_text(info), frames);
}

void install_helper_crash_capture(std::string_view role, const platform::uia::HelperPlaces& places) {
    static std::once_flag once;
    std::call_once(once, [&] {
        const std::string version = version_text(role);
        platform::crash_signal::install(places.log(), places.crash_marker(), version);
        crash::PanicHook previous = crash::take_panic_hook();
        crash::set_panic_hook([role = std::string(role), places, previous](const crash::PanicInfo& info) {
            void* addresses[platform::stack::max_frames];
            const std::size_t count = platform::stack::capture(addresses, platform::stack::max_frames);
            // The native filter, which the abort after a panic reaches, must not record it again.
            platform::crash_signal::mark_crash_recorded();
            platform::uia::HelperLog(places).write(
                panic_line(role, info, platform::stack::format_frames(const_cast<const void* const*>(addresses), count)));
            platform::crash_signal::mark_crash_written();
            if (previous) previous(info);
        });
        crash::install_terminate_handler();
    });
}

}  // namespace quillomare::app::helper_crash
