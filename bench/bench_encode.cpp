// encode_packet: time and heap allocations per packet after warm-up, with memcpy of the
// same number of bytes as the yardstick for the 49,152-byte bodies.

#include <benchmark/benchmark.h>

#include <cstring>

#include "alloc_counter.h"
#include "core/protocol/encode.h"

// Each encode benchmark builds one packet and hands it to run_encode, which encodes it over and
// over into one kept buffer and reads the allocation counter before and after the loop. A first
// encode outside the loop grows that buffer, so allocs_per_op shows what a repeated encode costs.
// The memcpy run uses no allocation counter and gives only a time to compare with.
QM_DEFINE_COUNTING_ALLOCATOR

namespace {

using namespace quillomare::core;
using quillomare::bench::g_allocations;

constexpr std::size_t kChunk = 49152;

void run_encode(benchmark::State& state, const Packet& p) {
    std::vector<std::uint8_t> buf;
    if (!encode_packet(p, buf)) state.SkipWithError("encode failed");  // warm-up grows the buffer
    // Sampled after the warm-up; taken earlier, the buffer's growth would show as a fraction, such
    // as 3 allocations over 1,000 iterations = 0.003.
    const auto before = g_allocations.load();
    for (auto _ : state) {
        auto r = encode_packet(p, buf);
        benchmark::DoNotOptimize(r);
        // Nobody reads the encoded bytes, so the pointer escape and the clobber keep the compiler
        // from dropping the writes.
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}

void BM_EncodeMouseMove(benchmark::State& s) { run_encode(s, packet::MouseMove{123456, 1.5, -2.25}); }
void BM_EncodeKeyDown(benchmark::State& s) { run_encode(s, packet::KeyDown{123456, 4, 2}); }
void BM_EncodeTransferChunk49k(benchmark::State& s) {
    run_encode(s, packet::TransferChunk{7, 1234, Bytes(kChunk, 0x5a)});
}
void BM_EncodeVideoFrame49k(benchmark::State& s) {
    run_encode(s, packet::VideoFrame{99, 1, 3, 8, 1700000000000ull, Bytes(kChunk, 0xa5)});
}

void BM_Memcpy49k(benchmark::State& state) {
    std::vector<std::uint8_t> src(kChunk, 0x5a), dst(kChunk + 64);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kChunk);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}

BENCHMARK(BM_EncodeMouseMove);
BENCHMARK(BM_EncodeKeyDown);
BENCHMARK(BM_Memcpy49k);
BENCHMARK(BM_EncodeTransferChunk49k);
BENCHMARK(BM_EncodeVideoFrame49k);

}  // namespace

BENCHMARK_MAIN();
