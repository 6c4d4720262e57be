#pragma once
// CoreState: every piece of live application state, owned by the core task alone and handed
// by exclusive reference to one handler at a time, so nothing in it is locked. Each group
// is filled in by the handlers that own it.

#include "app/core/devices/address_connect.h"
#include "app/core/arrangement/arrangement.h"
#include "app/core/pairing/clock_samples.h"
#include "app/core/settings/bridge.h"
#include "app/core/loop/command.h"
#include "app/core/devices/dial_guard.h"
#include "app/core/pairing/pairing.h"
#include "app/core/pairing/support.h"
#include "app/sessions/liveness.h"
#include "app/core/devices/typed_connect.h"
#include "app/core/loop/events.h"
#include "app/core/devices/devices.h"
#include "app/core/devices/lifecycle.h"
#include "app/trust_store.h"
#include "core/config.h"
#include "app/core/loop/queue.h"
#include "app/core/loop/tasks.h"
#include "app/core/loop/ui_message.h"
#include "core/clock.h"
#include "core/edge.h"
#include "core/env.h"
#include "core/uuid.h"
#include "core/watch.h"
#include "net/discovery/discovery.h"
#include "net/discovery/event.h"
#include "net/discovery/interfaces.h"
#include "net/discovery/lan_addresses.h"
#include "net/identity.h"
#include "platform/input.h"
#include "platform/setup.h"

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

namespace quillomare::app::core {

namespace qc = quillomare::core;

// ------------------------------------------------------------------ items of the other sources

// A report of one outbound touch of a peer's address (local-network permission probes).
struct ProbeReport {
    asio::ip::tcp::endpoint addr;
    std::uint64_t ms = 0;
    bool refused = false;
    bool answered = false;
};
inline constexpr std::size_t probe_queue_capacity = 8;

// A change of this computer's clipboard, as the clipboard thread reports it.
struct ClipboardChange {
    struct Text {
        std::string text;
        std::uint64_t hash = 0;
    };
    struct Image {
        std::vector<std::uint8_t> png;
        std::uint32_t width = 0, height = 0;
    };
    struct Files {
        std::vector<std::string> names;
        std::vector<std::uint64_t> sizes;
        std::vector<std::string> dirs;
        std::vector<std::string> paths;
        std::uint64_t total = 0;
    };
    struct Other {};
    std::optional<std::uint64_t> age_ms;
    std::variant<Text, Image, Files, Other> content;
};

// The operating system asked a file promise of this computer for the promised files.
struct PastePull {
    using Answer = std::variant<std::vector<std::string>, std::string>;  // landed files or error
    std::shared_ptr<std::function<void(Answer)>> reply;
    std::shared_ptr<std::atomic<std::uint64_t>> progress;  // ms stamp of the monotonic clock
    qc::Uuid from{};
    std::uint64_t clip_seq = 0;
};

// What the web bridge reports.
struct BridgeEvent {
    struct UploadStarted {
        std::string name;
        std::uint64_t size = 0;
    };
    struct UploadProgress {
        std::string name;
        std::uint64_t done = 0;
        std::uint64_t size = 0;
    };
    struct FileReceived {
        std::string name;
        std::uint64_t size = 0;
        std::string path;
    };
    struct UploadFailed {
        std::string name;
        std::string error;
    };
    struct TextReceived {
        std::string text;
    };
    struct PinLockout {};
    std::variant<UploadStarted, UploadProgress, FileReceived, UploadFailed, TextReceived, PinLockout> event;
};

// What the core asks of the clipboard thread.
struct ClipboardCommand {
    struct SetText {
        std::string text;
        std::uint64_t hash = 0;
    };
    struct SetDropFolder {
        std::string path;
    };
    struct Reannounce {};
    std::variant<SetText, SetDropFolder, Reannounce> command;
};

// ------------------------------------------------------------------ the sources

enum class Source : std::uint8_t {
    Commands = 0,
    Discovery = 1,
    Probes = 2,
    Events = 3,
    Capture = 4,
    ClipboardChanges = 5,
    PastePulls = 6,
    Bridge = 7,
    VideoDeadline = 8,
    MotionFlush = 9,
    InputTick = 10,
    Housekeeping = 11,
};
inline constexpr std::size_t source_count = 12;

// How often each source won a wait; readable from any thread (diagnostics, tests).
struct LoopCounters {
    std::array<std::atomic<std::uint64_t>, source_count> served{};
    std::atomic<std::uint64_t> waits{0};  // turns that found nothing ready and slept
    std::atomic<std::uint64_t> turns{0};
    std::atomic<bool> started{false};           // the start-up sequence has run
    std::atomic<std::uint16_t> listener_port{0};  // 0: no listener
    // Wall time spent in each source's handlers, and the longest single run, in µs.
    std::array<std::atomic<std::uint64_t>, source_count> busy_us{};
    std::array<std::atomic<std::uint64_t>, source_count> longest_us{};

