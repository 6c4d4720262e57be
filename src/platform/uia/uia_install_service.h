#pragma once
// The helper's service: every 3 s it looks at the console session, keeps one helper
// running there for whoever is signed in, starts it again with back-off when it keeps
// ending within 10 s (3, 6, 12, 24, 48, then 60 s), replaces it when the console user
// changes, and on stop leaves the stop marker and ends the helper.

#include "core/clock.h"
#include "platform/uia/uia_launch.h"
#include "platform/uia/uia_log.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quillomare::platform::uia_install {

inline constexpr std::chrono::seconds round_every{3};
inline constexpr std::chrono::seconds quick_failure{10};

// The pause before the next launch after `failures` quick failures in a row (at least 1).
std::chrono::seconds backoff(std::uint32_t failures);

class ServiceLoop {
public:
    ServiceLoop(uia::SessionSource& sessions, uia::HelperLauncher& launcher, const uia::HelperLog& log,
                const core::Clock& clock)
        : sessions_(sessions), launcher_(launcher), log_(log), clock_(clock), next_launch_(clock.now()) {}

    // The service is up: its lines, and a stop marker of an earlier stop removed.
    void begin();
    // One round of the loop.
    void round();
    // The service stops: the marker for a helper that outlives us, the child ended.
    void end();

    std::optional<std::uint32_t> child_pid() const { return child_ ? std::optional(child_->pid) : std::nullopt; }

private:
    struct Child {
        std::uint32_t pid = 0;
        std::uint32_t session = 0;
        core::MonoTime started{};
    };
    void count_failure(core::MonoTime now);

    uia::SessionSource& sessions_;
    uia::HelperLauncher& launcher_;
    const uia::HelperLog& log_;
    const core::Clock& clock_;
    std::optional<Child> child_;
    std::uint32_t failures_ = 0;
    core::MonoTime next_launch_;
    std::optional<std::uint32_t> waiting_noted_;  // the session the "nobody signed in" line was for
};

// Carries a stop or shutdown from the service manager to the loop.
class StopChannel {
public:
    void signal();
    // Waits at most `limit`; true once a stop was signalled.
    bool wait_for(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
};

// The service's main routine: begin, one round every 3 s until a stop, then end.
void service_main(ServiceLoop& loop, StopChannel& stop);

// `--uia-service`: refuses an image that ordinary users can change, then hands the process
// to the service manager (`dispatch`, which returns once the service has stopped).
std::expected<void, std::string> uia_service(const std::expected<std::filesystem::path, std::string>& own_exe,
                                             const uia::HelperLog& log,
                                             const std::function<std::expected<void, std::string>()>& dispatch);

}  // namespace quillomare::platform::uia_install
