#include "exe/run.h"

#include "core/env.h"
#include "net/cloud_config.h"

#include "app/config_store.h"
#include "app/core/pairing/support.h"
#include "app/crash.h"
#include "app/diag.h"
#include "app/extend/self_heal.h"
#include "core/uuid.h"
#include "net/blocking.h"
#include "net/identity.h"
#include "net/serial.h"
#include "core/config.h"
#include "core/log.h"
#include "core/version.h"
#include "app/core/base/command.h"
#include "app/core/base/services.h"
#include "app/core/loop/startup.h"
#include "app/transfer/drop_folder.h"
#include "app/transfer/fs.h"
#include "exe/clipboard_start.h"
#include "app/transfer/spool.h"
#include "exe/desktop_input.h"
#include "exe/diag_server.h"
#include "exe/receiver_window.h"
#include "exe/ui_cell.h"
#include "exe/ui_pump.h"
#include "exe/helper_verbs.h"
#include "exe/logging.h"
#include "exe/runtime.h"
#include "exe/stop_signals.h"
#include "exe/tray_icon.h"
#include "exe/ui_start.h"
#include "exe/ui_wiring.h"
#include "exe/vdd_verbs.h"
#include "exe/verbs.h"
#include "platform/linux/xlib_threads.h"
#include "platform/notify.h"
#include "platform/setup_install.h"
#include "platform/single_instance.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cstdio>
#include <future>
#include <cstdlib>
#include <fmt/format.h>

namespace quillomare::exe {

namespace {

namespace command = app::core::command;

// How long the stop waits for the core to finish its own stop.
constexpr std::chrono::seconds core_stop_limit{5};

auto logger() { return core::log::get("quillomare"); }

std::expected<void, Error> print_identity() {
    const auto id = app::config_store::load_or_create_identity();
    const auto uuid = net::identity::device_uuid(id.public_key);
    const std::string text = fmt::format("uuid:        {}\nfingerprint: {}\n", uuid.to_string(),
                                         net::identity::fingerprint(id.public_key));
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return std::unexpected(Error{"cannot print the identity"});
    return {};
}

std::expected<void, Error> run_verb(const verbs::VerbCall& call) {
    using verbs::Verb;
    switch (call.verb) {
    case Verb::PrintIdentity: return print_identity();
    case Verb::UiaHelper:
    case Verb::UiaLaunch:
    case Verb::UiaService:
    case Verb::InstallUiaService:
    case Verb::RemoveUiaService:
        if (auto done = helper_verbs::run(call.verb); !done) return std::unexpected(Error{done.error()});
        return {};
    case Verb::CrashTest:
        app::crash::forced_crash(verbs::crash_test_is_native(call.crash_suffix));
    case Verb::PurgeSystem:
    case Verb::InstallVdd:
    case Verb::VddWatchdogLaunch:
    case Verb::VddWatchdog:
        if (auto done = vdd_verbs::run(call); !done) return std::unexpected(Error{done.error()});
        return {};
    default:
        return std::unexpected(Error{fmt::format("{} is not available in this build", verbs::verb_text(call.verb))});
    }
}

// Arguments for QApplication, which keeps references to them for its whole life.
struct QtArgs {
    std::vector<std::string> storage;
    std::vector<char*> pointers;
    int argc = 0;
    explicit QtArgs(std::span<const std::string> args) : storage(args.begin(), args.begin() + (args.empty() ? 0 : 1)) {
        if (storage.empty()) storage.emplace_back("quillomare");
        for (auto& s : storage) pointers.push_back(s.data());
        pointers.push_back(nullptr);
        argc = static_cast<int>(storage.size());
    }
};

}  // namespace

std::string Error::display() const {
    std::string text = message;
    for (const auto& c : causes) text += ": " + c;
    return text;
}

bool start_hidden(std::span<const std::string> args, bool launched_by_startup_task, bool launch_at_login) {
    if ((verbs::has_flag(args, "--autostart") || launched_by_startup_task) && launch_at_login) return true;
    return verbs::has_flag(args, "--relaunched-for-update");
}

std::optional<std::string> qpa_platform_override(const char* qt_qpa_platform, const char* display,
                                                 const char* wayland_display) {
    auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
    if (set(qt_qpa_platform) || set(display) || set(wayland_display)) return std::nullopt;
    return std::string("offscreen");
}

std::expected<void, Error> run(std::span<const std::string> args, LogGuardSlot& log_guard,
                               const StartOptions& options) {
    stop_signals::ignore_sigpipe();
    auto verb = verbs::find_verb(args);
    if (verb && *verb && !verbs::runs_with_crash_capture((*verb)->verb)) return run_verb(**verb);

    app::crash::install(app::core::support::version_text());
    if (!verb) return std::unexpected(Error{verb.error()});
    if (*verb) return run_verb(**verb);

    // A copy started from anywhere but its install location installs itself and hands over
    // to the installed copy; this runs before logging, which would otherwise be set up for
    // a process that is about to end.
    if (platform::setup::ensure_installed(args, core::process_environment(), app::config_store::config_dir()) ==
        platform::setup::InstallOutcome::HandedOver)
        return {};

    // The settings folder first, owner-only, before the log folder is made inside it.
    (void)app::config_store::ensure_config_dir();
    {
        logging::Options log_options;
        log_options.extra_layers.push_back(std::make_shared<app::diag::RecentLogLayer>());
        log_guard = std::make_shared<logging::WriterGuard>(
            logging::init_logging(app::crash::logs_dir(), std::move(log_options)));
    }

    // The stop signals are ours before the lock: a SIGTERM the moment the lock is taken ends
    // this copy through its own stop, and one while another copy holds the lock ends the wait.
    const int stop_fd = stop_signals::install();
    logger()->info("Quillomare starting version={}", core::version_text);

    auto lock_hooks = platform::single_instance::Hooks::real();
    lock_hooks.give_up = [stop_fd] { return stop_signals::pending(stop_fd); };
    auto lock = platform::single_instance::acquire(app::config_store::config_dir(), lock_wait_for(args, options.lock_wait),
                                                   lock_hooks);
    if (lock.is_busy() && stop_signals::pending(stop_fd)) {
        logger()->info("asked to stop while another Quillomare held the settings folder — exiting");
        return {};
    }
    if (lock.is_busy()) {
        logger()->info("another Quillomare already runs for this config dir — exiting");
        platform::notify::show_notification("Quillomare",
                                            "Quillomare is already running — look for it in the menu bar or tray.");
        return {};
    }

    // An unreadable or invalid config.toml is logged and set aside; the start goes on.
    core::Config config = app::config_store::load_config();

    // No packaged form of the program exists here, so no start-up task launches it.
    const bool hidden = start_hidden(args, /*launched_by_startup_task=*/false, config.launch_at_login);

    // Without a display the UI toolkit draws offscreen. Set before the runtime's threads
    // start, which read the environment for every child they start.
    if (auto platform = qpa_platform_override(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                                              std::getenv("WAYLAND_DISPLAY")))
        ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);

