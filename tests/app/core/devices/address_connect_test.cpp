#include "app/core/devices/address_connect.h"
#include "app/core/devices/lifecycle.h"

#include <gtest/gtest.h>

#include <set>

namespace quillomare::app::core::address_connect::address_connect_test {
namespace {

using lifecycle::DeviceState;

TEST(SocketAddressText, Forms) {
    const struct {
        const char* text;
        const char* ip;  // null: not an address
        std::uint16_t port;
    } cases[] = {
        {"192.168.1.5:41420", "192.168.1.5", 41420},
        {"10.0.0.1:0", "10.0.0.1", 0},
        {"[fe80::1]:41421", "fe80::1", 41421},
        {"[::1]:65535", "::1", 65535},
        {"10.0.0.1:65536", nullptr, 0},
        {"10.0.0.1", nullptr, 0},
        {"10.0.0.1:", nullptr, 0},
        {"10.0.0.1:+5", nullptr, 0},
        {"10.0.0.1: 5", nullptr, 0},
        {"fe80::1:41420", nullptr, 0},
        {"[10.0.0.1]:41420", nullptr, 0},
        {"[::1]41420", nullptr, 0},
        {"desk.local:41420", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const auto& c : cases) {
        const auto got = parse_socket_address(c.text);
        if (!c.ip) {
            EXPECT_FALSE(got) << c.text;
            continue;
        }
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(got->address(), asio::ip::make_address(c.ip)) << c.text;
        EXPECT_EQ(got->port(), c.port) << c.text;
    }
}

qc::Uuid id(std::uint8_t b) {
    qc::Uuid u;
    u.bytes[0] = b;
    return u;
}

// A small core state for the duty: sets that the tests fill.
struct Fixture {
    std::set<qc::Uuid> busy, in_flight, lost, suppressed, backing;
    std::map<qc::Uuid, DeviceState> rows;
    RememberedFacts facts(std::uint32_t tick) {
        RememberedFacts f;
        f.tick_count = tick;
        f.discovery_running = true;
        f.auto_connect = true;
        f.session_or_pairing = [this](const qc::Uuid& u) { return busy.contains(u); };
        f.dial_in_flight = [this](const qc::Uuid& u) { return in_flight.contains(u); };
        f.row_state = [this](const qc::Uuid& u) -> std::optional<DeviceState> {
            auto it = rows.find(u);
            if (it == rows.end()) return std::nullopt;
            return it->second;
        };
        f.lost_unexpectedly = [this](const qc::Uuid& u) { return lost.contains(u); };
        f.suppressed = [this](const qc::Uuid& u) { return suppressed.contains(u); };
        f.backing_off = [this](const qc::Uuid& u) { return backing.contains(u); };
        return f;
    }
};

asio::ip::address ip(const char* text) { return asio::ip::make_address(text); }

TEST(RememberedAddresses, ProbeEveryThirdDialEveryTenthTick) {
    Fixture fx;
    const std::vector<RememberedDevice> trusted = {{id(1), {"10.0.0.1:41420", "not an address", "10.0.0.2:41421"}}};
    const struct {
        std::uint32_t tick;
        std::size_t probes;
        bool dial;
    } cases[] = {{1, 0, false}, {3, 2, false}, {9, 2, false}, {10, 0, true}, {20, 0, true}, {30, 1, true}};
    for (const auto& c : cases) {
        const auto plan = plan_remembered(trusted, fx.facts(c.tick));
        EXPECT_EQ(plan.probes.size(), c.probes) << c.tick;
        ASSERT_EQ(plan.dials.size(), c.dial ? 1u : 0u) << c.tick;
        if (c.dial) {
            // one dial per device: the first address; on tick 30 the second is not probed either
            EXPECT_EQ(plan.dials[0], (RememberedDial{id(1), *parse_socket_address("10.0.0.1:41420"),
                                                     qc::DialIntent::Auto}));
        }
    }
    EXPECT_EQ(plan_remembered(trusted, fx.facts(3)).probes, (std::vector{ip("10.0.0.1"), ip("10.0.0.2")}));

    auto stopped = fx.facts(3);
    stopped.discovery_running = false;
    EXPECT_TRUE(plan_remembered(trusted, stopped).probes.empty());
}

TEST(RememberedAddresses, SkipRules) {
    const auto dev = id(5);
    const std::vector<RememberedDevice> trusted = {{dev, {"10.0.0.5:41420"}}};
    struct Case {
        const char* what;
        std::function<void(Fixture&, RememberedFacts&)> setup;
        bool probed;
        std::optional<qc::DialIntent> dial;
    };
    const Case cases[] = {
        {"nothing in the way", [](Fixture&, RememberedFacts&) {}, true, qc::DialIntent::Auto},
        {"address of a live session", [](Fixture&, RememberedFacts& f) { f.live_ips = {ip("10.0.0.5")}; }, false,
         std::nullopt},
        {"session or pairing", [&](Fixture& x, RememberedFacts&) { x.busy.insert(dev); }, false, std::nullopt},
        {"dial in flight", [&](Fixture& x, RememberedFacts&) { x.in_flight.insert(dev); }, false, std::nullopt},
        {"discovery sees it", [&](Fixture& x, RememberedFacts&) { x.rows[dev] = DeviceState::Discovered; }, false,
         std::nullopt},
        {"reconnecting row", [&](Fixture& x, RememberedFacts&) { x.rows[dev] = DeviceState::Reconnecting; }, false,
         std::nullopt},
        {"offline row", [&](Fixture& x, RememberedFacts&) { x.rows[dev] = DeviceState::Offline; }, true,
         qc::DialIntent::Auto},
        {"auto_connect off", [](Fixture&, RememberedFacts& f) { f.auto_connect = false; }, true, std::nullopt},
        {"auto_connect off but lost",
         [&](Fixture& x, RememberedFacts& f) {
             f.auto_connect = false;
             x.lost.insert(dev);
         },
         true, qc::DialIntent::Recover},
        {"suppressed", [&](Fixture& x, RememberedFacts&) { x.suppressed.insert(dev); }, true, std::nullopt},
        {"backing off", [&](Fixture& x, RememberedFacts&) { x.backing.insert(dev); }, true, std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture fx;
        auto facts = fx.facts(30);  // a probe tick and a dial tick
        c.setup(fx, facts);
        const auto plan = plan_remembered(trusted, facts);
        EXPECT_EQ(plan.probes.size(), c.probed ? 1u : 0u) << c.what;
        EXPECT_EQ(plan.dials.size(), c.dial ? 1u : 0u) << c.what;
        if (c.dial && !plan.dials.empty()) {
            EXPECT_EQ(plan.dials[0].intent, *c.dial) << c.what;
        }
    }
}

TEST(RememberedAddresses, EachDeviceOnItsOwn) {
    Fixture fx;
    fx.busy.insert(id(1));
    const std::vector<RememberedDevice> trusted = {
        {id(1), {"10.0.0.1:41420"}}, {id(2), {"[fe80::2]:41420"}}, {id(3), {"10.0.0.3:41425"}}};
    const auto plan = plan_remembered(trusted, fx.facts(10));
    ASSERT_EQ(plan.dials.size(), 2u);
    EXPECT_EQ(plan.dials[0].uuid, id(2));
    EXPECT_EQ(plan.dials[1].uuid, id(3));
    EXPECT_EQ(plan.dials[1].addr.port(), 41425);
}

}  // namespace
}  // namespace quillomare::app::core::address_connect::address_connect_test

namespace quillomare::app::core::address_connect::address_connect_test {
namespace {

TEST(TypedConnectHook, FoundByAHeardDevice) {
    using namespace std::chrono_literals;
    qc::ManualClock clock;
    const auto t0 = clock.now();
    const TypedConnectFacts base{.resolved_ip = ip("10.0.0.7"),
                                 .port_named = false,
                                 .found = false,
                                 .outcome_known = true,
                                 .started = t0};
    struct Case {
        const char* what;
        std::function<void(TypedConnectFacts&)> change;
        std::chrono::milliseconds elapsed;
        const char* heard;
        bool found;
    };
    const Case cases[] = {
        {"matching", [](auto&) {}, 0ms, "10.0.0.7", true},
        {"14.999 s", [](auto&) {}, 14999ms, "10.0.0.7", true},
        {"15 s", [](auto&) {}, 15000ms, "10.0.0.7", false},
        {"other ip", [](auto&) {}, 0ms, "10.0.0.8", false},
        {"not resolved yet", [](auto& r) { r.resolved_ip.reset(); }, 0ms, "10.0.0.7", false},
        {"port named", [](auto& r) { r.port_named = true; }, 0ms, "10.0.0.7", false},
        {"already found", [](auto& r) { r.found = true; }, 0ms, "10.0.0.7", false},
        {"own dial still running", [](auto& r) { r.outcome_known = false; }, 0ms, "10.0.0.7", false},
    };
    for (const auto& c : cases) {
        auto r = base;
        c.change(r);
        EXPECT_EQ(typed_connect_found_by(r, ip(c.heard), t0 + c.elapsed), c.found) << c.what;
    }
    EXPECT_EQ(found_status_text("Desk"), "Found Desk — connecting…");
}

}  // namespace
}  // namespace quillomare::app::core::address_connect::address_connect_test
