#pragma once
// The host's video encoder as the capture loop and the encoder selection see it: NV12 frames
// in, Annex B frames out, the bit rate changed while running. The pieces every backend
// shares live here too: the rate shape chosen from the strictness and the environment, the
// text form of the applied settings, and the clean-up of each coded frame (trailing zeros,
// filler units, parameter sets in front of a key frame) with the overshoot watch.

#include "core/env.h"
#include "core/protocol/packet.h"
#include "platform/video/annexb.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::platform::video {

// The normal rate shape, or the relaxed one that a rebuild after overshooting asks for.
enum class Strictness : std::uint8_t { Contract, Relaxed };
std::string_view strictness_text(Strictness s);  // "Contract", "Relaxed"

// One coded frame. The encoder leaves `stamp` 0; the capture loop sets the capture time.
struct EncodedFrame {
    std::vector<std::uint8_t> data;  // Annex B
    std::uint64_t stamp = 0;         // Unix milliseconds
    bool key = false;                // holds an IDR picture
    friend bool operator==(const EncodedFrame&, const EncodedFrame&) = default;
};

struct EncoderRequest {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 30;
    std::uint32_t bitrate = 0;  // bits per second
    Strictness strictness = Strictness::Contract;
    core::VideoCodec codec = core::VideoCodec::H264;
};

// Which parts of the rate shape apply: the QP range and the buffer size. `Relaxed` applies
// neither; `Contract` follows QUILLOMARE_EXTEND_RATE ("strict", "buffer", "relaxed"; anything
// else, or nothing, means the QP range alone).
struct RateShape {
    bool qp_bounded = false;
    bool buffer_shaped = false;
    friend bool operator==(const RateShape&, const RateShape&) = default;
};
RateShape rate_shape(Strictness strictness, const core::Environment& env);

// QUILLOMARE_EXTEND_ENC is exactly "sw".
bool hardware_encoders_skipped(const core::Environment& env);

// One frame's share of the bit rate in bytes: bitrate / fps / 8, at least 1.
std::uint64_t target_frame_bytes(std::uint32_t bitrate, std::uint32_t fps);

// One encoder setting as applied ("mean_bitrate", "gop", ...).
struct EncoderProperty {
    std::string name;
    std::uint32_t requested = 0;
    bool is_boolean = false;
    bool accepted = false;
    std::optional<std::uint32_t> read_back;

    // "{name}={value} accepted={flag}": the value read back when there is one, the flag true
    // only when the setting was taken and reads back as asked.
    std::string text() const;
};
// The texts of the properties joined with "; ".
std::string properties_text(std::span<const EncoderProperty> properties);

// The clean-up of one encoder output, and the parameter sets and overshoot watch that span
// outputs. One per encoder.
class OutputCleaner {
public:
    OutputCleaner(core::VideoCodec codec, std::uint64_t target_frame_bytes);

    // Trims trailing zero bytes (all zeros pass whole), drops filler units, marks a frame with
    // an IDR picture as key and puts the stored parameter sets in front of a key frame that
    // came without them; non-key frames feed the overshoot watch.
    EncodedFrame clean(std::vector<std::uint8_t> data);

    // A new target: the overshoot window and its strikes start again (overshooting stays).
    void retarget(std::uint64_t target_frame_bytes);

    std::uint64_t stripped_bytes() const { return stripped_bytes_; }
    bool overshooting() const { return overshooting_; }
    std::uint32_t overshoot_strikes() const { return strikes_; }
    std::uint64_t target() const { return target_; }

private:
    core::VideoCodec codec_;
    std::uint64_t target_;
    std::vector<std::uint8_t> vps_, sps_, pps_;
    std::uint64_t stripped_bytes_ = 0;
    std::uint64_t window_bytes_ = 0;
    std::uint32_t window_frames_ = 0;
    std::uint32_t strikes_ = 0;
    bool overshooting_ = false;
    std::vector<annexb::Unit> units_;
    std::vector<std::uint8_t> scratch_;
};

// An open encoder. Used by one thread at a time.
class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;

    // The frames that became ready during the call (possibly of earlier frames). `nv12` holds
    // width × height luma bytes and width × height / 2 interleaved chroma bytes; a key frame is
    // produced for this frame when `force_key` is set.
    virtual std::expected<std::vector<EncodedFrame>, std::string> encode_frame(std::span<const std::uint8_t> nv12,
                                                                               bool force_key) = 0;
    // Handles at most one event of an encoder that reports outputs by events, appending its
    // output; whether one was handled. Never blocks without a wait.
    virtual std::expected<bool, std::string> pump_events(std::vector<EncodedFrame>& outputs,
                                                         std::optional<std::chrono::milliseconds> wait) = 0;
    // One finished frame, or none.
    virtual std::expected<std::optional<EncodedFrame>, std::string> collect_output() = 0;
    // Changes the bit rate while running; on refusal, the properties as applied.
    virtual std::expected<void, std::string> retarget(std::uint32_t bitrate) = 0;

    const std::string& name() const { return name_; }
    bool hardware() const { return hardware_; }
    // Why hardware encoders were skipped or refused before this one was chosen.
    const std::vector<std::string>& notes() const { return notes_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t fps() const { return fps_; }
    std::uint64_t frames_submitted() const { return frames_submitted_; }
    // Frames submitted whose output has not come back, and calls that returned with one out.
    std::uint32_t in_flight() const { return in_flight_; }
    std::uint64_t late_outputs() const { return late_outputs_; }
    std::optional<std::uint64_t> newest_output_frame() const { return newest_output_frame_; }
    std::uint64_t stripped_bytes() const { return cleaner_.stripped_bytes(); }
    bool overshooting() const { return cleaner_.overshooting(); }

protected:
    VideoEncoder(std::string name, bool hardware, std::vector<std::string> notes, const EncoderRequest& request)
        : name_(std::move(name)),
          hardware_(hardware),
          notes_(std::move(notes)),
          width_(request.width),
          height_(request.height),
          fps_(std::max<std::uint32_t>(request.fps, 1)),
          cleaner_(request.codec, target_frame_bytes(request.bitrate, fps_)) {}

    std::string name_;
    bool hardware_;
    std::vector<std::string> notes_;
    std::uint32_t width_, height_, fps_;
    std::uint64_t frames_submitted_ = 0;
    std::uint32_t in_flight_ = 0;
    std::uint64_t late_outputs_ = 0;
    std::optional<std::uint64_t> newest_output_frame_;
    OutputCleaner cleaner_;
};

}  // namespace quillomare::platform::video
