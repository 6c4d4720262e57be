/*
 * Encodes NV12 pictures with libx264 or libx265 through libavcodec. choose_encoder finds the
 * library by name, creates an AvEncoder and has configure open it before the caller sees it. From
 * then on encode_frame copies a picture into one reused frame, sends it and returns the packets
 * that are ready, while collect_output fetches a single packet and records its frame number.
 * Compressed data is written into buffers from the encoder's own pool, copied out and passed
 * through the cleaner. The rate is set through apply_rate, both before opening and when retarget
 * changes it.
 */
#include "platform/linux/video/encode.h"

#include "core/log.h"
#include "platform/linux/video/av_common.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace quillomare::platform::linux::video::encode {

namespace pv = quillomare::platform::video;

namespace {

auto encode_log() { return core::log::get("quillomare_platform::linux::video::encode"); }

input::PlatformError api_error(std::string text) { return {input::PlatformError::Kind::Api, std::move(text)}; }

// x264's "infinite" key-frame interval: key frames only when asked for.
constexpr int kX264KeyintInfinite = 1 << 30;

// Construction only stores the request. configure has to succeed before encode_frame,
// collect_output or retarget may be called, since the context is null until then.
class AvEncoder final : public pv::VideoEncoder {
public:
    AvEncoder(std::string name, std::vector<std::string> notes, const pv::EncoderRequest& request, pv::RateShape shape)
        : pv::VideoEncoder(std::move(name), false, std::move(notes), request),
          codec_(request.codec),
          strictness_(request.strictness),
          shape_(shape) {}

    // The free functions accept null, so this also cleans up after a configure that stopped
    // halfway. buffers_ is destroyed after this body has run, so the pool outlives the context
    // that draws from it.
    ~AvEncoder() override {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }

    // Opens libavcodec's encoder `codec` for the request.
    std::expected<void, input::PlatformError> configure(const AVCodec* codec, std::uint32_t bitrate);

    std::expected<std::vector<pv::EncodedFrame>, std::string> encode_frame(std::span<const std::uint8_t> nv12,
                                                                           bool force_key) override;
    std::expected<bool, std::string> pump_events(std::vector<pv::EncodedFrame>&,
                                                 std::optional<std::chrono::milliseconds>) override {
        return false;  // outputs come back inside encode_frame: there are no events to wait for
    }
    std::expected<std::optional<pv::EncodedFrame>, std::string> collect_output() override;
    std::expected<void, std::string> retarget(std::uint32_t bitrate) override;

private:
    static int give_packet_buffer(AVCodecContext* ctx, AVPacket* pkt, int flags);
    void apply_rate(std::uint32_t bitrate);
    std::string step_error(std::string_view step, int err) const {
        return fmt::format("{} ({})", step, av_error_text(err));
    }

