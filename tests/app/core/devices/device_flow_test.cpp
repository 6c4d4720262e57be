// The device table and the dial policy inside a running core: what discovery reports do to
// the table and the device list, automatic dials, the back-off, dial refusals, rotation and
// remembered addresses.

#include "app/harness/core_harness.h"
#include "app/harness/probes.h"

#include "app/config_store.h"
#include "app/core/devices/address_connect.h"
#include "app/core/devices/dial_guard.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/devices/lifecycle_rotation.h"
#include "app/trust_store.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

namespace quillomare::testing::device_flow_test {
namespace {

using namespace std::chrono_literals;
namespace ui = core_ns::lifecycle::ui;
namespace lc = core_ns::lifecycle;
using core_ns::CoreState;
using lc::DeviceState;
using quillomare::core::DialIntent;
using quillomare::core::Uuid;
using quillomare::core::log::Capture;
using quillomare::core::log::Level;
using Event = net::discovery::DiscoveryEvent;
using Via = net::discovery::DiscoveryVia;

constexpr std::string_view target = "quillomare_app::core::lifecycle";

Uuid uuid_filled(std::uint8_t b) {
    Uuid u;
    u.bytes.fill(b);
    return u;
}

// `u` plus `n` as a 128-bit number (n may be negative); v5 UUIDs are never near the ends.
Uuid offset(Uuid u, int n) {
    for (int k = 0; k < (n < 0 ? -n : n); ++k) {
        for (int i = 15; i >= 0; --i) {
            if (n > 0) {
                if (++u.bytes[i] != 0) break;
            } else {
                if (u.bytes[i]-- != 0) break;
            }
        }
    }
    return u;
}

Event heard(const Uuid& uuid, std::string name, const char* ip = "10.0.0.5", std::uint16_t port = 41420,
            Via via = Via::Broadcast) {
    Event e;
    e.name = std::move(name);
    e.os = "linux";
    e.version = "0.1.0";
    e.uuid = uuid;
    e.session_port = port;
    e.address = asio::ip::make_address(ip);
    e.via = via;
    return e;
}

// A core whose command handler runs probes: code that reads or arranges the core's state
// on the core task itself, between two handlers, as a real handler would.
class ProbedCore {
public:
    explicit ProbedCore(Harness& h, std::function<void(CoreOptions&)> tune = {}) {
        CoreOptions o;
        o.first_port = 0;
        o.port_end = 0;
        o.settings.auto_connect = true;
        // The lists counted here are discovery's; the housekeeping tick's arrangement
        // commit sends one of its own.
        o.handlers.housekeeping = [](CoreState&) -> asio::awaitable<void> { co_return; };
        if (tune) tune(o);
        // A ResyncUi left behind by a probe given up on is dropped, not handled: the device
        // lists counted here are discovery's.
        o.handlers.command = probe_handler(probes_, {});
        core_ = &h.add("core", std::move(o));
    }

    TestCore& core() { return *core_; }

    // Trusts `peer` in the core's store before it starts.
    void trust_before_start(const Uuid& peer, std::vector<std::string> addresses = {}) {
        app::trust_store::TrustStore store;
        store.path = core_->folder() / "trusted_devices.toml";
        app::trust_store::TrustedDevice d;
        d.name = "peer";
        d.public_key = std::string(64, 'a');
        d.added_at_ms = 1;
        d.addresses = std::move(addresses);
        store.devices[peer] = d;
        app::trust_store::save_trust_store(store);
    }

    // Starts the core with a recorder in place of outgoing sessions.
    void start() {
        core_->start();
        run([dials = dials_](CoreState& s) -> asio::awaitable<void> {
            s.devices.dial_starter = [dials](const Uuid& peer, const lc::SocketAddress& addr, DialIntent intent) {
                std::lock_guard lock(dials->mutex);
                dials->list.push_back({peer, addr, intent});
            };
            co_return;
        });
    }

