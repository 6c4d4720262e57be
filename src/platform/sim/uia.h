#pragma once
// In-memory stand-ins for what the administrator-prompt helper needs of Windows: the
// console session, the helper launcher, the service manager, the elevation prompt and the
// injector behind the helper's pipe. Deterministic, driven by the clock a test holds; safe
// to use from the thread under test while the test reads them.

#include "core/clock.h"
#include "platform/uia/uia_install.h"
#include "platform/uia/uia_launch.h"
#include "platform/uia/uia_server.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillomare::platform::sim {

class HelperInjector final : public uia::HelperInjector {
public:
    std::optional<std::string> attach_input_desktop() override;
    void release_desktop() override;
    void inject(std::span<const uia::InputRecord> records) override;

    // The answers of the next attachments, one each (none: that attachment fails), before
    // "Default" applies again.
    void script_desktops(std::vector<std::optional<std::string>> answers);
    std::vector<std::vector<uia::InputRecord>> frames() const;
    int releases() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> desktop_ = "Default";
    std::deque<std::optional<std::string>> script_;
    std::vector<std::vector<uia::InputRecord>> frames_;
    int releases_ = 0;
};

class SessionSource final : public uia::SessionSource {
public:
    std::optional<std::uint32_t> console_session() override;
    std::optional<std::string> session_user(std::uint32_t session) override;

    void set_console(std::optional<std::uint32_t> session);
    void sign_in(std::uint32_t session, std::string user);

private:
    std::mutex mutex_;
    std::optional<std::uint32_t> console_;
    std::map<std::uint32_t, std::string> users_;
};

// Each launched helper stays up for `lifetime` (none: until it is terminated).
class HelperLauncher final : public uia::HelperLauncher {
public:
    struct Launch {
        std::uint32_t pid = 0;
        std::uint32_t session = 0;
        core::MonoTime at{};
    };
    explicit HelperLauncher(const core::Clock& clock) : clock_(clock) {}

    std::expected<std::uint32_t, std::string> launch_helper(std::uint32_t session) override;
    bool still_active(std::uint32_t pid) override;
    void terminate(std::uint32_t pid) override;

    void set_lifetime(std::optional<std::chrono::nanoseconds> lifetime);
    // The next launches fail with these texts, one each.
    void fail_next(std::string error);
    std::vector<Launch> launches() const;
    std::vector<std::uint32_t> terminated() const;

private:
    const core::Clock& clock_;
    mutable std::mutex mutex_;
    std::optional<std::chrono::nanoseconds> lifetime_;
    std::deque<std::string> failures_;
    std::vector<Launch> launches_;
    std::vector<std::uint32_t> terminated_;
    std::uint32_t next_pid_ = 4100;
};

class ServiceControl final : public uia_install::ServiceControl {
public:
    bool exists() override;
    std::optional<uia_install::ServiceState> state() override;
    void send_stop() override;
    std::expected<void, std::string> remove() override;
    std::expected<void, std::string> open_manager() override;
    std::expected<void, std::string> create(const uia_install::ServiceDefinition& definition) override;
    std::expected<void, std::string> set_description(std::string_view text) override;
    std::expected<void, std::string> start() override;

    // Setting the scene.
    void install_running(uia_install::ServiceDefinition definition);
    // A stop takes this many state queries to land (0: at once).
    void set_stop_lag(int queries);
    void fail_remove(std::optional<std::string> error);
    void fail_manager(bool fail);
    void fail_create(std::optional<std::string> error);
    void fail_start(std::optional<std::string> error);

    std::optional<uia_install::ServiceDefinition> definition() const;
    // "stop", "remove", "create", "start" as they were asked for.
    std::vector<std::string> calls() const;

private:
    mutable std::mutex mutex_;
    bool exists_ = false;
    uia_install::ServiceState state_ = uia_install::ServiceState::Stopped;
    std::optional<uia_install::ServiceDefinition> definition_;
    int stop_lag_ = 0, stop_left_ = 0;
    std::optional<std::string> remove_error_, create_error_, start_error_;
    bool manager_fails_ = false;
    std::vector<std::string> calls_;
};

class ElevationPrompt final : public uia_install::ElevationPrompt {
public:
    std::expected<void, std::string> run_elevated(const std::filesystem::path& exe, std::string_view verb) override;

    // None: the person accepts; else the prompt fails with this text.
    void set_declined(std::optional<std::string> error);
    std::vector<std::string> verbs() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> declined_;
    std::vector<std::string> verbs_;
};

}  // namespace quillomare::platform::sim
