// The X11 input backend on a private Xvfb: how long captured motion takes from an XTest
// driver (after its XFlush) to the capture sink at 1000 events a second, with the hook
// thread's CPU time over the run; what one cursor_pos round trip costs; and how long an
// injected move takes from the core's call until the server has it.

#include <benchmark/benchmark.h>

#include "../tests/support/xvfb.h"
#include "platform/linux/capture.h"
#include "platform/linux/inject.h"
#include "platform/linux/screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

namespace lx = quillomare::platform::linux;
namespace pi = quillomare::platform::input;
using Clock = std::chrono::steady_clock;

double percentile_us(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Pairs the i-th motion at the sink with the i-th send. The latencies therefore rest on each move
// giving one event, in order; events_seen tells how many arrived.
void BM_CapturedMotionToSink(benchmark::State& state) {
    auto server = quillomare::testing::Xvfb::start();
    if (!server) return state.SkipWithError("Xvfb is not installed");
    auto screens = lx::ScreenSource::open(server->display());
    if (!screens) return state.SkipWithError("no display");
    lx::InputCapture capture(server->display(), *screens);
    constexpr int kEvents = 3000;
    std::vector<Clock::time_point> arrived(kEvents + 16);
    std::atomic<int> count{0};
    // The sink holds arrived and count by reference. Both are declared after capture and so
    // destroyed before it, which is why capturing is stopped before the function ends.
    auto started = capture.start_capture([&](pi::CaptureEvent e) {
        auto* in = std::get_if<pi::capture_event::Input>(&e);
        if (!in || !std::holds_alternative<pi::input_event::Motion>(in->event)) return;
        // Motions beyond the 16 spare slots are still counted, but their times are not stored.
        int i = count.fetch_add(1);
        if (i < static_cast<int>(arrived.size())) arrived[i] = Clock::now();
    });
    if (!started) return state.SkipWithError(started.error().to_string().c_str());
    Display* driver = XOpenDisplay(server->display().c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Motion seen while the capture settled must not take the first slots, or every later pair
    // would be shifted.
    count = 0;
    std::vector<Clock::time_point> sent(kEvents);
    for (auto _ : state) {
        auto cpu0 = capture.hook_thread_cpu_time();
        auto t0 = Clock::now();
        for (int i = 0; i < kEvents; ++i) {
            // Each deadline is counted from t0, so a late wake-up does not push the following
            // events back: event 2999 is due 2.999 s after the start however the others went.
            std::this_thread::sleep_until(t0 + std::chrono::microseconds(1000 * i));
            // Steps of +1 and -1 in turn keep the pointer in place, so it does not run into a
            // screen edge where it could move no further.
            XTestFakeRelativeMotionEvent(driver, (i % 2) ? -1 : 1, 0, CurrentTime);
            // Xlib buffers requests; without the flush the move could wait in this process and the
            // send time would mean nothing.
            XFlush(driver);
            sent[i] = Clock::now();
        }
        // Lost events would otherwise keep the loop waiting for good. The wait is part of the wall
        // time.
        auto end = Clock::now() + std::chrono::seconds(2);
        while (count.load() < kEvents && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto wall = Clock::now() - t0;
        auto cpu = capture.hook_thread_cpu_time() - cpu0;
        std::vector<double> lat;
        int n = std::min(count.load(), kEvents);
        for (int i = 0; i < n; ++i) lat.push_back(std::chrono::duration<double, std::micro>(arrived[i] - sent[i]).count());
        state.counters["events_seen"] = n;
        state.counters["p50_us"] = percentile_us(lat, 0.50);
        state.counters["p99_us"] = percentile_us(lat, 0.99);
        state.counters["max_us"] = percentile_us(lat, 1.0);
        state.counters["hook_cpu_ms"] = std::chrono::duration<double, std::milli>(cpu).count();
        // 60 ms of CPU over 3 s of wall time is 2 percent.
        state.counters["hook_cpu_pct"] =
            100.0 * std::chrono::duration<double>(cpu).count() / std::chrono::duration<double>(wall).count();
    }
    (void)capture.stop_capture();
    XCloseDisplay(driver);
}
// One iteration is already a run of 3000 events, about 3 s, and count is set to zero only before
// the loop.
BENCHMARK(BM_CapturedMotionToSink)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CursorPos(benchmark::State& state) {
    auto server = quillomare::testing::Xvfb::start();
    if (!server) return state.SkipWithError("Xvfb is not installed");
    auto screens = lx::ScreenSource::open(server->display());
    if (!screens) return state.SkipWithError("no display");
    std::vector<double> lat;
    // Room for 1,048,576 samples, so that up to there the list does not reallocate between calls.
    lat.reserve(1 << 20);
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto p = (*screens)->cursor_pos();
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        benchmark::DoNotOptimize(p);
    }
    state.counters["p50_us"] = percentile_us(lat, 0.50);
    state.counters["p99_us"] = percentile_us(lat, 0.99);
}
BENCHMARK(BM_CursorPos)->Unit(benchmark::kMicrosecond);

// Keeps no samples of its own, so the only result is the library's mean time per call.
void BM_ScreenRectsCached(benchmark::State& state) {
    auto server = quillomare::testing::Xvfb::start();
    if (!server) return state.SkipWithError("Xvfb is not installed");
    auto screens = lx::ScreenSource::open(server->display());
    if (!screens) return state.SkipWithError("no display");
    for (auto _ : state) benchmark::DoNotOptimize((*screens)->screen_rects());
}
BENCHMARK(BM_ScreenRectsCached);

void BM_InjectedMoveDelivered(benchmark::State& state) {
    auto server = quillomare::testing::Xvfb::start();
    if (!server) return state.SkipWithError("Xvfb is not installed");
    auto screens = lx::ScreenSource::open(server->display());
    if (!screens) return state.SkipWithError("no display");
    auto inj = lx::Injector::create(server->display(), *screens);
    if (!inj) return state.SkipWithError(inj.error().to_string().c_str());
    std::vector<double> lat;
    lat.reserve(1 << 20);
    // Switches the target between x = 100 and x = 101, so each move differs from the one before.
    int i = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        (void)(*inj)->move_to(100 + (i++ % 2), 100);  // plan + enqueue on the caller
        (*inj)->wait_delivered(std::chrono::seconds(1));  // the thread's XTest and a sync
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    state.counters["p50_us"] = percentile_us(lat, 0.50);
    state.counters["p99_us"] = percentile_us(lat, 0.99);
}
BENCHMARK(BM_InjectedMoveDelivered)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
