// The extended display's receiver: reassembly of the largest frame (682 chunks, beside a
// plain copy of its bytes), the receiver's whole chunk path for 60 one-chunk frames a
// second (beside reassembly alone), and a 1080p H.264 stream from the decode pipe's offer to
// the picture in the frame slot (beside the decoder called directly). Each reports the
// median and 95th percentile per frame and the allocations of 512 KiB or more per frame
// after warm-up.

#include <benchmark/benchmark.h>

#include "../tests/support/video_pattern.h"
#include "alloc_counter.h"
#include "app/extend/decode.h"
#include "app/extend/frame.h"
#include "app/extend/frame_slot.h"
#include "app/extend/receiver.h"
#include "core/env.h"
#include "platform/linux/video/decode.h"
#include "platform/linux/video/encode.h"
#include "platform/video/convert.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

// Sets each receiver path beside a barer version of the same work, so the gap between the two
// shows what the surrounding pipeline adds. Input is built before the timing, and warm-up rounds,
// where there are any, come before the large-allocation count starts; then each frame's duration
// goes into FrameTimes. Frame buffers circulate through a shelf, slot or pool, and the count shows
// whether a frame still needs a fresh large one.
QM_DEFINE_LARGE_ALLOCATION_COUNTER

namespace {

using namespace quillomare;
namespace ext = app::extend;
namespace pv = platform::video;
namespace lv = platform::linux::video;
namespace qp = core::packet;
using bench::g_large_allocations;
using Clock = std::chrono::steady_clock;

// Collects one duration per frame. Construct it with room for the expected frames, warm up, call
// start_counting, add each frame, then report. The room is reserved up front because 200,000
// doubles take 1.6 MB, and growing the list during the run would itself count as a large
// allocation.
class FrameTimes {
public:
    explicit FrameTimes(std::size_t expected) { ms_.reserve(expected); }
    void start_counting() { large_before_ = g_large_allocations.load(); }
    void add(Clock::duration d) { ms_.push_back(std::chrono::duration<double, std::milli>(d).count()); }
    void report(benchmark::State& state, double frames_per_second = 0) {
        if (ms_.empty()) return;
        auto at = [&](double q) {
            auto v = ms_;
            const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
            std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
            return v[k];
        };
        state.counters["p50_ms"] = at(0.5);
        state.counters["p95_ms"] = at(0.95);
        double sum = 0;
        for (double m : ms_) sum += m;
        // Mean time per frame times the frame rate: 0.05 ms at 60 frames a second gives 3 ms per
        // second. It is elapsed time between two clock readings. A rate of 0 leaves the counter
        // out.
        if (frames_per_second > 0) state.counters["cpu_ms_per_s"] = sum / static_cast<double>(ms_.size()) * frames_per_second;
        state.counters["big_allocs_per_frame"] =
            static_cast<double>(g_large_allocations.load() - large_before_) / static_cast<double>(ms_.size());
    }

private:
    std::vector<double> ms_;
    std::size_t large_before_ = 0;
};

std::vector<qp::VideoFrame> chunks_of(std::size_t bytes, std::uint64_t seq) {
    // All chunks are sent before the first is read, on this one thread, so the queue has to be
    // unbounded.
    auto [tx, rx] = net::queue::make<core::Packet>(net::queue::unbounded, nullptr);
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 13);
    (void)ext::frame::send_chunked(tx, seq, ext::frame::kKeyFlag, 0, data);
    std::vector<qp::VideoFrame> out;
    while (auto p = rx.try_receive()) out.push_back(std::move(*p->get_if<qp::VideoFrame>()));
    return out;
}

void BM_Reassemble682Chunks(benchmark::State& state) {
    auto chunks = chunks_of(ext::frame::kMaxFrameBytes, 0);
    auto shelf = std::make_shared<ext::frame::BufferShelf>();
    ext::frame::Reassembler r(shelf);
    std::uint64_t seq = 0;
    auto one = [&] {
        // The same chunks are kept and renumbered, so that each round looks like the next new
        // frame and not a repeat of the last. The renumbering is part of the timed work.
        for (auto& c : chunks) c.frame_seq = seq;
        ++seq;
        std::optional<ext::frame::Assembled> whole;
        for (auto& c : chunks)
            if (auto res = r.add(c); res.frame) whole = std::move(res.frame);
        benchmark::DoNotOptimize(whole->data.data());
        // Returning the buffer lets the reassembler fill it again in the next round, so a frame of
        // kMaxFrameBytes need not be allocated each time.
        shelf->give_back(std::move(whole->data));  // as the decode thread does
    };
    for (int i = 0; i < 2; ++i) one();
    FrameTimes times(10000);
    times.start_counting();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        one();
        times.add(Clock::now() - t0);
    }
    times.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ext::frame::kMaxFrameBytes));
}

