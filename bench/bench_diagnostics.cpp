// The recent-log ring and the diagnostics report: what one log event costs the thread that
// logs it (one and two threads logging at once, the ring's lock shared), and building a full
// report (300 records held, 20 sessions) as the core does for each request.

#include "app/core/base/state.h"
#include "app/core/service/diagnostics_report.h"
#include "app/diag.h"

#include <benchmark/benchmark.h>

#include <spdlog/details/log_msg.h>

#include <string>

namespace {

namespace qc = quillomare::core;
namespace diag = quillomare::app::diag;
namespace app_core = quillomare::app::core;

// An event as the logging stack hands it to each layer: a formatted message with fields.
const std::string message =
    "session established (trusted) peer=6b1334b2-2dd8-525a-8dea-19408a89874b rtt_ms=3 addr=10.231.0.2:41420";

void BM_RingRecord(benchmark::State& state) {
    static diag::RecentLog ring;
    diag::RecentLogLayer layer(ring);
    const spdlog::details::log_msg msg("quillomare_app::core::lifecycle", spdlog::level::info, message);
    for (auto _ : state) layer.log(msg);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingRecord)->Threads(1)->Threads(2)->Repetitions(7)->ReportAggregatesOnly(true);

qc::Uuid peer_uuid(int i) {
    return *qc::parse_uuid(fmt::format("6b1334b2-2dd8-525a-8dea-{:012x}", 0x100000 + i));
}

void BM_FullReport(benchmark::State& state) {
    app_core::CoreState s;
    s.settings.device_name = "Alpha Desk";
    s.transfers.drop_dir = "/home/someone/Downloads/Quillomare";
    s.token_slot.set({"extend", "clip-files", "drag-files", "kbd-follow", "layout-sync"});
    for (int i = 0; i < 20; ++i) {
        const auto id = peer_uuid(i);
        app_core::devices::DiscoveredDevice row;
        row.uuid = id;
        row.name = fmt::format("Computer {}", i);
        row.trusted = true;
        s.devices.rows.insert(row, true);
        s.pairing.sessions[id];
        s.pairing.peer_caps[id] = {"extend", "clip-files", "drag-files"};
    }
    diag::RecentLog ring;
    for (int i = 0; i < 300; ++i)
        ring.push(diag::RecentRecord{qc::log::Level::info, "quillomare_app::core::lifecycle", message,
                                     std::chrono::system_clock::now()});
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto report = app_core::diagnostics::local_report(s, ring);
        bytes = report.size();
        benchmark::DoNotOptimize(report);
    }
    state.counters["report_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullReport)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
