#pragma once
// A harness that runs one, two or three application cores in one process: each with its own
// settings folder, recording services and in-memory platform objects, a recording UI
// channel and, where timing matters, a hand-driven clock. The cores share one runtime (two
// worker threads) and each runs on its own strand, unless a core asks for a runtime of its
// own laid out as the program's. Listeners bind on loopback only.

#include "app/core/loop/startup.h"
#include "app/core/base/state.h"
#include "core/clock.h"
#include "core/env.h"
#include "core/log.h"
#include "net/queue.h"
#include "net/serial.h"
#include "platform/sim/input.h"
#include "app/harness/side_runtime.h"
#include "app/temp_dir.h"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillomare::testing {

namespace core_ns = quillomare::app::core;

// What a core asked of its services, in order, and what they answer.
struct ServiceRecord {
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> notifications;
    std::vector<int> keep_awake;
    // What the notices fetch was started with (build, device).
    std::optional<std::pair<std::optional<std::uint64_t>, std::string>> notices_query;
    void set_notices_query(std::optional<std::uint64_t> build, std::string device) {
        std::lock_guard lock(mutex);
        notices_query.emplace(build, std::move(device));
    }

    // answers
    std::optional<std::string> crash_marker;
    bool packaged = false;
    std::optional<int> old_login_item;
    std::optional<std::filesystem::path> executable;
    std::optional<asio::ip::address> lan_address;
    platform::sim::CaptureAnswers capture_answers;
    bool no_capture = false;
    std::shared_ptr<platform::sim::InputCapture> capture;  // the one handed to the core
    // The screens the core's sim desktop starts with, and the objects handed to it.
    std::vector<platform::input::ScreenRect> screen_rects{{0, 0, 1920, 1080}};
    std::shared_ptr<platform::sim::ScreenSource> screens;
    std::shared_ptr<platform::sim::Injector> injector;  // moves `screens`' cursor
    platform::sim::InjectorAnswers injector_answers;
    // A real desktop handed to the core in place of the sim one (then `screens`,
    // `injector` and `capture` stay empty).
    std::optional<core_ns::PlatformObjects> desktop;

    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> snapshot() const {
        std::lock_guard lock(mutex);
        return calls;
    }
    // The notifications shown so far; the core's thread adds to them while a test reads.
    std::vector<std::pair<std::string, std::string>> notes() const {
        std::lock_guard lock(mutex);
        return notifications;
    }
    // The calls' positions must follow the given order.
    bool in_order(const std::vector<std::string>& expected) const;
};

class RecordingServices final : public core_ns::Services {
public:
    RecordingServices(std::filesystem::path dir, std::shared_ptr<ServiceRecord> rec,
                      std::shared_ptr<platform::sim::CallLog> platform_calls)
        : dir_(std::move(dir)), rec_(std::move(rec)), platform_calls_(std::move(platform_calls)) {}

    net::identity::Identity load_identity() override;
    void set_autostart(bool on) override;
    core_ns::PlatformObjects create_input_objects() override;
    std::expected<void, std::string> save_config(const quillomare::core::Config& config) override;
    app::trust_store::TrustStore load_trust_store() override;
    std::optional<asio::ip::address> outbound_ip() override;
    std::optional<std::string> read_crash_marker() override;
    void clear_crash_marker() override;
    std::filesystem::path crash_log_path() override { return dir_ / "logs" / "crashes.log"; }
    void show_notification(const std::string& title, const std::string& body) override;
    bool is_packaged() override { return rec_->packaged; }
    std::optional<int> query_old_login_item() override;
    std::optional<std::filesystem::path> executable_path() override { return rec_->executable; }
    void set_keep_awake(int level) override;
    void start_update_check(core_ns::events::Sender, const net::cloud::CloudConfig&) override {
        rec_->add("start_update_check");
    }
    void start_notices_fetch(core_ns::events::Sender, const net::cloud::CloudConfig&, std::optional<std::uint64_t> build,
                             std::string device) override {
        rec_->set_notices_query(build, std::move(device));
        rec_->add("start_notices_fetch");
    }
    void set_cursor_hidden(bool hidden) override {
        if (hidden == cursor_hidden_) return;
        cursor_hidden_ = hidden;
        rec_->add(hidden ? "set_cursor_hidden true" : "set_cursor_hidden false");
    }

private:
    std::filesystem::path dir_;
    std::shared_ptr<ServiceRecord> rec_;
    std::shared_ptr<platform::sim::CallLog> platform_calls_;
};

