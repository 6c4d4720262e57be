// Pairing, trust and the shared arrangement end to end: two and three cores (and peers the
// test plays itself) over real loopback sessions.

#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/harness/link.h"
#include "core/layout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <regex>

namespace quillomare::testing::pairing_flow_test {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace ui = core_ns::lifecycle::ui;
namespace qc = quillomare::core;
namespace p = quillomare::core::packet;
using core_ns::devices::DeviceState;
using quillomare::core::log::Capture;
using quillomare::core::log::Level;

constexpr std::string_view lifecycle_target = "quillomare_app::core::lifecycle";
constexpr std::string_view inbound_target = "quillomare_app::core::inbound";
constexpr std::string_view arrangement_target = "quillomare_app::core::arrangement";

CoreOptions options(std::string name) {
    CoreOptions o;
    // Sessions here outlive the jumps of the hand-driven clock; the slow-confirmation test
    // sets the usual window.
    o.session_timing.window = o.session_timing.wall_jump = std::chrono::hours(1);
    o.first_port = 0;
    o.port_end = 0;
    o.settings.device_name = std::move(name);
    return o;
}

std::optional<qc::Layout> last_layout(TestCore& c) {
    auto layouts = ui_of<ui::Layout>(c);
    if (layouts.empty()) return std::nullopt;
    return layouts.back().layout;
}

std::string file_text(const std::filesystem::path& p) { return read_all(p); }

bool trusts(TestCore& c, const Party& peer) {
    return file_text(c.folder() / "trusted_devices.toml").find(peer.uuid.to_string()) != std::string::npos;
}

std::optional<std::string> code_for(TestCore& c, const qc::Uuid& peer) {
    for (const auto& pr : ui_of<ui::PairingPrompt>(c))
        if (pr.device.uuid == peer) return pr.code;
    return std::nullopt;
}

void write_trust(TestCore& c, const Party& peer, const std::string& key_hex) {
    std::ofstream out(c.folder() / "trusted_devices.toml");
    out << "[devices.\"" << peer.uuid.to_string() << "\"]\nname = \"" << peer.name << "\"\npublic_key = \"" << key_hex
        << "\"\nadded_at_ms = 1\n";
}

// Both cores prompted with one code; both answered yes.
void pair(Harness& h, TestCore& a, const Party& pa, TestCore& b, const Party& pb, const std::string& a_ip = "127.0.0.1",
          const std::string& b_ip = "127.0.0.1") {
    const auto pa_prompts = prompts_for(a, pb.uuid), pb_prompts = prompts_for(b, pa.uuid);
    link_cores(h.io(), a, pa, b, pb, qc::DialIntent::Manual, a_ip, b_ip);
    ASSERT_TRUE(eventually([&] { return prompts_for(a, pb.uuid) > pa_prompts && prompts_for(b, pa.uuid) > pb_prompts; }));
    a.commands.send(cmd::TrustDevice{pb.uuid, true});
    b.commands.send(cmd::TrustDevice{pa.uuid, true});
    ASSERT_TRUE(eventually([&] {
        return row_is(a, pb.uuid, DeviceState::Connected) && row_is(b, pa.uuid, DeviceState::Connected);
    }));
}

// ------------------------------------------------------------------ pairing

TEST(PairingFlow, BothScreensShowOneCodeAndAcceptingPairsAndArranges) {
    Capture cap(Level::debug);
    Harness h;
    auto& a = started(h, "a", options("alpha"));
    auto& b = started(h, "b", options("bravo"));
    const auto pa = party_of(a, "alpha"), pb = party_of(b, "bravo");

    link_cores(h.io(), a, pa, b, pb);
    ASSERT_TRUE(eventually([&] { return code_for(a, pb.uuid) && code_for(b, pa.uuid); }));
    EXPECT_EQ(*code_for(a, pb.uuid), *code_for(b, pa.uuid));
    EXPECT_TRUE(std::regex_match(*code_for(a, pb.uuid), std::regex("([0-9A-F]{4}-){5}[0-9A-F]{4}")));
    EXPECT_TRUE(row_is(a, pb.uuid, DeviceState::Authenticating));
    EXPECT_FALSE(trusts(a, pb));

    a.commands.send(cmd::TrustDevice{pb.uuid, true});
    b.commands.send(cmd::TrustDevice{pa.uuid, true});
    ASSERT_TRUE(eventually([&] {
        return row_is(a, pb.uuid, DeviceState::Connected) && row_is(b, pa.uuid, DeviceState::Connected);
    }));
    EXPECT_TRUE(last_row(a, pb.uuid)->device.trusted);
    EXPECT_TRUE(trusts(a, pb));
    EXPECT_TRUE(trusts(b, pa));
    // The trust record learned where the peer was reached (default session port).
    EXPECT_NE(file_text(a.folder() / "trusted_devices.toml").find("127.0.0.1:41420"), std::string::npos);

    // Both end with one arrangement in which the two screens sit side by side.
    ASSERT_TRUE(eventually([&] {
        auto la = last_layout(a), lb = last_layout(b);
        return la && lb && *la == *lb && la->places.size() == 2;
    }));
    const auto layout = *last_layout(a);
    EXPECT_TRUE(qc::layout::touching_side(layout, pa.uuid, pb.uuid).has_value());
    // ... and each saved it.
    const auto saved = app::config_store::load_config_from(a.folder() / "config.toml", qc::FixedEnvironment{},
                                                           [] { return std::optional<std::string>{}; });
    EXPECT_EQ(saved.layout.revision, layout.revision);

    // A second session of the now trusted pair connects without asking.
    const auto prompts = prompts_for(a, pb.uuid);
    a.advance(20s);
    b.advance(20s);
    link_cores(h.io(), a, pa, b, pb, qc::DialIntent::Auto);
    ASSERT_TRUE(eventually([&] { return cap.find(lifecycle_target, "replacing the previous session").size() >= 1; }));
    EXPECT_EQ(prompts_for(a, pb.uuid), prompts);
}

TEST(PairingFlow, AForgottenPeerMustPairAgain) {
    Harness h;
    auto& a = started(h, "a", options("alpha"));
    auto& b = started(h, "b", options("bravo"));
    const auto pa = party_of(a, "alpha"), pb = party_of(b, "bravo");
    pair(h, a, pa, b, pb);
    ASSERT_TRUE(trusts(a, pb));

    a.commands.send(cmd::ForgetDevice{pb.uuid});
    ASSERT_TRUE(eventually([&] {
        auto row = last_row(a, pb.uuid);
        return row && !row->device.trusted && !trusts(a, pb);
    }));

    // b still trusts a, but a no longer knows b's key: the next session asks again.
    const auto prompts = prompts_for(a, pb.uuid);
    a.advance(20s);
    b.advance(20s);
    link_cores(h.io(), a, pa, b, pb, qc::DialIntent::Manual);
    ASSERT_TRUE(eventually([&] { return prompts_for(a, pb.uuid) > prompts; }));
    EXPECT_TRUE(row_is(a, pb.uuid, DeviceState::Authenticating));
    EXPECT_FALSE(trusts(a, pb));
}

TEST(PairingFlow, ARejectedPeerIsRefusedWhenItDialsAgainAutomatically) {
    Capture cap(Level::debug);
    Harness h;
    auto& a = started(h, "a", options("alpha"));
    auto& b = started(h, "b", options("bravo"));
    const auto pa = party_of(a, "alpha"), pb = party_of(b, "bravo");

    link_cores(h.io(), a, pa, b, pb);
    ASSERT_TRUE(eventually([&] { return code_for(a, pb.uuid) && code_for(b, pa.uuid); }));
    b.commands.send(cmd::TrustDevice{pa.uuid, false});
    // The dialler hears the Bye, stops dialling, and its prompt goes away with the session.
    ASSERT_TRUE(eventually([&] { return cap.contains(lifecycle_target, "peer disconnected us — not dialing back"); }));
    ASSERT_TRUE(eventually([&] {
        auto r = ui_of<ui::PairingResolved>(a);
        return !r.empty() && r.back().peer == pb.uuid;
    }));
    EXPECT_TRUE(row_is(b, pa.uuid, DeviceState::Discovered));
    EXPECT_FALSE(trusts(b, pa));

    // An automatic dial from the rejected peer gets Bye user_disconnected and no prompt.
    const auto prompts = prompts_for(b, pa.uuid);
    auto ends = open_session(h.io(), pa, pb);
    deliver_session(b, pa, std::move(ends.acceptor), false, qc::DialIntent::Auto, "127.0.0.1");
    auto bye = wait_for_packet<p::Bye>(*ends.dialler);
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->reason, qc::ByeReason::UserDisconnected);
    EXPECT_TRUE(cap.contains(lifecycle_target, "pairing rejected earlier — automatic dial refused"));
    EXPECT_EQ(prompts_for(b, pa.uuid), prompts);

