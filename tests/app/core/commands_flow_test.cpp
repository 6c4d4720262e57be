// The connection and settings commands and the housekeeping tick, on harness cores linked
// by real loopback sessions, with hand-driven clocks.

#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/harness/link.h"

#include <gtest/gtest.h>

namespace quillomare::testing::commands_flow_test {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace ui = core_ns::lifecycle::ui;
namespace qc = quillomare::core;
using core_ns::devices::DeviceState;
using quillomare::core::log::Capture;
using quillomare::core::log::Level;

// Both port fields are zero, so no test relies on a fixed port number; a test that needs the real
// one reads counters().listener_port once the core has started.
CoreOptions options(std::string name) {
    CoreOptions o;
    o.first_port = 0;
    o.port_end = 0;
    o.settings.device_name = std::move(name);
    return o;
}

// Links two started cores and trusts from both ends. It waits for a prompt on each side first, so
// that each TrustDevice answers a prompt that is already there. An ASSERT that fails in here
// returns from this helper only, and the calling test runs on.
void pair(Harness& h, TestCore& a, const Party& pa, TestCore& b, const Party& pb) {
    link_cores(h.io(), a, pa, b, pb);
    ASSERT_TRUE(eventually([&] { return prompts_for(a, pb.uuid) > 0 && prompts_for(b, pa.uuid) > 0; }));
    a.commands.send(cmd::TrustDevice{pb.uuid, true});
    b.commands.send(cmd::TrustDevice{pa.uuid, true});
    ASSERT_TRUE(eventually([&] {
        return row_is(a, pb.uuid, DeviceState::Connected) && row_is(b, pa.uuid, DeviceState::Connected);
    }));
}

// Moves both clocks one housekeeping period at a time, letting each core finish its pass.
void pass_time(std::initializer_list<TestCore*> cores, std::chrono::seconds total) {
    // A total that is not a multiple of 3 s is rounded up: 10 s takes four steps and moves the
    // clocks 12 s.
    for (auto left = total; left > 0s; left -= 3s) {
        std::vector<std::uint64_t> ticks;
        // The counts are read before any clock moves, because a pass may start as soon as its
        // clock is advanced. Every clock then moves before the first wait, which keeps linked
        // cores at the same time.
        for (auto* c : cores) ticks.push_back(c->counters().of(core_ns::Source::Housekeeping));
        for (auto* c : cores) c->advance(3s);
        std::size_t i = 0;
        for (auto* c : cores) {
            const auto before = ticks[i++];
            ASSERT_TRUE(eventually([&] { return c->counters().finished_of(core_ns::Source::Housekeeping) > before; }));
        }
    }
}

net::discovery::DiscoveryEvent heard(const qc::Uuid& uuid, std::string name, std::uint16_t port = 41420) {
    net::discovery::DiscoveryEvent ev;
    ev.uuid = uuid;
    ev.name = std::move(name);
    ev.os = "linux";
    ev.version = "0.1.0";
    // The default port stands for a device that is only heard of. Any other port is taken as a
    // real listener of this process and gets the loopback address where it can be dialed.
    ev.address = asio::ip::make_address(port == 41420 ? "127.0.0.9" : "127.0.0.1");
    ev.session_port = port;
    return ev;
}

// ------------------------------------------------------------------ the tick

TEST(HousekeepingTick, ASilentDeviceGoesOffline) {
    Harness h;
    auto& a = started(h, "a", options("alpha"));
    const auto peer = fake_party("quiet").uuid;
    a.discovery.send_blocking(heard(peer, "quiet"));
    ASSERT_TRUE(eventually([&] { return row_is(a, peer, DeviceState::Discovered); }));

    // Three passes, at 3, 6 and 9 s, leave the row alone; the fourth, at 12 s, takes it offline.
    // The limit therefore lies from 9 s up to 12 s of silence.
    pass_time({&a}, 9s);  // heard 9 s ago
    EXPECT_TRUE(row_is(a, peer, DeviceState::Discovered));
    pass_time({&a}, 3s);  // 12 s
    EXPECT_TRUE(eventually([&] { return row_is(a, peer, DeviceState::Offline); }));
}

TEST(HousekeepingTick, AnUnansweredPromptExpires) {
    Harness h;
    auto oa = options("alpha"), ob = options("bravo");
    // The held sessions must outlive the test's jumps of the clocks.
    oa.session_timing.window = ob.session_timing.window = 10h;
    oa.session_timing.wall_jump = ob.session_timing.wall_jump = 10h;
    auto& a = started(h, "a", oa);
    auto& b = started(h, "b", ob);
    const auto pa = party_of(a, "alpha"), pb = party_of(b, "bravo");
    link_cores(h.io(), a, pa, b, pb);
    ASSERT_TRUE(eventually([&] { return prompts_for(a, pb.uuid) > 0; }));

    pass_time({&a, &b}, 87s);
    // Checked without waiting, since pass_time returns only after the pass at 87 s has finished on
    // both cores.
    EXPECT_TRUE(ui_of<ui::PairingResolved>(a).empty());
    pass_time({&a, &b}, 6s);  // 93 s: older than 90
    ASSERT_TRUE(eventually([&] { return !ui_of<ui::PairingResolved>(a).empty(); }));
    EXPECT_EQ(ui_of<ui::PairingResolved>(a).front().peer, pb.uuid);
    EXPECT_TRUE(eventually([&] { return row_is(a, pb.uuid, DeviceState::Discovered); }));
}

TEST(HousekeepingTick, AnHourOldSessionRotatesToFreshKeys) {
    Capture cap(Level::debug);
    Harness h;
    auto oa = options("alpha"), ob = options("bravo");
    // The clocks jump almost an hour at once here, so these limits are raised well above that; the
    // session must end by rotation and not by a timeout.
    oa.session_timing.window = ob.session_timing.window = 10h;
    oa.session_timing.wall_jump = ob.session_timing.wall_jump = 10h;
    auto& a = started(h, "a", oa);
    auto& b = started(h, "b", ob);
    const auto pa = party_of(a, "alpha"), pb = party_of(b, "bravo");
    // Each has heard where the other listens, so a redial can reach it.
    a.discovery.send_blocking(heard(pb.uuid, "bravo", b.counters().listener_port.load()));
    b.discovery.send_blocking(heard(pa.uuid, "alpha", a.counters().listener_port.load()));
    ASSERT_TRUE(eventually([&] { return last_row(a, pb.uuid) && last_row(b, pa.uuid); }));
    pair(h, a, pa, b, pb);
    ASSERT_TRUE(eventually([&] { return cap.find("quillomare_app::core::lifecycle", "connected peer=").size() >= 2; }));
    const auto connected = cap.find("quillomare_app::core::lifecycle", "connected peer=").size();
    EXPECT_TRUE(cap.find("quillomare_app::core::lifecycle", "rotating aged session").empty());

    // One jump replaces about 1200 single passes. The 3 s steps that follow reach 3602 s on the
    // fourth, the first one past 3600.
    a.advance(3590s);
    b.advance(3590s);
    pass_time({&a, &b}, 15s);  // past the hour
    ASSERT_TRUE(eventually([&] { return !cap.find("quillomare_app::core::lifecycle", "rotating aged session").empty(); }));
    // One side rotates, and the pair ends connected on a new session with fresh keys.
    EXPECT_EQ(cap.find("quillomare_app::core::lifecycle", "rotating aged session").size(), 1u);
    // The rows alone prove nothing, as they may still read Connected from the old session. Two
    // more log lines, one from each side, show that a new session came up.
    EXPECT_TRUE(eventually([&] {
        return cap.find("quillomare_app::core::lifecycle", "connected peer=").size() >= connected + 2 &&
               row_is(a, pb.uuid, DeviceState::Connected) && row_is(b, pa.uuid, DeviceState::Connected);
    }));
}

// ------------------------------------------------------------------ commands

TEST(ConnectionCommands, DisconnectSaysByeAndThePeerDoesNotDialBack) {
    // Declared before the harness, so it is destroyed after it and still captures while the cores
    // shut down.
    Capture cap(Level::debug);
    Harness h;
    auto oa = options("alpha"), ob = options("bravo");
    // With automatic connection off, a peer that stays away would prove nothing.
    oa.settings.auto_connect = ob.settings.auto_connect = true;
    auto& a = started(h, "a", oa);
    auto& b = started(h, "b", ob);
    const auto pa = party_of(a, "alpha"), pb = party_of(b, "bravo");
    pair(h, a, pa, b, pb);
    // Each side logs its connection; the second line may follow its row by a moment.
    ASSERT_TRUE(eventually([&] { return cap.find("quillomare_app::core::lifecycle", "connected peer=").size() >= 2; }));
    const auto connected = cap.find("quillomare_app::core::lifecycle", "connected peer=").size();

    a.commands.send(cmd::Disconnect{pb.uuid});
    ASSERT_TRUE(eventually([&] {
        return row_is(a, pb.uuid, DeviceState::Discovered) &&
               row_is(b, pa.uuid, DeviceState::Discovered);
    }));
    EXPECT_TRUE(cap.contains("quillomare_app::core::lifecycle", "peer disconnected us — not dialing back"));
    // A minute of ticks on both: nobody dials again (the silent rows only go offline).
    pass_time({&a, &b}, 60s);
    for (auto* c : {&a, &b}) {
        // Each core is asked for its row of the other one.
        const auto row = last_row(*c, c == &a ? pb.uuid : pa.uuid);
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->device.state == DeviceState::Discovered || row->device.state == DeviceState::Offline)
            << c->name() << " " << core_ns::devices::to_string(row->device.state);
    }
    // An exact count, so even a brief reconnection that had ended again by now would fail here.
    EXPECT_EQ(cap.find("quillomare_app::core::lifecycle", "connected peer=").size(), connected);
}

