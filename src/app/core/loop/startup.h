#pragma once
// The core task: its start-up sequence, its select loop over twelve sources, and its stop.
//
// One coroutine on one strand owns CoreState. Each wait polls the enabled sources starting
// at a randomly drawn one (no source has a fixed priority), runs the winner's handler to
// completion, and sleeps on the doorbell until a queue changes or the next deadline comes.

#include "app/core/base/extend_tasks.h"
#include "app/core/base/services.h"
#include "app/core/base/sources.h"
#include "app/sessions/liveness.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/env.h"
#include "core/watch.h"
#include "net/cloud_config.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address_v4.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::startup {

namespace qc = quillomare::core;

// The handlers the loop dispatches to. Each defaults to the real handler; a test may put a
// counting one in its place.
struct Handlers {
    std::function<asio::awaitable<void>(CoreState&, command::Command)> command;
    std::function<asio::awaitable<void>(CoreState&, net::discovery::DiscoveryEvent)> discovery;
    std::function<asio::awaitable<void>(CoreState&, ProbeReport)> probe;
    std::function<asio::awaitable<void>(CoreState&, events::CoreEvent)> event;
    // A run of pointer motion from one peer, summed into one MouseMove.
    std::function<asio::awaitable<void>(CoreState&, qc::Uuid, qc::Packet)> inbound;
    std::function<asio::awaitable<void>(CoreState&, platform::input::CaptureEvent)> capture;
    std::function<asio::awaitable<void>(CoreState&, ClipboardChange)> clipboard_change;
    std::function<asio::awaitable<void>(CoreState&, PastePull)> paste_pull;
    std::function<asio::awaitable<void>(CoreState&)> flush_timer;
    std::function<asio::awaitable<void>(CoreState&)> input_tick;
    std::function<asio::awaitable<void>(CoreState&)> housekeeping;
    // Ends the extend session (reason, send_stop, resumable).
    std::function<asio::awaitable<void>(CoreState&, std::string, bool, bool)> end_extend_session;
    // Ends a span in which this computer controls a peer at the stop (the peer is told).
    std::function<asio::awaitable<void>(CoreState&)> end_controlling_span;
};

Handlers default_handlers();

struct CoreInputs {
    qc::Config settings;
    qc::Watch<std::string> latest_text;
    // Shared with the clipboard thread, which stamps it; a fresh one when none is given.
    std::shared_ptr<clipboard_sync::CopyClock> copy_clock;
    Queues queues;
    std::unique_ptr<Services> services;

    // The blocking pool; none runs blocking work on the core's own runtime.
    std::optional<asio::any_io_executor> blocking;
    // Where the listener, the handshakes, discovery and the web bridge run; none runs them
    // beside the core.
    std::optional<asio::any_io_executor> network;
    // Where sessions that are up run their pumps and runners: the core's own thread, so an
    // input packet changes no thread on its way in. None: the core's executor.
    std::optional<asio::any_io_executor> session_home;

    const qc::Clock* clock = &qc::system_clock();
    // False when `clock` is driven by hand: the loop then sleeps until its doorbell rings
    // (the driver rings it after moving the clock) instead of arming real timers.
    bool real_time = true;
    const qc::Environment* env = &qc::process_environment();

    // Where the session listener binds; the whole range, then any port.
    asio::ip::address_v4 listen_address = asio::ip::address_v4::any();
    std::uint16_t first_port = 41420;
    std::uint16_t port_end = 41430;

    // Optional: the doorbell the loop sleeps on (a hand-driven clock's driver rings it), the
    // counters it keeps, and a fixed seed for the start index.
    std::shared_ptr<queue::Doorbell> doorbell;
    std::shared_ptr<LoopCounters> counters;
    std::optional<std::uint64_t> seed;
    // The shared idle flag, when someone outside the core reads it.
    IdleFlag idle;

    // The maker's online service; none: the build's, with the environment's overrides.
    std::optional<net::cloud::CloudConfig> cloud;

    // The session runners' keep-alive timing (tests shorten the tick).
    sessions::liveness::Timing session_timing{};

    Handlers handlers = default_handlers();

    // The tasks that own an extend session's video connection; none: this build's.
    std::optional<extend_tasks::VideoTasks> video_tasks;
};

// The ends of the core's queues that stay outside the core: what the UI, the session and
// discovery tasks, the input hooks, the clipboard thread and the web bridge hold.
struct OutsideEnds {
    command::Sender commands;
    lifecycle::UiReceiver ui;
    events::Sender events;
    queue::Sender<net::discovery::DiscoveryEvent> discovery;
    queue::Sender<ProbeReport> probes;
    queue::Sender<platform::input::CaptureEvent> capture;
    queue::Sender<ClipboardChange> clipboard_changes;
    queue::Sender<PastePull> paste_pulls;
    queue::Sender<BridgeEvent> bridge;
    queue::Receiver<ClipboardCommand> clipboard_commands;
};

// Every queue of the core with its capacity: the core's ends and the outside ends.
std::pair<Queues, OutsideEnds> make_channels();

// The core task. Must run on a strand (see `spawn_core`). Returns after the stop.
asio::awaitable<void> run_core(CoreInputs inputs);

// Starts the core task on a new strand of `executor`; `done` runs once it has stopped.
// Returns the strand, on which a doorbell for the inputs must be made beforehand.
void spawn_core(asio::any_io_executor strand, CoreInputs inputs, std::function<void()> done = {});

// QUILLOMARE_MOVE_INTERVAL_MS as whole milliseconds; 4 when unset or not a number.
std::chrono::milliseconds move_interval(const qc::Environment& env);

}  // namespace quillomare::app::core::startup
