#pragma once
// Installing, removing and reporting on the helper's service: the staged copy in the
// admin-only helper folder is replaced only while the service is stopped, by renames, so a
// failed swap leaves the previous copy working (and restarts it if it ran). The user's
// program launches these verbs elevated and learns their outcome only from the status; a
// launched change counts as in flight for 30 s or until the status shows it.

#include "core/clock.h"
#include "platform/setup.h"
#include "platform/uia/uia_log.h"
#include "platform/uia/uia_places.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillomare::platform::uia_install {

inline constexpr std::string_view log_target = "quillomare_platform::linux::uia_install";

enum class ServiceState : std::uint8_t { Stopped, StartPending, StopPending, Running, ContinuePending, PausePending, Paused };

struct ServiceDefinition {
    std::string name;
    std::string display_name;
    std::string description;
    std::string command_line;
    bool automatic_start = true;
    friend bool operator==(const ServiceDefinition&, const ServiceDefinition&) = default;
};

// The system's service manager, as far as the helper's service goes.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    // The service can be opened for status queries.
    virtual bool exists() = 0;
    // None when the query fails.
    virtual std::optional<ServiceState> state() = 0;
    virtual void send_stop() = 0;
    virtual std::expected<void, std::string> remove() = 0;
    // Access to create services.
    virtual std::expected<void, std::string> open_manager() = 0;
    virtual std::expected<void, std::string> create(const ServiceDefinition& definition) = 0;
    virtual std::expected<void, std::string> set_description(std::string_view text) = 0;
    virtual std::expected<void, std::string> start() = 0;
};

// One argument as the system's command-line parsing reads it back: in double quotes when it
// holds a blank, a tab, a line feed, a vertical tab or a double quote, with backslashes and
// quotes escaped.
std::string quote_argument(std::string_view arg);
ServiceDefinition helper_service_definition(const std::filesystem::path& staged_exe);

// Stops the service and waits up to 2 s (20 polls 100 ms apart) for it; whether it had been
// running.
bool stop_service(ServiceControl& service, const std::function<void(std::chrono::milliseconds)>& sleep);

struct InstallContext {
    uia::HelperPlaces places;
    std::expected<std::filesystem::path, std::string> own_exe;
    ServiceControl* service = nullptr;
    const uia::HelperLog* log = nullptr;
    std::uint32_t own_pid = 0;
    // The swap's renames (a test makes one fail); std::filesystem::rename when empty.
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// `--install-uia-service` and `--remove-uia-service`.
std::expected<void, std::string> install_uia_service(const InstallContext& context);
std::expected<void, std::string> remove_uia_service(const InstallContext& context);

setup::HelperStatus helper_status(const uia::HelperPlaces& places,
                                  const std::expected<std::filesystem::path, std::string>& own_exe,
                                  ServiceControl& service);

inline constexpr std::chrono::seconds change_window{30};

// The launched install or removal that has not shown in the status yet.
class PendingChange {
public:
    explicit PendingChange(const core::Clock& clock) : clock_(clock) {}

    void note_change_launched(setup::HelperTarget target);
    // True while the status differs from the target and the 30 s have not passed; otherwise
    // the record is forgotten.
    bool change_in_flight(setup::HelperStatus status);

private:
    struct Record {
        core::MonoTime deadline;
        bool turn_on = true;
    };
    const core::Clock& clock_;
    std::mutex mutex_;
    std::optional<Record> record_;
};

// Runs this program with a verb and the system's administrator rights; the prompt may be
// declined.
class ElevationPrompt {
public:
    virtual ~ElevationPrompt() = default;
    virtual std::expected<void, std::string> run_elevated(const std::filesystem::path& exe, std::string_view verb) = 0;
};

// Whether the elevated copy was launched; a failure is logged.
bool run_elevated(ElevationPrompt& prompt, const std::expected<std::filesystem::path, std::string>& own_exe,
                  std::string_view verb);

// The uninstaller's clean-up lines for the helper.
inline constexpr std::string_view purge_not_elevated =
    "not elevated — nothing removed (re-run the uninstaller and accept the prompt)";
inline constexpr std::string_view purge_firewall_line = "firewall: no rules on this platform";
inline constexpr std::string_view purge_closing_note =
    "note: if you ran windows-uiaccess-arm.ps1, run it with -Revert to restore EnableSecureUIAPaths and remove the "
    "machine trust for its self-signed certificate";
std::string purge_service_line(ServiceControl& service);
// "{folder}: removed", "{folder}: not present" or "{folder}: REMOVE FAILED — {error}".
std::string purge_folder_line(const std::filesystem::path& folder);
// The clean-up's report in its order: without elevation the one refusal line and nothing
// touched; else the service, the firewall, the virtual display's lines (`display_lines`,
// which does that clean-up), the data folder and the closing note. No step stops the rest.
std::vector<std::string> purge_report(bool elevated, ServiceControl& service, const std::filesystem::path& data_dir,
                                      const std::function<std::vector<std::string>()>& display_lines);

}  // namespace quillomare::platform::uia_install
