// The whole road through real windows: two real cores over loopback feed the real pump and
// apply_message into one main window each; the test acts only through the windows'
// callbacks and buttons. A second core shows up as discovered, and the two pair with
// Connect on one window and Trust on both.

#include "app/config_store.h"  // first: it names quillomare::core as core::

// The core's headers before Qt's, whose keyword macros (slots, emit) they would trip on.
#include "app/harness/link.h"
#include "net/identity.h"

#include "exe/events.h"
#include "ui_fixture.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/address.hpp>
#include <asio/strand.hpp>

#include <gtest/gtest.h>

#include <QTest>

#include <mutex>

namespace quillomare::exe::testing {
namespace {

using quillomare::testing::CoreOptions;
using quillomare::testing::Harness;
using quillomare::testing::TestCore;
using app::core::lifecycle::UiReceiver;

// One computer: a real core, and a real main window fed by the real pump. Posting stops
// when the window side goes, even while the core still runs.
class Computer {
public:
    Computer(Harness& h, std::string name) : core(h.add(name, options(name))) {
        UiReceiver queue = core.ui().take();
        core.start();
        EXPECT_TRUE(core.wait_started());
        fx.sender = core.commands;
        fx.cells->this_device = core.uuid();
        fx.cells->this_fingerprint = net::identity::fingerprint(core.identity().public_key);
        gate_->computer = this;
        asio::co_spawn(asio::make_strand(h.io()), events::pump_ui_messages(std::move(queue), [gate = gate_](events::UiMessage m) {
                           std::lock_guard lock(gate->mutex);
                           Computer* c = gate->computer;
                           if (!c) return;
                           auto held = std::make_shared<events::UiMessage>(std::move(m));
                           QMetaObject::invokeMethod(
                               c->fx.cells.get(), [c, held] { events::apply_message(std::move(*held), c->ctx); },
                               Qt::QueuedConnection);
                       }),
                       asio::detached);
    }
    ~Computer() {
        std::lock_guard lock(gate_->mutex);
        gate_->computer = nullptr;
    }

    TestCore& core;
    UiFixture fx;
    events::ApplyContext ctx{*fx.cells, {}, fx.sender};

    std::optional<QVariantMap> row_of(const core::Uuid& peer) const {
        auto* rows = fx.mw().devices();
        for (int i = 0; i < rows->count(); ++i)
            if (rows->value(i, "device_id").toString() == QString::fromStdString(peer.to_string())) return rows->get(i);
        return std::nullopt;
    }
    bool row_is(const core::Uuid& peer, const char* state) const {
        auto r = row_of(peer);
        return r && r->value("link_state").toString() == QString::fromUtf8(state);
    }
    // What discovery would report of `other` on this computer's network.
    void hears(Computer& other) {
        net::discovery::DiscoveryEvent e;
        e.name = other.fx.config.device_name;
        e.os = "linux";
        e.version = "0.1.0";
        e.uuid = other.core.uuid();
        e.session_port = other.core.listener_port();
        e.address = asio::ip::make_address("127.0.0.1");
        ASSERT_TRUE(core.discovery.send_blocking(e));
    }

private:
    static CoreOptions options(const std::string& name) {
        CoreOptions o;
        o.session_timing.window = o.session_timing.wall_jump = std::chrono::hours(1);
        o.first_port = 0;
        o.port_end = 0;
        o.settings.device_name = name;
        o.settings.auto_discover = false;
        return o;
    }
    struct Gate {
        std::mutex mutex;
        Computer* computer = nullptr;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

bool wait_until(const std::function<bool()>& pred) { return QTest::qWaitFor(pred, 20000); }

TEST(UiHarness, ASecondCoreAppearsAndTheTwoPairThroughTheirWindows) {
    Harness h;
    Computer a(h, "alpha");
    Computer b(h, "bravo");
    a.fx.config.device_name = "alpha";
    b.fx.config.device_name = "bravo";
    ASSERT_NE(a.fx.open(), nullptr);
    ASSERT_NE(b.fx.open(), nullptr);
    // The window's ResyncUi brings the core's settings into it.
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().own_fingerprint() != "" && a.fx.mw().device_name() == "alpha"; }));

    a.hears(b);
    ASSERT_TRUE(wait_until([&] { return a.row_is(b.core.uuid(), "discovered"); }));
    EXPECT_EQ(a.row_of(b.core.uuid())->value("name").toString(), "bravo");
    a.fx.shot("harness-discovered");

    // Connect on one window; both then show the trust prompt with one code.
    emit a.fx.mw().connect_device(QString::fromStdString(b.core.uuid().to_string()));
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().trust_prompt_visible() && b.fx.mw().trust_prompt_visible(); }));
    EXPECT_EQ(a.fx.mw().trust_prompt_fingerprint(), b.fx.mw().trust_prompt_fingerprint());
    EXPECT_EQ(a.fx.mw().trust_prompt_name(), "bravo");
    EXPECT_EQ(b.fx.mw().trust_prompt_name(), "alpha");
    a.fx.settle();
    a.fx.shot("harness-trust-prompt");

    // Trust on both, by their buttons.
    a.fx.click(a.fx.find("trust_accept"));
    b.fx.click(b.fx.find("trust_accept"));
    EXPECT_FALSE(a.fx.mw().trust_prompt_visible());
    ASSERT_TRUE(wait_until([&] { return a.row_is(b.core.uuid(), "connected") && b.row_is(a.core.uuid(), "connected"); }));
    EXPECT_TRUE(a.row_of(b.core.uuid())->value("flag").toBool());
    EXPECT_EQ(a.fx.mw().connected_count(), 1);
    const auto a_trusts = quillomare::testing::read_all(a.core.folder() / "trusted_devices.toml");
    const auto b_trusts = quillomare::testing::read_all(b.core.folder() / "trusted_devices.toml");
    EXPECT_NE(a_trusts.find(b.core.uuid().to_string()), std::string::npos);
    EXPECT_NE(b_trusts.find(a.core.uuid().to_string()), std::string::npos);
    // Both screens end up in one arrangement: the tiles of both computers are shown.
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().arrangement_tiles()->count() == 2; }));
    a.fx.shot("harness-connected");
}

}  // namespace
}  // namespace quillomare::exe::testing
