#include "app/extend/driver_install.h"

#include "core/child_process.h"
#include "core/log.h"
#include "net/cloud.h"
#include "platform/linux/video/vdd_backend.h"
#include "platform/linux/video/vdd_install.h"
#include "platform/linux/video/watchdog.h"
#include "platform/sim/vdd.h"
#include "platform/video/vdd.h"

#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillomare::app::extend::driver_install {

namespace {

namespace stdfs = std::filesystem;

auto install_branch_log() { return ::quillomare::core::log::get(log_target); }

constexpr std::string_view store_refusal =
    "installing the virtual display driver is switched off for the Microsoft Store version of Quillomare — to share "
    "this PC's screen, install Quillomare from the website instead. Receiving another computer's screen still works "
    "here";

std::string trimmed(std::string_view t) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!t.empty() && space(t.front())) t.remove_prefix(1);
    while (!t.empty() && space(t.back())) t.remove_suffix(1);
    return std::string(t);
}

bool store_blocks(const Services& s) { return s.packaged && s.store_switch_thrown && s.store_switch_thrown(); }

// The archive in the cache, fetched when it is not there with the right digest: its path or
// the cause of the failure.
std::expected<stdfs::path, std::string> fetch(const Services& s) {
    namespace inst = platform::linux::video::vdd_install;
    if (s.package.sha256.empty()) return std::unexpected(std::string(inst::no_package_pinned));
    const stdfs::path archive = cached_archive(s);
    std::error_code ec;
    if (stdfs::is_regular_file(archive, ec))
        if (auto digest = inst::file_sha256(archive); digest && *digest == s.package.sha256) return archive;
    stdfs::create_directories(s.cache_folder, ec);
    if (ec) return std::unexpected(fmt::format("cannot create the download cache: {}", ec.message()));
    auto api = s.download(s.package.api_url, archive, "application/octet-stream");
    if (!api) {
        auto direct = s.download(s.package.direct_url, archive, std::nullopt);
        if (!direct) return std::unexpected(fmt::format("api route: {}; direct route: {}", api.error(), direct.error()));
    }
    auto digest = inst::file_sha256(archive);
    std::string cause;
    if (!digest) cause = fmt::format("reading the download: {}", digest.error());
    else if (*digest != s.package.sha256)
        cause = fmt::format("checksum mismatch — expected {}, got {}", s.package.sha256, *digest);
    if (cause.empty()) return archive;
    stdfs::remove(archive, ec);
    return std::unexpected(fmt::format("the downloaded driver package does not match the pinned SHA-256: {}", cause));
}

std::optional<std::string> elevation_cause(const ElevatedRun& run, const stdfs::path& archive) {
    using K = ElevatedRun::Kind;
    switch (run.kind) {
    case K::NoBinary: return fmt::format("cannot find our own binary ({})", run.error);
    case K::Declined: return "the driver install was declined at the consent prompt";
    case K::Failed: return fmt::format("elevation failed ({})", run.error);
    case K::NoProcess: return "elevation returned no process";
    case K::TimedOut: return "the driver install timed out";
    case K::Exited:
        if (run.exit_code == 0) return std::nullopt;
        return fmt::format("the driver install failed: {}",
                           install_failure_text(run.exit_code, archive.parent_path() / "install.log"));
    }
    return std::nullopt;
}

Outcome fail(std::string text) { return {Next::Fail, std::move(text)}; }

Outcome install(const Services& s, const Hooks& hooks) {
    if (store_blocks(s)) {
        install_branch_log()->warn("driver install refused: the Store switch is thrown (ADR-225)");
        return fail(std::string(store_refusal));
    }
    if (hooks.report_phase) hooks.report_phase(3);
    auto archive = fetch(s);
    if (!archive) return fail(fmt::format("driver download failed: {}", archive.error()));
    install_branch_log()->info("driver package verified — asking for the one-time install consent");
    if (hooks.report_phase) hooks.report_phase(2);
    if (store_blocks(s)) {
        install_branch_log()->warn("driver install refused: the Store switch is thrown (ADR-225)");
        return fail(std::string(store_refusal));
    }
    if (auto cause = elevation_cause(s.elevate(*archive), *archive))
        return fail(fmt::format("driver install failed: {}", *cause));
    if (hooks.session_over && hooks.session_over()) {
        install_branch_log()->info("driver installed, but the extend session is over — not starting");
        return {Next::Over, {}};
    }
    install_branch_log()->info("virtual display driver installed or repaired — retrying");
    if (hooks.report_phase) hooks.report_phase(1);
    return {Next::StartAgain, {}};
}

}  // namespace