// The floor: the same bytes copied chunk by chunk into a kept buffer.
void BM_CopyFrameBaseline(benchmark::State& state) {
    const auto chunks = chunks_of(ext::frame::kMaxFrameBytes, 0);
    std::vector<std::uint8_t> out;
    out.reserve(ext::frame::kMaxFrameBytes);
    FrameTimes times(10000);
    times.start_counting();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // clear keeps the capacity reserved above, so the inserts copy without allocating.
        out.clear();
        for (const auto& c : chunks) out.insert(out.end(), c.data.begin(), c.data.end());
        benchmark::DoNotOptimize(out.data());
        times.add(Clock::now() - t0);
    }
    times.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ext::frame::kMaxFrameBytes));
}

// Returns an empty result at once, so that real decoding neither slows the measured path nor fills
// its queue.
class SilentDecoder final : public pv::VideoDecoder {
public:
    pv::DecodeResult decode(std::span<const std::uint8_t>) override { return {}; }
};

// 60 one-chunk frames a second, as an 18 Mbit/s delta stream sends them (37,500 bytes):
// the receiver's whole path for a chunk, up to the decode thread's queue.
void BM_ReceiverSmallFrames(benchmark::State& state) {
    auto [events_tx, events_rx] = app::core::events::make_queue();
    auto [out_tx, out_rx] = net::queue::make<core::Packet>(net::queue::unbounded, nullptr);
    ext::receiver::StreamOptions o;
    o.events = events_tx;
    o.outbound = out_tx;
    o.env.slot = std::make_shared<ext::frame_slot::FrameSlot>();
    o.env.decoders = [](auto...) -> std::expected<std::unique_ptr<pv::VideoDecoder>, std::string> {
        return std::make_unique<SilentDecoder>();
    };
    ext::receiver::Stream stream(std::move(o));
    ext::receiver::Stream::Effects fx;
    core::Packet config{qp::VideoConfig{1, 1920, 1080}};
    stream.on_packet(config, fx);
    // 18,000,000 bits / 8 / 60 = 37,500 bytes, which fit in one chunk, so front() is the whole
    // frame.
    const auto model = chunks_of(37'500, 0).front();
    std::uint64_t seq = 0;
    FrameTimes times(200000);
    // The warm-up draws on the same running number as the timed loop, so no frame_seq comes twice.
    for (int i = 0; i < 100; ++i) {
        core::Packet p{model};
        p.get_if<qp::VideoFrame>()->frame_seq = seq++;
        stream.on_packet(p, fx);
    }
    times.start_counting();
    for (auto _ : state) {
        core::Packet p{model};  // the packet as the session hands it over, made outside the timing
        p.get_if<qp::VideoFrame>()->frame_seq = seq++;
        const auto t0 = Clock::now();
        stream.on_packet(p, fx);
        times.add(Clock::now() - t0);
        // Emptied outside the timing, so that events do not pile up over the iterations. The wait
        // after it holds back the next frame until at most 6 are queued, so the timed call does
        // not meet a long queue.
        fx.events.clear();
        while (stream.pipe() && stream.pipe()->depth() > 6) std::this_thread::yield();  // the decoder keeps up
    }
    times.report(state, 60);
}

void BM_ReassembleSmallFramesBaseline(benchmark::State& state) {
    ext::frame::Reassembler r;
    const auto model = chunks_of(37'500, 0).front();
    std::uint64_t seq = 0;
    FrameTimes times(200000);
    times.start_counting();
    for (auto _ : state) {
        auto c = model;
        c.frame_seq = seq++;
        const auto t0 = Clock::now();
        auto res = r.add(c);
        benchmark::DoNotOptimize(res.frame);
        times.add(Clock::now() - t0);
    }
    times.report(state, 60);
}

constexpr std::uint32_t kW = 1920, kH = 1080, kFps = 30, kBitrate = 18'000'000, kFrames = 60;

// Encodes the stream on the first call and keeps it for the rest of the process, so both decode
// runs get the same bytes. Without an encoder the list is empty, and a failed frame leaves it
// short; callers therefore compare its size with kFrames before they index it by a number modulo
// kFrames.
const std::vector<pv::EncodedFrame>& coded_frames() {
    static const auto coded = [] {
        std::vector<pv::EncodedFrame> out;
        auto enc = lv::encode::choose_encoder({kW, kH, kFps, kBitrate}, core::FixedEnvironment{});
        if (!enc) return out;
        std::vector<std::uint8_t> bgra, nv12;
        pv::BandWorkers one(1);
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            testing::draw_video_pattern(bgra, kW, kH, i);
            pv::bgra_to_nv12(bgra, kW * 4, kW, kH, nv12, one);
            // Only frame 0 is requested as a key frame. Callers that wrap from frame 59 to frame 0
            // land on it, so decoding can start afresh there although the pictures jump.
            if (auto f = (*enc)->encode_frame(nv12, i == 0))
                for (auto& e : *f) out.push_back(std::move(e));
        }
        return out;
    }();
    return coded;
}

// One access unit at a time from the offer to the picture in the slot: the decode thread's
// wake-up, the decoder with its conversion, and publishing.
void BM_DecodeToSlot(benchmark::State& state) {
    const auto& coded = coded_frames();
    if (coded.size() != kFrames) return state.SkipWithError("no encoder");
    auto slot = std::make_shared<ext::frame_slot::FrameSlot>();
    auto stats = std::make_shared<ext::live_stats::LiveStats>(30'000, nullptr);
    slot->set_current_stats(stats);
    // Declared before the pipe and so destroyed after it, because the waker holds these three by
    // reference.
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    slot->set_waker([&] {
        std::lock_guard lock(m);
        woken = true;
        cv.notify_one();
    });
    ext::decode::PipeOptions o;
    o.width = kW;
    o.height = kH;
    o.stats = stats;
    o.slot = slot;
    o.slot_opening = slot->enable();
    auto pipe = ext::decode::DecodePipe::open(std::move(o));
    if (!pipe) return state.SkipWithError(pipe.error().c_str());
    std::uint64_t seq = 0;
    // One unit is under way at a time, so no queueing is measured. The time runs from just before
    // the offer to the picture's published_at, which leaves out how long this thread takes to
    // wake. A wake without a picture counts as 0.
    auto one = [&]() -> Clock::duration {
        const auto& f = coded[seq % kFrames];
        const auto offered = Clock::now();
        (*pipe)->offer({f.data, f.key, seq++, 0, offered});
        std::unique_lock lock(m);
        // The predicate also covers a wake that came before the wait began. There is no time
        // limit, so each offered unit has to bring a wake.
        cv.wait(lock, [&] { return woken; });
        woken = false;
        lock.unlock();
        auto picture = slot->take();
        const auto d = picture ? picture->published_at - offered : Clock::duration{};
        if (picture) slot->recycle(std::move(picture->pixels));  // as the window does once drawn
        return d;
    };
    for (int i = 0; i < 5; ++i) one();
    FrameTimes times(100000);
    times.start_counting();
    for (auto _ : state) times.add(one());
    times.report(state);
}

// The floor: the same stream through the decoder called directly, with a pool of its own.
void BM_DecodeDirectBaseline(benchmark::State& state) {
    const auto& coded = coded_frames();
    if (coded.size() != kFrames) return state.SkipWithError("no encoder");
    std::vector<std::vector<std::uint8_t>> pool;
    // Hands out the first buffer with enough capacity, whatever its size, and nullopt if none
    // fits. The sink below refills the pool but keeps three buffers at most; others are freed.
    auto take = [&](std::size_t n) -> std::optional<std::vector<std::uint8_t>> {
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
    if (!dec) return state.SkipWithError("no decoder");
    std::uint64_t i = 0;
    // The warm-up and the timed loop share the running index, so the decoder sees the stream in
    // order.
    for (int w = 0; w < 5; ++w) (void)(*dec)->decode(coded[i++ % kFrames].data);
    FrameTimes times(100000);
    times.start_counting();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        (void)(*dec)->decode(coded[i++ % kFrames].data);
        times.add(Clock::now() - t0);
    }
    times.report(state);
}

}  // namespace

BENCHMARK(BM_Reassemble682Chunks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyFrameBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReceiverSmallFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReassembleSmallFramesBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();
// The decoding happens on another thread while this one sleeps, so CPU time of the benchmark
// thread would miss it; hence real time. At least three seconds give the 95th percentile more
// frames to rest on.
BENCHMARK(BM_DecodeToSlot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_DecodeDirectBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_MAIN();
