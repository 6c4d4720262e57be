// Inbound input on a controlled computer: one MouseMove from the controller through the
// core's inbound dispatch (pairing gate, sequence check, controller check) into its
// injection, and the injection step alone. The injector does nothing, so the figures are
// the core's own cost.

#include <benchmark/benchmark.h>

#include "app/core/controlled/inbound_apply_input.h"
#include "app/core/base/state.h"
#include "app/core/loop/dispatch.h"
#include "core/log.h"
#include "net/session.h"
#include "platform/sim/input.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace {

using namespace quillomare;
namespace core_ns = quillomare::app::core;
namespace qc = quillomare::core;
namespace in = platform::input;

class NoInjector final : public in::Injector {
public:
    in::Result move_by(double, double) override { return {}; }
    in::Result move_to(double, double) override { return {}; }
    in::Result button(qc::MouseButton, bool) override { return {}; }
    in::Result scroll(double, double) override { return {}; }
    in::Result key(std::uint32_t, std::uint8_t, bool) override { return {}; }
    in::Result text(const std::string&) override { return {}; }
    in::Result release_held() override { return {}; }
    in::Result release_held_keep_drag() override { return {}; }
    std::uint64_t pointer_moves_done() const override { return 0; }
};

// A core state controlled by `peer` through its left side, with a live session record.
struct Controlled {
    asio::io_context io;
    core_ns::CoreState s;
    qc::Uuid peer;
    net::queue::Receiver<qc::Packet> wire;

    Controlled() {
        qc::log::set_filter([](std::string_view) { return qc::log::Level::warn; });
        peer.bytes.fill(7);
        s.own_uuid.bytes.fill(1);
        auto session = std::make_shared<net::session::Session>();
        std::tie(session->queue_a, wire) = net::queue::make<qc::Packet>(io.get_executor(), 1 << 16);
        s.pairing.sessions[peer].session = std::move(session);
        auto calls = std::make_shared<platform::sim::CallLog>();
        auto screens = std::make_shared<platform::sim::ScreenSource>();
        screens->set_cursor({960, 540});
        s.input.platform = {std::make_shared<platform::sim::InputCapture>(calls), std::make_shared<NoInjector>(),
                            screens};
        s.input.control.entry_edge = qc::Edge::Left;
        s.input.control.controller = peer;
    }
};

void BM_InboundDispatchOfOneMouseMove(benchmark::State& state) {
    Controlled c;
    asio::co_spawn(
        c.io,
        [&]() -> asio::awaitable<void> {
            std::uint64_t seq = 0;
            for (auto _ : state)
                co_await core_ns::inbound::handle_inbound(c.s, c.peer, qc::Packet{qc::packet::MouseMove{++seq, 1, 0}});
        },
        asio::detached);
    c.io.run();
}
BENCHMARK(BM_InboundDispatchOfOneMouseMove);

void BM_ApplyInputOfOneMouseMove(benchmark::State& state) {
    Controlled c;
    const qc::Packet move{qc::packet::MouseMove{1, 1, 0}};
    for (auto _ : state) core_ns::inbound::apply_input(c.s, c.peer, move);
}
BENCHMARK(BM_ApplyInputOfOneMouseMove);

}  // namespace

BENCHMARK_MAIN();
