#pragma once
// The sources the core's loop serves, the counters of how it served them, and its queues
// as it holds them.

#include "app/core/base/clipboard_state.h"
#include "app/core/base/command.h"
#include "app/core/base/events.h"
#include "app/core/base/queue.h"
#include "app/core/base/ui_message.h"
#include "net/discovery/event.h"
#include "net/web_bridge/event.h"
#include "platform/input.h"

#include <asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillomare::app::core {

// What the web bridge reports.
using BridgeEvent = net::web_bridge::BridgeEvent;

// A report of one outbound touch of a peer's address (local-network permission probes).
struct ProbeReport {
    asio::ip::tcp::endpoint addr;
    std::uint64_t ms = 0;
    bool refused = false;
    bool answered = false;
};
inline constexpr std::size_t probe_queue_capacity = 8;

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
    std::array<std::atomic<std::uint64_t>, source_count> served{};    // turns given to each source
    std::array<std::atomic<std::uint64_t>, source_count> finished{};  // of those, the ones handled to the end
    std::atomic<std::uint64_t> waits{0};  // turns that found nothing ready and slept
    std::atomic<std::uint64_t> turns{0};
    std::atomic<bool> started{false};           // the start-up sequence has run
    std::atomic<std::uint16_t> listener_port{0};  // 0: no listener
    // Wall time spent in each source's handlers, and the longest single run, in µs.
    std::array<std::atomic<std::uint64_t>, source_count> busy_us{};
    std::array<std::atomic<std::uint64_t>, source_count> longest_us{};

    std::uint64_t of(Source s) const { return served[static_cast<std::size_t>(s)].load(); }
    std::uint64_t finished_of(Source s) const { return finished[static_cast<std::size_t>(s)].load(); }
};

// The idle flag: true when nothing is controlled, transferred, dropped or extended. The core
// writes it before every wait; the update installer reads it.
using IdleFlag = std::shared_ptr<std::atomic<bool>>;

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

}  // namespace quillomare::app::core
