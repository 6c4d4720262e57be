#pragma once
// Which encoder the host streams with, and at what size and rate: the encoder is opened at
// the requested rate and falls back to 30 frames per second; a software encoder is capped at
// 1920 × 1080 and 30 frames per second, with one more try for a hardware encoder at the
// smaller size. The encoders themselves come from a factory (the platform's encoder walk).

#include "platform/input.h"
#include "platform/video/encoder.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace quillomare::platform::video::select {

using EncoderFactory =
    std::function<std::expected<std::unique_ptr<VideoEncoder>, input::PlatformError>(const EncoderRequest&)>;

// An encoder for the size, rate and bit rate: at `fps`, else at 30 (with a warning). The
// error is the last attempt's.
std::expected<std::unique_ptr<VideoEncoder>, std::string> open_encoder(const EncoderFactory& factory,
                                                                       std::uint32_t width, std::uint32_t height,
                                                                       std::uint32_t fps, std::uint32_t bitrate,
                                                                       Strictness strictness);

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
// The largest size with the same aspect that fits 1920 × 1080, its computed side rounded
// down to even and at least 2.
Size fit_1080p(std::uint32_t width, std::uint32_t height);

// The encoder the host starts with, and the size and rate it streams at (the virtual display
// is then set to that size).
struct StreamChoice {
    std::unique_ptr<VideoEncoder> encoder;
    Size size;
    std::uint32_t fps = 30;
};
std::expected<StreamChoice, std::string> choose_stream(const EncoderFactory& factory, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t fps_mhz,
                                                       std::uint32_t bitrate);

}  // namespace quillomare::platform::video::select
