// The core task's select loop: what one turn costs (an event handed to the core, the loop
// waking, polling its sources from a random start and running a handler that does
// nothing), and how long a captured input event waits for its handler when the other
// queues are idle and when the event queue is kept full by another thread.

#include <benchmark/benchmark.h>

#include "app/core/loop/startup.h"
#include "core/log.h"
#include "platform/sim/input.h"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <thread>

namespace {

using namespace quillomare;
namespace core_ns = quillomare::app::core;

class NullServices final : public core_ns::Services {
public:
    net::identity::Identity load_identity() override { return *net::identity::generate_keypair(); }
    void set_autostart(bool) override {}
    core_ns::PlatformObjects create_input_objects() override { return {}; }
    std::expected<void, std::string> save_config(const quillomare::core::Config&) override { return {}; }
    app::trust_store::TrustStore load_trust_store() override { return {}; }
    std::optional<asio::ip::address> outbound_ip() override { return std::nullopt; }
    std::optional<std::string> read_crash_marker() override { return std::nullopt; }
    void clear_crash_marker() override {}
    std::filesystem::path crash_log_path() override { return {}; }
    void show_notification(const std::string&, const std::string&) override {}
    bool is_packaged() override { return false; }
    std::optional<int> query_old_login_item() override { return std::nullopt; }
    std::optional<std::filesystem::path> executable_path() override { return std::nullopt; }
    void set_keep_awake(int) override {}
    void start_update_check(core_ns::events::Sender, const quillomare::net::cloud::CloudConfig&) override {}
    void start_notices_fetch(core_ns::events::Sender, const quillomare::net::cloud::CloudConfig&, std::optional<std::uint64_t>,
                             std::string) override {}
};

// One core on a two-thread runtime whose event and capture handlers only count.
struct BenchCore {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(io)};
    std::vector<std::thread> threads;
    core_ns::startup::OutsideEnds ends;
    std::atomic<std::uint64_t> events{0};
    std::atomic<std::uint64_t> captures{0};
    std::atomic<bool> stopped{false};

    BenchCore() {
        quillomare::core::log::set_filter([](std::string_view) { return quillomare::core::log::Level::warn; });
        auto [queues, outside] = core_ns::startup::make_channels();
        ends = std::move(outside);
        core_ns::startup::CoreInputs in;
        in.queues = std::move(queues);
        in.services = std::make_unique<NullServices>();
        in.listen_address = asio::ip::make_address_v4("192.0.2.1");  // no listener
        in.first_port = in.port_end = 0;
        in.seed = 1;
        in.handlers.event = [this](core_ns::CoreState&, core_ns::events::CoreEvent) -> asio::awaitable<void> {
            events.fetch_add(1, std::memory_order_release);
            co_return;
        };
        in.handlers.capture = [this](core_ns::CoreState&, platform::input::CaptureEvent) -> asio::awaitable<void> {
            captures.fetch_add(1, std::memory_order_release);
            co_return;
        };
        core_ns::startup::spawn_core(asio::make_strand(io), std::move(in), [this] { stopped = true; });
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~BenchCore() {
        ends.commands.send(core_ns::command::cmd::Quit{});
        while (!stopped) std::this_thread::yield();
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
    }
};

core_ns::events::CoreEvent rtt() { return core_ns::events::CoreEvent{net::Rtt{quillomare::core::Uuid{}, 1.0}}; }

// Throughput: events offered back to back; the cost of one turn is the time per event.
void BM_SelectLoopTurn(benchmark::State& state) {
    BenchCore core;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        while (!core.ends.events.offer(rtt())) std::this_thread::yield();
        ++sent;
    }
    while (core.events.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(BM_SelectLoopTurn)->UseRealTime();

// Latency: one captured event at a time, from the hook's send to its handler.
void capture_round_trip(benchmark::State& state, bool busy) {
    BenchCore core;
    std::atomic<bool> flood{busy};
    std::thread producer;
    if (busy)
        producer = std::thread([&, tx = core.ends.events]() mutable {
            while (flood.load(std::memory_order_relaxed)) tx.send_blocking(rtt());
        });
    std::uint64_t done = 0;
    for (auto _ : state) {
        core.ends.capture.try_send(platform::input::CaptureEvent{platform::input::capture_event::CaptureLost{}});
        ++done;
        while (core.captures.load(std::memory_order_acquire) < done) {
        }
    }
    flood = false;
    if (producer.joinable()) producer.join();
    state.counters["events_served"] = static_cast<double>(core.events.load());
}
void BM_CaptureDispatchIdle(benchmark::State& state) { capture_round_trip(state, false); }
void BM_CaptureDispatchBusy(benchmark::State& state) { capture_round_trip(state, true); }
BENCHMARK(BM_CaptureDispatchIdle)->UseRealTime();
BENCHMARK(BM_CaptureDispatchBusy)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
