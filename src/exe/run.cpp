#include "exe/run.h"

#include "app/config_store.h"
#include "app/core/support.h"
#include "app/crash.h"
#include "core/uuid.h"
#include "net/identity.h"
#include "core/config.h"
#include "core/log.h"
#include "core/version.h"
#include "exe/logging.h"
#include "exe/runtime.h"
#include "exe/stop_signals.h"
#include "exe/verbs.h"
#include "platform/notify.h"
#include "platform/single_instance.h"

#include <asio/post.hpp>

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace quillomare::exe {

namespace {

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
    case Verb::CrashTest:
        app::crash::forced_crash(verbs::crash_test_is_native(call.crash_suffix));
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
    auto verb = verbs::find_verb(args);
    if (verb && *verb && !verbs::runs_with_crash_capture((*verb)->verb)) return run_verb(**verb);

    app::crash::install(app::core::support::version_text());
    if (!verb) return std::unexpected(Error{verb.error()});
    if (*verb) return run_verb(**verb);

    log_guard = std::make_shared<logging::WriterGuard>(logging::init_logging(app::crash::logs_dir()));

    logger()->info("Quillomare starting version={}", core::version_text);

    auto lock = platform::single_instance::acquire(app::config_store::config_dir(), options.lock_wait);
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

    const int stop_fd = stop_signals::install();

    auto runtime = Runtime::build();
    if (!runtime) {
        lock.release();
        return std::unexpected(Error{runtime.error()});
    }

    // Start-up work that may block runs on the blocking pool.
    asio::post((*runtime)->blocking(), [] { app::core::support::remove_stale_update_folders(); });

    std::expected<void, Error> outcome;
    {
        if (auto platform = qpa_platform_override(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                                                  std::getenv("WAYLAND_DISPLAY")))
            ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
        QtArgs qt_args(args);
        QApplication app(qt_args.argc, qt_args.pointers.data());
        // The program lives in the tray: no window open is no reason to stop.
        QApplication::setQuitOnLastWindowClosed(false);

        std::unique_ptr<QSocketNotifier> stop_watch;
        if (stop_fd >= 0) {
            stop_watch = std::make_unique<QSocketNotifier>(stop_fd, QSocketNotifier::Read);
            QObject::connect(stop_watch.get(), &QSocketNotifier::activated, [stop_fd] {
                if (stop_signals::take_request(stop_fd)) QApplication::quit();
            });
        }

        logger()->info("ui ready autostart={}", hidden);

        int status = QApplication::exec();
        if (status != 0) outcome = std::unexpected(Error{"the UI event loop failed", {fmt::format("status {}", status)}});
    }

    (*runtime)->shutdown();
    runtime->reset();
    lock.release();
    return outcome;
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    LogGuardSlot log_guard;
    auto result = run(args, log_guard);
    if (!result) {
        std::string shown = result.error().display();
        logger()->error("Quillomare stopped on an error: {}", shown);
        std::fprintf(stderr, "Error: %s\n", shown.c_str());
    }
    log_guard.reset();
    return result ? 0 : 1;
}

}  // namespace quillomare::exe
