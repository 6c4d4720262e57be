#pragma once
// CoreState: every piece of live application state, owned by the core task alone and handed
// by exclusive reference to one handler at a time, so nothing in it is locked. It is made of
// one part per concern, declared in that concern's folder and filled in by its handlers;
// what the loop itself keeps (identity, queues, tasks, clock) is held here directly.

#include "app/core/base/arrangement_state.h"
#include "app/core/base/bridge_state.h"
#include "app/core/base/clipboard_state.h"
#include "app/core/base/devices_state.h"
#include "app/core/base/extend_state.h"
#include "app/core/base/input_state.h"
#include "app/core/base/sources.h"
#include "app/core/base/pairing_state.h"
#include "app/core/base/service_state.h"
#include "app/core/base/setup_checklist_state.h"
#include "app/core/base/transfers_state.h"
#include "net/task.h"

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quillomare::app::core {

namespace qc = quillomare::core;

struct Housekeeping {
    std::chrono::milliseconds interval{3000};
    qc::MonoTime next_tick{};
    std::uint64_t ticks = 0;
    std::uint64_t slow_ticks = 0;
    qc::MonoTime next_update_check{};
    std::optional<qc::MonoTime> last_update_check;
};

class Services;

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

    devices::Table devices;
    pairing::State pairing;
    arrangement::State arrangement;
    input::State input;
    setup_checklist::State checklist;
    bridge::State bridge;
    transfers::State transfers;
    clipboard::State clipboard;
    service::State service;
    std::optional<ExtendSession> extend;
    ExtendControl extend_control;  // the pending resume, the peers' catalogs, the video tasks
    bool extend_capable = false;  // this computer can present an extended display (SetExtendCapable)

    Housekeeping housekeeping;
    IdleFlag idle = std::make_shared<std::atomic<bool>>(false);

    Queues queues;
    std::unique_ptr<Services> services;
    TaskSet tasks;  // tasks the core owns; aborted at the stop
    asio::any_io_executor executor;
    asio::any_io_executor blocking;  // the blocking pool (the runtime itself when none is given)
    asio::any_io_executor network;   // listener, handshakes, discovery, web bridge
    asio::any_io_executor session_home;  // where established sessions run (see CoreInputs)
    net::Task listener;              // the accept loop, on `network`
    const qc::Clock* clock = &qc::system_clock();
    bool real_time = true;  // the loop's deadlines wake it (false: a test's manual clock)
    const qc::Environment* env = &qc::process_environment();
    std::shared_ptr<LoopCounters> counters = std::make_shared<LoopCounters>();
    std::mt19937_64 rng{std::random_device{}()};

    bool stopping = false;
};

// The web bridge's pseudo-device, under which its uploads appear as transfers: the
// name-based UUID of "quillomare-web-bridge" in the ISO OID namespace.
qc::Uuid web_bridge_uuid();

// Where the discovery tasks started by the core report: the core's discovery queue, with a
// wait for room. A report that repeats the last one within a second (the same computer heard
// again in the same breath) is queued without waking a core that keeps real-time deadlines.
net::discovery::EventSink discovery_sink(const CoreState& state);

// What the platform capture calls for every event: onto the core's unbounded capture
// queue, never blocking; dropped once the core has stopped.
platform::input::CaptureSink capture_sink(const CoreState& state);

// Whether this computer is idle (see IdleFlag).
bool is_idle(const CoreState& state);

// The core's wall clock in Unix milliseconds: the one stamp of every progress cell, input
// record and clock sample.
std::uint64_t now_unix_ms(const CoreState& state);

// The device's name in the device table, else the UUID as text.
std::string peer_display_name(const CoreState& state, const qc::Uuid& peer);

// The peer's entry under its lower-case UUID text, or the defaults; a factor stored as nan
// or inf is replaced by its default.
qc::DeviceSettings input_settings_for(const CoreState& state, const qc::Uuid& peer);

}  // namespace quillomare::app::core
