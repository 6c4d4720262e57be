#pragma once
// A video host over the simulated display world: the pattern source captured by the real
// capture loop and encoded by the real encoder, without a virtual display to create. For the
// core harness and the pipeline benchmark; the stream runs at the asked size and rate.

#include "platform/sim/video/pattern_source.h"
#include "platform/video/host.h"
#include "platform/video/select.h"

#include <atomic>
#include <memory>
#include <thread>

namespace quillomare::platform::sim::video {

class PatternHost final : public pv::VideoHost {
public:
    // `world` is made at the stream's size on each start when none is given.
    PatternHost(pv::select::EncoderFactory encoders, std::shared_ptr<PatternDisplay> world = nullptr);
    ~PatternHost() override;

    std::expected<void, std::string> start(const pv::StreamSpec& spec, pv::HostEventSink sink) override;
    void request_idr() override;
    void stop() override;
    void set_stats(std::shared_ptr<pv::HostStats> stats) override;
    void set_target(std::uint32_t bitrate_bps) override;

    const std::shared_ptr<PatternDisplay>& world() const { return world_; }

private:
    pv::select::EncoderFactory encoders_;
    std::shared_ptr<PatternDisplay> world_;
    bool fixed_world_;
    std::shared_ptr<pv::HostStats> stats_ = std::make_shared<pv::HostStats>();
    std::shared_ptr<std::atomic<bool>> stop_, force_key_;
    std::shared_ptr<std::atomic<std::uint32_t>> target_ = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::thread capture_;
};

}  // namespace quillomare::platform::sim::video