    auto runtime = Runtime::build();
    if (!runtime) {
        lock.release();
        return std::unexpected(Error{runtime.error()});
    }

    // The identity, once: the core and the window both show it, and two loaders racing on a
    // first start could each write a key of their own.
    const net::identity::Identity identity = app::config_store::load_or_create_identity();

    // The channels; the ends that no task takes stay here until the stop.
    auto [queues, outside] = app::core::startup::make_channels();
    command::Sender commands = outside.commands;

    // Start-up work that may block runs on the blocking pool.
    const asio::any_io_executor pool = (*runtime)->blocking().get_executor();
    net::blocking::detach(pool, [] { app::core::support::remove_stale_update_folders(); });
    // A virtual display an earlier run left attached goes before anything could extend.
    net::blocking::detach(pool, [] { app::extend::self_heal::self_heal_displays(); });
    // Received files of an earlier run are stale: its staging folder is set aside before the
    // core can start a transfer into it, and removed in the background.
    {
        const auto drop = app::transfer::resolve_drop_folder(config.drop_folder);
        app::transfer::spool::set_aside_partial(drop);
        net::blocking::detach(pool, [drop] {
            for (const auto& old : app::transfer::spool::leftover_partials(drop)) app::transfer::fs::remove_tree(old);
        });
    }

    // The core task, on the core thread with the sessions; the network services on the other.
    auto core_stopped = std::make_shared<std::promise<void>>();
    std::future<void> core_done = core_stopped->get_future();
    auto copy_clock = app::clipboard_sync::CopyClock::make();
    {
        app::core::startup::CoreInputs inputs;
        inputs.settings = config;
        inputs.cloud = net::cloud::cloud_config(core::process_environment());
        inputs.cloud->update_keys = options.update_keys;
        inputs.copy_clock = copy_clock;
        inputs.queues = std::move(queues);
        inputs.services = with_desktop_input(app::core::system_services(
            app::config_store::config_dir(), (*runtime)->blocking().get_executor(), identity));
        inputs.blocking = (*runtime)->blocking().get_executor();
        inputs.network = (*runtime)->network().get_executor();
        inputs.session_home = (*runtime)->core().get_executor();
        app::core::startup::spawn_core(net::serial_executor((*runtime)->core().get_executor()), std::move(inputs),
                                       [core_stopped] { core_stopped->set_value(); });
    }