    // Runs `p` on the core task and waits for it.
    void run(Probe p) { probes_->run(*core_, std::move(p)); }
    template <class F>
    auto read(F f) {
        std::optional<decltype(f(std::declval<CoreState&>()))> out;
        run([&](CoreState& s) -> asio::awaitable<void> {
            out.emplace(f(s));
            co_return;
        });
        return *out;
    }

    // Sends a discovery report and waits until the core has handled it.
    void hear(const Event& e) {
        ASSERT_TRUE(core_->discovery.send_blocking(e));
        settle();
    }
    // Waits until the core has handled every discovery report sent so far (the loop serves
    // its sources in random order, so a probe alone may come first).
    void settle() {
        for (int i = 0; i < 10'000; ++i)
            if (!read([](CoreState& s) { return s.queues.discovery.ready(); })) return;
        FAIL() << "discovery reports not handled";
    }

    std::optional<lc::DiscoveredDevice> row(const Uuid& u) {
        return read([u](CoreState& s) -> std::optional<lc::DiscoveredDevice> {
            if (const auto* r = s.devices.rows.find(u)) return *r;
            return std::nullopt;
        });
    }

    std::vector<std::vector<lc::DeviceView>> device_lists() {
        std::vector<std::vector<lc::DeviceView>> out;
        for (const auto& m : core_->ui().messages())
            if (const auto* d = m.get_if<ui::Devices>()) out.push_back(d->rows);
        return out;
    }
    std::vector<std::string> hints() {
        std::vector<std::string> out;
        for (const auto& m : core_->ui().messages())
            if (const auto* h = m.get_if<ui::Hint>()) out.push_back(h->text);
        return out;
    }
    struct Dial {
        Uuid peer;
        lc::SocketAddress addr;
        DialIntent intent;
    };
    std::vector<Dial> dials() {
        std::lock_guard lock(dials_->mutex);
        return dials_->list;
    }

private:
    std::shared_ptr<Probes> probes_ = std::make_shared<Probes>();
    struct Dials {
        std::mutex mutex;
        std::vector<Dial> list;
    };
    std::shared_ptr<Dials> dials_ = std::make_shared<Dials>();
    TestCore* core_ = nullptr;
};

TEST(DeviceFlow, HeardDevicesJoinTheListOnlyWhenSomethingShows) {
    Capture cap(Level::debug);
    Harness h;
    ProbedCore pc(h);
    pc.start();
    const auto peer = uuid_filled(0x42);

    pc.hear(heard(peer, "Desk", "10.0.0.5", 41420, Via::Broadcast));
    auto lists = pc.device_lists();
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].size(), 1u);
    EXPECT_EQ(lists[0][0].device.name, "Desk");
    EXPECT_EQ(lists[0][0].device.state, DeviceState::Discovered);
    EXPECT_FALSE(lists[0][0].device.trusted);
    EXPECT_TRUE(cap.contains(target, "device heard uuid=" + peer.to_string() + " ip=10.0.0.5 via=Broadcast"));

    // Heard again over mDNS from another address, same name: no line, no list, new address.
    cap.clear();
    pc.hear(heard(peer, "Desk", "10.0.0.6", 41421, Via::Mdns));
    EXPECT_EQ(pc.device_lists().size(), 1u);
    EXPECT_FALSE(cap.contains(target, "device heard"));
    EXPECT_EQ(pc.row(peer)->address->address().to_string(), "10.0.0.6");
    EXPECT_EQ(pc.row(peer)->address->port(), 41421);

    // Renamed on the other computer: the list follows.
    pc.hear(heard(peer, "Desk 2", "10.0.0.6", 41421, Via::Unicast));
    lists = pc.device_lists();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[1][0].device.name, "Desk 2");
    // Untrusted: never dialled.
    EXPECT_TRUE(pc.dials().empty());
    EXPECT_FALSE(cap.contains(target, "auto-connecting"));
}