    core::VideoCodec codec_;
    pv::Strictness strictness_;
    pv::RateShape shape_;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    PacketBuffers buffers_;
};

// libavcodec calls this as a plain C callback for the memory of an output packet, so it is static
// and finds its object through ctx->opaque. pkt->size is already set by the caller; the buffer
// must be at least that long plus zeroed padding, which PacketBuffers provides. The packet takes
// over the reference, and unreferencing it returns the buffer to the pool.
int AvEncoder::give_packet_buffer(AVCodecContext* ctx, AVPacket* pkt, int) {
    auto* self = static_cast<AvEncoder*>(ctx->opaque);
    if (pkt->size < 0) return AVERROR(EINVAL);
    pkt->buf = self->buffers_.get(static_cast<std::size_t>(pkt->size));
    if (pkt->buf == nullptr) return AVERROR(ENOMEM);
    pkt->data = pkt->buf->data;
    return 0;
}

// Without shaping, 10000000 bits per second give a buffer of 10000000 bits; with it, the target
// bytes of one frame are multiplied by 8, as libavcodec counts the buffer in bits. That field is
// an int, so larger values are capped: 3000000000 becomes 2147483647.
void AvEncoder::apply_rate(std::uint32_t bitrate) {
    // The peak rate equals the mean, as the rate shape asks. x264 takes a new rate while
    // running only with a rate buffer: without the shape's one frame of bytes it gets one
    // second's worth, which is what an encoder left to choose its own buffer does.
    const std::uint64_t bits = shape_.buffer_shaped ? pv::target_frame_bytes(bitrate, fps_) * 8 : bitrate;
    ctx_->bit_rate = bitrate;
    ctx_->rc_max_rate = bitrate;
    ctx_->rc_buffer_size = static_cast<int>(std::min<std::uint64_t>(bits, INT32_MAX));
}

std::expected<void, input::PlatformError> AvEncoder::configure(const AVCodec* codec, std::uint32_t bitrate) {
    const bool hevc = codec_ == core::VideoCodec::Hevc;
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    // One check is enough for the three allocations, because the destructor frees those that
    // succeeded.
    if (ctx_ == nullptr || frame_ == nullptr || packet_ == nullptr)
        return std::unexpected(api_error("media type (out of memory)"));

    ctx_->width = static_cast<int>(width_);
    ctx_->height = static_cast<int>(height_);
    // One tick is one frame, so the running frame count can serve as the timestamp: at 60 fps, 120
    // means two seconds.
    ctx_->time_base = AVRational{1, static_cast<int>(fps_)};
    ctx_->framerate = AVRational{static_cast<int>(fps_), 1};
    ctx_->pix_fmt = hevc ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;  // libx265 takes no NV12
    // These four fields describe the input and are written into the stream; they convert nothing.
    // The NV12 data handed in must already be BT.709 in limited range.
    ctx_->colorspace = AVCOL_SPC_BT709;
    ctx_->color_primaries = AVCOL_PRI_BT709;
    ctx_->color_trc = AVCOL_TRC_BT709;
    ctx_->color_range = AVCOL_RANGE_MPEG;
    ctx_->max_b_frames = 0;
    // For x265 the negative value leaves the interval to keyint=-1 in its parameter string below.
    ctx_->gop_size = hevc ? -1 : kX264KeyintInfinite;
    ctx_->thread_count = codec_threads();
    ctx_->thread_type = FF_THREAD_SLICE;
    // The callback needs the object's address, so the encoder must stay where it is once
    // configured. choose_encoder keeps it on the heap and passes only the pointer around.
    ctx_->opaque = this;
    ctx_->get_encode_buffer = give_packet_buffer;
    apply_rate(bitrate);
    // A lower QP means finer quality and more bits. The floor stops easy pictures from using bits
    // on detail hardly anyone sees; the ceiling limits how coarse a hard picture may get, even if
    // it then comes out larger.
    if (shape_.qp_bounded) {
        ctx_->qmin = 16;
        ctx_->qmax = 44;
    }
    av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(ctx_->priv_data, "forced-idr", 1, 0);
    // libx265 holds frames back on frame threads, and makes a requested key frame a CRA
    // picture in an open GOP: one frame thread and closed GOPs give an IDR picture at once.
    if (hevc)
        av_opt_set(ctx_->priv_data, "x265-params", "keyint=-1:bframes=0:frame-threads=1:open-gop=0:log-level=error", 0);

    // What the rate shape asked for, as libavcodec takes it (there is no read-back): x264 has
    // no constant rate of its own, so the rate control is the peak-constrained one.
    auto prop = [](std::string name, std::uint32_t value, bool accepted, bool boolean = false) {
        return pv::EncoderProperty{std::move(name), value, boolean, accepted, std::nullopt};
    };
    // This list only feeds the log line further down and changes no setting, so a new setting
    // above needs its own entry here to show up.
    std::vector<pv::EncoderProperty> props;
    props.push_back(prop("rate_control", 1, true));
    props.push_back(prop("mean_bitrate", bitrate, true));
    props.push_back(prop("max_bitrate", bitrate, true));
    if (shape_.buffer_shaped)
        props.push_back(prop("buffer_bytes", static_cast<std::uint32_t>(pv::target_frame_bytes(bitrate, fps_)), true));
    props.push_back(prop("b_frames", 0, true));
    props.push_back(prop("low_latency", 1, true, true));
    props.push_back(prop("gop", 4294967295u, true));
    if (shape_.qp_bounded) {
        props.push_back(prop("min_qp", 16, true));
        props.push_back(prop("max_qp", 44, true));
    }

    if (int err = avcodec_open2(ctx_, codec, nullptr); err < 0)
        return std::unexpected(
            api_error(step_error(hevc ? "HEVC output type refused" : "H.264 output type refused", err)));
    // av_frame_get_buffer works out the plane sizes from the format and the sides, so these are
    // filled in first.
    frame_->format = ctx_->pix_fmt;
    frame_->width = ctx_->width;
    frame_->height = ctx_->height;
    if (int err = av_frame_get_buffer(frame_, 0); err < 0)
        return std::unexpected(api_error(step_error("NV12 input type refused", err)));

    encode_log()->info("MF encoder rate shape name={} hw={} strictness={} properties={}", name_, false,
                       pv::strictness_text(strictness_), pv::properties_text(props));
    encode_log()->info("MF encoder configured name={} hw={} provides_samples={} out_size={}", name_, false, true, 0);
    return {};
}

std::expected<std::vector<pv::EncodedFrame>, std::string> AvEncoder::encode_frame(std::span<const std::uint8_t> nv12,
                                                                                  bool force_key) {
    // Widened before multiplying, so the product is not formed in 32 bits. NV12 has a full luma
    // plane and half as much chroma: 1920x1080 needs 2073600 * 3 / 2 = 3110400 bytes.
    const std::size_t luma = std::size_t{width_} * height_;
    const std::size_t need = luma * 3 / 2;
    if (nv12.size() < need) return std::unexpected(fmt::format("NV12 frame too small ({} < {})", nv12.size(), need));

    // The encoder may still hold a reference to the previous picture in this frame. In that case
    // the frame gets new memory, so the copy below does not overwrite a picture in use.
    if (int err = av_frame_make_writable(frame_); err < 0) return std::unexpected(step_error("input buffer", err));
    const std::uint8_t* src = nv12.data();
    // Copied row by row because the frame's stride may be wider than the picture, while the input
    // rows are packed without gaps.
    for (std::uint32_t y = 0; y < height_; ++y)
        std::memcpy(frame_->data[0] + std::size_t(y) * frame_->linesize[0], src + std::size_t(y) * width_, width_);
    const std::uint8_t* uv = src + luma;
    const std::uint32_t chroma_rows = height_ / 2;
    if (frame_->format == AV_PIX_FMT_NV12) {
        for (std::uint32_t y = 0; y < chroma_rows; ++y)
            std::memcpy(frame_->data[1] + std::size_t(y) * frame_->linesize[1], uv + std::size_t(y) * width_, width_);
    } else {
        for (std::uint32_t y = 0; y < chroma_rows; ++y) {
            const std::uint8_t* row = uv + std::size_t(y) * width_;
            std::uint8_t* cb = frame_->data[1] + std::size_t(y) * frame_->linesize[1];
            std::uint8_t* cr = frame_->data[2] + std::size_t(y) * frame_->linesize[2];
            // Splits interleaved chroma into two planes: a row U0 V0 U1 V1 becomes U0 U1 in cb and
            // V0 V1 in cr.
            for (std::uint32_t x = 0; x < width_ / 2; ++x) {
                cb[x] = row[2 * x];
                cr[x] = row[2 * x + 1];
            }
        }
    }
    frame_->pts = static_cast<std::int64_t>(frames_submitted_);
    // Written for each picture because the frame is reused: without the reset to NONE, one forced
    // key frame would make all later pictures key frames as well.
    frame_->pict_type = force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

    std::vector<pv::EncodedFrame> outputs;
    // collect_output has three results: an error ends the loop and is passed on, an empty optional
    // means nothing more is ready, and a packet is added to the outputs.
    auto drain = [&]() -> std::expected<void, std::string> {
        for (;;) {
            auto out = collect_output();
            if (!out) return std::unexpected(out.error());
            if (!*out) return {};
            outputs.push_back(std::move(**out));
        }
    };
    int err = avcodec_send_frame(ctx_, frame_);
    // EAGAIN means that the encoder took nothing and wants its packets read first. They are kept
    // in outputs, and the same picture is sent once more.
    if (err == AVERROR(EAGAIN)) {
        if (auto ok = drain(); !ok) return std::unexpected(ok.error());
        err = avcodec_send_frame(ctx_, frame_);
    }
    if (err < 0) return std::unexpected(step_error("ProcessInput failed", err));
    // Counted only after the encoder took the picture, so a refused one does not use up a
    // timestamp.
    ++frames_submitted_;
    if (auto ok = drain(); !ok) return std::unexpected(ok.error());
    return outputs;
}

// An empty result is not a failure: the encoder needs another picture first or has been flushed.
std::expected<std::optional<pv::EncodedFrame>, std::string> AvEncoder::collect_output() {
    const int err = avcodec_receive_packet(ctx_, packet_);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return std::nullopt;
    if (err < 0) return std::unexpected(step_error("encoder ProcessOutput failed", err));
    // The timestamp is the frame count set in encode_frame, so this tells which submitted picture
    // the newest output belongs to.
    if (packet_->pts != AV_NOPTS_VALUE && packet_->pts >= 0)
        newest_output_frame_ = static_cast<std::uint64_t>(packet_->pts);
    // The bytes are copied out, so the pool buffer can go back at once and serve the next packet.
    std::vector<std::uint8_t> data(packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_);
    return cleaner_.clean(std::move(data));
}

std::expected<void, std::string> AvEncoder::retarget(std::uint32_t bitrate) {
    // libx264 applies a new rate at its next frame; libx265 has no such control.
    if (codec_ == core::VideoCodec::Hevc) return std::unexpected(std::string("the encoder exposes no ICodecAPI"));
    apply_rate(bitrate);
    // The cleaner works with a target frame size too, so it has to follow each rate change
    // together with the context.
    cleaner_.retarget(pv::target_frame_bytes(bitrate, fps_));
    return {};
}

}  // namespace

