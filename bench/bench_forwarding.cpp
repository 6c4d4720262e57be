// Outbound forwarding: one captured motion through forward_input and its flush into a
// session queue with room; and a 1000 Hz mouse for 10 s on a controlling harness core,
// through a real loopback session into a second core: the deltas Bravo handles add up to
// those emitted, in sequence order, and how long a delta takes from the capture to the
// other core.

#include <benchmark/benchmark.h>

#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/core/input/keyboard_forwarding.h"
#include "app/core/loop/dispatch.h"
#include "app/core/base/state.h"
#include "app/harness/computers.h"
#include "core/log.h"
#include "net/session.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace quillomare;
using namespace std::chrono_literals;
namespace core_ns = quillomare::app::core;
namespace qt = quillomare::testing;
namespace qc = quillomare::core;
namespace ev = platform::input::input_event;
using qc::Packet;

void quiet() {
    qc::log::set_filter([](std::string_view) { return qc::log::Level::warn; });
}

void BM_ForwardMotionAndFlush(benchmark::State& state) {
    quiet();
    asio::io_context io;
    core_ns::CoreState s;
    qc::Uuid peer;
    peer.bytes.fill(7);
    auto session = std::make_shared<net::session::Session>();
    net::queue::Receiver<Packet> wire;
    std::tie(session->queue_a, wire) = net::queue::make<Packet>(io.get_executor(), 1 << 16);
    s.pairing.sessions[peer].session = std::move(session);
    s.input.control.controlling = peer;
    s.input.motion.interval = 0ms;  // every motion is flushed: the cost of both halves
    const platform::input::InputEvent motion{ev::Motion{3, 2}};
    std::size_t in_queue = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(core_ns::keyboard::forward_input(s, motion));
        if (++in_queue == 4096) {
            state.PauseTiming();
            Packet out;
            std::size_t got = 0;
            while (wire.try_receive(out) == net::queue::ReceiveResult::Item) ++got;
            if (got != in_queue) state.SkipWithError("a motion was not sent");
            in_queue = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_ForwardMotionAndFlush);

// What Bravo's core was handed, as it arrived.
struct Arrivals {
    std::mutex mutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point, qc::packet::MouseMove>> moves;
};

void BM_Mouse1000HzForTenSecondsIntoASecondCore(benchmark::State& state) {
    quiet();
    constexpr int events = 10'000;
    for (auto _ : state) {
        qt::Harness h;
        auto arrivals = std::make_shared<Arrivals>();
        auto real_time = [](qt::CoreOptions& o) { o.manual_clock = false; };
        auto a = qt::computer(h, "Alpha", real_time);
        auto b = qt::computer(h, "Bravo", [&](qt::CoreOptions& o) {
            o.manual_clock = false;
            // Moves reach the core's inbound handler as runs summed by its loop.
            o.handlers.inbound = [arrivals](core_ns::CoreState& s, qc::Uuid from, Packet p) -> asio::awaitable<void> {
                if (const auto* m = p.get_if<qc::packet::MouseMove>()) {
                    std::lock_guard lock(arrivals->mutex);
                    arrivals->moves.emplace_back(std::chrono::steady_clock::now(), *m);
                }
                co_await core_ns::inbound::handle_inbound(s, from, std::move(p));
            };
        });
        qt::pair(h, a, b);
        a.arrange({{a.party.uuid, {0, 0, 1920, 1080}}, {b.party.uuid, {1920, 0, 1920, 1080}}});
        a.run([peer = b.party.uuid](core_ns::CoreState& s) -> asio::awaitable<void> {
            qc::DeviceSettings unit;
            unit.pointer_gain = unit.pointer_accel = 1.0;
            s.settings.devices[peer.to_string()] = unit;
            co_return;
        });
        a.tick_at(960, 540);
        a.tick_at(1919, 540);
        if (a.controlled_peer() != b.party.uuid) {
            state.SkipWithError("Alpha did not take control of Bravo");
            return;
        }

        std::vector<std::chrono::steady_clock::time_point> emitted(events);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < events; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
            emitted[i] = std::chrono::steady_clock::now();
            a.emit(ev::Motion{1, 0});
        }
        const bool all = qt::eventually(
            [&] {
                std::lock_guard lock(arrivals->mutex);
                double sum = 0;
                for (const auto& [at, m] : arrivals->moves) sum += m.dx;
                return sum >= events;
            },
            5s);
        const auto flushed = a.read<std::uint64_t>([](core_ns::CoreState& s) { return s.input.stats.flushed; });

        std::lock_guard lock(arrivals->mutex);
        double sum = 0;
        std::uint64_t last_seq = 0, reordered = 0;
        std::vector<double> latency_ms;
        for (const auto& [at, m] : arrivals->moves) {
            if (m.seq <= last_seq) ++reordered;
            last_seq = m.seq;
            sum += m.dx;
            // The newest delta this packet carries is the sum-th one emitted.
            const auto k = std::clamp(static_cast<int>(sum), 1, events) - 1;
            latency_ms.push_back(std::chrono::duration<double, std::milli>(at - emitted[k]).count());
        }
        std::sort(latency_ms.begin(), latency_ms.end());
        auto pct = [&](double p) {
            return latency_ms.empty() ? 0.0 : latency_ms[static_cast<std::size_t>(p * double(latency_ms.size() - 1))];
        };
        state.counters["deltas_sent"] = events;
        state.counters["deltas_received"] = sum;
        state.counters["packets_sent"] = static_cast<double>(flushed);
        state.counters["packets_received"] = static_cast<double>(arrivals->moves.size());
        state.counters["reordered"] = static_cast<double>(reordered);
        state.counters["latency_p50_ms"] = pct(0.5);
        state.counters["latency_p99_ms"] = pct(0.99);
        state.counters["latency_max_ms"] = pct(1.0);
        // Bravo's loop sums a run of queued moves into one before handling it, so fewer
        // packets may be handled than were sent: the deltas and their order are what count.
        if (!all || sum != events || reordered != 0 || arrivals->moves.size() > flushed)
            state.SkipWithError("motion was lost or reordered");
    }
}
BENCHMARK(BM_Mouse1000HzForTenSecondsIntoASecondCore)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
