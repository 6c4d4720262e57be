// Real transfers seen through the real toast: two real cores over loopback, each feeding
// the real pump and apply_message into its own toast window; the test acts only through
// the toasts' buttons. Under an X server of the test's own the toast's place is also read
// back with the X tools (see check_toast_with_x_tools).

#include "app/config_store.h"  // first: it names quillomare::core as core::

// The core's headers before Qt's, whose keyword macros (slots, emit) they would trip on.
#include "app/core/transfers/dragdrop.h"
#include "app/core/transfers/transfers_handling.h"
#include "app/harness/link.h"
#include "app/harness/on_core.h"

#include "exe/ui_inbox.h"
#include "exe/ui_pump.h"
#include "exe/ui/models/transfer_window_model.h"
#include "ui_fixture.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QTest>

#include <fstream>
#include <mutex>

namespace quillomare::exe::testing::ui_transfer_harness_test {
namespace {

using namespace std::chrono_literals;
using quillomare::testing::CoreOptions;
using quillomare::testing::Harness;
using quillomare::testing::Party;
using quillomare::testing::TempDir;
using quillomare::testing::TestCore;
namespace core_ns = quillomare::app::core;
namespace cmd = core_ns::command::cmd;
using quillomare::testing::OnCore;
namespace stdfs = std::filesystem;


bool wait_until(const std::function<bool()>& pred, int ms = 60000) { return QTest::qWaitFor(pred, ms); }

// One computer: a real core whose messages reach a real toast through the real pump.
class Computer {
public:
    Computer(Harness& h, const std::string& name) : core(h.add(name, options(name))) {
        auto queue = core.ui().take();
        core.record().capture_answers.native_drag_fails = true;  // drops land in the drop folder
        core.start();
        EXPECT_TRUE(core.wait_started());
        fx.sender = core.commands;
        inbox_ = std::make_unique<ui_inbox::UiInbox>(fx.cells.get(), [this](std::vector<ui_pump::UiMessage> batch) {
            ui_pump::apply_messages(std::move(batch), ctx);
        });
        asio::co_spawn(asio::make_strand(h.io()), ui_pump::pump_ui_messages(std::move(queue), inbox_->poster()),
                       asio::detached);
    }
    ~Computer() { inbox_.reset(); }  // nothing is applied to a window that goes

    TempDir drop;
    OnCore on;
    TestCore& core;
    UiFixture fx;
    ui_pump::ApplyContext ctx{*fx.cells, {}, fx.sender};
    Party party;

    ui_cell::TransferWindowHost* toast() const { return fx.cells->transfer_window(); }
    bool toast_shows(const char* state) const {
        auto* t = toast();
        return t && t->window().isVisible() && t->model().state() == QString::fromUtf8(state);
    }
    void click(const char* name) {
        auto* item = fx.find_in(&toast()->window(), name);
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->isVisible());
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(&toast()->window(), Qt::LeftButton, Qt::NoModifier, at);
        fx.settle();
    }

private:
    CoreOptions options(const std::string& name) {
        CoreOptions o;
        o.session_timing.window = o.session_timing.wall_jump = std::chrono::hours(1);
        o.manual_clock = false;  // progress rows every 200 ms of real time
        o.first_port = 0;
        o.port_end = 0;
        o.settings.device_name = name;
        o.settings.auto_discover = false;
        o.env["QUILLOMARE_DROP_DIR"] = drop.path().string();
        o.handlers = on.handlers();
        o.clipboard_thread = true;  // drops land through it
        return o;
    }
    std::unique_ptr<ui_inbox::UiInbox> inbox_;
};

class UiTransferHarness : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto* c : {&a, &b}) {
            c->fx.cells->this_device = c->core.uuid();
        }
        a.party = quillomare::testing::party_of(a.core, "alpha");
        b.party = quillomare::testing::party_of(b.core, "bravo");
        ASSERT_TRUE(wait_until([&] {
            return a.core.record().in_order({"start_notices_fetch"}) && b.core.record().in_order({"start_notices_fetch"});
        }));
        quillomare::testing::link_cores(h.io(), a.core, a.party, b.core, b.party);
        // Pairing as a user would: the trust prompt opens each main window.
        auto prompted = [](Computer& c) {
            auto* host = c.fx.cells->main_window();
            return host && host->model().trust_prompt_visible();
        };
        ASSERT_TRUE(wait_until([&] { return prompted(a) && prompted(b); }));
        // Once the prompts have stood still for a moment.
        a.fx.timers.advance(500ms);
        b.fx.timers.advance(500ms);
        a.fx.mw().trust_device(true);
        b.fx.mw().trust_device(true);
        auto connected = [](Computer& c, const core::Uuid& peer) {
            for (const auto& r : c.fx.cells->device_rows)
                if (r.id == peer.to_string()) return r.state == "connected";
            return false;
        };
        ASSERT_TRUE(wait_until([&] { return connected(a, b.party.uuid) && connected(b, a.party.uuid); }));
        // b is controlled by a, so a drag from a may cross to b; the sparse file fits.
        b.on.run(b.core, [this, uuid = a.party.uuid](core_ns::CoreState& s) {
            s.input.control.entry_edge = core::Edge::Left;
            s.input.control.controller = uuid;
            s.transfers.free_space = [](const stdfs::path&) { return std::optional<std::uint64_t>(1ull << 50); };
            s.transfers.reveal = [this](const stdfs::path& p) {
                std::lock_guard lock(revealed_mutex);
                revealed.push_back(p);
            };
        });
    }

    std::uint64_t drag(std::vector<stdfs::path> paths) {
        std::uint64_t id = 0;
        a.on.run(a.core, [&](core_ns::CoreState& s) {
            id = core_ns::transfers::start_drag_crossing(s, b.party.uuid, std::move(paths)).value_or(0);
        });
        // The controller's button comes up at once: the files land when complete.
        bool held = false;
        for (int i = 0; i < 500 && !held; ++i) {
            b.on.run(b.core, [&](core_ns::CoreState& s) {
                held = core_ns::dragdrop::pending_for(s, a.party.uuid, id) != nullptr;
                if (held) core_ns::dragdrop::drop_released(s, a.party.uuid);
            });
            if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return id;
    }
    void sparse_file(const stdfs::path& path, long long size) {
        std::ofstream out(path, std::ios::binary);
        out.seekp(size - 4);
        out << "tail";
    }

    Harness h;
    Computer a{h, "alpha"};
    Computer b{h, "bravo"};
    TempDir src;
    std::mutex revealed_mutex;
    std::vector<stdfs::path> revealed;
};