    // A manual dial asks again, and accepting clears the rejection.
    pair(h, a, pa, b, pb);
    EXPECT_TRUE(trusts(b, pa));
}

TEST(PairingFlow, AnUnknownPeerDiallingAutomaticallyIsRefused) {
    Capture cap(Level::debug);
    Harness h;
    auto& b = started(h, "b", options("bravo"));
    const auto pb = party_of(b, "bravo");
    const auto stranger = fake_party("stranger");
    auto ends = open_session(h.io(), stranger, pb);
    deliver_session(b, stranger, std::move(ends.acceptor), false, qc::DialIntent::Recover, "127.0.0.9");
    auto bye = wait_for_packet<p::Bye>(*ends.dialler);
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->reason, qc::ByeReason::AutoConnectOff);
    EXPECT_TRUE(cap.contains(lifecycle_target, "unknown device dialed automatically — not starting a pairing"));
    EXPECT_EQ(prompts_for(b, stranger.uuid), 0u);
}

// The user takes longer than the liveness window to confirm on the second computer: the held
// sessions answer each other's pings meanwhile, so the pairing still completes.
TEST(PairingFlow, ASlowSecondConfirmationStillPairs) {
    Capture cap(Level::debug);
    Harness h;
    auto oa = options("alpha"), ob = options("bravo");
    oa.session_timing = ob.session_timing = app::sessions::liveness::Timing{};
    oa.session_timing.tick = ob.session_timing.tick = 20ms;  // pings follow quickly in real time
    auto& a = started(h, "a", oa);
    auto& b = started(h, "b", ob);
    const auto pa = party_of(a, "alpha"), pb = party_of(b, "bravo");

    link_cores(h.io(), a, pa, b, pb);
    ASSERT_TRUE(eventually([&] { return code_for(a, pb.uuid) && code_for(b, pa.uuid); }));
    a.commands.send(cmd::TrustDevice{pb.uuid, true});
    ASSERT_TRUE(eventually([&] { return row_is(a, pb.uuid, DeviceState::Connected); }));

    // 40 s pass on both clocks, a second at a time, each step waiting for a round trip on
    // both sides: well beyond the 15 s a silent session survives.
    for (int i = 0; i < 40; ++i) {
        const auto la = ui_of<ui::Latency>(a).size(), lb = ui_of<ui::Latency>(b).size();
        a.advance(1s);
        b.advance(1s);
        ASSERT_TRUE(eventually([&] { return ui_of<ui::Latency>(a).size() > la && ui_of<ui::Latency>(b).size() > lb; }))
            << "step " << i;
    }
    b.commands.send(cmd::TrustDevice{pa.uuid, true});
    ASSERT_TRUE(eventually([&] { return row_is(b, pa.uuid, DeviceState::Connected); }));
    EXPECT_TRUE(row_is(a, pb.uuid, DeviceState::Connected));
    EXPECT_FALSE(cap.contains("quillomare_app::sessions::runner", "session timed out"));
    EXPECT_TRUE(trusts(a, pb) && trusts(b, pa));
}

