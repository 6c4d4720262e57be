// The extended display's per-frame video work at 1080p: the two conversions on 1, 2 and 8
// bands (libswscale on one thread as the baseline), the host's encoder and the receiver's
// decoder with its conversion (libavcodec alone on one thread as the baseline). Each reports
// the median and 95th percentile of a frame in milliseconds and the allocations of 512 KiB
// or more per frame after warm-up, whoever made them.

#include <benchmark/benchmark.h>

#include "../tests/support/video_pattern.h"
#include "alloc_counter.h"
#include "core/env.h"
#include "platform/linux/video/decode.h"
#include "platform/linux/video/encode.h"
#include "platform/video/convert.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>

// Counts across the whole process, so allocations made inside libavcodec or by worker threads can
// show up in a frame's figures too.
QM_DEFINE_LARGE_ALLOCATION_COUNTER

namespace {

using namespace quillomare;
namespace pv = platform::video;
namespace lv = platform::linux::video;
using bench::g_large_allocations;
using Clock = std::chrono::steady_clock;

// Both sides are even, so 4:2:0 chroma comes out whole: 1920 * 1080 = 2,073,600 luma bytes plus
// half as many of chroma make 3,110,400 for NV12, against 8,294,400 for BGRA. At 18 Mbit/s and 30
// frames a second a coded frame averages 75,000 bytes.
constexpr std::uint32_t kW = 1920, kH = 1080, kFps = 30, kBitrate = 18'000'000;
constexpr std::uint32_t kFrames = 60;  // two seconds of a moving picture, cycled

// Drawn on the first call and kept for the whole process, about 475 MiB. That first call comes
// from set-up or a warm-up frame, so the drawing is not timed.
const std::vector<std::vector<std::uint8_t>>& bgra_frames() {
    static const auto frames = [] {
        std::vector<std::vector<std::uint8_t>> f(kFrames);
        for (std::uint32_t i = 0; i < kFrames; ++i) testing::draw_video_pattern(f[i], kW, kH, i);
        return f;
    }();
    return frames;
}

const std::vector<std::vector<std::uint8_t>>& nv12_frames() {
    static const auto frames = [] {
        std::vector<std::vector<std::uint8_t>> f(kFrames);
        pv::BandWorkers one(1);
        for (std::uint32_t i = 0; i < kFrames; ++i) pv::bgra_to_nv12(bgra_frames()[i], kW * 4, kW, kH, f[i], one);
        return f;
    }();
    return frames;
}

// Frame times of one benchmark and its large allocations after warm-up.
class FrameTimes {
public:
    explicit FrameTimes(std::size_t expected) { ms_.reserve(expected); }
    // The counter is not reset between benchmarks, so its value here is the zero point that report
    // subtracts.
    void start_counting() { large_before_ = g_large_allocations.load(); }
    void add(Clock::duration d) { ms_.push_back(std::chrono::duration<double, std::milli>(d).count()); }
    // Takes the sample at rank q * (n - 1), cut down to a whole index: of 300 samples the median
    // is v[149] and the 95th percentile v[284].
    void report(benchmark::State& state) {
        // Without samples v.size() - 1 would wrap round and the last counter would divide by zero.
        if (ms_.empty()) return;
        auto at = [&](double q) {
            auto v = ms_;
            const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
            std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
            return v[k];
        };
        state.counters["p50_ms"] = at(0.5);
        state.counters["p95_ms"] = at(0.95);
        state.counters["big_allocs_per_frame"] =
            static_cast<double>(g_large_allocations.load() - large_before_) / static_cast<double>(ms_.size());
    }

private:
    std::vector<double> ms_;
    std::size_t large_before_ = 0;
};

// One timed frame per iteration; the first `warm` frames are left out.
template <class F>
void per_frame(benchmark::State& state, F&& frame, std::uint32_t warm = 3) {
    for (std::uint32_t i = 0; i < warm; ++i) frame(i);
    // Room for every sample up front: a growing list would count as an allocation of the frame.
    FrameTimes times(static_cast<std::size_t>(std::min<benchmark::IterationCount>(state.max_iterations, 200000)));
    // The reserve above can itself be a large allocation (65,536 samples of 8 bytes are 512 KiB),
    // so counting starts only once it is done.
    times.start_counting();
    // Numbering goes on where the warm-up stopped, so a codec sees an unbroken sequence: with warm
    // = 3 the first timed frame is 3, with warm = kFrames it is 60, which is picture 0 of the next
    // lap.
    std::uint32_t i = warm;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        frame(i++);
        times.add(Clock::now() - t0);
    }
    times.report(state);
}

void BM_BgraToNv12(benchmark::State& state) {
    pv::BandWorkers workers(static_cast<unsigned>(state.range(0)));
    // Lives outside the lambda, so the memory it gets on the first warm-up frame can serve the
    // later ones.
    std::vector<std::uint8_t> nv12;
    per_frame(state, [&](std::uint32_t i) {
        pv::bgra_to_nv12(bgra_frames()[i % kFrames], kW * 4, kW, kH, nv12, workers);
        benchmark::DoNotOptimize(nv12.data());
    });
}