TEST_F(UiTransferHarness, ADroppedFileShowsProgressThenLandsAndShowInFolderRevealsIt) {
    sparse_file(src / "holiday.mov", 64ll << 20);
    ASSERT_NE(drag({src / "holiday.mov"}), 0u);

    // Both sides show the running transfer at once (it is larger than 4 MiB).
    ASSERT_TRUE(wait_until([&] { return a.toast_shows("active") && b.toast_shows("active"); }));
    EXPECT_EQ(a.toast()->model().title(), "Sending 1 file(s) to bravo");
    EXPECT_EQ(b.toast()->model().title(), "Receiving \"holiday.mov\" (64.0 MB) from alpha");
    // The percentage leads; a carry hint may follow it.
    const QString detail = b.toast()->model().detail();
    EXPECT_TRUE(QRegularExpression("^\\d+%( · .+)?$").match(detail).hasMatch()) << detail.toStdString();

    // The receiver ends with the drop result; the sender's toast says done, then goes.
    ASSERT_TRUE(wait_until([&] { return b.toast_shows("landed"); }));
    EXPECT_EQ(b.toast()->model().title().toStdString(),
              "Saved to " + core_ns::dragdrop::shortened_folder(b.drop.path()));
    EXPECT_EQ(b.toast()->model().detail(), "holiday.mov");
    EXPECT_EQ(stdfs::file_size(b.drop / "holiday.mov"), 64ull << 20);
    ASSERT_TRUE(wait_until([&] { return a.toast_shows("done"); }));
    EXPECT_EQ(a.toast()->model().detail(), "Done");
    a.fx.timers.advance(1600ms);
    EXPECT_EQ(a.toast(), nullptr);
    b.fx.settle();
    check_toast_with_x_tools("x11-transfer-toast-landed");

    b.click("toast_action");
    ASSERT_NE(b.toast(), nullptr);
    EXPECT_FALSE(b.toast()->window().isVisible());
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(revealed_mutex);
        return !revealed.empty();
    }));
    std::lock_guard lock(revealed_mutex);
    EXPECT_EQ(revealed.front(), b.drop.path());
    b.fx.timers.advance(8s);
    EXPECT_EQ(b.toast(), nullptr);
}

TEST_F(UiTransferHarness, CancelOnTheReceiversToastStopsBothSidesAndKeepsNothing) {
    sparse_file(src / "disk.img", 2ll << 30);
    const auto id = drag({src / "disk.img"});
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(wait_until([&] { return b.toast_shows("active") && a.toast_shows("active"); }));
    check_toast_with_x_tools("x11-transfer-toast-active");
    EXPECT_EQ(b.toast()->model().transfer_id(), QString::number(id));

    b.click("toast_button");
    // Hidden at once, and released as soon as the cancel has gone round.
    EXPECT_TRUE(b.toast() == nullptr || !b.toast()->window().isVisible());
    // The sender hears of it and says so; the receiver keeps nothing and shows nothing more.
    ASSERT_TRUE(wait_until([&] { return a.toast_shows("failed"); }));
    EXPECT_FALSE(a.toast()->model().detail().isEmpty());
    ASSERT_TRUE(wait_until([&] { return b.toast() == nullptr; }));
    EXPECT_FALSE(stdfs::exists(b.drop / "disk.img"));
    a.fx.timers.advance(1600ms);
    EXPECT_EQ(a.toast(), nullptr);
}

}  // namespace
}  // namespace quillomare::exe::testing::ui_transfer_harness_test
