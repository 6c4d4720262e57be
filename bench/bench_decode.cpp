// decode_packet: time, heap allocations and peak heap per payload, for common packets and
// for hostile 64 KiB payloads (nesting at the budget, many unknown keys, a huge count).

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "core/protocol/decode.h"
#include "core/protocol/encode.h"

QM_DEFINE_COUNTING_ALLOCATOR

namespace {

using namespace quillomare::core;
using quillomare::bench::g_allocations;
using quillomare::bench::g_live_bytes;
using quillomare::bench::g_peak_bytes;

constexpr std::size_t kChunk = 49152;
constexpr std::size_t k64K = 65536;

std::vector<std::uint8_t> enc(const Packet& p) {
    std::vector<std::uint8_t> b;
    (void)encode_packet(p, b);
    return b;
}

void run_decode(benchmark::State& state, const std::vector<std::uint8_t>& payload, bool expect_ok) {
    {
        auto warm = decode_packet(payload);
        if (warm.has_value() != expect_ok) state.SkipWithError("unexpected decode outcome");
    }
    const auto allocs_before = g_allocations.load();
    const auto live_before = g_live_bytes.load();
    g_peak_bytes.store(live_before);
    for (auto _ : state) {
        auto r = decode_packet(payload);
        benchmark::DoNotOptimize(r);
    }
    state.counters["allocs_per_op"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - allocs_before) / static_cast<double>(state.iterations()));
    state.counters["peak_heap_bytes"] = static_cast<double>(g_peak_bytes.load() - live_before);
    state.counters["payload_bytes"] = static_cast<double>(payload.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

void BM_DecodeMouseMove(benchmark::State& s) { run_decode(s, enc(packet::MouseMove{123456, 1.5, -2.25}), true); }
void BM_DecodeKeyDown(benchmark::State& s) { run_decode(s, enc(packet::KeyDown{123456, 4, 2}), true); }
void BM_DecodeTransferChunk49k(benchmark::State& s) {
    run_decode(s, enc(packet::TransferChunk{7, 1234, Bytes(kChunk, 0x5a)}), true);
}
void BM_DecodeVideoFrame49k(benchmark::State& s) {
    run_decode(s, enc(packet::VideoFrame{99, 1, 3, 8, 1700000000000ull, Bytes(kChunk, 0xa5)}), true);
}
void BM_DecodeClipFilesOfferPart1000(benchmark::State& s) {
    packet::ClipFilesOfferPart p{5, 9, {}, {}, {}};
    for (int i = 0; i < 1000; ++i) {
        p.names.push_back("folder/sub folder/file-" + std::to_string(i) + ".txt");
        p.sizes.push_back(1000000u + static_cast<std::uint64_t>(i));
    }
    run_decode(s, enc(p), true);
}

// Ping in map form whose unknown keys each hold arrays nested up to the budget.
std::vector<std::uint8_t> hostile_nesting(std::size_t size) {
    std::vector<std::uint8_t> b = {0x81, 0xa4, 'P', 'i', 'n', 'g', 0xde, 0, 0};
    std::uint16_t pairs = 0;
    while (b.size() + 1024 < size) {
        b.push_back(0x7f);                     // index 127: no such field
        b.insert(b.end(), 1022, 0x91);         // 1022 open arrays, the contents map holding one unit
        b.push_back(0xc0);
        ++pairs;
    }
    b[7] = static_cast<std::uint8_t>(pairs >> 8);
    b[8] = static_cast<std::uint8_t>(pairs);
    return b;  // well formed; fails only with missing field `seq`
}

// Ping in map form with ~30,000 unknown keys.
std::vector<std::uint8_t> hostile_unknown_keys(std::size_t size) {
    std::vector<std::uint8_t> b = {0x81, 0xa4, 'P', 'i', 'n', 'g', 0xdf, 0, 0, 0, 0};
    std::uint32_t pairs = 0;
    while (b.size() + 2 <= size) {
        b.push_back(0x7f);
        b.push_back(0x00);
        ++pairs;
    }
    b[7] = static_cast<std::uint8_t>(pairs >> 24);
    b[8] = static_cast<std::uint8_t>(pairs >> 16);
    b[9] = static_cast<std::uint8_t>(pairs >> 8);
    b[10] = static_cast<std::uint8_t>(pairs);
    return b;
}

// Features announcing 2^32-1 texts, followed by as many one-letter texts as fit.
std::vector<std::uint8_t> hostile_count(std::size_t size) {
    std::vector<std::uint8_t> b = {0x81, 0xa8, 'F', 'e', 'a', 't', 'u', 'r', 'e', 's', 0x91, 0xdd, 0xff, 0xff, 0xff, 0xff};
    while (b.size() + 2 <= size) {
        b.push_back(0xa1);
        b.push_back('a');
    }
    return b;
}

// The argument is the payload size; 16, 32 and 64 KiB show that time grows linearly.
void BM_HostileNestingAtBudget(benchmark::State& s) {
    run_decode(s, hostile_nesting(static_cast<std::size_t>(s.range(0))), false);
}
void BM_HostileUnknownKeys(benchmark::State& s) {
    run_decode(s, hostile_unknown_keys(static_cast<std::size_t>(s.range(0))), false);
}
void BM_HostileHugeCount(benchmark::State& s) {
    run_decode(s, hostile_count(static_cast<std::size_t>(s.range(0))), false);
}

BENCHMARK(BM_DecodeMouseMove);
BENCHMARK(BM_DecodeKeyDown);
BENCHMARK(BM_DecodeTransferChunk49k);
BENCHMARK(BM_DecodeVideoFrame49k);
BENCHMARK(BM_DecodeClipFilesOfferPart1000);
BENCHMARK(BM_HostileNestingAtBudget)->Arg(k64K / 4)->Arg(k64K / 2)->Arg(k64K);
BENCHMARK(BM_HostileUnknownKeys)->Arg(k64K / 4)->Arg(k64K / 2)->Arg(k64K);
BENCHMARK(BM_HostileHugeCount)->Arg(k64K / 4)->Arg(k64K / 2)->Arg(k64K);

}  // namespace

BENCHMARK_MAIN();