    std::uint64_t of(Source s) const { return served[static_cast<std::size_t>(s)].load(); }
};

// The queues as the core holds them: the receivers it polls and the senders it clones into
// the tasks it starts.
struct Queues {
    command::Receiver commands;
    queue::Receiver<net::discovery::DiscoveryEvent> discovery;
    queue::Sender<net::discovery::DiscoveryEvent> discovery_tx;
    queue::Receiver<ProbeReport> probes;
    queue::Sender<ProbeReport> probes_tx;
    events::Receiver events;
    events::Sender events_tx;
    queue::Receiver<platform::input::CaptureEvent> capture;
    queue::Sender<platform::input::CaptureEvent> capture_tx;
    queue::Receiver<ClipboardChange> clipboard_changes;
    queue::Receiver<PastePull> paste_pulls;
    queue::Sender<PastePull> paste_pulls_tx;
    queue::Receiver<BridgeEvent> bridge;
    queue::Sender<BridgeEvent> bridge_tx;
    lifecycle::UiSender ui;
    queue::Sender<ClipboardCommand> clipboard_commands;
};

// ------------------------------------------------------------------ state groups

struct PlatformObjects {
    std::shared_ptr<platform::input::InputCapture> capture;
    std::shared_ptr<platform::input::Injector> injector;
    std::shared_ptr<platform::input::ScreenSource> screens;
};

struct ControlState {
    std::optional<qc::Uuid> controlling;     // the peer this computer controls
    std::optional<qc::Edge> entry_edge;      // set while controlled
    qc::Uuid controller{};                   // valid while entry_edge is set
    bool input_locked = false;
    bool focus_held = false;
    bool edge_armed = false;
    std::uint64_t outbound_seq = 0;
    bool elevated_input = false;   // the elevated-input banner was raised
    bool hotkeys_armed = false;
    std::uint32_t hotkey_failures = 0;
};

struct MotionFlush {
    double sum_x = 0.0, sum_y = 0.0;
    std::chrono::milliseconds interval{4};
    qc::MonoTime next_flush{};
    bool pending() const { return sum_x != 0.0 || sum_y != 0.0; }
};

struct InputStats {
    bool on = false;
    qc::MonoTime started{};
    std::uint64_t captured = 0, flushed = 0, injected = 0;
};

// The one extended-display session, as far as the loop looks at it.
struct ExtendSession {
    qc::Uuid peer{};
    bool host = true;
    bool video_arrived = false;
    qc::MonoTime waiting_since{};
};

struct PendingCrashReport {
    std::string summary;
    std::string crash_log_path;
};

struct QueuedNotice {
    std::uint64_t id = 0;
    std::string title;
    std::string body;
    std::optional<std::pair<std::string, std::string>> action;  // label, URL
    std::string kind = "card";
};

struct Housekeeping {
    std::chrono::milliseconds interval{3000};
    qc::MonoTime next_tick{};
    std::uint64_t ticks = 0;
    std::uint64_t slow_ticks = 0;
    qc::MonoTime next_update_check{};
    std::optional<qc::MonoTime> last_update_check;
};

// The core's record of one live control session; dropping it ends the session's tasks.
struct SessionHandle {
    events::SessionPtr session;
    OwnedTask runner;  // declared after the session: aborted first
    std::uint64_t gen = 0;
    qc::MonoTime started{};
    bool initiated_by_us = false;
};

// What the connection, settings and setup commands and the housekeeping tick keep.
struct CommandsState {
    // the pending connect-by-address request
    std::optional<typed_connect::Request> typed_connect;
    address_connect::Resolver resolver = address_connect::system_resolver();
    net::discovery::InterfaceSource interfaces = net::discovery::system_interfaces;
    net::discovery::TunnelTest tunnel_test = net::discovery::system_tunnel_test;
    net::discovery::OwnAddressList own_addresses;
    sessions::address::TypedDialLimits dial_limits;

    // the setup checklist
    std::shared_ptr<platform::setup::SetupPlatform> setup = platform::setup::system_setup();
    std::vector<lifecycle::SetupItem> setup_rows_sent;

    // the local-network gate: 0 unknown, 1 probing, 2 suspected, 3 blocked, 4 open
    std::uint8_t gate = 0;
    std::uint8_t verdict = 0;  // the platform's own verdict: 0 none, 1, 2
    qc::MonoTime gate_changed_at{};
    bool touch_decides = false;