    // The loopback diagnostics server, only when the settings name its port.
    if (config.diag_port) {
        diag_server::Options diag;
        diag.port = *config.diag_port;
        diag.verbs_allowed = core::process_environment().is_set(diag_server::verbs_variable);
        asio::co_spawn((*runtime)->network().get_executor(), diag_server::listen(commands, std::move(diag)),
                       asio::detached);
    }

    // The clipboard thread ends by itself once the core has let go of its commands.
    auto clipboard_thread = clipboard_start::start(config, copy_clock, std::move(outside.clipboard_commands),
                                                   outside.clipboard_changes);

    // The UI toolkit, with nothing to draw on when there is no display.
    QtArgs qt_args(args);
    auto app = std::make_unique<QApplication>(qt_args.argc, qt_args.pointers.data());
    // The program lives in the tray: no window open is no reason to stop.
    QApplication::setQuitOnLastWindowClosed(false);
    ui_engine::prepare_toolkit(std::getenv("QUILLOMARE_RECEIVER_DEMO"), config.extend_receiver);
    auto ui_session = std::make_unique<ui_start::UiSession>(config, commands, identity);

    // The tray, before the pump: the core's first messages already go to it.
    auto tray = std::make_unique<tray_icon::TrayIcon>();
    tray->set_hotkeys_enabled(config.switch_hotkeys);
    tray_icon::connect_tray(*tray, ui_session->cells(), commands);
    ui_session->apply_context().tray = tray_icon::hooks(tray.get());
    ui_session->cells().tray_hotkeys = [weak = QPointer<tray_icon::TrayIcon>(tray.get())](bool on) {
        if (weak) weak->set_hotkeys_enabled(on);
    };
    ui_session->cells().tray_available = [] { return tray_icon::TrayIcon::available(); };
    tray->show();

    std::unique_ptr<QSocketNotifier> stop_watch;
    if (stop_fd >= 0) {
        stop_watch = std::make_unique<QSocketNotifier>(stop_fd, QSocketNotifier::Read);
        QObject::connect(stop_watch.get(), &QSocketNotifier::activated, [stop_fd, &ui_session] {
            if (!stop_signals::take_request(stop_fd)) return;
            if (ui_session) ui_wiring::on_quit(ui_session->cells());
            else QApplication::quit();
        });
    }

    // The pump: each message is applied on the UI thread, in order.
    asio::co_spawn(net::serial_executor((*runtime)->core().get_executor()),
                   ui_pump::pump_ui_messages(std::move(outside.ui), ui_session->poster()), asio::detached);

    commands.send(command::cmd::SetExtendCapable{true});
    if (config.auto_discover) commands.send(command::cmd::StartDiscovery{});

    if (receiver::demo_requested()) {
        ui_cell::UiCells& cells = ui_session->cells();
        cells.timers().single_shot(std::chrono::duration_cast<std::chrono::milliseconds>(receiver::demo_start_delay),
                                   &cells, [&cells] { cells.receiver().open_demo(); });
    }
    logger()->info("ui ready autostart={}", hidden);
    bool show_window = !hidden;
    if (hidden && !tray_icon::TrayIcon::available()) {
        logger()->info("no system tray on this desktop — showing the window");
        show_window = true;
    }
    if (show_window) ui_session->cells().get_or_create_main_window();

    std::expected<void, Error> outcome;
    const int status = QApplication::exec();
    if (status != 0) outcome = std::unexpected(Error{"the UI event loop failed", {fmt::format("status {}", status)}});

    // The stop. Quit is never lost to a full queue, and the core is given the time to run
    // its own stop (end a control span, close sessions) before the runtime goes.
    commands.send(command::cmd::Quit{});
    tray.reset();
    ui_session.reset();
    commands = {};
    if (core_done.wait_for(core_stop_limit) != std::future_status::ready)
        logger()->warn("the core did not stop in time — stopping the runtime anyway");
    clipboard_thread.reset();
    (*runtime)->shutdown();
    runtime->reset();
    stop_watch.reset();
    app.reset();
    lock.release();
    return outcome;
}

std::chrono::seconds lock_wait_for(std::span<const std::string> args, std::chrono::seconds configured) {
    if (verbs::has_flag(args, "--relaunched-for-update")) return std::max(configured, relaunch_lock_wait);
    return configured;
}

int main(int argc, char** argv, std::vector<std::array<std::uint8_t, 32>> update_keys) {
    platform::linux::prepare_xlib_for_threads();
    std::vector<std::string> args(argv, argv + argc);
    LogGuardSlot log_guard;
    StartOptions options;
    options.update_keys = std::move(update_keys);
    auto result = run(args, log_guard, options);
    if (!result) {
        std::string shown = result.error().display();
        logger()->error("Quillomare stopped on an error: {}", shown);
        std::fprintf(stderr, "Error: %s\n", shown.c_str());
    }
    log_guard.reset();
    return result ? 0 : 1;
}

}  // namespace quillomare::exe