TEST(SettingsCommands, UpdateConfigKeepsWhatOtherCommandsStored) {
    Harness h;
    auto& a = started(h, "a", options("alpha"));
    const auto peer = fake_party("other").uuid;
    qc::DeviceSettings d;
    d.pointer_gain = 1.5;
    a.commands.send(cmd::SetDeviceSettings{peer, d});
    const auto path = a.folder() / "config.toml";
    // Reads the file anew on each call, so the checks see what was written to disk and not the
    // core's memory.
    auto load = [&] {
        return app::config_store::load_config_from(path, qc::FixedEnvironment{},
                                                   [] { return std::optional<std::string>{}; });
    };
    // The device settings must be on disk before the stale copy is sent, or the test would not
    // show that they survive it.
    ASSERT_TRUE(eventually([&] { return load().devices.contains(peer.to_string()); }));

    // The window's copy is stale: no device settings, and the web bridge on.
    auto window = std::make_unique<qc::Config>(qc::default_config(qc::FixedEnvironment{}));
    window->device_name = "alpha";
    window->theme = qc::Theme::Dark;
    window->web_bridge = true;
    a.commands.send(cmd::UpdateConfig{std::move(window)});
    // The theme is the marker that UpdateConfig has been written; the kept fields are then checked
    // on a single load.
    ASSERT_TRUE(eventually([&] { return load().theme == qc::Theme::Dark; }));
    const auto saved = load();
    // at() throws if the stale copy wiped the entry, which also fails the test.
    EXPECT_EQ(saved.devices.at(peer.to_string()).pointer_gain, 1.5);
    EXPECT_FALSE(saved.web_bridge);
}

}  // namespace
}  // namespace quillomare::testing::commands_flow_test