TEST(DeviceFlow, TrustedDeviceIsDialledWithTheRightIntent) {
    struct Case {
        const char* what;
        bool auto_connect;
        bool lost;
        std::optional<DialIntent> intent;
    };
    const Case cases[] = {
        {"auto_connect on", true, false, DialIntent::Auto},
        {"auto_connect off", false, false, std::nullopt},
        {"lost without goodbye, auto_connect off", false, true, DialIntent::Recover},
    };
    for (const auto& c : cases) {
        Capture cap;
        Harness h;
        ProbedCore pc(h, [&](CoreOptions& o) { o.settings.auto_connect = c.auto_connect; });
        const auto peer = uuid_filled(0x42);
        pc.trust_before_start(peer);
        pc.start();
        if (c.lost)
            pc.run([peer](CoreState& s) -> asio::awaitable<void> {
                s.devices.lost_unexpectedly.insert(peer);
                co_return;
            });
        pc.hear(heard(peer, "Desk", "10.0.0.5", 41425));
        const auto dials = pc.dials();
        ASSERT_EQ(dials.size(), c.intent ? 1u : 0u) << c.what;
        const auto row = pc.row(peer);
        EXPECT_TRUE(row->trusted) << c.what;
        if (!c.intent) {
            EXPECT_EQ(row->state, DeviceState::Discovered) << c.what;
            continue;
        }
        EXPECT_EQ(dials[0].peer, peer);
        EXPECT_EQ(dials[0].addr, lc::SocketAddress(asio::ip::make_address("10.0.0.5"), 41425));
        EXPECT_EQ(dials[0].intent, *c.intent) << c.what;
        EXPECT_EQ(row->state, DeviceState::Connecting) << c.what;
        EXPECT_TRUE(cap.contains(target, fmt::format("auto-connecting to trusted device uuid={} intent={}",
                                                     peer.to_string(), lc::intent_word(*c.intent))))
            << c.what;
        // The list shows the dial under way.
        EXPECT_EQ(pc.device_lists().back().at(0).device.state, DeviceState::Connecting) << c.what;

        // Heard again while connecting: no second dial.
        pc.hear(heard(peer, "Desk", "10.0.0.5", 41425));
        EXPECT_EQ(pc.dials().size(), 1u) << c.what;
    }
}

TEST(DeviceFlow, BackOffHoldsAutomaticDialsAndANewHearingClearsIt) {
    Harness h;
    ProbedCore pc(h);
    const auto peer = uuid_filled(0x42);
    pc.trust_before_start(peer);
    pc.start();
    pc.hear(heard(peer, "Desk"));
    ASSERT_EQ(pc.dials().size(), 1u);

    // The dial failed and a retry is due: the row waits in Reconnecting, backing off 5 s.
    pc.run([peer](CoreState& s) -> asio::awaitable<void> {
        lc::set_device_state(s.devices.rows, peer, DeviceState::Reconnecting);
        core_ns::dial_guard::note_failure(s, peer);
        co_return;
    });
    pc.hear(heard(peer, "Desk"));
    EXPECT_EQ(pc.dials().size(), 1u);
    // The back-off never holds a dial the user asked for.
    pc.run([peer](CoreState& s) -> asio::awaitable<void> {
        co_await lc::dial(s, peer, DialIntent::Manual);
        EXPECT_TRUE(core_ns::dial_guard::backing_off(s, peer));
        lc::set_device_state(s.devices.rows, peer, DeviceState::Reconnecting);
    });
    ASSERT_EQ(pc.dials().size(), 2u);
    EXPECT_EQ(pc.dials()[1].intent, DialIntent::Manual);
    pc.core().advance(4999ms);
    pc.hear(heard(peer, "Desk"));
    EXPECT_EQ(pc.dials().size(), 2u);
    pc.core().advance(1ms);
    pc.hear(heard(peer, "Desk"));
    ASSERT_EQ(pc.dials().size(), 3u);
    EXPECT_EQ(pc.dials()[2].intent, DialIntent::Auto);

    // Offline and heard anew: the back-off is cleared and the device dialled at once.
    pc.run([peer](CoreState& s) -> asio::awaitable<void> {
        lc::set_device_state(s.devices.rows, peer, DeviceState::Offline);
        for (int i = 0; i < 3; ++i) core_ns::dial_guard::note_failure(s, peer);
        co_return;
    });
    pc.hear(heard(peer, "Desk"));
    EXPECT_EQ(pc.dials().size(), 4u);
    EXPECT_FALSE(pc.read([peer](CoreState& s) { return s.devices.dial_backoff.contains(peer); }));
}

