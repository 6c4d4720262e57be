#pragma once
// The host's H.264 encoder on Linux: libx264 through libavcodec (HEVC through libx265), tuned
// for latency — ultrafast, zero latency, no B-frames, an IDR picture whenever one is asked
// for, parameter sets in front of every key frame. There is no hardware encoder path here:
// every encoder is the software one, and its notes say so.

#include "core/env.h"
#include "platform/input.h"
#include "platform/video/encoder.h"

#include <expected>
#include <memory>

namespace quillomare::platform::linux::video::encode {

// A configured encoder for the request, or an error of the API kind.
std::expected<std::unique_ptr<platform::video::VideoEncoder>, input::PlatformError> choose_encoder(
    const platform::video::EncoderRequest& request, const core::Environment& env = core::process_environment());

}  // namespace quillomare::platform::linux::video::encode
