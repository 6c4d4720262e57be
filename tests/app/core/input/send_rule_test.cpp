// The input send rule over a session whose outbound queue holds two packets, so that full
// and closed can be forced: numbering, parking, shedding and draining.

#include "app/core/input/keyboard_deferred_queue.h"
#include "app/core/input/keyboard.h"
#include "app/core/base/state.h"
#include "core/log.h"
#include "net/session.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

namespace quillomare::app::core::send_rule_test {
namespace {

namespace p = quillomare::core::packet;
using keyboard::Sent;
using keyboard::SendMode;
using quillomare::core::Packet;
using quillomare::core::log::Capture;
using quillomare::core::log::Level;

constexpr std::string_view kb = "quillomare_app::core::keyboard";

Packet key_down(std::uint32_t k) { return Packet{p::KeyDown{0, k, 0}}; }
Packet key_up(std::uint32_t k) { return Packet{p::KeyUp{0, k, 0}}; }
Packet motion(double dx) { return Packet{p::MouseMove{0, dx, 0.0}}; }

std::uint64_t seq_of(const Packet& packet) {
    return std::visit(
        [](const auto& v) -> std::uint64_t {
            if constexpr (requires { { v.seq } -> std::convertible_to<std::uint64_t>; }) return v.seq;
            return 0;
        },
        static_cast<const quillomare::core::PacketVariant&>(packet));
}

// A core state with one session to `peer` whose queue A holds `capacity` packets.
struct OnePeer {
    asio::io_context io;
    CoreState state;
    quillomare::core::Uuid peer = quillomare::core::parse_uuid("11111111-2222-4333-8444-555555555555").value();
    net::queue::Receiver<Packet> wire;

