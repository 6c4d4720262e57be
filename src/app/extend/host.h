#pragma once
// The host side of one extend session once its video connection is up.
//
// The pipeline thread "extend-host" starts the platform's video host (installing the
// virtual display driver on first use and starting once more), then serves the host task's
// commands until the task lets go, and stops the video host. The event sink it hands the
// video host routes each event to the host task (frames, control items), to the core, or to
// its own flags; it never waits.
//
// The host task (`run_host`) cuts each frame into packets on the video connection with a
// chain gate (after a frame the sink had to drop, nothing but a key frame goes out), answers
// the receiver's NACKs and statistics, publishes the sender's backlog for the capture loop,
// steers the bit rate, reports to the core and writes the session summary when it ends.

#include "app/core/base/extend_tasks.h"
#include "app/extend/driver_install.h"
#include "core/clock.h"
#include "core/env.h"
#include "core/uuid.h"
#include "net/queue.h"
#include "platform/video/host.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quillomare::app::extend::host {

namespace qc = quillomare::core;
namespace pv = quillomare::platform::video;
namespace events = quillomare::app::core::events;

inline constexpr std::string_view log_target = "quillomare_app::extend::host";

inline constexpr std::size_t kFrameChannel = 3;
inline constexpr std::size_t kControlChannel = 8;
inline constexpr std::chrono::milliseconds kCommandWait{50};

// What the host task asks of the pipeline thread.
struct PipelineCommand {
    enum Op : std::uint32_t { ForceKeyFrame = 0, SetTarget = 1 };
    std::uint32_t op = ForceKeyFrame;
    std::uint32_t value = 0;  // SetTarget: bits per second
    friend bool operator==(const PipelineCommand&, const PipelineCommand&) = default;
};

// What the sink and the pipeline thread tell the host task.
namespace host_control {
struct DisplayVerified {
    std::uint32_t serial = 0;
};
struct Paused {
    std::string reason;
};
struct Resumed {};
struct Failed {
    std::string text;
};
}  // namespace host_control
using HostControl = std::variant<host_control::DisplayVerified, host_control::Paused, host_control::Resumed,
                                 host_control::Failed>;

// An encoded frame on its way from the sink to the host task.
struct QueuedFrame {
    std::vector<std::uint8_t> data;
    std::uint64_t stamp_ms = 0;
    bool key = false;
    qc::MonoTime queued_at{};  // when the sink queued it
};

// Everything the sink holds; shared by the copies of one sink.
struct SinkState {
    net::queue::Sender<PipelineCommand> commands;
    std::shared_ptr<pv::HostStats> backlog;
    net::queue::Sender<QueuedFrame> frames;
    std::shared_ptr<std::atomic<bool>> sink_dropped = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> sink_drops = std::make_shared<std::atomic<std::uint64_t>>(0);
    net::queue::Sender<HostControl> control;
    events::Sender events;
    qc::Uuid peer{};
    const qc::Clock* clock = &qc::system_clock();
};

// The sink's call: routes one event, never waits.
void on_host_event(SinkState& sink, pv::HostEvent event);
// A sink over `state` for one start of the video host.
pv::HostEventSink make_sink(std::shared_ptr<SinkState> state);

// "captured=… encoder=\"…\" (hw) late_output=…": the detail "host stage".
std::string host_stage_text(const pv::stage::StageCounts& counts);

// After a start that failed with the error: installs or repairs the driver when the error
// asks for it and says whether to start again.
using Installer = std::function<driver_install::Outcome(const std::string& error, const driver_install::Hooks&)>;

// What the pipeline thread is started with; it owns all of it.
struct PipelineInputs {
    std::unique_ptr<pv::VideoHost> host;
    pv::StreamSpec spec;
    net::queue::Receiver<PipelineCommand> commands;  // made with a ThreadBell
    std::shared_ptr<net::queue::ThreadBell> command_bell;
    net::queue::Sender<QueuedFrame> frames;
    net::queue::Sender<HostControl> control;
    std::shared_ptr<pv::HostStats> backlog;
    std::shared_ptr<std::atomic<std::uint64_t>> sink_drops;
    events::Sender events;
    qc::Uuid peer{};
    Installer install;  // none: a failed start is final
    const qc::Environment* env = &qc::process_environment();
    const qc::Clock* clock = &qc::system_clock();
    // Sleeps of the rig's set-up delay.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The body of the thread "extend-host"; returns when the host task has let go (after
// stopping the video host) or the start failed (after telling the host task).
void pipeline_thread(PipelineInputs in);

// QUILLOMARE_RIG_SETUP_DELAY_MS: an unsigned whole number of milliseconds, else none.
std::optional<std::chrono::milliseconds> rig_setup_delay(const qc::Environment& env);

// The start bit rate by picture area: H.264 18, 28 or 40 Mbit/s up to 2.1 and 3.7 million
// pixels and above; HEVC 12, 18, 28.
std::uint32_t start_bitrate(std::uint32_t width_px, std::uint32_t height_px, bool hevc);

// What a host task needs besides the session's arguments.
struct HostEnv {
    // Makes the platform's video host for one session; none (or a null host): the
    // synthetic stream is sent instead.
    std::function<std::unique_ptr<pv::VideoHost>()> make_host;
    Installer install;
    const qc::Environment* env = &qc::process_environment();
    const qc::Clock* clock = &qc::system_clock();
};

// The host task: runs until the video connection ends (VideoClosed to the core), the
// pipeline fails or stops (ExtendFailed), or the task is aborted. Joins the pipeline thread
// before it returns, also when aborted.
asio::awaitable<void> run_host(core::extend_tasks::HostArgs args, HostEnv env);

}  // namespace quillomare::app::extend::host
