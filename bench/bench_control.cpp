// The control core's per-tick and per-packet costs: one input tick of a computer with two
// live sessions and neighbours on both sides while the pointer rests mid-screen (deferred
// drain, the cursor and screen reads, the span geometry), and one packet through the
// input send rule into a session queue with room.

#include <benchmark/benchmark.h>

#include "app/core/input/control_edge_crossing.h"
#include "app/core/input/keyboard.h"
#include "app/core/base/state.h"
#include "core/log.h"
#include "net/session.h"
#include "platform/sim/input.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace {

using namespace quillomare;
namespace core_ns = quillomare::app::core;
using quillomare::core::Packet;

// Fills all bytes with one value, so different arguments give distinct ids that are the same in
// every run.
quillomare::core::Uuid uuid_of(std::uint8_t b) {
    quillomare::core::Uuid u;
    u.bytes.fill(b);
    return u;
}

struct TwoNeighbours {
    asio::io_context io;
    core_ns::CoreState s;
    // The receiving ends in the order of the loop below: index 0 is the left neighbour, index 1
    // the right.
    std::vector<net::queue::Receiver<Packet>> wires;
    quillomare::core::Uuid left = uuid_of(1), right = uuid_of(2);

    TwoNeighbours() {
        // Only warnings and above are logged, which keeps the cost of writing log lines out of the
        // measurements.
        quillomare::core::log::set_filter([](std::string_view) { return quillomare::core::log::Level::warn; });
        s.own_uuid = uuid_of(3);
        // Three screens in a row on one plane: left covers x from -1920 to 0, this computer 0 to
        // 1920, right 1920 to 3840. Both side edges therefore touch a neighbour.
        s.settings.layout.places[s.own_uuid] = {0, 0, 1920, 1080};
        s.settings.layout.places[left] = {-1920, 0, 1920, 1080};
        s.settings.layout.places[right] = {1920, 0, 1920, 1080};
        for (const auto& peer : {left, right}) {
            auto session = std::make_shared<net::session::Session>();
            net::queue::Receiver<Packet> wire;
            std::tie(session->queue_a, wire) = net::queue::make<Packet>(io.get_executor(), 1 << 16);
            wires.push_back(std::move(wire));
            s.pairing.sessions[peer].session = std::move(session);
        }
        auto calls = std::make_shared<platform::sim::CallLog>();
        s.input.platform.capture = std::make_shared<platform::sim::InputCapture>(calls);
        auto screens = std::make_shared<platform::sim::ScreenSource>();
        // The centre of the own screen, 960 pixels from either neighbour, so a tick has no reason
        // to cross.
        screens->set_cursor({960, 540});
        s.input.platform.screens = screens;
        s.input.control.edge_armed = true;
    }
};

void BM_IdleInputTick(benchmark::State& state) {
    TwoNeighbours f;
    // The whole measuring loop is one coroutine, so starting it and running the context are paid
    // once and not for each tick. io.run() returns when the loop has ended.
    asio::co_spawn(
        f.io,
        [&]() -> asio::awaitable<void> {
            for (auto _ : state) co_await core_ns::control::on_input_tick(f.s);
        },
        asio::detached);
    f.io.run();
    // A crossing would mean that the ticks took a different path from the idle one this benchmark
    // is for.
    if (f.s.input.control.controlling) state.SkipWithError("the tick crossed");
}
BENCHMARK(BM_IdleInputTick);

template <core_ns::keyboard::SendMode mode>
void BM_SendInputPacket(benchmark::State& state) {
    TwoNeighbours f;
    // The packet is chosen to suit the mode under test: a key press for Parkable, a mouse move for
    // Coalescible.
    const Packet packet = mode == core_ns::keyboard::SendMode::Parkable ? Packet{quillomare::core::packet::KeyDown{0, 4, 0}}
                                                                       : Packet{quillomare::core::packet::MouseMove{0, 3, 3}};
    std::size_t in_queue = 0;
    for (auto _ : state) {
        // Any other result means that the packet took another path than the plain queueing
        // measured here.
        if (core_ns::keyboard::send_input_packet(f.s, f.right, packet, mode) != core_ns::keyboard::Sent::Queued)
            state.SkipWithError("not queued");
        // Nothing else reads the queue, so it is emptied every 4096 sends, far below its limit of
        // 65536. The timer is paused meanwhile, so draining is not counted.
        if (++in_queue == 4096) {
            state.PauseTiming();
            Packet out;
            // Index 1 is the right neighbour, the one the packets are sent to.
            while (f.wires[1].try_receive(out) == net::queue::ReceiveResult::Item) {
            }
            in_queue = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_SendInputPacket<core_ns::keyboard::SendMode::Parkable>)->Name("BM_SendInputPacket/KeyDown");
BENCHMARK(BM_SendInputPacket<core_ns::keyboard::SendMode::Coalescible>)->Name("BM_SendInputPacket/MouseMove");

}  // namespace

BENCHMARK_MAIN();
