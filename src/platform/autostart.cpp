#include "platform/autostart.h"

#include "core/log.h"
#include "platform/desktop_entry.h"
#include "platform/setup_install.h"

#include <system_error>

namespace quillomare::platform::autostart {

namespace fs = std::filesystem;

namespace {
auto autostart_log() { return core::log::get("quillomare_platform::autostart"); }
}  // namespace

std::optional<fs::path> entry_path(const core::Environment& env) {
    if (auto d = env.get("XDG_CONFIG_HOME"); d && fs::path(*d).is_absolute())
        return fs::path(*d) / "autostart" / "quillomare.desktop";
    if (auto h = env.get("HOME"); h && !h->empty()) return fs::path(*h) / ".config" / "autostart" / "quillomare.desktop";
    return std::nullopt;
}

void set_enabled(bool on) {
    auto running = setup::current_exe();
    set_enabled(on, setup::install_disabled(), core::process_environment(), running ? *running : fs::path());
}

void set_enabled(bool on, bool install_disabled, const core::Environment& env, const fs::path& running) {
    if (install_disabled) return;
    const auto file = entry_path(env);
    if (!file) return;
    if (!on) {
        std::error_code ec;
        fs::remove(*file, ec);
        if (ec) autostart_log()->warn("cannot remove the autostart entry: {}", ec.message());
        return;
    }
    const auto installed = setup::installed_exe_path(env);
    if (running.empty() || !installed || !setup::same_path(running, *installed)) return;
    auto text = desktop_entry::entry_text(*installed, "--autostart", true);
    if (!text) {
        autostart_log()->warn("cannot write the autostart entry: {}", "the program's path cannot be written into it");
        return;
    }
    if (auto written = desktop_entry::write(*file, *text); !written) {
        autostart_log()->warn("cannot write the autostart entry: {}", written.error());
        return;
    }
    autostart_log()->info("login item registered (XDG autostart)");
}

}  // namespace quillomare::platform::autostart