// A UUID in the trust store that shows up with another key is refused with the
// impersonation text; the trust record stays as it was.
TEST(PairingFlow, ATrustedUuidWithAnotherKeyIsRejectedAsImpersonation) {
    Capture cap(Level::debug);
    Harness h;
    auto& b = h.add("b", options("bravo"));
    const auto mallory = fake_party("mallory");
    const auto other_key = fake_party("x").identity.public_key;
    write_trust(b, mallory, net::identity::to_hex(other_key));
    const std::string before = file_text(b.folder() / "trusted_devices.toml");
    b.start();
    ASSERT_TRUE(eventually([&] { return b.record().in_order({"start_notices_fetch"}); }));
    const auto pb = party_of(b, "bravo");

    auto ends = open_session(h.io(), mallory, pb);
    deliver_session(b, mallory, std::move(ends.acceptor), false, qc::DialIntent::Manual, "127.0.0.5");
    ASSERT_TRUE(eventually([&] { return !ui_of<ui::Hint>(b).empty(); }));
    EXPECT_EQ(ui_of<ui::Hint>(b).back().text,
              "'mallory' presented a different identity key than when it was trusted — possible impersonation. "
              "Connection rejected.");
    EXPECT_TRUE(cap.contains(lifecycle_target, "KEY MISMATCH — rejecting session"));
    EXPECT_TRUE(eventually([&] { return row_is(b, mallory.uuid, DeviceState::Discovered); }));  // may follow the hint
    EXPECT_EQ(prompts_for(b, mallory.uuid), 0u);
    // The session is closed without a Bye.
    std::optional<qc::Packet> got;
    bool saw_bye = false;
    while ((got = next_packet(*ends.dialler, 5s)))
        if (got->get_if<p::Bye>()) saw_bye = true;
    EXPECT_FALSE(saw_bye);
    qc::Packet rest;
    EXPECT_EQ(ends.dialler->inbound.try_receive(rest), net::queue::ReceiveResult::Closed);
    EXPECT_EQ(file_text(b.folder() / "trusted_devices.toml"), before);
}

