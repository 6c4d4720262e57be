#include "platform/uia/uia_launch.h"

#include <fmt/format.h>

namespace quillomare::platform::uia {

std::expected<void, std::string> uia_launch(SessionSource& sessions, HelperLauncher& launcher, const HelperLog& log,
                                            std::FILE* out) {
    const auto session = sessions.console_session();
    auto pid = session ? launcher.launch_helper(*session)
                       : std::expected<std::uint32_t, std::string>(std::unexpected(std::string("no active console session")));
    if (!pid) {
        log.write(fmt::format("launcher: FAILED: {}", pid.error()));
        return std::unexpected(pid.error());
    }
    fmt::print(out, "uia-helper launched (pid {}) — watch {}\n", *pid, log.places().log().string());
    std::fflush(out);
    return {};
}

}  // namespace quillomare::platform::uia
