#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/harness/core_harness.h"

#include "app/clipboard_sync/watcher.h"
#include "app/transfer/drop_folder.h"
#include "platform/sim/clipboard.h"

#include <asio/post.hpp>

#include <algorithm>
#include <future>

namespace quillomare::testing {

using namespace std::chrono_literals;

bool ServiceRecord::in_order(const std::vector<std::string>& expected) const {
    auto calls_now = snapshot();
    auto it = calls_now.begin();
    for (const auto& e : expected) {
        it = std::find(it, calls_now.end(), e);
        if (it == calls_now.end()) return false;
        ++it;
    }
    return true;
}

net::identity::Identity RecordingServices::load_identity() {
    rec_->add("load_identity");
    struct Quiet final : app::config_store::Notifier {
        void notify(std::string_view, std::string_view) const override {}
    } quiet;
    return app::config_store::load_or_create_identity(dir_, quiet);
}

void RecordingServices::set_autostart(bool on) { rec_->add(on ? "set_autostart on" : "set_autostart off"); }

core_ns::PlatformObjects RecordingServices::create_input_objects() {
    rec_->add("create_input_objects");
    std::lock_guard lock(rec_->mutex);
    if (rec_->desktop) return *rec_->desktop;
    rec_->screens = std::make_shared<platform::sim::ScreenSource>(rec_->screen_rects);
    rec_->injector = std::make_shared<platform::sim::Injector>(platform_calls_, rec_->screens, rec_->injector_answers);
    if (!rec_->no_capture) rec_->capture = std::make_shared<platform::sim::InputCapture>(platform_calls_, rec_->capture_answers);
    return core_ns::PlatformObjects{rec_->no_capture ? nullptr : rec_->capture, rec_->injector, rec_->screens};
}

std::expected<void, std::string> RecordingServices::save_config(const quillomare::core::Config& config) {
    // Recorded once the file is written, so a test that sees the call can read the file.
    auto r = app::config_store::save_config_in(dir_, config);
    rec_->add("save_config");
    if (!r) return std::unexpected(r.error().to_string());
    return {};
}

app::trust_store::TrustStore RecordingServices::load_trust_store() {
    rec_->add("load_trust_store");
    return app::trust_store::load_trust_store(dir_ / "trusted_devices.toml");
}

std::optional<asio::ip::address> RecordingServices::outbound_ip() {
    rec_->add("outbound_ip");
    std::lock_guard lock(rec_->mutex);  // tests move the address while the core runs
    return rec_->lan_address;
}

std::optional<std::string> RecordingServices::read_crash_marker() {
    rec_->add("read_crash_marker");
    return rec_->crash_marker;
}

void RecordingServices::clear_crash_marker() { rec_->add("clear_crash_marker"); }

void RecordingServices::show_notification(const std::string& title, const std::string& body) {
    rec_->add("show_notification");
    std::lock_guard lock(rec_->mutex);
    rec_->notifications.emplace_back(title, body);
}

std::optional<int> RecordingServices::query_old_login_item() {
    rec_->add("query_old_login_item");
    return rec_->old_login_item;
}

void RecordingServices::set_keep_awake(int level) {
    rec_->add("set_keep_awake " + std::to_string(level));
    std::lock_guard lock(rec_->mutex);
    rec_->keep_awake.push_back(level);
}

// ------------------------------------------------------------------ UI recorder

UiRecorder::~UiRecorder() {
    stop_.store(true);
    if (bell_) bell_->ring();
    if (drainer_.joinable()) drainer_.join();
}

void UiRecorder::drain() {
    std::lock_guard lock(mutex_);
    while (auto m = rx_.try_receive()) seen_.push_back(std::move(*m));
}

void UiRecorder::keep_drained() {
    if (bell_) return;
    bell_ = std::make_shared<net::queue::ThreadBell>();
    {
        std::lock_guard lock(mutex_);
        rx_.attach(bell_);  // rings at once for what is queued already
    }
    drainer_ = std::thread([this] {
        while (!stop_.load()) {
            {
                std::lock_guard lock(mutex_);
                while (auto m = rx_.try_receive()) seen_.push_back(std::move(*m));
                if (rx_.closed()) return;
            }
            bell_->wait_until(std::nullopt);  // a push, the core's end going, or the stop
        }
    });
}

void UiRecorder::close() {
    {
        std::lock_guard lock(mutex_);
        rx_.close();
    }
    if (bell_) bell_->ring();
}

std::vector<core_ns::lifecycle::UiMessage> UiRecorder::messages() {
    drain();
    std::lock_guard lock(mutex_);
    return seen_;
}

std::vector<std::string> UiRecorder::names() {
    std::vector<std::string> out;
    for (const auto& m : messages()) out.emplace_back(m.name());
    return out;
}

// ------------------------------------------------------------------ one core

TestCore::TestCore(asio::io_context& io, std::string name, CoreOptions options)
    : name_(std::move(name)),
      runtime_(options.own_runtime ? std::make_unique<SideRuntime>() : nullptr),
      serial_(net::serial_executor(runtime_ ? runtime_->core().get_executor() : io.get_executor())) {
    for (auto& [k, v] : options.env) env_.set(k, v);
    doorbell_ = core_ns::queue::Doorbell::make(serial_);

    core_ns::startup::CoreInputs in;
    in.settings = options.settings;
    auto [queues, outside] = core_ns::startup::make_channels();
    in.queues = std::move(queues);
    commands = outside.commands;
    events = outside.events;
    discovery = outside.discovery;
    probes = outside.probes;
    capture = outside.capture;
    clipboard_changes = outside.clipboard_changes;
    paste_pulls = outside.paste_pulls;
    bridge = outside.bridge;
    clipboard_commands = std::move(outside.clipboard_commands);
    ui_ = std::make_unique<UiRecorder>(std::move(outside.ui));

    clipboard_thread_wanted_ = options.clipboard_thread;
    record_->desktop = std::move(options.desktop);
    in.services = std::make_unique<RecordingServices>(dir_.path(), record_, platform_calls_);
    if (options.manual_clock) {
        in.clock = &clock_;
        in.real_time = false;
    }
    in.env = &env_;
    in.listen_address = options.listen_address;
    in.first_port = options.first_port;
    in.port_end = options.port_end;
    in.doorbell = doorbell_;
    in.counters = counters_;
    in.idle = idle_;
    in.seed = options.seed;
    in.handlers = std::move(options.handlers);
    in.session_timing = options.session_timing;
    in.cloud = std::move(options.cloud);
    in.video_tasks = std::move(options.video_tasks);
    if (runtime_) {
        in.network = runtime_->network().get_executor();
        in.session_home = runtime_->core().get_executor();
        in.blocking = runtime_->blocking().get_executor();
    }
    inputs_.emplace(std::move(in));
}

TestCore::~TestCore() {
    stop();
    clipboard_stop_.store(true);
    if (clipboard_thread_.joinable()) clipboard_thread_.join();
    // Its tasks hold the core's clock and settings: they go before the rest of the core.
    if (runtime_) runtime_->shutdown();
}

asio::any_io_executor TestCore::session_home() const {
    if (!runtime_) return {};
    return runtime_->core().get_executor();
}

asio::any_io_executor TestCore::network() const {
    if (!runtime_) return {};
    return runtime_->network().get_executor();
}

void TestCore::stop() {
    if (started_ && !stopped_) {
        commands.send(core_ns::command::cmd::Quit{});
        ui_->close();  // a core waiting for UI room gets on with the stop
        wait_stopped();
    }
}

void TestCore::start() {
    if (clipboard_thread_wanted_) {
        auto notify = [rec = record_](const std::string& title, const std::string& body) {
            rec->add("show_notification");
            std::lock_guard lock(rec->mutex);
            rec->notifications.emplace_back(title, body);
        };
        auto drop = app::transfer::resolve_drop_folder(inputs_->settings.drop_folder, env_);
        clipboard_thread_ = std::thread([this, commands = std::move(clipboard_commands), drop = std::move(drop),
                                         notify = std::move(notify)]() mutable {
            platform::sim::Clipboard board;
            app::clipboard_sync::watcher::Watcher watcher(board, app::clipboard_sync::CopyClock::make(), drop, notify);
            watcher.start();
            while (!clipboard_stop_.load()) {
                while (auto c = commands.try_receive()) {
                    if (std::holds_alternative<core_ns::ClipboardCommand::LandDrop>(c->command)) {
                        watcher.handle(std::move(*c));
                    } else {
                        std::lock_guard lock(clipboard_mutex_);
                        clipboard_seen_.push_back(std::move(*c));
                    }
                }
                if (commands.closed()) return;
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    started_ = true;
    core_ns::startup::spawn_core(serial_, std::move(*inputs_), [this] { stopped_ = true; });
    inputs_.reset();
}

bool TestCore::wait_started() {
    return eventually([this] { return counters_->started.load(); });
}

net::identity::Identity TestCore::identity() const {
    struct Quiet final : app::config_store::Notifier {
        void notify(std::string_view, std::string_view) const override {}
    } quiet;
    return app::config_store::load_or_create_identity(dir_.path(), quiet);  // the file the core made
}

quillomare::core::Uuid TestCore::uuid() const { return net::identity::device_uuid(identity().public_key); }

bool TestCore::wait_stopped(std::chrono::milliseconds limit) {
    return eventually([this] { return stopped_.load(); }, limit);
}

std::vector<core_ns::ClipboardCommand> TestCore::clipboard_commands_seen() {
    std::lock_guard lock(clipboard_mutex_);
    return std::exchange(clipboard_seen_, {});
}

void TestCore::advance(std::chrono::nanoseconds d) {
    clock_.advance(d);
    doorbell_->ring();
}

void TestCore::drop_senders() {
    commands = {};
    events = {};
    capture = {};
    discovery = {};
    probes = {};
    clipboard_changes = {};
    paste_pulls = {};
    bridge = {};
}

// ------------------------------------------------------------------ the runtime

Harness::Harness() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

Harness::~Harness() {
    for (auto& c : cores_) c->stop();
    run_on([this] {
        std::lock_guard lock(held_mutex_);
        held_.clear();
    });
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    // Only now: tasks a core aborted may still have been finishing on the threads, and they
    // read the core's clock and settings.
    cores_.clear();
}

TestCore& Harness::add(std::string name, CoreOptions options) {
    cores_.push_back(std::make_unique<TestCore>(io_, std::move(name), std::move(options)));
    return *cores_.back();
}

void Harness::hold(std::shared_ptr<void> thing) {
    std::lock_guard lock(held_mutex_);
    held_.push_back(std::move(thing));
}

void Harness::run_on(std::function<void()> fn) {
    std::promise<void> done;
    asio::post(io_, [&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
#if defined(__SANITIZE_THREAD__)
    limit *= 4;  // ThreadSanitizer runs the cores several times slower
#endif
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace quillomare::testing