void BM_Nv12ToRgba(benchmark::State& state) {
    pv::BandWorkers workers(static_cast<unsigned>(state.range(0)));
    std::vector<std::uint8_t> rgba(std::size_t{kW} * kH * 4);
    per_frame(state, [&](std::uint32_t i) {
        // The first 2,073,600 bytes are luma. The rest is interleaved Cb and Cr, two bytes for
        // every two pixels of a row, so its rows are kW bytes long as well.
        const std::span<const std::uint8_t> f(nv12_frames()[i % kFrames]);
        (void)pv::nv12_to_rgba({f.first(kW * kH), kW}, {f.subspan(kW * kH), kW}, kW, kH, kW, kH, rgba, workers);
        benchmark::DoNotOptimize(rgba.data());
    });
}

// The decoder's usual input: planar chroma.
void BM_PlanarToRgba(benchmark::State& state) {
    pv::BandWorkers workers(static_cast<unsigned>(state.range(0)));
    std::vector<std::vector<std::uint8_t>> cb(kFrames), cr(kFrames);
    // NV12's chroma is pulled apart before the timing begins: bytes at even offsets go to Cb, odd
    // ones to Cr, which gives 960 * 540 = 518,400 bytes in each plane.
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        const auto& f = nv12_frames()[i];
        for (std::size_t k = kW * kH; k < f.size(); k += 2) {
            cb[i].push_back(f[k]);
            cr[i].push_back(f[k + 1]);
        }
    }
    std::vector<std::uint8_t> rgba(std::size_t{kW} * kH * 4);
    per_frame(state, [&](std::uint32_t i) {
        const std::span<const std::uint8_t> f(nv12_frames()[i % kFrames]);
        (void)pv::i420_to_rgba({f.first(kW * kH), kW}, {cb[i % kFrames], kW / 2}, {cr[i % kFrames], kW / 2}, kW, kH, kW,
                               kH, rgba, workers);
        benchmark::DoNotOptimize(rgba.data());
    });
}

// libswscale on one thread, the same conversions (its BT.601 default matrix; the cost is what
// is compared).
void BM_SwscaleBaseline(benchmark::State& state, AVPixelFormat from, AVPixelFormat to) {
    // Equal source and target sizes leave only the pixel format to convert. The context is made
    // once, so its set-up is not part of a frame.
    SwsContext* sws = sws_getContext(kW, kH, from, kW, kH, to, SWS_POINT, nullptr, nullptr, nullptr);
    // Four bytes per pixel fit the RGBA output and more than cover the 1.5 of NV12, so both
    // directions share this buffer.
    std::vector<std::uint8_t> out(std::size_t{kW} * kH * 4);
    per_frame(state, [&](std::uint32_t i) {
        const std::uint8_t* src[4] = {};
        int src_stride[4] = {};
        std::uint8_t* dst[4] = {};
        int dst_stride[4] = {};
        if (from == AV_PIX_FMT_BGRA) {
            src[0] = bgra_frames()[i % kFrames].data();
            src_stride[0] = kW * 4;
            dst[0] = out.data();
            dst[1] = out.data() + kW * kH;
            dst_stride[0] = dst_stride[1] = kW;
        } else {
            src[0] = nv12_frames()[i % kFrames].data();
            src[1] = src[0] + kW * kH;
            src_stride[0] = src_stride[1] = kW;
            dst[0] = out.data();
            dst_stride[0] = kW * 4;
        }
        sws_scale(sws, src, src_stride, 0, kH, dst, dst_stride);
        benchmark::DoNotOptimize(out.data());
    });
    sws_freeContext(sws);
}

void BM_Encode(benchmark::State& state) {
    auto enc = lv::encode::choose_encoder({kW, kH, kFps, kBitrate}, core::FixedEnvironment{});
    if (!enc) {
        state.SkipWithError(enc.error().to_string().c_str());
        return;
    }
    // One picture may give no coded frame or several, so the average size divides by coded frames
    // and not by iterations. The warm-up frames are in both sums.
    std::size_t bytes = 0, frames = 0;
    per_frame(state, [&](std::uint32_t i) {
        auto out = (*enc)->encode_frame(nv12_frames()[i % kFrames], false);
        if (out) {
            for (const auto& f : *out) bytes += f.data.size();
            frames += out->size();
        }
    });
    state.counters["frame_bytes"] = frames ? static_cast<double>(bytes) / static_cast<double>(frames) : 0;
    state.counters["target_frame_bytes"] = static_cast<double>(pv::target_frame_bytes(kBitrate, kFps));
}