// Everything the core sent to its UI, kept in order. Taken when the test asks (until then
// the core waits for room once the queue is full, as behind a stalled UI), or as it comes.
class UiRecorder {
public:
    explicit UiRecorder(core_ns::lifecycle::UiReceiver rx) : rx_(std::move(rx)) {}
    ~UiRecorder();

    // Takes what is queued now.
    void drain();
    // From now on takes every message as it comes, as the program's UI pump does: a core
    // with a stream sends its UI something every second, and a test that does not read it
    // would find the core waiting for room within a minute.
    void keep_drained();
    std::vector<core_ns::lifecycle::UiMessage> messages();
    std::size_t queued() const { return rx_.size(); }
    bool closed() const { return rx_.closed(); }
    // Ends the UI side, as the pump does when the program stops.
    void close();
    // Hands the core's UI queue to someone else (a real pump); nothing is recorded then.
    // Not once it is kept drained.
    core_ns::lifecycle::UiReceiver take() { return std::move(rx_); }

    // Names of the messages so far.
    std::vector<std::string> names();

private:
    core_ns::lifecycle::UiReceiver rx_;  // taken and closed under `mutex_` once kept drained
    std::mutex mutex_;
    std::vector<core_ns::lifecycle::UiMessage> seen_;
    std::shared_ptr<net::queue::ThreadBell> bell_;
    std::atomic<bool> stop_{false};
    std::thread drainer_;
};

struct CoreOptions {
    quillomare::core::Config settings = quillomare::core::default_config(quillomare::core::FixedEnvironment{});
    bool manual_clock = true;
    std::map<std::string, std::string> env;
    // The listener's range on 127.0.0.1; by default the whole session range (then any port).
    std::uint16_t first_port = 41420;
    std::uint16_t port_end = 41430;
    asio::ip::address_v4 listen_address = asio::ip::address_v4::loopback();
    std::uint64_t seed = 1;
    core_ns::startup::Handlers handlers{};  // empty entries take the real handler
    app::sessions::liveness::Timing session_timing{};
    std::optional<core_ns::PlatformObjects> desktop;  // see ServiceRecord::desktop
    // A runtime of the core's own, as on a computer of its own: the core and its sessions on
    // one thread, the listener on another, blocking work on a pool.
    bool own_runtime = false;
    // A clipboard thread serves the core's clipboard commands: drops land through the real
    // landing code, every other command is kept for the test (`clipboard_commands_seen`).
    // Without it the test reads `clipboard_commands` itself.
    bool clipboard_thread = false;
    // The maker's service as the core sees it; none: the build's, with `env`'s overrides.
    std::optional<net::cloud::CloudConfig> cloud;
    // The tasks that own an extend session's video connection; none: the build's.
    std::optional<core_ns::extend_tasks::VideoTasks> video_tasks;
};

class TestCore {
public:
    TestCore(asio::io_context& io, std::string name, CoreOptions options);
    ~TestCore();