std::atomic<bool>& repair_attempted() {
    static std::atomic<bool> mark{false};
    return mark;
}

stdfs::path cached_archive(const Services& services) {
    return services.cache_folder / platform::linux::video::vdd_install::archive_name({services.package.version, "", "", ""});
}

std::string install_failure_text(int exit_code, const stdfs::path& log) {
    std::ifstream in(log, std::ios::binary);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        std::string t = trimmed(text.str());
        while (t.starts_with("error: ")) t = trimmed(std::string_view(t).substr(7));
        if (!t.empty()) return t;
    }
    return fmt::format("exit {}, and {} says nothing", exit_code, log.string());
}

Outcome after_failed_start(const std::string& error, const Services& services, const Hooks& hooks,
                           std::atomic<bool>& repair_mark) {
    if (error.find("driver is not installed") != std::string::npos) {
        install_branch_log()->info("extend first use: fetching the pinned virtual display driver package");
        return install(services, hooks);
    }
    if (error.find(platform::video::vdd::monitor_did_not_start) != std::string::npos) {
        const auto settings = services.read_settings ? services.read_settings() : std::nullopt;
        if (settings && settings->find(platform::video::vdd::own_settings_marker) == std::string::npos) {
            install_branch_log()->warn(
                "the virtual monitor did not start, but the driver already has its own settings — a repair would change "
                "nothing");
            return fail(error);
        }
        if (repair_mark.exchange(true)) {
            install_branch_log()->warn("driver settings repair already attempted this run — not asking again");
            return fail(error);
        }
        install_branch_log()->info(
            "the virtual monitor never arrived and this box still has Quillomare's own generated driver settings — "
            "repairing (ADR-161)");
        return install(services, hooks);
    }
    return fail(error);
}

Services system_services(const ::quillomare::core::Environment& env) {
    return system_services(env, net::cloud::cloud_config(env));
}

Services system_services(const ::quillomare::core::Environment& env, const net::cloud::CloudConfig& cloud) {
    namespace inst = platform::linux::video::vdd_install;
    Services s;
    const auto pinned = inst::pinned_package();
    s.package = {pinned.version, pinned.sha256, pinned.api_url, pinned.direct_url};
    stdfs::path cache;
    if (auto xdg = env.get("XDG_CACHE_HOME"); xdg && xdg->starts_with('/')) cache = *xdg;
    else if (auto home = env.get("HOME"); home && home->starts_with('/')) cache = stdfs::path(*home) / ".cache";
    else cache = stdfs::temp_directory_path();
    s.cache_folder = cache / "Quillomare" / "quillomare-vdd";
    s.download = [cloud](std::string_view url, const stdfs::path& target,
                         std::optional<std::string_view> accept) -> std::expected<void, std::string> {
        auto done = net::cloud::download_to_file(cloud, url, target, accept);
        if (!done) return std::unexpected(done.error().to_string());
        return {};
    };
    s.elevate = [](const stdfs::path& archive) {
        auto exe = platform::linux::video::watchdog::own_executable();
        if (!exe) return ElevatedRun{ElevatedRun::Kind::NoBinary, 0, exe.error()};
        // No administrator prompt exists here: only a program that already runs as root installs.
        if (::geteuid() != 0)
            return ElevatedRun{ElevatedRun::Kind::Failed, 0, "this desktop has no administrator prompt; run as root"};
        ::quillomare::core::child_process::Command verb;
        verb.argv = {exe->string(), "--install-vdd", archive.string()};
        verb.deadline = std::chrono::seconds(600);
        auto ran = ::quillomare::core::child_process::run(verb);
        if (!ran && ran.error().kind == ::quillomare::core::child_process::Failure::Deadline)
            return ElevatedRun{ElevatedRun::Kind::TimedOut, 0, {}};
        if (!ran) return ElevatedRun{ElevatedRun::Kind::Failed, 0, ran.error().text};
        return ElevatedRun{ElevatedRun::Kind::Exited, ran->status, {}};
    };
    const auto sim_dir = platform::linux::video::vdd_backend::sim_folder(env);
    s.read_settings = [sim_dir]() -> std::optional<std::string> {
        if (!sim_dir) return std::nullopt;
        std::ifstream in(platform::sim::vdd_settings_folder(*sim_dir) / "vdd_settings.xml", std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    s.packaged = false;  // no packaged build of the program exists here
    return s;
}

}  // namespace quillomare::app::extend::driver_install
