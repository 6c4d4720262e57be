// Caller cost of one log call through the file layer, with the writer keeping up (queue
// empty) and with the writer stalled (queue full, every line dropped).
#include <benchmark/benchmark.h>

#include <future>

#include "core/log.h"
#include "exe/logging.h"

namespace {

using namespace quillomare;

void BM_LogCallQueueEmpty(benchmark::State& state) {
    auto writer = std::make_shared<exe::logging::LossyWriter>(exe::logging::queue_capacity,
                                                               [](std::string_view line) { benchmark::DoNotOptimize(line.data()); });
    core::log::install_sinks({exe::logging::make_file_layer(writer)});
    auto log = core::log::get("quillomare_bench::logging");
    std::uint64_t n = 0;
    for (auto _ : state) log->info("pointer crossed an edge device={} x={}", n++, 1234.5);
    state.counters["dropped"] = static_cast<double>(writer->dropped());
    core::log::install_sinks({});
}

void BM_LogCallQueueFull(benchmark::State& state) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto writer = std::make_shared<exe::logging::LossyWriter>(exe::logging::queue_capacity,
                                                               [released](std::string_view) { released.wait(); });
    // One line holds the writer, the rest fill the queue.
    for (std::size_t i = 0; i <= exe::logging::queue_capacity; ++i) writer->try_push("filler\n");
    core::log::install_sinks({exe::logging::make_file_layer(writer)});
    auto log = core::log::get("quillomare_bench::logging");
    std::uint64_t n = 0;
    for (auto _ : state) log->info("pointer crossed an edge device={} x={}", n++, 1234.5);
    state.counters["dropped"] = static_cast<double>(writer->dropped());
    core::log::install_sinks({});
    release.set_value();
}

// The formatting part of a call alone.
void BM_FormatLine(benchmark::State& state) {
    spdlog::details::log_msg msg("quillomare_bench::logging", spdlog::level::info,
                                 "pointer crossed an edge device=12345 x=1234.5");
    for (auto _ : state) benchmark::DoNotOptimize(exe::logging::format_line(msg));
}

BENCHMARK(BM_FormatLine);
BENCHMARK(BM_LogCallQueueEmpty)->Threads(1)->Threads(4);
BENCHMARK(BM_LogCallQueueFull)->Threads(1);

}  // namespace

BENCHMARK_MAIN();