    explicit OnePeer(std::size_t capacity = 2) {
        auto session = std::make_shared<net::session::Session>();
        std::tie(session->queue_a, wire) = net::queue::make<Packet>(io.get_executor(), capacity);
        state.pairing.sessions[peer].session = std::move(session);
    }
    SessionHandle& handle() { return state.pairing.sessions.at(peer); }
    Sent send(Packet packet, SendMode mode = SendMode::Parkable) {
        return keyboard::send_input_packet(state, peer, std::move(packet), mode);
    }
    // Takes everything on the wire; returns the sequence numbers.
    std::vector<std::uint64_t> take() {
        std::vector<std::uint64_t> out;
        Packet packet;
        while (wire.try_receive(packet) == net::queue::ReceiveResult::Item) out.push_back(seq_of(packet));
        return out;
    }
    std::vector<std::uint64_t> parked() const {
        std::vector<std::uint64_t> out;
        for (const auto& packet : state.pairing.sessions.at(peer).deferred.items()) out.push_back(seq_of(packet));
        return out;
    }
};

TEST(SendRule, NumbersPacketsAndParksOnceTheQueueIsFullKeepingTheirOrder) {
    Capture cap(Level::debug);
    OnePeer f;
    EXPECT_EQ(f.send(key_down(4)), Sent::Queued);
    EXPECT_EQ(f.send(key_up(4)), Sent::Queued);
    EXPECT_EQ(f.send(key_down(5)), Sent::Parked);  // full
    EXPECT_EQ(cap.find(kb, "outbound input queue full — parking key/control packets").size(), 1u);
    EXPECT_EQ(f.take(), (std::vector<std::uint64_t>{1, 2}));
    // Room again, but a packet behind parked ones waits its turn.
    EXPECT_EQ(f.send(key_up(5)), Sent::Parked);
    EXPECT_EQ(f.parked(), (std::vector<std::uint64_t>{3, 4}));
    EXPECT_EQ(cap.find(kb, "outbound input queue full").size(), 1u) << "warned once per stall";

    keyboard::drain_deferred(f.state);
    EXPECT_EQ(f.take(), (std::vector<std::uint64_t>{3, 4}));
    EXPECT_TRUE(f.handle().deferred.empty());
    EXPECT_EQ(f.state.input.control.outbound_seq, 4u);
}

TEST(SendRule, DroppedMotionGivesItsNumberBack) {
    struct Case {
        const char* name;
        bool park_first;  // a parked packet waits: motion is dropped without trying the queue
        bool close;       // the session's queue is gone
    };
    for (const Case c : {Case{"full queue", false, false}, Case{"packets parked", true, false},
                         Case{"closed queue", false, true}}) {
        SCOPED_TRACE(c.name);
        Capture cap(Level::debug);
        OnePeer f;
        f.send(key_down(4));
        f.send(key_down(5));
        if (c.park_first) {
            f.send(key_down(6));
            f.take();
        }
        if (c.close) f.wire = {};
        const auto before = f.state.input.control.outbound_seq;
        EXPECT_EQ(f.send(motion(3), SendMode::Coalescible), Sent::Dropped);
        EXPECT_EQ(f.state.input.control.outbound_seq, before);
        EXPECT_TRUE(cap.contains(kb, "coalescible input packet dropped: MouseMove"));
        if (!c.close) {
            f.take();
            keyboard::drain_deferred(f.state);
            f.take();
            // The next packet carries the number the motion would have had.
            EXPECT_EQ(f.send(key_up(4)), Sent::Queued);
            EXPECT_EQ(f.take(), (std::vector<std::uint64_t>{before + 1}));
        }
    }
}

TEST(SendRule, AClosedQueueDropsAKeyAndAMissingSessionSendsNothing) {
    Capture cap(Level::debug);
    OnePeer f;
    f.send(key_down(4));
    f.wire = {};
    EXPECT_EQ(f.send(key_up(4)), Sent::Dropped);
    EXPECT_EQ(f.state.input.control.outbound_seq, 1u);
    EXPECT_TRUE(cap.contains(kb, "coalescible input packet dropped: KeyUp"));
    EXPECT_TRUE(f.handle().deferred.empty());

    const auto other = quillomare::core::parse_uuid("99999999-2222-4333-8444-555555555555").value();
    EXPECT_EQ(keyboard::send_input_packet(f.state, other, key_down(4), SendMode::Parkable), Sent::NoSession);
    EXPECT_EQ(f.state.input.control.outbound_seq, 1u);
}

TEST(SendRule, DrainingIntoAClosedQueueClearsWhatWasParked) {
    OnePeer f;
    for (std::uint32_t k = 4; k < 8; ++k) f.send(key_down(k));
    ASSERT_EQ(f.handle().deferred.size(), 2u);
    f.wire = {};
    keyboard::drain_deferred(f.state);
    EXPECT_TRUE(f.handle().deferred.empty());
}

TEST(SendRule, APeerThatNeverReadsKeepsTheNewest1024PacketsInOrder) {
    Capture cap(Level::debug);
    OnePeer f;
    f.send(key_down(4));
    f.send(key_down(4));
    for (int i = 0; i < 1025; ++i) f.send(key_down(5));
    const auto parked = f.parked();
    ASSERT_EQ(parked.size(), 1024u);
    EXPECT_EQ(parked.front(), 4u);  // seq 3, the oldest parked, was shed
    EXPECT_EQ(parked.back(), 1027u);
    EXPECT_TRUE(std::is_sorted(parked.begin(), parked.end()));
    EXPECT_EQ(cap.find(kb, "deferred input overflow — oldest packet shed").size(), 1u);
}

// A shed release would leave a key held on the peer until the span ends; the oldest packet
// that is not a release goes instead.
TEST(DeferredQueue, ShedsTheOldestPacketThatIsNotARelease) {
    struct Case {
        const char* name;
        std::vector<Packet> queued;
        std::vector<std::string> kept;  // kinds after pushing one more KeyDown
    };
    const Packet button_up{p::MouseButtonPacket{0, quillomare::core::MouseButton::Left, false, 0}};
    const Packet button_down{p::MouseButtonPacket{0, quillomare::core::MouseButton::Left, true, 0}};
    const std::vector<Case> cases{
        {"oldest is a press", {key_down(4), key_up(4), key_down(5)}, {"KeyUp", "KeyDown", "KeyDown"}},
        {"key release at the head", {key_up(224), key_down(4), key_down(5)}, {"KeyUp", "KeyDown", "KeyDown"}},
        {"button release at the head", {button_up, button_down, key_down(5)}, {"MouseButton", "KeyDown", "KeyDown"}},
        {"only releases", {key_up(4), key_up(5), key_up(6)}, {"KeyUp", "KeyUp", "KeyDown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keyboard::DeferredQueue q(3);
        for (const auto& packet : c.queued) EXPECT_FALSE(q.push(packet).shed);
        EXPECT_TRUE(q.push(key_down(9)).shed);
        std::vector<std::string> kinds;
        for (const auto& packet : q.items())
            kinds.emplace_back(quillomare::core::packet_kind_name(static_cast<std::uint8_t>(packet.kind())));
        EXPECT_EQ(kinds, c.kept);
        ASSERT_EQ(q.size(), 3u);
        if (const auto* b = q.items().front().get_if<p::MouseButtonPacket>()) { EXPECT_FALSE(b->pressed); }
    }
    // Which key release stayed when the head was a release: the Ctrl release.
    keyboard::DeferredQueue q(2);
    q.push(key_up(224));
    q.push(key_down(4));
    q.push(key_down(5));
    ASSERT_NE(q.items().front().get_if<p::KeyUp>(), nullptr);
    EXPECT_EQ(q.items().front().get_if<p::KeyUp>()->keycode, 224u);
}

}  // namespace
}  // namespace quillomare::app::core::send_rule_test