TEST(DeviceFlow, WhatKeepsAutomaticDialsAway) {
    struct Case {
        const char* what;
        std::function<void(CoreState&, const Uuid&)> arrange;
    };
    const Case cases[] = {
        {"suppressed", [](CoreState& s, const Uuid& u) { s.devices.dial_suppressed.insert(u); }},
        {"session live", [](CoreState& s, const Uuid& u) { s.pairing.sessions[u]; }},
    };
    for (const auto& c : cases) {
        Harness h;
        ProbedCore pc(h);
        const auto peer = uuid_filled(0x42);
        pc.trust_before_start(peer);
        pc.start();
        pc.run([&](CoreState& s) -> asio::awaitable<void> {
            c.arrange(s, peer);
            co_return;
        });
        pc.hear(heard(peer, "Desk"));
        EXPECT_TRUE(pc.dials().empty()) << c.what;
        pc.run([](CoreState& s) -> asio::awaitable<void> {
            s.pairing.sessions.clear();
            co_return;
        });
    }
}

TEST(DeviceFlow, DialRefusalsAndConnectingRows) {
    Harness h;
    ProbedCore pc(h);
    pc.start();
    const auto known = uuid_filled(0x10), mock = uuid_filled(0x11), stranger = uuid_filled(0x12);
    pc.run([&](CoreState& s) -> asio::awaitable<void> {
        lc::DiscoveredDevice no_address;
        no_address.uuid = mock;
        no_address.name = "Kiosk Pi";
        s.devices.rows.insert(no_address);
        lc::DiscoveredDevice port_zero = no_address;
        port_zero.uuid = known;
        port_zero.name = "Desk";
        port_zero.address = lc::SocketAddress(asio::ip::make_address("10.0.0.5"), 0);
        s.devices.rows.insert(port_zero);
        co_await lc::dial(s, stranger, DialIntent::Manual);
        co_await lc::dial(s, mock, DialIntent::Manual);
        co_await lc::dial(s, known, DialIntent::Manual);
        // A row already being dialled is left alone.
        s.devices.rows.find(known)->address->port(41420);
        lc::set_device_state(s.devices.rows, known, DeviceState::Connecting);
        co_await lc::dial(s, known, DialIntent::Manual);
        lc::set_device_state(s.devices.rows, known, DeviceState::Authenticating);
        co_await lc::dial(s, known, DialIntent::Manual);
    });
    EXPECT_EQ(pc.hints(), (std::vector<std::string>{"unknown device", "'Kiosk Pi' has not announced a session address yet",
                                                    "'Desk' has not announced a session address yet"}));
    EXPECT_TRUE(pc.dials().empty());
}

TEST(DeviceFlow, ATypedAddressThatIsAKnownDeviceIsDialledManually) {
    Harness h;
    ProbedCore pc(h);
    pc.start();
    const auto peer = uuid_filled(0x42);
    pc.hear(heard(peer, "Desk", "10.0.0.9", 41421));
    pc.run([peer](CoreState& s) -> asio::awaitable<void> {
        co_await core_ns::address_connect::connect_found_device(s, peer);
    });
    std::vector<std::pair<std::string, int>> statuses;
    for (const auto& m : pc.core().ui().messages())
        if (const auto* a = m.get_if<ui::AddressStatus>()) statuses.emplace_back(a->text, a->state);
    EXPECT_EQ(statuses, (std::vector<std::pair<std::string, int>>{{"Found Desk — connecting…", 0}}));
    ASSERT_EQ(pc.dials().size(), 1u);
    EXPECT_EQ(pc.dials()[0].intent, DialIntent::Manual);
}

