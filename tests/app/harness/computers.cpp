#include "app/harness/computers.h"

#include "app/core/arrangement/arrangement.h"
#include "app/core/loop/dispatch.h"
#include "app/core/loop/input_tick.h"
#include "app/core/input/control_edge_crossing.h"
#include "app/core/loop/startup.h"
#include "app/core/pairing/session_link.h"
#include "core/protocol/packet.h"

#include <atomic>

namespace quillomare::testing {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace qc = quillomare::core;
using core_ns::CoreState;
using core_ns::devices::DeviceState;

// Marks the end of a read: a Ping no session sends itself.
constexpr std::uint64_t marker_base = std::uint64_t{1} << 62;
std::atomic<std::uint64_t> markers{0};

}  // namespace

void Computer::run(Probe probe) const { probes->run(*core, std::move(probe)); }

void Computer::tick_at(double x, double y) const {
    core->record().screens->set_cursor({x, y});
    tick();
}

void Computer::tick() const {
    settle();
    run([](CoreState& s) { return core_ns::control::on_input_tick(s); });
}

bool Computer::controlling() const {
    return read<bool>([](CoreState& s) { return s.input.control.controlling.has_value(); });
}

std::optional<qc::Uuid> Computer::controlled_peer() const {
    return read<std::optional<qc::Uuid>>([](CoreState& s) { return s.input.control.controlling; });
}

void Computer::arrange(std::vector<std::pair<qc::Uuid, qc::Place>> places) const {
    run([places](CoreState& s) -> asio::awaitable<void> {
        s.settings.layout.places.clear();
        for (const auto& [uuid, place] : places) s.settings.layout.places[uuid] = place;
        s.settings.layout.revision = 1000 + s.settings.layout.revision;
        co_await core_ns::arrangement::commit_layout(s);
    });
}

std::vector<core_ns::lifecycle::ui::Controlling> Computer::controlling_messages() const {
    return ui_of<core_ns::lifecycle::ui::Controlling>(*core);
}

void Computer::emit(platform::input::CaptureEvent event) const { core->record().capture->emit(std::move(event)); }

void Computer::emit(platform::input::InputEvent event) const {
    emit(platform::input::CaptureEvent{platform::input::capture_event::Input{std::move(event)}});
}

// Nothing captured is waiting, and no motion flush or input tick is due: a test that moved
// the clock past a deadline gets what it made due before whatever it asks of the core next,
// which the core's loop would otherwise serve in either order (a tick served after the
// test's next request would, for one, drain input the test has just parked).
void Computer::settle() const {
    ASSERT_TRUE(eventually([&] {
        return read<bool>([](CoreState& s) {
            const auto& m = s.input.motion;
            const auto now = s.clock->now();
            const auto period = core_ns::input_tick::period(s);
            const bool tick_due = period && now >= core_ns::input_tick::due(s, *period);
            return !s.queues.capture.ready() && !(m.pending() && now >= m.next_flush) && !tick_due;
        });
    }));
}

platform::input::Point Computer::cursor() const { return core->record().screens->cursor(); }

std::vector<std::uint32_t> Computer::held_keys() const { return core->record().injector->held_keys(); }

std::optional<qc::Uuid> Computer::controller() const {
    return read<std::optional<qc::Uuid>>([](CoreState& s) -> std::optional<qc::Uuid> {
        if (!s.input.control.controlled()) return std::nullopt;
        return s.input.control.controller;
    });
}

Computer computer(Harness& h, std::string name, std::function<void(CoreOptions&)> tune,
                  std::vector<platform::input::ScreenRect> screens) {
    CoreOptions o;
    o.first_port = 0;
    o.port_end = 0;
    o.settings.device_name = name;
    // The arrangement each test sets stays as it is: no housekeeping passes re-arrange it.
    o.handlers.housekeeping = [](CoreState&) -> asio::awaitable<void> { co_return; };
    auto probes = std::make_shared<Probes>();
    o.handlers.command = probe_handler(probes, core_ns::command::handle_command);
    if (tune) tune(o);
    auto& core = h.add(name, std::move(o));
    core.record().screen_rects = std::move(screens);  // what it reports as its desktop size, too
    core.start();
    EXPECT_TRUE(eventually([&] { return core.record().in_order({"start_notices_fetch"}); }));
    return Computer{&core, party_of(core, name), probes};
}

void pair(Harness& h, const Computer& a, const Computer& b) {
    link_cores(h.io(), *a, a.party, *b, b.party);
    ASSERT_TRUE(trust_each_other(*a, a.party, *b, b.party));
}

FakePeer unpaired_fake(Harness& h, const Computer& a, std::string name) {
    FakePeer f{fake_party(std::move(name)), nullptr};
    auto ends = open_session(h.io(), f.party, a.party);
    f.wire = ends.dialler;
    h.hold(ends.dialler);
    deliver_session(*a, f.party, ends.acceptor, false, qc::DialIntent::Manual, "127.0.0.1");
    EXPECT_TRUE(eventually([&] { return prompts_for(*a, f.party.uuid) > 0; }));
    return f;
}

FakePeer paired_fake(Harness& h, const Computer& a, std::string name) {
    FakePeer f = unpaired_fake(h, a, std::move(name));
    a->commands.send(cmd::TrustDevice{f.party.uuid, true});
    EXPECT_TRUE(eventually([&] { return row_is(*a, f.party.uuid, DeviceState::Connected); }));
    return f;
}

std::vector<qc::Packet> FakePeer::take(const Computer& from) const {
    from.settle();
    const std::uint64_t marker = marker_base + markers.fetch_add(1);
    from.run([&, peer = party.uuid](CoreState& s) -> asio::awaitable<void> {
        if (auto it = s.pairing.sessions.find(peer); it != s.pairing.sessions.end())
            core_ns::session_link::offer(it->second.session, qc::Packet{qc::packet::Ping{marker, 0}},
                                         core_ns::session_link::Queue::A);
        co_return;
    });
    std::vector<qc::Packet> out;
    while (auto p = next_packet(*wire, 5s)) {
        if (const auto* ping = p->get_if<qc::packet::Ping>()) {
            if (ping->seq == marker) return out;
            continue;
        }
        out.push_back(std::move(*p));
    }
    ADD_FAILURE() << "the marker never arrived";
    return out;
}

void FakePeer::send(qc::Packet packet) const {
    ASSERT_EQ(wire->queue_a.try_send(std::move(packet)), net::queue::SendResult::Sent);
}

void FakePeer::hang_up() const { wire->queue_a.reset(); }

void reconnect(Harness& h, const Computer& a, FakePeer& peer) {
    auto has_session = [&] {
        return a.read<bool>([uuid = peer.party.uuid](CoreState& s) { return s.pairing.sessions.contains(uuid); });
    };
    peer.hang_up();
    ASSERT_TRUE(eventually([&] { return !has_session(); }));
    auto ends = open_session(h.io(), peer.party, a.party);
    peer.wire = ends.dialler;
    h.hold(ends.dialler);
    deliver_session(*a, peer.party, ends.acceptor, false, qc::DialIntent::Manual, "127.0.0.1");
    ASSERT_TRUE(eventually(has_session));
}

std::uint64_t seq_of(const qc::Packet& packet) {
    return std::visit(
        [](const auto& v) -> std::uint64_t {
            if constexpr (requires { { v.seq } -> std::convertible_to<std::uint64_t>; }) return v.seq;
            return 0;
        },
        static_cast<const qc::PacketVariant&>(packet));
}

}  // namespace quillomare::testing
