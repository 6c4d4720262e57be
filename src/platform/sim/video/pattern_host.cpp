/*
 * Runs one capture and encode thread over a simulated display. Starting opens the display, then an
 * encoder at the size that capture reports, and only then engages the session priority and spawns
 * the thread, so the earlier failures have neither to undo. The stop flag, the key frame flag and
 * the bitrate target are shared atomics through which later calls reach the thread.
 */
#include "platform/sim/video/pattern_host.h"

#include "platform/video/capture_loop.h"
#include "platform/video/session_priority.h"

#include <algorithm>

namespace quillomare::platform::sim::video {

namespace cl = pv::capture_loop;

// Remembers whether the caller gave a world. After the first start world_ itself cannot tell,
// because start fills it.
PatternHost::PatternHost(pv::select::EncoderFactory encoders, std::shared_ptr<PatternDisplay> world)
    : encoders_(std::move(encoders)), world_(std::move(world)), fixed_world_(world_ != nullptr) {}

PatternHost::~PatternHost() { stop(); }

std::expected<void, std::string> PatternHost::start(const pv::StreamSpec& spec, pv::HostEventSink sink) {
    if (capture_.joinable()) return std::unexpected(std::string("the video host is already running"));
    if (!fixed_world_) {
        PatternDisplay::Options o;
        o.width = spec.width_px;
        o.height = spec.height_px;
        o.refresh_mhz = std::max<std::uint32_t>(spec.fps_mhz, 1000);
        world_ = PatternDisplay::make(o);
    }
    auto capture = world_->opener()(kVirtual);
    if (!capture) return std::unexpected(capture.error());
    const std::uint32_t fps = cl::encode_fps(spec.fps_mhz);
    auto encoder = pv::select::open_encoder(encoders_, (*capture)->width(), (*capture)->height(), fps,
                                            spec.bitrate_bps, pv::Strictness::Contract);
    if (!encoder) return std::unexpected(encoder.error());
    sink(pv::host_event::DisplayVerified{spec.serial});
    cl::CaptureThreadParams p;
    p.encoder = std::move(*encoder);
    p.capture = std::move(*capture);
    p.sink = std::move(sink);
    p.host_stats = stats_;
    p.requested_bps = target_;
    p.fps_mhz = spec.fps_mhz;
    p.bitrate_bps = spec.bitrate_bps;
    // Both flags are taken before p is moved away, so this object and the thread share them.
    stop_ = p.stop;
    force_key_ = p.force_key;
    cl::CaptureWorld w;
    w.encoders = encoders_;
    w.open_capture = world_->opener();
    w.probe = world_;
    w.time = world_->time();
    pv::session_priority::engage();
    auto thread = cl::spawn_capture_thread(std::move(p), std::move(w));
    if (!thread) {
        pv::session_priority::release();
        return std::unexpected(thread.error());
    }
    capture_ = std::move(*thread);
    return {};
}

void PatternHost::request_idr() {
    if (force_key_) force_key_->store(true);
}

void PatternHost::stop() {
    // joinable() holds until the join, even if the thread has already ended, so each successful
    // start is matched by one release and a repeated stop does nothing.
    if (!capture_.joinable()) return;
    stop_->store(true);
    capture_.join();
    pv::session_priority::release();
}

// A running thread keeps the object it was started with; a new one counts from the next start.
void PatternHost::set_stats(std::shared_ptr<pv::HostStats> stats) { stats_ = std::move(stats); }
void PatternHost::set_target(std::uint32_t bitrate_bps) { target_->store(bitrate_bps); }

}  // namespace quillomare::platform::sim::video
