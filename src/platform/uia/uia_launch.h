#pragma once
// What the helper's service needs of the system to start the helper in the console
// session: who sits at the console, and a launcher that starts, watches and ends the
// helper process. Windows has both (sessions, winlogon tokens); Linux has no such service,
// so only simulated backends exist here.

#include "platform/uia/uia_log.h"

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>

namespace quillomare::platform::uia {

class SessionSource {
public:
    virtual ~SessionSource() = default;
    // The session at the console; none when there is none.
    virtual std::optional<std::uint32_t> console_session() = 0;
    // The user signed in to `session`; none when nobody is.
    virtual std::optional<std::string> session_user(std::uint32_t session) = 0;
};

class HelperLauncher {
public:
    virtual ~HelperLauncher() = default;
    // Starts `--uia-helper` in `session`: its process id, or the failing step's text.
    virtual std::expected<std::uint32_t, std::string> launch_helper(std::uint32_t session) = 0;
    // False once the process has ended or cannot be looked at.
    virtual bool still_active(std::uint32_t pid) = 0;
    virtual void terminate(std::uint32_t pid) = 0;
};

// `--uia-launch`: starts the helper once in the console session and prints where to watch;
// a failure is written to the helper log and returned.
std::expected<void, std::string> uia_launch(SessionSource& sessions, HelperLauncher& launcher, const HelperLog& log,
                                            std::FILE* out);

}  // namespace quillomare::platform::uia