    // housekeeping passes that reached the address and the checklist duties
    std::uint32_t tick_count = 0;
    std::uint32_t setup_tick_count = 0;

    // the web bridge, once a host is installed
    std::shared_ptr<bridge::BridgeHost> bridge;
    // where received files land, once the settings named a usable folder
    std::filesystem::path drop_dir;
};

class Services;

// The idle flag: true when nothing is controlled, transferred, dropped or extended. The core
// writes it before every wait; the update installer reads it.
using IdleFlag = std::shared_ptr<std::atomic<bool>>;

struct CoreState {
    CoreState();
    ~CoreState();
    CoreState(const CoreState&) = delete;
    CoreState& operator=(const CoreState&) = delete;

    qc::Config settings;

    // identity
    std::shared_ptr<const net::identity::Identity> identity;
    qc::Uuid own_uuid{};
    std::string fingerprint;
    std::uint16_t listener_port = 0;

    // watch slots read by the session listener
    qc::Watch<std::string> name_slot;
    qc::Watch<std::vector<std::string>> token_slot;

    // device table
    devices::DeviceTable devices;
    trust_store::TrustStore trust;
    std::map<qc::Uuid, SessionHandle> sessions;

    // pairing gate and session events
    pairing::PendingMap pending_pairings;
    std::set<qc::Uuid> rejected;
    std::set<qc::Uuid> identity_clash_warned;
    std::map<asio::ip::address, qc::MonoTime> version_notice_at;
    std::unordered_map<qc::Uuid, qc::MonoTime> last_rtt_at;
    std::unordered_map<qc::Uuid, SharedClockSamples> clock_samples;
    support::PeerTokens peer_caps;
    std::uint64_t session_generation = 0;
    sessions::liveness::Timing session_timing{};  // of every session runner

    // dial policy
    dial_guard::BackoffMap dial_backoff;
    std::set<qc::Uuid> dial_suppressed;
    std::set<qc::Uuid> lost_unexpectedly;
    std::unordered_map<qc::Uuid, asio::ip::address> peer_addrs;
    std::unordered_map<qc::Uuid, asio::ip::tcp::endpoint> remembered_dials;

    // arrangement: the size held while this computer hosts an extended display
    std::optional<arrangement::SizeHold> size_hold;

    PlatformObjects platform;
    ControlState control;
    MotionFlush motion;
    InputStats input_stats;
    qc::MonoTime input_tick_last{};

    std::optional<net::discovery::Discovery> discovery;  // while discovery runs
    std::optional<ExtendSession> extend;
    std::optional<asio::ip::address> lan_address;

    // what discovery is started with; the pacing of the device lists that what it hears causes
    net::discovery::StartOptions discovery_options;
    lifecycle::ListPacer device_list_pacer;
    lifecycle::DialStarter dial_starter;  // empty: real outgoing sessions

    std::optional<PendingCrashReport> crash_report;
    std::vector<QueuedNotice> notices;
    Housekeeping housekeeping;
    IdleFlag idle = std::make_shared<std::atomic<bool>>(false);

    // web-bridge uploads shown as transfers: upload name -> transfer id
    std::map<std::string, std::uint64_t> bridge_uploads;
    std::uint64_t transfer_counter = 0;

    qc::Watch<std::string> latest_text;  // the latest copied text, shared

    CommandsState commands;

    Queues queues;
    std::unique_ptr<Services> services;
    TaskSet tasks;  // tasks the core owns; aborted at the stop
    asio::any_io_executor executor;
    asio::any_io_executor blocking;  // the blocking pool (the runtime itself when none is given)
    const qc::Clock* clock = &qc::system_clock();
    const qc::Environment* env = &qc::process_environment();
    std::shared_ptr<LoopCounters> counters = std::make_shared<LoopCounters>();
    std::mt19937_64 rng{std::random_device{}()};

    bool stopping = false;
};

// The web bridge's pseudo-device, under which its uploads appear as transfers: the
// name-based UUID of "quillomare-web-bridge" in the ISO OID namespace.
qc::Uuid web_bridge_uuid();

// Where the discovery tasks started by the core report: the core's discovery queue, with a
// wait for room.
net::discovery::EventSink discovery_sink(const CoreState& state);

// What the platform capture calls for every event: onto the core's unbounded capture
// queue, never blocking; dropped once the core has stopped.
platform::input::CaptureSink capture_sink(const CoreState& state);

// Whether this computer is idle (see IdleFlag).
bool is_idle(const CoreState& state);

}  // namespace quillomare::app::core