// What a stranger sends before the user trusted it changes nothing; its session still
// answers pings; a second stranger from the same address gets no prompt of its own.
TEST(PairingFlow, AnUnpairedPeersPacketsChangeNothing) {
    Capture cap(Level::debug);
    Harness h;
    auto& b = started(h, "b", options("bravo"));
    const auto pb = party_of(b, "bravo");
    const auto stranger = fake_party("stranger");
    auto ends = open_session(h.io(), stranger, pb);
    deliver_session(b, stranger, std::move(ends.acceptor), false, qc::DialIntent::Manual, "127.0.0.7");
    ASSERT_TRUE(eventually([&] { return code_for(b, stranger.uuid).has_value(); }));
    ASSERT_TRUE(eventually([&] { return last_layout(b).has_value(); }));
    const auto layout_before = *last_layout(b);
    const auto layouts = ui_of<ui::Layout>(b).size();
    const std::string config_before = file_text(b.folder() / "config.toml");

    qc::packet::LayoutSync sync;
    sync.revision = 1'000'000;
    sync.edited_by = stranger.uuid;
    sync.places = {qc::LayoutPlace{stranger.uuid, 0, 0, 1920, 1080}, qc::LayoutPlace{pb.uuid, 5000, 0, 800, 600}};
    const std::vector<qc::Packet> hostile = {
        qc::Packet{sync},
        qc::Packet{p::ClipboardText{1, 42, "secret text", std::nullopt}},
        qc::Packet{p::EdgeEnter{2, qc::Edge::Left, 0.5}},
        qc::Packet{p::KeyDown{3, 4, 0}},
        qc::Packet{p::ExtendStart{}},
        qc::Packet{p::DiagRequest{9}},
        qc::Packet{p::DesktopChanged{qc::DesktopSize{640, 480}}},
    };
    for (auto packet : hostile) ASSERT_EQ(ends.dialler->queue_a.try_send(std::move(packet)), net::queue::SendResult::Sent);
    ASSERT_EQ(ends.dialler->queue_a.try_send(qc::Packet{p::Ping{77, 1}}), net::queue::SendResult::Sent);
    auto pong = wait_for_packet<p::Pong>(*ends.dialler);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->seq, 77u);
    ASSERT_TRUE(eventually([&] {
        return cap.find(inbound_target, "packet from a peer that has not passed the pairing gate — dropped").size() ==
               hostile.size();
    }));
    b.poke();
    EXPECT_EQ(ui_of<ui::Layout>(b).size(), layouts);
    EXPECT_EQ(*last_layout(b), layout_before);
    EXPECT_EQ(file_text(b.folder() / "config.toml"), config_before);
    EXPECT_EQ(b.clipboard_commands.size(), 0u);

    // Another identity from the same address while this pairing waits: no second prompt.
    const auto flood = fake_party("flood");
    auto more = open_session(h.io(), flood, pb);
    deliver_session(b, flood, std::move(more.acceptor), false, qc::DialIntent::Manual, "127.0.0.7");
    ASSERT_TRUE(eventually([&] {
        return cap.contains(lifecycle_target, "a pairing from this address is already waiting — session dropped");
    }));
    EXPECT_EQ(prompts_for(b, flood.uuid), 0u);
}