TEST(DeviceFlow, ADeviceHeardAtAPendingTypedAddressIsConnected) {
    Harness h;
    ProbedCore pc(h, [](CoreOptions& o) { o.settings.auto_connect = false; });
    pc.start();
    const auto peer = uuid_filled(0x42);
    pc.run([](CoreState& s) -> asio::awaitable<void> {
        core_ns::devices::TypedConnectRequest r;
        r.text = "10.0.0.9";
        r.started = s.clock->now();
        r.resolved = lc::SocketAddress(asio::ip::make_address("10.0.0.9"), 41420);
        r.outcome = app::sessions::address::TypedDialProblem{app::sessions::address::typed_dial::Refused{}};
        s.devices.typed_connect = std::move(r);
        co_return;
    });
    pc.hear(heard(peer, "Desk", "10.0.0.10", 41421));  // another computer: nothing
    EXPECT_TRUE(pc.dials().empty());
    pc.hear(heard(peer, "Desk", "10.0.0.9", 41421));
    ASSERT_EQ(pc.dials().size(), 1u);
    EXPECT_EQ(pc.dials()[0].intent, DialIntent::Manual);
    EXPECT_EQ(pc.dials()[0].addr.port(), 41421);
    EXPECT_EQ(pc.read([](CoreState& s) { return s.devices.typed_connect->peer; }), std::optional<Uuid>(peer));
    // Found once: heard again, the request does not dial a second time.
    pc.hear(heard(peer, "Desk", "10.0.0.9", 41421));
    EXPECT_EQ(pc.dials().size(), 1u);
}

TEST(DeviceFlow, AgedSessionsRotateOnTheSmallerSideWhenIdle) {
    Capture cap;
    Harness h;
    ProbedCore pc(h);
    pc.start();
    const auto own = pc.read([](CoreState& s) { return s.own_uuid; });
    // Peers on either side of our own UUID.
    const auto bigger = offset(own, 2), busy = offset(own, 1), smaller = offset(own, -1);
    ASSERT_TRUE(own < busy && busy < bigger && smaller < own);
    pc.run([&](CoreState& s) -> asio::awaitable<void> {
        const auto now = s.clock->now();
        for (const auto& u : {bigger, busy, smaller}) {
            s.devices.rows.insert(lc::row_from_discovery("peer", "linux", "0.1.0", u, asio::ip::make_address("10.0.0.5"),
                                                    41420, 0, true));
            lc::set_device_state(s.devices.rows, u, DeviceState::Connected);
            core_ns::SessionHandle handle;
            handle.gen = 7;
            handle.started = now - 3600s;
            s.pairing.sessions[u] = std::move(handle);
        }
        s.input.control.controlling = busy;
        co_await lc::rotate_aged_sessions(s);  // exactly an hour: nothing yet
    });
    EXPECT_TRUE(pc.dials().empty());
    pc.core().advance(1ms);
    pc.run([&](CoreState& s) -> asio::awaitable<void> { co_await lc::rotate_aged_sessions(s); });
    const auto dials = pc.dials();
    ASSERT_EQ(dials.size(), 1u);
    EXPECT_EQ(dials[0].peer, bigger);  // not `busy` (controlled), not `smaller` (its side rotates)
    EXPECT_EQ(dials[0].intent, DialIntent::Recover);
    EXPECT_TRUE(cap.contains(target, "redialing the session uuid=" + bigger.to_string() +
                                         " why=rotating aged session to fresh keys (S5)"));
    EXPECT_EQ(pc.read([&](CoreState& s) { return s.pairing.sessions.contains(bigger); }), false);
    EXPECT_EQ(pc.read([&](CoreState& s) { return s.pairing.sessions.size(); }), 2u);

    // Once the control span ends, the busy peer rotates too.
    pc.run([&](CoreState& s) -> asio::awaitable<void> {
        s.input.control.controlling.reset();
        co_await lc::rotate_aged_sessions(s);
    });
    ASSERT_EQ(pc.dials().size(), 2u);
    EXPECT_EQ(pc.dials()[1].peer, busy);
}

