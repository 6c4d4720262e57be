// A file transfer between two application cores over loopback, against the raw bulk rate
// of a session measured in the same run:
// - one 1 GiB file (random bytes, on tmpfs) dragged from core A into core B's drop folder
//   (also on tmpfs): throughput from the first packet to the landed file;
// - the same bytes as the largest packets a session carries, queued as fast as the session
//   takes them;
// - the growth of the process's peak resident memory over the transfer (both cores live
//   in this process), and the longest run of any core handler while it went on.
// QUILLOMARE_BENCH_TRANSFER_MB sets the file size (1024).

#include <benchmark/benchmark.h>

#include "app/core/transfers/handling.h"
#include "app/harness/link.h"
#include "core/protocol/encode.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>

namespace {

using namespace quillomare;
using namespace quillomare::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace cmd = core_ns::command::cmd;
namespace ui = core_ns::lifecycle::ui;
namespace stdfs = std::filesystem;

std::uint64_t file_mb() {
    const char* v = std::getenv("QUILLOMARE_BENCH_TRANSFER_MB");
    return v != nullptr && std::atoi(v) > 0 ? static_cast<std::uint64_t>(std::atoi(v)) : 1024;
}

// Peak resident memory of this process, in KiB.
std::uint64_t peak_rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

// A folder on tmpfs, so the disk does not set the pace.
struct ShmDir {
    stdfs::path path;
    explicit ShmDir(const std::string& name) {
        path = stdfs::path("/dev/shm") / (name + "-" + std::to_string(::getpid()));
        stdfs::remove_all(path);
        stdfs::create_directories(path);
    }
    ~ShmDir() {
        std::error_code ec;
        stdfs::remove_all(path, ec);
    }
};

struct Runner {
    std::mutex mutex;
    std::vector<std::function<void(core_ns::CoreState&)>> queued;
    core_ns::startup::Handlers handlers() {
        core_ns::startup::Handlers h;
        h.command = [this](core_ns::CoreState& s, core_ns::command::Command c) -> asio::awaitable<void> {
            if (auto* u = c.get_if<cmd::OpenUrl>(); u && u->url == "bench:run") {
                std::vector<std::function<void(core_ns::CoreState&)>> now;
                {
                    std::lock_guard lock(mutex);
                    now.swap(queued);
                }
                for (auto& fn : now) fn(s);
                co_return;
            }
            co_await core_ns::command::handle_command(s, std::move(c));
        };
        return h;
    }
    void run(TestCore& core, std::function<void(core_ns::CoreState&)> fn) {
        {
            std::lock_guard lock(mutex);
            queued.push_back(std::move(fn));
        }
        eventually([&] { return core.commands.send(cmd::OpenUrl{"bench:run"}); });
    }
};

double g_session_bps = 0, g_transfer_bps = 0;
std::uint64_t g_rss_growth_kib = 0, g_longest_handler_us = 0;

// The raw session: the file's size in the largest packets, through one session.
void BM_SessionBulk(benchmark::State& state) {
    Harness h;
    const auto a = fake_party("a"), b = fake_party("b");
    auto ends = open_session(h.io(), a, b);
    core::Bytes data(65'000, 0x5a);
    const core::Packet big = core::packet::TransferChunk{1, 0, data};
    const std::uint64_t packets = file_mb() * 1'048'576 / data.size();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto sent = asio::co_spawn(h.io(), [&]() -> asio::awaitable<void> {
            for (std::uint64_t i = 0; i < packets; ++i) co_await ends.dialler->queue_b.send(big);
        }, asio::use_future);
        auto got = asio::co_spawn(h.io(), [&]() -> asio::awaitable<std::uint64_t> {
            std::uint64_t n = 0;
            while (n < packets) {
                auto p = co_await ends.acceptor->inbound.receive();
                if (!p) break;
                ++n;
            }
            co_return n;
        }, asio::use_future);
        sent.get();
        if (got.get() != packets) state.SkipWithError("packets lost");
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        g_session_bps = double(packets) * double(data.size()) / secs;
    }
    state.counters["MB_per_s"] = g_session_bps / 1e6;
    h.hold(ends.dialler);
    h.hold(ends.acceptor);
}

CoreOptions options(Runner& r, const stdfs::path& drop, std::string name) {
    CoreOptions o;
    o.manual_clock = false;
    o.first_port = 0;
    o.port_end = 0;
    o.settings.device_name = std::move(name);
    o.env["QUILLOMARE_DROP_DIR"] = drop.string();
    o.handlers = r.handlers();
    return o;
}

void BM_FileTransfer(benchmark::State& state) {
    ShmDir src("qm-bench-src"), drop_a("qm-bench-drop-a"), drop_b("qm-bench-drop-b");
    const std::uint64_t size = file_mb() * 1'048'576;
    {
        std::ofstream out(src.path / "big.bin", std::ios::binary);
        std::mt19937_64 rng(7);
        std::vector<std::uint64_t> block(1 << 17);
        for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
            for (auto& v : block) v = rng();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    Harness h;
    Runner ra, rb;
    auto& a = h.add("a", options(ra, drop_a.path, "alpha"));
    auto& b = h.add("b", options(rb, drop_b.path, "bravo"));
    a.start();
    b.start();
    a.wait_started();
    b.wait_started();
    eventually([&] { return a.record().in_order({"start_notices_fetch"}) && b.record().in_order({"start_notices_fetch"}); });
    const auto pa = party_of(a, "alpha"), pb = party_of(b, "bravo");
    link_cores(h.io(), a, pa, b, pb);
    eventually([&] { return prompts_for(a, pb.uuid) && prompts_for(b, pa.uuid); });
    a.commands.send(cmd::TrustDevice{pb.uuid, true});
    b.commands.send(cmd::TrustDevice{pa.uuid, true});
    eventually([&] {
        return row_is(a, pb.uuid, core_ns::devices::DeviceState::Connected) &&
               row_is(b, pa.uuid, core_ns::devices::DeviceState::Connected);
    });
    rb.run(b, [uuid = pa.uuid](core_ns::CoreState& s) {
        s.input.control.entry_edge = core::Edge::Left;
        s.input.control.controller = uuid;
    });
    for (auto _ : state) {
        for (auto* c : {&a, &b})
            for (auto& v : c->counters().longest_us) v = 0;
        const auto rss0 = peak_rss_kib();
        const auto t0 = Clock::now();
        ra.run(a, [&](core_ns::CoreState& s) {
            core_ns::transfers::send_dragged_paths(s, pb.uuid, {src.path / "big.bin"});
        });
        const bool landed = eventually([&] { return !ui_of<ui::DropResult>(b).empty(); }, std::chrono::minutes(10));
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!landed || !ui_of<ui::DropResult>(b).back().success || stdfs::file_size(drop_b.path / "big.bin") != size) {
            state.SkipWithError("the file did not land");
            break;
        }
        g_transfer_bps = double(size) / secs;
        g_rss_growth_kib = peak_rss_kib() - rss0;
        for (auto* c : {&a, &b})
            for (auto& v : c->counters().longest_us) g_longest_handler_us = std::max<std::uint64_t>(g_longest_handler_us, v);
    }
    state.counters["MB_per_s"] = g_transfer_bps / 1e6;
}

BENCHMARK(BM_SessionBulk)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileTransfer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_session_bps > 0 && g_transfer_bps > 0) {
        std::printf("file transfer %.0f MB/s = %.0f%% of the raw session bulk rate (%.0f MB/s) in this run\n",
                    g_transfer_bps / 1e6, 100.0 * g_transfer_bps / g_session_bps, g_session_bps / 1e6);
        std::printf("peak resident memory growth over the transfer: %.1f MiB\n", double(g_rss_growth_kib) / 1024.0);
        std::printf("longest core handler during the transfer: %.2f ms\n", double(g_longest_handler_us) / 1000.0);
    }
    return 0;
}