// ------------------------------------------------------------------ three cores

TEST(PairingFlow, PromptsComeEarliestFirstAndArrangementEditsReachThePeers) {
    Capture cap(Level::debug);
    Harness h;
    auto& a = started(h, "a", options("alpha"));
    auto& b = started(h, "b", options("bravo"));
    auto& c = started(h, "c", options("charlie"));
    const auto pa = party_of(a, "alpha"), pb = party_of(b, "bravo"), pc = party_of(c, "charlie");

    // b, then c dial a: a shows b's prompt, then c's; answering b brings c's back up.
    link_cores(h.io(), b, pb, a, pa, qc::DialIntent::Manual, "127.0.0.2", "127.0.0.1");
    ASSERT_TRUE(eventually([&] { return code_for(a, pb.uuid).has_value(); }));
    a.advance(1s);
    link_cores(h.io(), c, pc, a, pa, qc::DialIntent::Manual, "127.0.0.3", "127.0.0.1");
    ASSERT_TRUE(eventually([&] { return code_for(a, pc.uuid) && code_for(b, pa.uuid) && code_for(c, pa.uuid); }));
    b.commands.send(cmd::TrustDevice{pa.uuid, true});
    c.commands.send(cmd::TrustDevice{pa.uuid, true});
    a.commands.send(cmd::TrustDevice{pb.uuid, true});
    ASSERT_TRUE(eventually([&] { return prompts_for(a, pc.uuid) == 2; }));
    const auto prompts = ui_of<ui::PairingPrompt>(a);
    EXPECT_EQ(prompts[0].device.uuid, pb.uuid);
    EXPECT_EQ(prompts[1].device.uuid, pc.uuid);
    EXPECT_EQ(prompts.back().device.uuid, pc.uuid);
    a.commands.send(cmd::TrustDevice{pc.uuid, true});
    ASSERT_TRUE(eventually([&] {
        return row_is(a, pb.uuid, DeviceState::Connected) && row_is(a, pc.uuid, DeviceState::Connected) &&
               row_is(b, pa.uuid, DeviceState::Connected) && row_is(c, pa.uuid, DeviceState::Connected);
    }));
    ASSERT_TRUE(eventually([&] {
        auto la = last_layout(a), lb = last_layout(b), lc = last_layout(c);
        return la && lb && lc && la->places.size() == 3 && *la == *lb && *la == *lc;
    }));

    // An edit on a reaches both peers.
    const auto before = *last_layout(a);
    const auto& cp = before.places.at(pc.uuid);
    a.commands.send(cmd::PlaceDevice{pc.uuid, cp.x, cp.y + 400});
    ASSERT_TRUE(eventually([&] {
        auto la = last_layout(a), lb = last_layout(b), lc = last_layout(c);
        return la && lb && lc && la->revision == before.revision + 1 && *la == *lb && *la == *lc;
    }));
    EXPECT_EQ(last_layout(a)->edited_by, pa.uuid);
    // A later edit on b wins on a as well.
    const auto mid = *last_layout(b);
    b.commands.send(cmd::UnplaceDevice{pc.uuid});
    ASSERT_TRUE(eventually([&] {
        auto la = last_layout(a), lb = last_layout(b);
        return la && lb && lb->revision == mid.revision + 1 && *la == *lb && !la->places.contains(pc.uuid);
    }));
    EXPECT_EQ(last_layout(a)->edited_by, pb.uuid);
    EXPECT_TRUE(cap.contains(inbound_target, "adopted the peer's arrangement"));
}

