#include "platform/uia/uia_install.h"

#include "core/fs.h"
#include "core/log.h"
#include "platform/uia/uia_install_admin.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillomare::platform::uia_install {

namespace {

namespace stdfs = std::filesystem;
using setup::HelperStatus;

core::log::Logger log() { return core::log::get(log_target); }

struct FileStamp {
    std::uintmax_t size = 0;
    stdfs::file_time_type written{};
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::optional<FileStamp> stamp_of(const stdfs::path& path) {
    std::error_code ec;
    const auto size = stdfs::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto written = stdfs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return FileStamp{size, written};
}

std::error_code do_rename(const InstallContext& c, const stdfs::path& from, const stdfs::path& to) {
    if (c.rename) return c.rename(from, to);
    std::error_code ec;
    stdfs::rename(from, to, ec);
    return ec;
}

// Creates a folder and makes it admin-only.
std::expected<void, std::string> prepare_dir(const stdfs::path& folder) {
    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("creating {}: {}", folder.string(), ec.message()));
    return lock_down_dir(folder);
}

// A copy that keeps the size and the last-write time, which the status compares. It is on
// the disk before the swap renames it into place, so a crash cannot leave a cut image there.
std::error_code copy_image(const stdfs::path& from, const stdfs::path& to) {
    std::error_code ec;
    stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing, ec);
    if (ec) return ec;
    const auto written = stdfs::last_write_time(from, ec);
    if (!ec) stdfs::last_write_time(to, written, ec);
    if (!ec) stdfs::permissions(to, stdfs::perms(0755), ec);
    if (ec) return ec;
    core::fs::Fd fd(::open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || ::fsync(fd.get()) != 0) return std::error_code(errno, std::generic_category());
    return {};
}

}  // namespace

std::string quote_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote, where each of them and the quote are escaped.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, '\\');
    out.push_back('"');
    return out;
}

ServiceDefinition helper_service_definition(const stdfs::path& staged_exe) {
    return {std::string(uia::service_name), std::string(uia::service_display_name),
            std::string(uia::service_description),
            quote_argument(staged_exe.string()) + " " + std::string(uia::service_argument), true};
}

bool stop_service(ServiceControl& service, const std::function<void(std::chrono::milliseconds)>& sleep) {
    if (!service.exists()) return false;
    const auto before = service.state();
    const bool was_running = before != ServiceState::Stopped;
    service.send_stop();
    for (int i = 0; i < 20 && service.state() != ServiceState::Stopped; ++i)
        if (sleep) sleep(std::chrono::milliseconds(100));
    return was_running;
}

std::expected<void, std::string> install_uia_service(const InstallContext& c) {
    if (!c.own_exe) return std::unexpected(fmt::format("current_exe: {}", c.own_exe.error()));
    const auto& places = c.places;
    const auto staged = places.staged_exe();
    c.log->write(fmt::format("install: staging {} -> {}", c.own_exe->string(), staged.string()));
    if (auto ok = prepare_dir(places.helper_dir); !ok) return ok;
    if (auto ok = prepare_dir(places.data_dir); !ok) return ok;

    const auto fresh = places.staged_new();
    if (auto ec = copy_image(*c.own_exe, fresh))
        return std::unexpected(fmt::format("copying to {}: {}", fresh.string(), ec.message()));

    const bool had_running = stop_service(*c.service, c.sleep);

    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(places.helper_dir, ec))
        if (entry.path().filename().string().starts_with(uia::aside_prefix)) stdfs::remove(entry.path(), ec);

    const auto aside = places.helper_dir / fmt::format("{}{}", uia::aside_prefix, c.own_pid);
    std::error_code swap_error;
    if (stdfs::exists(staged, ec)) {
        swap_error = do_rename(c, staged, aside);
        if (!swap_error) {
            swap_error = do_rename(c, fresh, staged);
            if (swap_error) (void)do_rename(c, aside, staged);
        }
    } else {
        swap_error = do_rename(c, fresh, staged);
    }
    if (swap_error) {
        stdfs::remove(fresh, ec);
        if (had_running) {
            if (auto started = c.service->start()) c.log->write("install: old service restarted");
            else c.log->write(fmt::format("install: restart FAILED — {}", started.error()));
        }
        c.log->write(fmt::format("install: swap FAILED — {}", swap_error.message()));
        return std::unexpected(fmt::format("replacing {}: {}", staged.string(), swap_error.message()));
    }
    stdfs::remove(aside, ec);

    if (auto ok = check_admin_only(staged, places.helper_dir); !ok) return ok;
    if (c.service->exists()) (void)c.service->remove();
    if (!c.service->open_manager()) return std::unexpected(std::string("cannot open the service manager (not elevated?)"));
    if (auto created = c.service->create(helper_service_definition(staged)); !created) {
        c.log->write(fmt::format("install: create_service FAILED — {}", created.error()));
        return std::unexpected(fmt::format("could not create the service: {}", created.error()));
    }
    (void)c.service->set_description(uia::service_description);
    if (auto started = c.service->start(); !started) {
        c.log->write(fmt::format("install: start FAILED — {}", started.error()));
        return std::unexpected(fmt::format("the service did not start: {}", started.error()));
    }
    c.log->write("install: service created and started");
    return {};
}