TEST(DeviceFlow, RememberedAddressesAreDialledOnTheTenthTick) {
    Capture cap(Level::debug);
    Harness h;
    ProbedCore pc(h);
    const auto peer = uuid_filled(0x42);
    pc.trust_before_start(peer, {"10.0.0.7:41423", "10.0.0.8:41420"});
    pc.start();
    auto tick = [&](std::uint32_t n) {
        pc.run([n](CoreState& s) -> asio::awaitable<void> {
            s.devices.address_tick_count = n;
            co_await core_ns::address_connect::dial_remembered_addresses(s);
        });
    };
    tick(9);
    EXPECT_TRUE(pc.dials().empty());
    tick(10);
    ASSERT_EQ(pc.dials().size(), 1u);
    EXPECT_EQ(pc.dials()[0].addr, lc::SocketAddress(asio::ip::make_address("10.0.0.7"), 41423));
    EXPECT_EQ(pc.dials()[0].intent, DialIntent::Auto);
    EXPECT_TRUE(cap.contains("quillomare_app::core::address_connect",
                             "dialing a remembered address uuid=" + peer.to_string() + " addr=10.0.0.7:41423 intent=auto"));
    // In flight: the next dial tick leaves it alone.
    tick(20);
    EXPECT_EQ(pc.dials().size(), 1u);
    // Heard by discovery: the duty leaves it alone even once the dial is over.
    pc.run([peer](CoreState& s) -> asio::awaitable<void> {
        s.devices.remembered_dials.clear();
        s.settings.auto_connect = false;  // no discovery dial either
        co_return;
    });
    pc.hear(heard(peer, "Desk"));
    tick(30);
    EXPECT_EQ(pc.dials().size(), 1u);
}

// Forged announcements: many made-up UUIDs as fast as the queue takes them.
TEST(DeviceFlow, AFloodOfForgedAnnouncementsStaysWithinTheCapAndDoesNotFloodTheUi) {
    Harness h;
    ProbedCore pc(h);
    pc.start();
    std::mt19937_64 rng(7);
    for (int i = 0; i < 10'000; ++i) {
        Uuid u;
        for (auto& b : u.bytes) b = static_cast<std::uint8_t>(rng());
        ASSERT_TRUE(pc.core().discovery.send_blocking(heard(u, fmt::format("forged {}", i), "10.0.0.66")));
    }
    pc.settle();
    EXPECT_EQ(pc.read([](CoreState& s) { return s.devices.rows.size(); }), lc::max_untrusted_rows);
    // The clock stands still here: the burst, nothing more.
    const auto lists = pc.device_lists();
    EXPECT_EQ(lists.size(), lc::ListPacer::default_burst);
    // The change left pending goes out once pacing allows.
    pc.core().advance(lc::ListPacer::default_interval);
    pc.run([](CoreState& s) -> asio::awaitable<void> { co_await lc::flush_devices(s); });
    const auto after = pc.device_lists();
    ASSERT_EQ(after.size(), lists.size() + 1);
    EXPECT_EQ(after.back().size(), lc::max_untrusted_rows);
}

}  // namespace
}  // namespace quillomare::testing::device_flow_test

