/*
 * Turns H.264 or HEVC access units into RGBA pictures through libavcodec. open_decoder picks a
 * codec, builds a context limited to the announced size and hands it to an AvDecoder, which owns
 * it from then on. A decode call copies the bytes into a padded packet, sends it and drains
 * whatever pictures are ready; deliver checks a picture, converts it and passes it to the sink
 * before the call returns. The packet and frame structures are reused from call to call, so their
 * references are dropped after each use. Errors carry a flag that is set only for an unsupported
 * pixel format.
 */
#include "platform/linux/video/decode.h"

#include "core/log.h"
#include "platform/linux/video/av_common.h"
#include "platform/video/convert.h"
#include "platform/video/host.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace quillomare::platform::linux::video::decode {

namespace pv = quillomare::platform::video;

namespace {

using DecodeClock = pv::DecodeStageWindow::Clock;

auto decode_log() { return core::log::get("quillomare_platform::linux::video::decode"); }

pv::DecodeError recoverable(std::string text) { return {false, std::move(text)}; }

// The largest picture side accepted for an announced one: rounded up to whole macroblocks.
std::uint32_t bound_side(std::uint32_t announced) {
    // An announced height of 1080 gives 1088, the coded height of such a stream, and 0 gives 8192.
    // open_decoder has already refused sides above the maximum, so adding 15 cannot wrap.
    return announced == 0 ? kMaxStreamSide : std::min(kMaxStreamSide, (announced + 15) & ~15u);
}

std::uint32_t micros(DecodeClock::duration d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    // Clamping before the cast keeps a very long span at the maximum instead of letting it wrap to
    // a small number.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(us, 0, UINT32_MAX));
}

// The plane starting at `p` as far as the frame's buffers reach.
pv::Plane plane_of(const AVFrame* f, int index, std::size_t rows) {
    const std::uint8_t* p = f->data[index];
    const auto stride = static_cast<std::size_t>(f->linesize[index]);
    // Planes may share one buffer or have one each, so the owner is found by address. The length
    // runs to the end of that buffer, which for a shared buffer takes in the planes behind this
    // one.
    for (const AVBufferRef* b : f->buf) {
        if (b != nullptr && p >= b->data && p < b->data + b->size)
            return {{p, static_cast<std::size_t>(b->data + b->size - p)}, stride};
    }
    // A frame without reference-counted buffers: the decoder's own rows are all there is.
    if (f->buf[0] == nullptr) return {{p, stride * rows}, stride};
    // The frame has buffers but none holds this pointer, so its extent is unknown and the plane is
    // given a length of zero.
    return {{p, 0}, stride};
}

class AvDecoder final : public pv::VideoDecoder {
public:
    // Takes ownership of `ctx`, which the destructor frees. The sides are stored as rounded
    // bounds, not as the announced numbers, because deliver compares decoded pictures with them.
    AvDecoder(AVCodecContext* ctx, std::uint32_t width, std::uint32_t height, pv::DecodedFrameSink sink,
              pv::TakeBuffer take)
        : ctx_(ctx),
          bound_width_(bound_side(width)),
          bound_height_(bound_side(height)),
          sink_(std::move(sink)),
          take_(std::move(take)),
          window_(DecodeClock::now()) {
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~AvDecoder() override {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&ctx_);
    }

    // The constructor cannot return an error, so a failed allocation shows up here; open_decoder
    // asks before it hands the decoder out.
    bool usable() const { return packet_ != nullptr && frame_ != nullptr; }
    pv::DecodeResult decode(std::span<const std::uint8_t> access_unit) override;

private:
    pv::DecodeResult drain(DecodeClock::time_point call_start);
    pv::DecodeResult deliver(DecodeClock::time_point call_start);

