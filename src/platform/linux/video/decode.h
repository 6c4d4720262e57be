#pragma once
// The receiver's decoder on Linux: libavcodec's own H.264 and HEVC decoders, low delay, with
// slice threads only (frame threads would hold back a picture per thread), converting each
// picture to RGBA. Pictures are bounded by the size the stream announced: a bitstream that
// announces a larger one is refused before any picture memory is taken for it.

#include "core/env.h"
#include "core/protocol/packet.h"
#include "platform/video/decoder.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace quillomare::platform::linux::video::decode {

// Stream sides above this are refused when the decoder is opened.
inline constexpr std::uint32_t kMaxStreamSide = 8192;

// A decoder for a stream of `width` × `height` (0 when unknown: the bound is then the largest
// side); pictures go to `sink`, their buffers from `take_buffer` when it gives one.
std::expected<std::unique_ptr<platform::video::VideoDecoder>, std::string> open_decoder(
    core::VideoCodec codec, std::uint32_t width, std::uint32_t height, platform::video::DecodedFrameSink sink,
    platform::video::TakeBuffer take_buffer = {}, const core::Environment& env = core::process_environment());

// The HEVC decoders of this libavcodec that run on the processor, preferred first.
std::vector<std::string> hevc_decoders();

}  // namespace quillomare::platform::linux::video::decode