namespace quillomare::testing::device_flow_test {
namespace {

// Runs `body` on a thread of its own inside a new network namespace holding only a
// loopback interface, so that what discovery sends never leaves the test. Threads that
// `body` starts (the harness's runtime, the mDNS thread) are born inside it too.
bool in_private_network(const std::function<void()>& body) {
    bool entered = false;
    std::thread t([&] {
        if (::unshare(CLONE_NEWNET) != 0) return;
        entered = true;
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        if (fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
            ifr.ifr_flags |= IFF_UP;
            ::ioctl(fd, SIOCSIFFLAGS, &ifr);
        }
        if (fd >= 0) ::close(fd);
        body();
    });
    t.join();
    return entered;
}

TEST(DeviceFlow, MockDevicesJoinEveryStartOfDiscovery) {
    const bool ran = in_private_network([] {
        Capture cap;
        Harness h;
        ProbedCore pc(h, [](CoreOptions& o) { o.env["QUILLOMARE_MOCK_DEVICES"] = ""; });
        pc.start();
        pc.run([](CoreState& s) -> asio::awaitable<void> { co_await lc::start_discovery(s); });
        auto lists = pc.device_lists();
        ASSERT_EQ(lists.size(), 1u);
        const auto& rows = lists[0];
        ASSERT_EQ(rows.size(), 11u);
        EXPECT_EQ(cap.find(target, "discovery started").size(), 1u);
        // Only loopback here: mDNS cannot start, and the core says that it goes on without.
        EXPECT_EQ(cap.find(target, "mDNS unavailable, continuing with UDP broadcast only: discovery error: ").size(), 1u);

        struct Expected {
            const char* name;
            quillomare::core::OsKind os;
            DeviceState state;
            bool trusted;
        };
        using O = quillomare::core::OsKind;
        const Expected expected[] = {
            {"Windows Gaming PC", O::Windows, DeviceState::Connected, true},
            {"Studio Display Mac", O::Macos, DeviceState::Connected, true},
            {"Ubuntu Laptop", O::Linux, DeviceState::Connected, true},
            {"Render Node 01", O::Linux, DeviceState::Connected, true},
            {"Render Node 02", O::Linux, DeviceState::Connected, true},
            {"Reception PC", O::Windows, DeviceState::Discovered, true},
            {"Test Bench Win11", O::Windows, DeviceState::Discovered, true},
            {"Kiosk Pi", O::Linux, DeviceState::Offline, true},
            {"Design MacBook", O::Macos, DeviceState::Connected, true},
            {"QA Surface", O::Windows, DeviceState::Offline, true},
            {"Unknown Laptop", O::Linux, DeviceState::Discovered, false},
        };
        for (const auto& e : expected) {
            auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.device.name == e.name; });
            ASSERT_NE(it, rows.end()) << e.name;
            EXPECT_EQ(it->device.os, e.os) << e.name;
            EXPECT_EQ(it->device.state, e.state) << e.name;
            EXPECT_EQ(it->device.trusted, e.trusted) << e.name;
            EXPECT_FALSE(it->device.address) << e.name;
            EXPECT_EQ(it->device.version, "0.1.0") << e.name;
        }
        EXPECT_EQ(std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.device.name == "Kiosk Pi"; })
                      ->device.host_label,
                  "kiosk-pi");

        // Started twice: nothing happens the second time.
        pc.run([](CoreState& s) -> asio::awaitable<void> { co_await lc::start_discovery(s); });
        EXPECT_EQ(pc.device_lists().size(), 1u);
        EXPECT_EQ(cap.find(target, "discovery started").size(), 1u);

        // A restart adds eleven more, and a mock row cannot be dialled.
        pc.run([](CoreState& s) -> asio::awaitable<void> {
            lc::stop_discovery(s);
            co_await lc::start_discovery(s);
        });
        EXPECT_EQ(pc.device_lists().back().size(), 22u);
        const auto kiosk = std::find_if(rows.begin(), rows.end(), [](const auto& r) {
                               return r.device.name == "Reception PC";
                           })->device.uuid;
        pc.run([kiosk](CoreState& s) -> asio::awaitable<void> { co_await lc::dial(s, kiosk, DialIntent::Manual); });
        EXPECT_EQ(pc.hints().back(), "'Reception PC' has not announced a session address yet");
    });
    if (!ran) GTEST_SKIP() << "no network namespace here (needs root)";
}

}  // namespace
}  // namespace quillomare::testing::device_flow_test