// A trusted peer that sends a revision near the top of the 64-bit range: adopted, clamped
// to what the settings file holds, saved, and later commits stay there.
TEST(PairingFlow, AHugeRevisionFromAPeerStillSaves) {
    Capture cap(Level::debug);
    Harness h;
    auto& b = h.add("b", options("bravo"));
    const auto peer = fake_party("tango");
    write_trust(b, peer, net::identity::to_hex(peer.identity.public_key));
    b.start();
    ASSERT_TRUE(eventually([&] { return b.record().in_order({"start_notices_fetch"}); }));
    const auto pb = party_of(b, "bravo");

    auto ends = open_session(h.io(), peer, pb);
    deliver_session(b, peer, std::move(ends.acceptor), false, qc::DialIntent::Manual, "127.0.0.4");
    ASSERT_TRUE(eventually([&] { return row_is(b, peer.uuid, DeviceState::Connected); }));
    EXPECT_EQ(prompts_for(b, peer.uuid), 0u);
    ASSERT_TRUE(wait_for_packet<p::LayoutSync>(*ends.dialler));

    qc::packet::LayoutSync sync;
    sync.revision = std::numeric_limits<std::uint64_t>::max() - 1;
    sync.edited_by = peer.uuid;
    sync.places = {qc::LayoutPlace{pb.uuid, 0, 0, 1920, 1080}, qc::LayoutPlace{peer.uuid, 1920, 0, 1920, 1080}};
    ASSERT_EQ(ends.dialler->queue_b.try_send(qc::Packet{sync}), net::queue::SendResult::Sent);
    ASSERT_TRUE(eventually([&] {
        auto l = last_layout(b);
        return l && l->revision == 9223372036854775807ull;
    }));
    EXPECT_FALSE(cap.contains(inbound_target, "saving the adopted arrangement failed"));
    const auto load = [&] {
        return app::config_store::load_config_from(b.folder() / "config.toml", qc::FixedEnvironment{},
                                                   [] { return std::optional<std::string>{}; });
    };
    EXPECT_EQ(load().layout.revision, 9223372036854775807ull);

    b.commands.send(cmd::PlaceDevice{peer.uuid, 1920, 300});
    std::optional<p::LayoutSync> echoed;
    // Earlier copies (from the connect) may still be queued: look for b's commit of the edit.
    while ((echoed = wait_for_packet<p::LayoutSync>(*ends.dialler)) && echoed->revision != 9223372036854775807ull) {
    }
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->edited_by, pb.uuid);
    EXPECT_FALSE(cap.contains(arrangement_target, "saving the arrangement failed"));
    EXPECT_EQ(load().layout.edited_by, pb.uuid);
}