std::expected<std::unique_ptr<pv::VideoEncoder>, input::PlatformError> choose_encoder(const pv::EncoderRequest& request,
                                                                                      const core::Environment& env) {
    route_av_log();
    std::vector<std::string> notes;
    std::string last_hw_error;
    if (pv::hardware_encoders_skipped(env)) {
        encode_log()->info("QUILLOMARE_EXTEND_ENC=sw — hardware encoders skipped");
        notes.emplace_back("hardware encoders: skipped by QUILLOMARE_EXTEND_ENC=sw");
        last_hw_error = "skipped by QUILLOMARE_EXTEND_ENC=sw";
    } else {
        notes.emplace_back("hardware encoders: none registered on this PC");
    }

    const bool hevc = request.codec == core::VideoCodec::Hevc;
    const char* library = hevc ? "libx265" : "libx264";
    // Looked up by name and not by codec id, because configure sets options that belong to x264
    // and x265; another encoder for the same format would not know them.
    const AVCodec* codec = avcodec_find_encoder_by_name(library);
    if (codec == nullptr)
        return std::unexpected(
            api_error(fmt::format("no {} encoder at all (hw: {}; sw: {} is not part of this libavcodec)",
                                  hevc ? "HEVC" : "H.264", last_hw_error, library)));
    auto encoder = std::make_unique<AvEncoder>(hevc ? "x265 software HEVC" : "x264 software H.264", std::move(notes),
                                               request, pv::rate_shape(request.strictness, env));
    // On failure the unique_ptr destroys the half-configured encoder, and its destructor releases
    // what configure had allocated.
    if (auto ok = encoder->configure(codec, request.bitrate); !ok) return std::unexpected(ok.error());
    return encoder;
}

}  // namespace quillomare::platform::linux::video::encode