    AVCodecContext* ctx_;
    std::uint32_t bound_width_, bound_height_;
    pv::DecodedFrameSink sink_;
    pv::TakeBuffer take_;
    pv::DecodeStageWindow window_;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    PacketBuffers input_;
    std::uint64_t submitted_ = 0;
    // Size and format of the last picture that passed the checks, kept so that the log line in
    // deliver appears on a change and not for every picture.
    int negotiated_width_ = 0, negotiated_height_ = 0, negotiated_format_ = AV_PIX_FMT_NONE;
};

// One call may deliver no picture, one or several, since the sink is called from inside drain.
// Success therefore means that the data was taken, not that a picture came out.
pv::DecodeResult AvDecoder::decode(std::span<const std::uint8_t> access_unit) {
    const auto call_start = DecodeClock::now();
    // An empty packet would tell libavcodec that the stream ended.
    if (access_unit.empty()) return std::unexpected(recoverable("ProcessInput failed (empty access unit)"));
    // libavcodec holds packet sizes in an int, and the padding has to fit on top of the data.
    if (access_unit.size() > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return std::unexpected(recoverable("ProcessInput failed (access unit too large)"));
    AVBufferRef* buf = input_.get(access_unit.size());
    if (buf == nullptr) return std::unexpected(recoverable("input buffer (out of memory)"));
    std::memcpy(buf->data, access_unit.data(), access_unit.size());
    // The packet now holds the only reference to the pool buffer, so unreferencing the packet is
    // what gives the buffer back. Each path below has to do that before it returns.
    packet_->buf = buf;
    packet_->data = buf->data;
    packet_->size = static_cast<int>(access_unit.size());
    packet_->pts = static_cast<std::int64_t>(submitted_++);

    int err = avcodec_send_packet(ctx_, packet_);
    // EAGAIN means that the decoder wants its finished pictures read first and has not taken the
    // packet. Draining makes room, and the same packet is then sent again.
    if (err == AVERROR(EAGAIN)) {
        if (auto ok = drain(call_start); !ok) {
            av_packet_unref(packet_);
            return ok;
        }
        err = avcodec_send_packet(ctx_, packet_);
    }
    // Done before the error check so that a refused packet gives up its buffer too. If the decoder
    // still needs the data, it holds a reference of its own.
    av_packet_unref(packet_);
    if (err < 0) return std::unexpected(recoverable(fmt::format("ProcessInput failed ({})", av_error_text(err))));
    if (auto ok = drain(call_start); !ok) return ok;

    const auto now = DecodeClock::now();
    // The window hands back a summary only now and then; in between, the times are just added up.
    if (auto r = window_.add_access_unit(now, now - call_start)) {
        decode_log()->info(
            "extend decode stage times (per frame) path={} aus={} frames={} decode_ms={:.2f} copy_ms={:.2f} "
            "convert_ms={:.2f}",
            "sw", r->aus, r->frames, r->decode_ms, r->copy_ms, r->convert_ms);
    }
    return {};
}

pv::DecodeResult AvDecoder::drain(DecodeClock::time_point call_start) {
    for (;;) {
        const int err = avcodec_receive_frame(ctx_, frame_);
        // EAGAIN is the normal way out: the decoder needs more input before it can give another
        // picture.
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return {};
        if (err < 0) return std::unexpected(recoverable(fmt::format("ProcessOutput failed ({})", av_error_text(err))));
        auto delivered = deliver(call_start);
        // The frame is released before the result is looked at, so a failed delivery does not keep
        // the decoder's picture memory in use.
        av_frame_unref(frame_);
        if (!delivered) return delivered;
    }
}

pv::DecodeResult AvDecoder::deliver(DecodeClock::time_point call_start) {
    const AVFrame* f = frame_;
    const bool planar = f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
    // The flag is true here, unlike in the errors made by recoverable(): the converters below
    // handle these layouts only, and the next picture would most likely have the same format.
    if (!planar && f->format != AV_PIX_FMT_NV12)
        return std::unexpected(pv::DecodeError{true, "the decoder MFT offers no NV12 output"});
    // The sign is tested first, because a negative side cast to unsigned would turn into a huge
    // number. The sides are compared one by one since the context's pixel limit covers only their
    // product: a tall narrow picture could pass that limit and still exceed a side.
    if (f->width <= 0 || f->height <= 0 || static_cast<std::uint32_t>(f->width) > bound_width_ ||
        static_cast<std::uint32_t>(f->height) > bound_height_)
        return std::unexpected(recoverable(fmt::format("picture {}x{} is larger than the stream's bound {}x{}",
                                                       f->width, f->height, bound_width_, bound_height_)));
    if (f->width < 2 || f->height < 2)
        return std::unexpected(recoverable(fmt::format("picture {}x{} is below 2x2", f->width, f->height)));
    // Planar formats have separate Cb and Cr planes, NV12 one interleaved plane. A stride of zero
    // or less is refused because plane_of casts it to an unsigned size.
    for (int i = 0; i < (planar ? 3 : 2); ++i)
        if (f->data[i] == nullptr || f->linesize[i] <= 0)
            return std::unexpected(recoverable("ProcessOutput failed (picture without a plane)"));
    const auto w = static_cast<std::uint32_t>(f->width);
    const auto h = static_cast<std::uint32_t>(f->height);
    if (f->width != negotiated_width_ || f->height != negotiated_height_ || f->format != negotiated_format_) {
        negotiated_width_ = f->width;
        negotiated_height_ = f->height;
        negotiated_format_ = f->format;
        decode_log()->info(
            "MF output negotiated coded=({}, {}) visible=({}, {}) provides_samples={} out_size={} out_align={}",
            ctx_->coded_width, ctx_->coded_height, w, h, true, 0, 0);
    }

    const auto copy_start = DecodeClock::now();
    const std::size_t bytes = std::size_t{w} * h * 4;
    std::vector<std::uint8_t> rgba;
    // Small pictures get a fresh vector; from the pooling threshold on, the caller's supply is
    // tried first and may decline.
    if (bytes >= pv::kPooledPictureBytes && take_) {
        if (auto pooled = take_(bytes)) rgba = std::move(*pooled);
    }
    // Needed for pooled and fresh vectors alike, since the converter writes into a span of exactly
    // this many bytes.
    rgba.resize(bytes);
    const auto convert_start = DecodeClock::now();
    // Rounded up, because an odd last luma row still has a chroma row: 5 luma rows go with 3
    // chroma rows.
    const std::size_t chroma_rows = (h + 1) / 2;
    const pv::Plane luma = plane_of(f, 0, h);
    auto converted =
        planar ? pv::i420_to_rgba(luma, plane_of(f, 1, chroma_rows), plane_of(f, 2, chroma_rows), w, h, w, h, rgba)
               : pv::nv12_to_rgba(luma, plane_of(f, 1, chroma_rows), w, h, w, h, rgba);
    // A failed conversion costs this one picture. Returning success lets drain go on to the next,
    // and the sink is not called.
    if (!converted) {
        decode_log()->warn("undersized NV12 buffer — frame skipped reason={}", converted.error());
        return {};
    }
    const auto done = DecodeClock::now();
    window_.add_picture(convert_start - copy_start, done - convert_start);
    // The first time runs from the start of the decode call to the end of the checks, the second
    // covers getting the buffer and converting. The pixels are moved out, so the sink owns them.
    sink_(pv::DecodedFrame{std::move(rgba), w, h, micros(copy_start - call_start), micros(done - copy_start)});
    return {};
}

// A context of `codec` set for low delay and slice threads, bounded to the stream's size.
AVCodecContext* low_delay_context(const AVCodec* codec, std::uint32_t width, std::uint32_t height) {
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (ctx == nullptr) return nullptr;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = codec_threads();
    // libavcodec checks the pixel count against rows padded to its stride alignment.
    const std::int64_t padded_width = (std::int64_t{bound_side(width)} + 63) & ~std::int64_t{63};
    // For 1366x768 the width bound is 1376, padded to 1408, so the limit is 1408 * 768 = 1081344
    // pixels. Without the padding a picture of the announced size could be refused.
    ctx->max_pixels = padded_width * bound_side(height);
    return ctx;
}

}  // namespace

std::vector<std::string> hevc_decoders() {
    std::vector<std::string> names;
    void* it = nullptr;
    // The iterator state has to start as null. Names are kept in libavcodec's own registration
    // order, which is the order in which open_decoder tries them.
    while (const AVCodec* c = av_codec_iterate(&it)) {
        // Wrappers of hardware or outside decoders carry a wrapper name; the native one does not.
        if (av_codec_is_decoder(c) && c->id == AV_CODEC_ID_HEVC && c->wrapper_name == nullptr &&
            (c->capabilities & AV_CODEC_CAP_EXPERIMENTAL) == 0)
            names.emplace_back(c->name);
    }
    return names;
}

std::expected<std::unique_ptr<pv::VideoDecoder>, std::string> open_decoder(core::VideoCodec codec, std::uint32_t width,
                                                                           std::uint32_t height,
                                                                           pv::DecodedFrameSink sink,
                                                                           pv::TakeBuffer take_buffer,
                                                                           const core::Environment& env) {
    route_av_log();
    if (width > kMaxStreamSide || height > kMaxStreamSide)
        return std::unexpected(
            fmt::format("picture size {}x{} is above {}x{}", width, height, kMaxStreamSide, kMaxStreamSide));
    const bool hevc = codec == core::VideoCodec::Hevc;
    const AVCodec* chosen = nullptr;
    if (hevc) {
        for (const auto& name : hevc_decoders()) {
            if (const AVCodec* c = avcodec_find_decoder_by_name(name.c_str())) {
                chosen = c;
                break;
            }
            decode_log()->debug("HEVC decoder activate failed — trying next error={} is not in this libavcodec", name);
        }
        if (chosen == nullptr)
            return std::unexpected(
                std::string("no HEVC decoder on this box (the free 'HEVC Video Extensions' Store package is missing)"));
    } else {
        chosen = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (chosen == nullptr)
            return std::unexpected(
                std::string("no H.264 decoder MFT — a Windows N edition without the Media Feature Pack? (libavcodec "
                            "has no h264 decoder)"));
    }
    AVCodecContext* ctx = low_delay_context(chosen, width, height);
    if (ctx == nullptr) return std::unexpected(std::string("media type creation failed (out of memory)"));

    // Both branches lead to the same software decoder; the variable only changes which reason is
    // logged.
    if (env.get("QUILLOMARE_EXTEND_MF") == "sw") {
        decode_log()->info("QUILLOMARE_EXTEND_MF=sw — software decode forced");
    } else {
        decode_log()->info("no D3D11 hardware device — software decode error={}", "no hardware decoding in this build");
    }
    // No AvDecoder owns the context yet, so it is freed by hand on this path. After the next step
    // the decoder's destructor does it, which is why the usable() failure frees nothing.
    if (int err = avcodec_open2(ctx, chosen, nullptr); err < 0) {
        avcodec_free_context(&ctx);
        return std::unexpected(fmt::format("{} input type refused ({})", hevc ? "Hevc" : "H264", av_error_text(err)));
    }
    auto decoder = std::make_unique<AvDecoder>(ctx, width, height, std::move(sink), std::move(take_buffer));
    if (!decoder->usable()) return std::unexpected(std::string("media type creation failed (out of memory)"));
    decode_log()->info("MF decoder created path={}", "sw");
    return decoder;
}

}  // namespace quillomare::platform::linux::video::decode

namespace quillomare::platform::video {

std::vector<std::string> hevc_decoders() { return linux::video::decode::hevc_decoders(); }

}  // namespace quillomare::platform::video
