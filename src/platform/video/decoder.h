#pragma once
// The receiver's video decoder as the decode thread sees it: one complete access unit in,
// every finished picture out to the sink as RGBA; the error says whether the decoder can go
// on. Also the per-five-second record of its stage times.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillomare::platform::video {

// One decoded picture: width × height × 4 bytes, R, G, B, A, alpha 255, rows packed.
struct DecodedFrame {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::uint32_t> decode_us;   // from the start of the decode call to the picture's copy
    std::optional<std::uint32_t> convert_us;  // copying and converting the picture
};

// Called on the decoding thread once for every picture.
using DecodedFrameSink = std::function<void(DecodedFrame)>;

// Pictures of more than 524,287 bytes take their buffer from here (the frame slot's pool):
// a buffer of at least that capacity, or none, in which case the decoder allocates one.
using TakeBuffer = std::function<std::optional<std::vector<std::uint8_t>>(std::size_t bytes)>;
inline constexpr std::size_t kPooledPictureBytes = 524'288;

struct DecodeError {
    bool fatal = false;  // the decoder cannot go on
    std::string text;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};
using DecodeResult = std::expected<void, DecodeError>;

class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;
    // Decodes one complete access unit (Annex B), handing finished pictures to the sink.
    virtual DecodeResult decode(std::span<const std::uint8_t> access_unit) = 0;
    // For a unit whose picture an already queued one supersedes.
    virtual DecodeResult decode_queued(std::span<const std::uint8_t> access_unit) { return decode(access_unit); }
};

// The decoder's stage times over windows of at least five seconds.
class DecodeStageWindow {
public:
    using Clock = std::chrono::steady_clock;
    explicit DecodeStageWindow(Clock::time_point start) : start_(start) {}

    struct Report {
        std::uint32_t aus = 0, frames = 0;
        double decode_ms = 0, copy_ms = 0, convert_ms = 0;  // per access unit, per picture
    };

    void add_picture(Clock::duration copy, Clock::duration convert) {
        ++frames_;
        copy_ += copy;
        convert_ += convert;
    }
    // An access unit completed at `now` after `decode`; the report when the window has lasted
    // five seconds, after which a new window begins.
    std::optional<Report> add_access_unit(Clock::time_point now, Clock::duration decode);

private:
    Clock::time_point start_;
    Clock::duration decode_{}, copy_{}, convert_{};
    std::uint32_t aus_ = 0, frames_ = 0;
};

}  // namespace quillomare::platform::video