std::expected<void, std::string> remove_uia_service(const InstallContext& c) {
    (void)stop_service(*c.service, c.sleep);
    if (c.service->exists()) {
        if (auto removed = c.service->remove(); !removed)
            return std::unexpected(fmt::format("could not delete the service: {}", removed.error()));
    }
    const auto staged = c.places.staged_exe();
    std::error_code ec;
    if (stdfs::exists(staged, ec)) stdfs::remove(staged, ec);
    if (ec) return std::unexpected(fmt::format("removing {}: {}", staged.string(), ec.message()));
    c.log->write("install: service removed and staged binary deleted");
    return {};
}

HelperStatus helper_status(const uia::HelperPlaces& places, const std::expected<stdfs::path, std::string>& own_exe,
                           ServiceControl& service) {
    const auto staged = stamp_of(places.staged_exe());
    if (!staged || !service.exists()) return HelperStatus::NotInstalled;
    const auto running = own_exe ? stamp_of(*own_exe) : std::nullopt;
    if (!running || *running != *staged) return HelperStatus::Stale;
    const auto state = service.state();
    return state == ServiceState::Running || state == ServiceState::StartPending ? HelperStatus::Running
                                                                                 : HelperStatus::Stopped;
}

void PendingChange::note_change_launched(setup::HelperTarget target) {
    std::lock_guard lock(mutex_);
    record_ = Record{clock_.now() + change_window, target == setup::HelperTarget::Installed};
}

bool PendingChange::change_in_flight(HelperStatus status) {
    std::lock_guard lock(mutex_);
    if (!record_) return false;
    if ((status == HelperStatus::Running) != record_->turn_on && clock_.now() < record_->deadline) return true;
    record_.reset();
    return false;
}

bool run_elevated(ElevationPrompt& prompt, const std::expected<stdfs::path, std::string>& own_exe,
                  std::string_view verb) {
    if (!own_exe) {
        log()->warn("uia install: cannot find our own binary");
        return false;
    }
    if (auto launched = prompt.run_elevated(*own_exe, verb); !launched) {
        log()->warn("the UAC-control change was not launched (consent declined?) verb={} error={}", verb,
                    launched.error());
        return false;
    }
    return true;
}

std::string purge_service_line(ServiceControl& service) {
    if (!service.exists()) return "UIAccess service: not installed";
    service.send_stop();
    if (auto removed = service.remove(); !removed) return fmt::format("UIAccess service: DELETE FAILED — {}", removed.error());
    return "UIAccess service: stopped and deleted";
}

std::string purge_folder_line(const stdfs::path& folder) {
    std::error_code ec;
    if (!stdfs::exists(stdfs::symlink_status(folder, ec))) return fmt::format("{}: not present", folder.string());
    stdfs::remove_all(folder, ec);
    if (ec) return fmt::format("{}: REMOVE FAILED — {}", folder.string(), ec.message());
    return fmt::format("{}: removed", folder.string());
}

std::vector<std::string> purge_report(bool elevated, ServiceControl& service, const stdfs::path& data_dir,
                                      const std::function<std::vector<std::string>()>& display_lines) {
    if (!elevated) return {std::string(purge_not_elevated)};
    std::vector<std::string> lines = {purge_service_line(service), std::string(purge_firewall_line)};
    if (display_lines) {
        auto display = display_lines();
        lines.insert(lines.end(), std::make_move_iterator(display.begin()), std::make_move_iterator(display.end()));
    }
    lines.push_back(purge_folder_line(data_dir));
    lines.emplace_back(purge_closing_note);
    return lines;
}

}  // namespace quillomare::platform::uia_install