// A later session of a trusted peer takes the place of the first, which is closed; the
// first one's end changes nothing for its successor.
TEST(PairingFlow, AReplacedSessionIsClosedAndItsEndIgnored) {
    Capture cap(Level::debug);
    Harness h;
    auto& b = h.add("b", options("bravo"));
    const auto peer = fake_party("tango");
    write_trust(b, peer, net::identity::to_hex(peer.identity.public_key));
    b.start();
    ASSERT_TRUE(eventually([&] { return b.record().in_order({"start_notices_fetch"}); }));
    const auto pb = party_of(b, "bravo");

    auto first = open_session(h.io(), peer, pb);
    deliver_session(b, peer, std::move(first.acceptor), false, qc::DialIntent::Manual, "127.0.0.4");
    ASSERT_TRUE(eventually([&] { return row_is(b, peer.uuid, DeviceState::Connected); }));
    b.advance(20s);
    auto second = open_session(h.io(), peer, pb);
    deliver_session(b, peer, std::move(second.acceptor), false, qc::DialIntent::Auto, "127.0.0.4");
    ASSERT_TRUE(eventually([&] { return cap.contains(lifecycle_target, "replacing the previous session"); }));

    // The first session says goodbye and closes.
    bool goodbye = false;
    std::optional<qc::Packet> got;
    while ((got = next_packet(*first.dialler, 5s))) goodbye |= got->get_if<p::Goodbye>() != nullptr;
    EXPECT_TRUE(goodbye);
    qc::Packet rest;
    EXPECT_EQ(first.dialler->inbound.try_receive(rest), net::queue::ReceiveResult::Closed);
    // The second one lives on: it answers a ping.
    ASSERT_EQ(second.dialler->queue_a.try_send(qc::Packet{p::Ping{5, 1}}), net::queue::SendResult::Sent);
    ASSERT_TRUE(wait_for_packet<p::Pong>(*second.dialler));
    EXPECT_FALSE(cap.contains(lifecycle_target, "session closed"));
    EXPECT_TRUE(row_is(b, peer.uuid, DeviceState::Connected));
}

// ------------------------------------------------------------------ other session events

TEST(SessionEvents, VersionHintsComeOncePerComputerInTenMinutes) {
    Capture cap(Level::info);
    Harness h;
    auto& b = started(h, "b", options("bravo"));
    auto knock = [&](const char* ip, std::uint8_t version) {
        b.events.offer(core_ns::events::CoreEvent{net::IncomingVersionMismatch{asio::ip::make_address(ip), version}});
    };
    knock("10.1.1.1", 20);
    knock("10.1.1.1", 20);
    // A "newer version" is one byte away for any host: from an address that no session ever
    // came from, it is logged, not shown.
    knock("10.1.1.2", 22);
    ASSERT_TRUE(eventually([&] {
        return cap.contains("quillomare_app::core::lifecycle",
                            "a newer protocol version claimed by 10.1.1.2, which never completed the intro");
    }));
    EXPECT_EQ(ui_of<ui::Hint>(b).size(), 1u);
    // Once a session came from there, its word counts.
    const auto peer = fake_party("tango");
    auto ends = open_session(h.io(), peer, party_of(b, "bravo"));
    deliver_session(b, peer, std::move(ends.acceptor), false, qc::DialIntent::Manual, "10.1.1.2");
    ASSERT_TRUE(eventually([&] { return last_row(b, peer.uuid).has_value(); }));
    knock("10.1.1.2", 22);
    ASSERT_TRUE(eventually([&] { return ui_of<ui::Hint>(b).size() == 2; }));
    b.advance(600s);
    knock("10.1.1.1", 20);  // 600 s is not yet more than ten minutes
    b.advance(1s);
    knock("10.1.1.1", 20);
    ASSERT_TRUE(eventually([&] { return ui_of<ui::Hint>(b).size() == 3; }));
    const auto hints = ui_of<ui::Hint>(b);
    EXPECT_EQ(hints[0].text,
              "A computer at 10.1.1.1 runs an older Quillomare version and cannot connect — update Quillomare there");
    EXPECT_TRUE(hints[1].text.ends_with(" runs a newer Quillomare version and cannot connect — update "
                                        "Quillomare on this computer"))
        << hints[1].text;
    EXPECT_EQ(hints[2].text, hints[0].text);
}

TEST(SessionEvents, OnlyTheFirstFailedDialInARowIsShown) {
    Capture cap(Level::info);
    Harness h;
    auto& b = started(h, "b", options("bravo"));
    const auto peer = fake_party("tango");
    for (int i = 0; i < 3; ++i)
        b.events.offer(core_ns::events::CoreEvent{net::DialFailed{"connection refused", peer.uuid}});
    ASSERT_TRUE(eventually(
        [&] { return cap.find("quillomare_app::core::dial_guard", "automatic reconnect backs off").size() == 3; }));
    const auto hints = ui_of<ui::Hint>(b);
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].text, "connection failed: connection refused");
}

}  // namespace
}  // namespace quillomare::testing::pairing_flow_test
