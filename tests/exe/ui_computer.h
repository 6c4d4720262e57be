#pragma once
// One computer of the UI harness: a real core of the core harness and a real main window
// fed by the real pump, inbox and apply_messages. Posting stops when the window side goes, even
// while the core still runs.

#include "app/config_store.h"  // first: it names quillomare::core as core::

// The core's headers before Qt's, whose keyword macros (slots, emit) they would trip on.
#include "app/harness/link.h"
#include "net/identity.h"

#include "exe/ui_inbox.h"
#include "exe/ui_pump.h"
#include "ui_fixture.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/address.hpp>
#include <asio/strand.hpp>

#include <QTest>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillomare::exe::testing {

class Computer {
public:
    // `tune` adjusts the core's options before it is built (settings, environment).
    Computer(quillomare::testing::Harness& h, std::string name,
             const std::function<void(quillomare::testing::CoreOptions&)>& tune = {})
        : core(h.add(name, options(name, tune))) {
        app::core::lifecycle::UiReceiver queue = core.ui().take();
        core.start();
        EXPECT_TRUE(core.wait_started());
        fx.sender = core.commands;
        ctx.commands = core.commands;  // the windows that stop things themselves talk to this core too
        fx.cells->this_device = core.uuid();
        fx.cells->this_fingerprint = net::identity::fingerprint(core.identity().public_key);
        inbox_ = std::make_unique<ui_inbox::UiInbox>(fx.cells.get(), [this](std::vector<ui_pump::UiMessage> batch) {
            ui_pump::apply_messages(std::move(batch), ctx);
        });
        asio::co_spawn(asio::make_strand(h.io()), ui_pump::pump_ui_messages(std::move(queue), inbox_->poster()),
                       asio::detached);
    }
    ~Computer() { inbox_.reset(); }  // nothing is applied to a window that goes
    Computer(const Computer&) = delete;
    Computer& operator=(const Computer&) = delete;

    quillomare::testing::TestCore& core;
    UiFixture fx;
    ui_pump::ApplyContext ctx{*fx.cells, {}, fx.sender};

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
    static quillomare::testing::CoreOptions options(const std::string& name,
                                                    const std::function<void(quillomare::testing::CoreOptions&)>& tune) {
        quillomare::testing::CoreOptions o;
        o.session_timing.window = o.session_timing.wall_jump = std::chrono::hours(1);
        o.first_port = 0;
        o.port_end = 0;
        o.settings.device_name = name;
        o.settings.auto_discover = false;
        if (tune) tune(o);
        return o;
    }
    std::unique_ptr<ui_inbox::UiInbox> inbox_;
};

// Waits, serving the UI thread's events, until `pred` holds (20 s at most).
inline bool wait_until(const std::function<bool()>& pred) { return QTest::qWaitFor(pred, 20000); }

}  // namespace quillomare::exe::testing