    // Starts the core task. Until then the queues fill without being served.
    void start();
    // Quit, and wait until the core has stopped (also done on destruction).
    void stop();
    bool wait_stopped(std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool stopped() const { return stopped_.load(); }

    // Moves the hand-driven clock and wakes the core to look at its deadlines.
    void advance(std::chrono::nanoseconds d);
    void poke() { doorbell_->ring(); }

    const std::string& name() const { return name_; }
    const std::filesystem::path& folder() const { return dir_.path(); }
    quillomare::core::ManualClock& clock() { return clock_; }
    ServiceRecord& record() { return *record_; }
    platform::sim::CallLog& platform_calls() { return *platform_calls_; }
    core_ns::LoopCounters& counters() { return *counters_; }
    bool idle() const { return idle_->load(); }
    // After start-up: the listener's port (0 for none), the key pair and the device UUID.
    bool wait_started();
    std::uint16_t listener_port() const { return counters_->listener_port.load(); }
    net::identity::Identity identity() const;
    quillomare::core::Uuid uuid() const;
    UiRecorder& ui() { return *ui_; }
    // Where sessions handed to this core run: its own runtime's core thread, or none (the
    // shared runtime).
    asio::any_io_executor session_home() const;
    // Its own runtime's network thread, or none.
    asio::any_io_executor network() const;

    // The test's ends of the core's queues.
    core_ns::command::Sender commands;
    core_ns::events::Sender events;
    core_ns::queue::Sender<platform::input::CaptureEvent> capture;
    core_ns::queue::Sender<net::discovery::DiscoveryEvent> discovery;
    core_ns::queue::Sender<core_ns::ProbeReport> probes;
    core_ns::queue::Sender<core_ns::ClipboardChange> clipboard_changes;
    core_ns::queue::Sender<core_ns::PastePull> paste_pulls;
    core_ns::queue::Sender<core_ns::BridgeEvent> bridge;
    core_ns::queue::Receiver<core_ns::ClipboardCommand> clipboard_commands;  // empty with a clipboard thread
    // With a clipboard thread: the commands other than drops it took so far, taken out.
    std::vector<core_ns::ClipboardCommand> clipboard_commands_seen();

    // Drops every sender the test holds (the core's own stay).
    void drop_senders();

private:
    std::string name_;
    TempDir dir_;
    std::unique_ptr<SideRuntime> runtime_;  // none: the harness's shared runtime
    asio::any_io_executor serial_;  // the core's: its own runtime's core thread, or a strand
    quillomare::core::ManualClock clock_;
    quillomare::core::FixedEnvironment env_;
    std::shared_ptr<ServiceRecord> record_ = std::make_shared<ServiceRecord>();
    std::shared_ptr<platform::sim::CallLog> platform_calls_ = std::make_shared<platform::sim::CallLog>();
    std::shared_ptr<core_ns::LoopCounters> counters_ = std::make_shared<core_ns::LoopCounters>();
    std::shared_ptr<core_ns::queue::Doorbell> doorbell_;
    core_ns::IdleFlag idle_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<core_ns::startup::CoreInputs> inputs_;
    std::unique_ptr<UiRecorder> ui_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};
    bool clipboard_thread_wanted_ = false;
    std::thread clipboard_thread_;
    std::atomic<bool> clipboard_stop_{false};
    std::mutex clipboard_mutex_;
    std::vector<core_ns::ClipboardCommand> clipboard_seen_;
};

// The runtime of the cores: one io_context, two worker threads.
class Harness {
public:
    Harness();
    ~Harness();

    TestCore& add(std::string name, CoreOptions options = {});
    asio::io_context& io() { return io_; }

    // Runs `fn` on the runtime and waits for it.
    void run_on(std::function<void()> fn);

    // Keeps `thing` (a session, say) alive until the cores have stopped, then releases it
    // while the runtime still runs. Safe from any thread.
    void hold(std::shared_ptr<void> thing);

private:
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::unique_ptr<TestCore>> cores_;
    std::mutex held_mutex_;
    std::vector<std::shared_ptr<void>> held_;
    std::vector<std::thread> threads_;
};

// Polls `pred` until it holds or `limit` passes (for effects on other threads; never used
// to measure time).
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace quillomare::testing