// libx264 through libavcodec with the same preset and tuning on one thread.
void BM_EncodeOneThreadBaseline(benchmark::State& state) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = kW;
    ctx->height = kH;
    ctx->time_base = {1, kFps};
    ctx->pix_fmt = AV_PIX_FMT_NV12;
    ctx->bit_rate = kBitrate;
    // B-frames would make the encoder hold pictures back to reorder them, and a measured time
    // would no longer belong to the picture just sent.
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("libx264 did not open");
        return;
    }
    frame->format = AV_PIX_FMT_NV12;
    frame->width = kW;
    frame->height = kH;
    av_frame_get_buffer(frame, 0);
    per_frame(state, [&](std::uint32_t i) {
        // The encoder may still hold a reference to the buffer of the previous send; this gives
        // the frame one of its own before it is overwritten.
        av_frame_make_writable(frame);
        const auto& f = nv12_frames()[i % kFrames];
        // Row by row, because FFmpeg may pad its lines: linesize can be larger than the 1920 bytes
        // of a picture row. The 540 chroma rows that follow have the same length.
        for (std::uint32_t y = 0; y < kH; ++y) std::memcpy(frame->data[0] + y * frame->linesize[0], &f[y * kW], kW);
        for (std::uint32_t y = 0; y < kH / 2; ++y)
            std::memcpy(frame->data[1] + y * frame->linesize[1], &f[kW * kH + y * kW], kW);
        // The time base is one tick per frame. i keeps rising while the pictures repeat, so
        // timestamps do not jump back at the end of a lap.
        frame->pts = i;
        // Packets are drained after every send, as libavcodec may refuse a new frame while output
        // is waiting.
        avcodec_send_frame(ctx, frame);
        while (avcodec_receive_packet(ctx, pkt) == 0) av_packet_unref(pkt);
    });
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

// Two seconds of the pattern as the host's encoder codes them: a key frame, then deltas.
const std::vector<std::vector<std::uint8_t>>& coded_frames() {
    // Encoded once and shared by both decode benchmarks. If no encoder opens, the empty list stays
    // for the rest of the process.
    static const auto coded = [] {
        std::vector<std::vector<std::uint8_t>> out;
        auto enc = lv::encode::choose_encoder({kW, kH, kFps, kBitrate}, core::FixedEnvironment{});
        if (!enc) return out;
        for (std::uint32_t i = 0; i < kFrames; ++i)
            if (auto f = (*enc)->encode_frame(nv12_frames()[i], i == 0))
                for (auto& e : *f) out.push_back(std::move(e.data));
        return out;
    }();
    return coded;
}

void BM_Decode(benchmark::State& state) {
    // The frame slot's pool: at most three large buffers come back for reuse.
    std::vector<std::vector<std::uint8_t>> pool;
    // The pool is declared before the decoder and so outlives it, as both callbacks refer to it.
    pool.reserve(4);
    auto take = [&](std::size_t n) -> std::optional<std::vector<std::uint8_t>> {
        // First fit by capacity, whatever the buffer's size is. A buffer leaves the pool when it
        // is handed out, so two frames cannot share one.
        for (auto it = pool.begin(); it != pool.end(); ++it)
            if (it->capacity() >= n) {
                auto b = std::move(*it);
                pool.erase(it);
                return b;
            }
        return std::nullopt;
    };
    auto sink = [&](pv::DecodedFrame f) {
        if (pool.size() < 3) pool.push_back(std::move(f.rgba));
    };
    auto dec = lv::decode::open_decoder(core::VideoCodec::H264, kW, kH, sink, take, core::FixedEnvironment{});
    const auto& coded = coded_frames();
    // The stream must hold exactly one unit per picture, or i % kFrames would not come back to the
    // key frame at each lap.
    if (!dec || coded.size() != kFrames) {
        state.SkipWithError("no decoder or no stream");
        return;
    }
    // Each lap starts again at the key frame, which resets the decoder's references.
    per_frame(
        state, [&](std::uint32_t i) { (void)(*dec)->decode(coded[i % kFrames]); }, kFrames);
}

// libavcodec's decoder alone, without conversion, on 1 to 4 slice threads.
void BM_DecodeBaseline(benchmark::State& state) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = static_cast<int>(state.range(0));
    // Slice threads split up one picture; frame threads would hand pictures out later, by one
    // frame per extra thread.
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto& coded = coded_frames();
    per_frame(
        state,
        [&](std::uint32_t i) {
            const auto& c = coded[i % kFrames];
            // av_new_packet adds the zeroed padding that libavcodec demands behind its input,
            // which the bytes in the vector do not have.
            av_new_packet(pkt, static_cast<int>(c.size()));
            std::memcpy(pkt->data, c.data(), c.size());
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(ctx, frame) == 0) av_frame_unref(frame);
        },
        kFrames);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

}  // namespace

// Measured in wall time, since the CPU time of the calling thread would leave out bands run on
// other threads.
BENCHMARK(BM_BgraToNv12)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SwscaleBaseline, bgra_to_nv12, AV_PIX_FMT_BGRA, AV_PIX_FMT_NV12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Nv12ToRgba)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlanarToRgba)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SwscaleBaseline, nv12_to_rgba, AV_PIX_FMT_NV12, AV_PIX_FMT_RGBA)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The fixed iteration counts make whole laps of the 60 pictures: 300 is five, 120 is two, and the
// 600 of the decoders is ten.
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);
BENCHMARK(BM_EncodeOneThreadBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(120);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(600);
BENCHMARK(BM_DecodeBaseline)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(600);

BENCHMARK_MAIN();
