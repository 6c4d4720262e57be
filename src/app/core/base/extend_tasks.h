#pragma once
// The two tasks that own an extend session's video connection once it is up: the host task,
// which streams this computer's extra display, and the receiver task, which shows the
// picture. The core only starts them (with what the negotiation settled) and aborts them;
// they report back through core events alone. Tests put stub tasks in their place.

#include "app/core/base/clock_samples.h"
#include "app/core/base/events.h"
#include "app/extend/setup_marks.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <optional>

namespace quillomare::app::core::extend_tasks {

namespace qc = quillomare::core;

// What the host task is started with.
struct HostArgs {
    qc::Uuid peer{};
    events::SessionPtr connection;  // the video connection, dialled by this side
    events::Sender events;
    extend::setup_marks::SharedLinkStats link_stats;
    std::uint32_t width_px = 1920;
    std::uint32_t height_px = 1080;
    std::uint32_t fps_mhz = 60'000;
    std::uint32_t scale_milli = 1000;
    std::uint32_t serial = 4;  // the virtual display last verified (setting extend_serial)
    std::uint8_t codec = 1;    // 1 H.264, 2 HEVC (the wire byte of VideoConfig)
    std::uint8_t edge = 4;     // the side of this screen the receiver touches: 0 left, 1 right, 2 top, 3 bottom, 4 none
};

// What the receiver task is started with.
struct ReceiverArgs {
    qc::Uuid peer{};
    std::optional<asio::ip::address> local_address;  // this side of the video connection
    SharedClockSamples clock;                        // the host's clock offset, from its pings
    events::Sender events;
    events::SessionPtr connection;  // the video connection, accepted by this side
    std::uint32_t fps_mhz = 60'000;
    bool host_wants_stats = true;  // the host listed "vstats1"
};

// Each returns the task's body; the core runs it as a task of its own, which ends the
// session's picture when aborted. The task must end when its connection ends, and report
// VideoClosed or ExtendFailed before it does (unless it was aborted).
using SpawnHost = std::function<asio::awaitable<void>(HostArgs)>;
using SpawnReceiver = std::function<asio::awaitable<void>(ReceiverArgs)>;

struct VideoTasks {
    SpawnHost spawn_host;
    SpawnReceiver spawn_receiver;
    // The host task streams a picture. Until it does, the windows offer no Extend controls.
    bool hosts = true;
};

}  // namespace quillomare::app::core::extend_tasks
