#include "exe/vdd_verbs.h"

#include "platform/linux/video/vdd_backend.h"
#include "platform/linux/video/vdd_install.h"
#include "platform/linux/video/watchdog.h"
#include "platform/sim/vdd.h"
#include "platform/uia/uia_install.h"
#include "platform/uia/uia_places.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

namespace quillomare::exe::vdd_verbs {

namespace {

namespace video = platform::linux::video;

// No service manager of that kind on Linux: the helper's service is never installed.
class NoServiceManager final : public platform::uia_install::ServiceControl {
public:
    bool exists() override { return false; }
    std::optional<platform::uia_install::ServiceState> state() override { return std::nullopt; }
    void send_stop() override {}
    std::expected<void, std::string> remove() override { return {}; }
    std::expected<void, std::string> open_manager() override { return std::unexpected(std::string("no service manager")); }
    std::expected<void, std::string> create(const platform::uia_install::ServiceDefinition&) override {
        return std::unexpected(std::string("no service manager"));
    }
    std::expected<void, std::string> set_description(std::string_view) override { return {}; }
    std::expected<void, std::string> start() override { return std::unexpected(std::string("no service manager")); }
};

}  // namespace

bool handles(verbs::Verb verb) {
    using verbs::Verb;
    return verb == Verb::PurgeSystem || verb == Verb::InstallVdd || verb == Verb::VddWatchdogLaunch ||
           verb == Verb::VddWatchdog;
}

std::vector<std::string> purge_report(const core::Environment& env) {
    NoServiceManager service;
    const auto sim_dir = video::vdd_backend::sim_folder(env);
    const std::filesystem::path data_dir =
        sim_dir ? platform::sim::vdd_program_data(*sim_dir) : platform::uia::system_places().data_dir;
    return platform::uia_install::purge_report(::geteuid() == 0, service, data_dir, [&] {
        std::optional<platform::sim::VddDriver> driver;
        std::optional<std::filesystem::path> settings;
        if (sim_dir) {
            driver.emplace(*sim_dir);
            settings = platform::sim::vdd_settings_folder(*sim_dir);
        }
        return video::vdd_install::purge_lines(driver ? &*driver : nullptr, settings);
    });
}

std::expected<void, std::string> run(const verbs::VerbCall& call) {
    using verbs::Verb;
    switch (call.verb) {
    case Verb::InstallVdd: return video::vdd_install::run_verb(call.path);
    case Verb::VddWatchdogLaunch: return video::watchdog::launch(call.pid, call.path);
    case Verb::VddWatchdog:
        return video::watchdog::run(call.pid, []() -> std::unique_ptr<platform::video::vdd::Driver> {
            auto driver = video::vdd_backend::open_driver();
            if (!driver) return nullptr;
            return std::move(*driver);
        });
    case Verb::PurgeSystem: {
        for (const auto& line : purge_report()) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return {};
    }
    default: return std::unexpected(std::string(verbs::verb_text(call.verb)) + " is no virtual display verb");
    }
}

}  // namespace quillomare::exe::vdd_verbs
