#include "platform/setup_install.h"

#include "core/child_process.h"
#include "core/user_dirs.h"
#include "platform/desktop_entry.h"
#include "platform/notify.h"
#include "platform/single_instance.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quillomare::platform::setup {

namespace fs = std::filesystem;

namespace {

std::string os_error(int e) { return std::error_code(e, std::generic_category()).message(); }

// The staged copy made, flushed and renamed over the install location: the path never
// holds half a program.
std::expected<void, std::string> publish(const fs::path& from, const fs::path& to, pid_t pid) {
    const fs::path staged = to.parent_path() / fmt::format("{}.new-{}", to.filename().string(), pid);
    std::error_code ec;
    fs::remove(staged, ec);
    auto fail = [&](std::string why) -> std::expected<void, std::string> {
        fs::remove(staged, ec);
        return std::unexpected(std::move(why));
    };
    if (!fs::copy_file(from, staged, fs::copy_options::none, ec)) return fail(ec.message());
    fs::permissions(staged, fs::perms(0755), ec);
    if (ec) return fail(ec.message());
    const int fd = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        return fail(os_error(e));
    }
    ::close(fd);
    if (::rename(staged.c_str(), to.c_str()) != 0) return fail(os_error(errno));
    if (const int dir = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace

bool install_disabled(std::span<const std::string> args, const core::Environment& env) {
    if (env.is_set("QUILLOMARE_NO_INSTALL")) return true;
    return std::ranges::find(args, std::string("--no-install")) != args.end();
}

bool install_disabled() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return install_disabled(args, core::process_environment());
}

std::optional<fs::path> data_home(const core::Environment& env) {
    if (auto d = env.get("XDG_DATA_HOME"); d && fs::path(*d).is_absolute()) return fs::path(*d);
    if (auto h = env.get("HOME"); h && !h->empty()) return fs::path(*h) / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> installed_exe_path(const core::Environment& env) {
    auto d = data_home(env);
    if (!d) return std::nullopt;
    return *d / "Programs" / "Quillomare" / "quillomare";
}

std::optional<fs::path> menu_entry_path(const core::Environment& env) {
    auto d = data_home(env);
    if (!d) return std::nullopt;
    return *d / "applications" / "quillomare.desktop";
}

std::optional<fs::path> desktop_shortcut_path(const core::Environment& env) {
    auto h = env.get("HOME");
    if (!h || h->empty()) return std::nullopt;
    const fs::path home(*h);
    const fs::path desktop = core::user_dir(env, "XDG_DESKTOP_DIR", home).value_or(home / "Desktop");
    std::error_code ec;
    if (!fs::is_directory(desktop, ec) || fs::equivalent(desktop, home, ec)) return std::nullopt;
    return desktop / "quillomare.desktop";
}

bool same_path(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    const auto ca = fs::weakly_canonical(a, ea);
    const auto cb = fs::weakly_canonical(b, eb);
    if (ea || eb) return a.lexically_normal() == b.lexically_normal();
    return ca == cb;
}

std::expected<fs::path, std::string> current_exe() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    return p;
}

fs::path aside_path(const fs::path& exe, pid_t pid) {
    return exe.parent_path() / fmt::format("{}.old-{}", exe.filename().string(), pid);
}

InstallSeams InstallSeams::real() {
    InstallSeams s;
    s.current_exe = [] { return setup::current_exe(); };
    s.notify = [](const std::string& title, const std::string& body) { notify::show_notification(title, body); };
    s.launch = [](const fs::path& exe) -> std::expected<void, std::string> {
        core::child_process::Command c;
        c.argv = {exe.string()};
        c.own_session = true;
        if (auto started = core::child_process::start_detached(c); !started) return std::unexpected(started.error().text);
        return {};
    };
    s.print_error = [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    };
    s.pid = ::getpid();
    return s;
}

InstallOutcome ensure_installed(std::span<const std::string> args, const core::Environment& env,
                                const fs::path& config_dir, const InstallSeams& seams) {
    if (install_disabled(args, env)) return InstallOutcome::InPlace;
    const auto installed = installed_exe_path(env);
    if (auto running = seams.current_exe(); running && installed && same_path(*running, *installed))
        return InstallOutcome::InPlace;

    // A running copy would be replaced under its feet: ask the user to quit it first.
    auto running_copy = [&] {
        // No lock file: no copy has ever run with this settings folder.
        std::error_code missing;
        if (!fs::exists(config_dir / "instance.lock", missing)) return false;
        auto probe = single_instance::acquire(config_dir, std::chrono::seconds(0));
        if (!probe.is_busy()) return false;
        seams.notify("Quillomare", std::string(already_running_text));
        return true;
    };
    if (running_copy()) return InstallOutcome::HandedOver;

    auto skipped = [&](const std::string& why) {
        seams.print_error(fmt::format("Quillomare: install step skipped ({}) \xE2\x80\x94 running in place\n", why));
        return InstallOutcome::InPlace;
    };
    auto running = seams.current_exe();
    if (!running) return skipped("current_exe: " + running.error());
    if (!installed) return skipped("XDG_DATA_HOME and HOME are not set");
    const fs::path folder = installed->parent_path();
    if (folder.empty()) return skipped("canonical path has no parent");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return skipped("creating the install directory: " + ec.message());

    // Two copies started at once: the second waits for the first, then finds it running.
    auto install_lock = single_instance::acquire(folder, seams.install_lock_wait);
    if (install_lock.is_busy()) return skipped("another copy is installing");
    if (running_copy()) return InstallOutcome::HandedOver;

    if (fs::exists(*installed, ec)) fs::rename(*installed, aside_path(*installed, seams.pid), ec);
    if (auto published = publish(*running, *installed, seams.pid); !published)
        return skipped("copying into the install directory: " + published.error());

    // The menu entry and the desktop shortcut; a path they cannot carry gets none, and that
    // stops nothing. The desktop's file is executable: file managers run only trusted entries.
    if (auto text = desktop_entry::entry_text(*installed, "", false)) {
        if (auto entry_file = menu_entry_path(env)) (void)desktop_entry::write(*entry_file, *text);
        if (auto shortcut = desktop_shortcut_path(env))
            (void)desktop_entry::write(*shortcut, *text, fs::perms(0755));
    } else {
        seams.print_error("Quillomare: no menu entry: the install path cannot be written into one\n");
    }

    if (auto launched = seams.launch(*installed); !launched)
        return skipped("launching the installed copy: " + launched.error());
    return InstallOutcome::HandedOver;
}

}  // namespace quillomare::platform::setup
