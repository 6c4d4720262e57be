// The core's messages applied to a real main window: one case per variant that touches it,
// the tray status line, the self-clearing texts, and list models changed row by row.

#include "ui_fixture.h"

#include "exe/ui_inbox.h"
#include "exe/ui_pump.h"
#include "exe/ui_wiring.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace quillomare::exe::testing::apply_message_test {
namespace {

using namespace std::chrono_literals;
namespace ui_msg = app::core::lifecycle::ui;
namespace lc = app::core::lifecycle;
using app::core::devices::DeviceState;
using app::core::devices::DeviceView;
using ui_pump::UiMessage;

core::Uuid uuid(std::uint8_t b) {
    core::Uuid u;
    u.bytes.fill(b);
    return u;
}

DeviceView view(std::uint8_t id, std::string name, DeviceState state) {
    DeviceView v;
    v.device.uuid = uuid(id);
    v.device.name = std::move(name);
    v.device.state = state;
    v.device.os = core::OsKind::Linux;
    // As the core counts it for the arrangement: a trusted link that is up or coming up.
    v.device.trusted = true;
    v.present = state == DeviceState::Connected || state == DeviceState::Connecting ||
                state == DeviceState::Authenticating || state == DeviceState::Reconnecting;
    return v;
}

struct Bridge {
    UiFixture fx;
    std::vector<std::string> tray_status;
    std::vector<bool> tray_locked;
    ui_pump::ApplyContext ctx{*fx.cells, {}, fx.sender};

    Bridge() {
        ctx.tray.set_status = [this](const std::string& s) { tray_status.push_back(s); };
        ctx.tray.set_input_locked = [this](bool b) { tray_locked.push_back(b); };
        fx.cells->this_device = uuid(1);
        fx.cells->this_fingerprint = "AAAA-BBBB";
    }
    void apply(UiMessage m) {
        ui_pump::apply_message(std::move(m), ctx);
        fx.settle();
    }
    ui::MainWindowModel& mw() { return fx.mw(); }
};

TEST(ApplyMessage, TrayStatusFollowsDevicesAndControlling) {
    Bridge b;  // no window: the tray is updated all the same
    b.apply(ui_msg::Devices{{view(2, "a", DeviceState::Discovered)}});
    b.apply(ui_msg::Devices{{view(2, "a", DeviceState::Connected)}});
    b.apply(ui_msg::Devices{{view(2, "a", DeviceState::Connected), view(3, "b", DeviceState::Connected),
                             view(4, "c", DeviceState::Reconnecting)}});
    b.apply(ui_msg::Controlling{std::pair{uuid(2), std::string("a")}});
    b.apply(ui_msg::Devices{{}});
    b.apply(ui_msg::Controlling{});
    const std::vector<std::string> expected = {"Ready",           "1 computer connected", "2 computers connected",
                                               "Controlling a",   "Controlling a",        "Ready"};
    EXPECT_EQ(b.tray_status, expected);
    EXPECT_EQ(b.fx.cells->main_window(), nullptr);  // nothing built a window
}

TEST(ApplyMessage, VariantTable) {
    Bridge b;
    ASSERT_NE(b.fx.open(), nullptr);
    auto& w = b.mw();
    EXPECT_EQ(w.own_fingerprint(), "AAAA-BBBB");

    b.apply(ui_msg::Controlling{std::pair{uuid(2), std::string("Desk")}});
    b.apply(ui_msg::PeerPaused{uuid(2), "Desk", true});
    EXPECT_EQ(w.controlled_peer(), "Desk");
    EXPECT_EQ(w.paused_by(), "Desk");
    b.apply(ui_msg::Controlling{});
    EXPECT_EQ(w.controlled_peer(), "");
    EXPECT_EQ(w.paused_by(), "");
    b.apply(ui_msg::PeerPaused{uuid(2), "Desk", true});
    b.apply(ui_msg::PeerPaused{uuid(2), "Desk", false});
    EXPECT_EQ(w.paused_by(), "");

    b.apply(ui_msg::PermissionBanner{"Allow input", false});
    EXPECT_EQ(w.permission_notice(), "Allow input");
    b.apply(ui_msg::PermissionBanner{"Allow input", true});
    EXPECT_EQ(w.permission_notice(), "");

    b.apply(ui_msg::InputLocked{true});
    EXPECT_TRUE(w.input_locked());
    EXPECT_EQ(b.tray_locked, std::vector<bool>{true});

    b.apply(ui_msg::OwnAddresses{{"192.0.2.1:41420", "[2001:db8::1]:41420"}});
    EXPECT_EQ(w.own_addresses(), "192.0.2.1:41420 · [2001:db8::1]:41420");

    for (auto [state, word] : {std::pair<std::uint8_t, const char*>{0, "working"}, {1, "done"}, {2, "failed"}}) {
        b.apply(ui_msg::AddressStatus{"Looking…", state});
        EXPECT_EQ(w.address_status_state(), word);
        EXPECT_EQ(w.address_status_text(), "Looking…");
        EXPECT_TRUE(w.address_status_visible());
    }

    b.apply(ui_msg::UpdateStatus{"Update ready", "ms-windows-store://pdp/?ProductId=1", 1});
    EXPECT_TRUE(w.update_available());
    EXPECT_TRUE(w.update_link_is_store());
    EXPECT_EQ(w.update_status_text(), "Update ready");
    b.apply(ui_msg::UpdateStatus{"Up to date", "https://quillomare.app/", 0});
    EXPECT_FALSE(w.update_available());
    EXPECT_FALSE(w.update_link_is_store());
    EXPECT_EQ(w.update_link(), "https://quillomare.app/");

    b.apply(ui_msg::Notice{"banner", "warning", "Title", "Body", lc::NoticeAction{"Read", "https://x.example/"},
                           0xFFFF'FFFF'FFFF'FFFFull});
    EXPECT_EQ(w.notice_id(), "18446744073709551615");
    EXPECT_EQ(w.notice_style(), "banner");
    EXPECT_EQ(w.notice_severity(), "warning");
    EXPECT_EQ(w.notice_action_label(), "Read");
    EXPECT_EQ(w.notice_link(), "https://x.example/");
    EXPECT_TRUE(w.notice_visible());
    b.apply(ui_msg::Notice{"card", "info", "T", "B", std::nullopt, 7});
    EXPECT_EQ(w.notice_action_label(), "");
    EXPECT_EQ(w.notice_link(), "");

    b.apply(ui_msg::SetupItems{{{"a", "A", "body", "Fix", 1}, {"b", "B", "", "", 2}}});
    ASSERT_EQ(w.setup_items()->count(), 2);
    EXPECT_EQ(w.setup_items()->value(0, "step_state"), "needs-action");
    EXPECT_EQ(w.setup_items()->value(1, "step_state"), "info");
    EXPECT_TRUE(w.setup_needs_attention());
    EXPECT_TRUE(w.setup_open());  // opened by itself, once per run
    w.set_setup_open(false);
    b.apply(ui_msg::SetupItems{{{"a", "A", "body", "Fix", 1}}});
    EXPECT_FALSE(w.setup_open());
    EXPECT_TRUE(w.setup_needs_attention());
    b.apply(ui_msg::SetupItems{{{"a", "A", "body", "", 0}}});
    EXPECT_FALSE(w.setup_needs_attention());
    EXPECT_EQ(w.setup_items()->value(0, "step_state"), "ready");

    b.apply(ui_msg::CrashReportWaiting{"it crashed", "/tmp/report.txt"});
    EXPECT_EQ(w.crash_summary(), "it crashed");
    EXPECT_EQ(w.crash_report_path(), "/tmp/report.txt");
    EXPECT_TRUE(w.crash_card_visible());

    // Variants whose window comes with other work leave this one alone.
    for (UiMessage m : {UiMessage{ui_msg::ReceiverFrames{}}, UiMessage{ui_msg::TransferToast{"x", "y"}},
                        UiMessage{ui_msg::Latency{uuid(2), 3.5}}, UiMessage{ui_msg::ReceiverCursor{-1, 0}}})
        b.apply(std::move(m));
    EXPECT_TRUE(b.fx.commands().size() <= 1);  // only the factory's ResyncUi

    b.apply(ui_msg::Restarting{});
    EXPECT_EQ(b.fx.quit_calls, 1);
}

TEST(ApplyMessage, PairingPromptBuildsTheWindowAndResolvesOnlyItsOwnId) {
    Bridge b;
    lc::ui::PairingPrompt prompt;
    prompt.device = view(7, "Laptop", DeviceState::Authenticating).device;
    prompt.code = "1234-5678";
    b.apply(prompt);
    ASSERT_NE(b.fx.cells->main_window(), nullptr);  // built and shown for the prompt
    auto& w = b.mw();
    EXPECT_TRUE(b.fx.window().isVisible());
    EXPECT_EQ(w.trust_prompt_name(), "Laptop");
    EXPECT_EQ(w.trust_prompt_fingerprint(), "1234-5678");
    EXPECT_EQ(w.trust_prompt_device_id(), QString::fromStdString(uuid(7).to_string()));
    EXPECT_TRUE(w.trust_prompt_visible());
    b.apply(ui_msg::PairingResolved{uuid(8)});
    EXPECT_TRUE(w.trust_prompt_visible());
    b.apply(ui_msg::PairingResolved{uuid(7)});
    EXPECT_FALSE(w.trust_prompt_visible());

    // A hidden window stays hidden for a prompt.
    b.fx.window().hide();
    b.apply(prompt);
    EXPECT_FALSE(b.fx.window().isVisible());
    EXPECT_TRUE(w.trust_prompt_visible());
}

TEST(ApplyMessage, HintsClearThemselvesOnlyWhileUnchanged) {
    Bridge b;
    ASSERT_NE(b.fx.open(), nullptr);
    auto& w = b.mw();
    b.apply(ui_msg::Hint{"first"});
    b.fx.timers.advance(4s);
    b.apply(ui_msg::TravelHint{"Desk"});
    const QString travel =
        "Desk is next to this computer, but they have never been paired. Pair them to move the cursor across.";
    EXPECT_EQ(w.hint_text(), travel);
    b.fx.timers.advance(2s);  // the first timer fires and finds another text
    EXPECT_EQ(w.hint_text(), travel);
    b.fx.timers.advance(4s);  // 6 s after the second was set
    EXPECT_EQ(w.hint_text(), "");
}

// A hint that reports a fault is logged as an error; one that confirms what the user did is
// not, and both show in the hint card.
TEST(ApplyMessage, AConfirmingHintIsLoggedAtInfoAFaultAtError) {
    Bridge b;
    ASSERT_NE(b.fx.open(), nullptr);
    core::log::Capture log;
    const std::string forgot = "Forgot 'bravo'. It can no longer connect until you pair with it again.";
    b.apply(ui_msg::Hint{forgot, true});
    EXPECT_EQ(b.mw().hint_text().toStdString(), forgot);
    b.apply(ui_msg::Hint{"cannot save the settings: disk full"});
    EXPECT_EQ(b.mw().hint_text(), "cannot save the settings: disk full");
    auto level_of = [&](std::string_view text) {
        const auto found = log.find("quillomare::events", text);
        return found.empty() ? core::log::Level::off : found.front().level;
    };
    EXPECT_EQ(level_of("Forgot 'bravo'"), core::log::Level::info);
    EXPECT_EQ(level_of("disk full"), core::log::Level::err);
}

TEST(ApplyMessage, DevicesAndArrangementModels) {
    Bridge b;
    b.fx.config.layout.places[uuid(1)] = {0, 0, 1920, 1080};
    ASSERT_NE(b.fx.open(), nullptr);
    auto& w = b.mw();
    b.apply(ui_msg::Devices{{view(2, "alpha", DeviceState::Connected), view(3, "bravo", DeviceState::Discovered)}});
    ASSERT_EQ(w.devices()->count(), 2);
    EXPECT_EQ(w.devices()->value(0, "name"), "alpha");
    EXPECT_EQ(w.devices()->value(0, "link_state"), "connected");
    EXPECT_EQ(w.connected_count(), 1);
    ASSERT_EQ(w.arrangement_tiles()->count(), 1);  // this computer
    EXPECT_EQ(w.arrangement_tiles()->value(0, "name"), "Desk");
    ASSERT_EQ(w.unplaced_devices()->count(), 1);
    EXPECT_EQ(w.unplaced_devices()->value(0, "name"), "alpha");

    core::Layout l = b.fx.config.layout;
    l.places[uuid(2)] = {1920, 0, 1280, 720};
    b.apply(ui_msg::Layout{l});
    ASSERT_EQ(w.arrangement_tiles()->count(), 2);
    EXPECT_EQ(w.arrangement_tiles()->value(1, "tile_x").toDouble(), 1920);
    EXPECT_TRUE(w.arrangement_tiles()->value(1, "reachable").toBool());
    EXPECT_EQ(w.unplaced_devices()->count(), 0);
    EXPECT_EQ(w.arrangement_width(), 3200);
    EXPECT_EQ(b.fx.cells->present_set, (std::set<core::Uuid>{uuid(1), uuid(2)}));

    // The snap preview works from the same cells.
    const auto p = w.snap_preview(QString::fromStdString(uuid(2).to_string()), 1925, 5);
    EXPECT_EQ(p.snapped_x, 1920);
    EXPECT_EQ(p.side, "right");
    EXPECT_EQ(w.snap_preview("nope", 1, 1).side, "");
}

// Every change a list model announces.
struct ModelSignals {
    QSignalSpy inserted, removed, moved, changed, reset;
    explicit ModelSignals(QAbstractItemModel* m)
        : inserted(m, &QAbstractItemModel::rowsInserted), removed(m, &QAbstractItemModel::rowsRemoved),
          moved(m, &QAbstractItemModel::rowsMoved), changed(m, &QAbstractItemModel::dataChanged),
          reset(m, &QAbstractItemModel::modelReset) {}
    int total() const { return inserted.count() + removed.count() + moved.count() + changed.count() + reset.count(); }
};

TEST(ApplyMessage, DeviceListsChangeRowByRow) {
    Bridge b;
    b.fx.config.layout.places[uuid(1)] = {0, 0, 1920, 1080};
    b.fx.config.layout.places[uuid(2)] = {1920, 0, 1920, 1080};
    ASSERT_NE(b.fx.open(), nullptr);
    auto& w = b.mw();
    const ui_msg::Devices list{{view(2, "alpha", DeviceState::Connected), view(3, "bravo", DeviceState::Connected),
                                view(4, "charlie", DeviceState::Discovered)}};
    b.apply(list);
    ASSERT_EQ(w.devices()->count(), 3);

    // The same list again changes no row of any list.
    ModelSignals devices(w.devices()), tiles(w.arrangement_tiles()), unplaced(w.unplaced_devices());
    b.apply(list);
    EXPECT_EQ(devices.total(), 0);
    EXPECT_EQ(tiles.total(), 0);
    EXPECT_EQ(unplaced.total(), 0);

    // One row changes state: one dataChanged, for that row only.
    auto changed = list;
    changed.rows[1].device.state = DeviceState::Reconnecting;
    b.apply(changed);
    ASSERT_EQ(devices.changed.count(), 1);
    EXPECT_EQ(devices.changed.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(devices.reset.count() + devices.inserted.count() + devices.removed.count(), 0);

    // A row goes and another comes: one removal and one insert, never a reset.
    auto next = changed;
    next.rows.erase(next.rows.begin());
    next.rows.push_back(view(5, "delta", DeviceState::Connecting));
    b.apply(next);
    EXPECT_EQ(devices.removed.count(), 1);
    EXPECT_EQ(devices.inserted.count(), 1);
    EXPECT_EQ(devices.reset.count(), 0);
    EXPECT_EQ(tiles.reset.count(), 0);
    ASSERT_EQ(w.devices()->count(), 3);
    EXPECT_EQ(w.devices()->value(0, "name"), "bravo");
    EXPECT_EQ(w.devices()->value(2, "name"), "delta");
}

TEST(ApplyMessage, RowListModelUpdatesToAnyOrder) {
    ui::RowListModel m({"device_id", "name"});
    auto rows = [](std::initializer_list<const char*> ids) {
        std::vector<ui::RowListModel::Row> out;
        for (const char* id : ids) out.push_back({QString(id), QString(id) + "!"});
        return out;
    };
    const std::vector<std::vector<ui::RowListModel::Row>> steps = {
        rows({"a", "b", "c"}), rows({"c", "a", "b"}), rows({"b"}), rows({"d", "b", "e"}), rows({}), rows({"x", "y"})};
    for (const auto& step : steps) {
        m.update_rows(step, {"device_id"});
        ASSERT_EQ(m.count(), static_cast<int>(step.size()));
        for (int i = 0; i < m.count(); ++i) EXPECT_EQ(m.row(i), step[static_cast<std::size_t>(i)]);
    }
    // A key seen twice: a reset, with the rows as given.
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    m.update_rows(rows({"a", "a"}), {"device_id"});
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(m.count(), 2);
}

TEST(ApplyMessage, TransferRowsAndTheSettingsMirror) {
    Bridge b;
    ASSERT_NE(b.fx.open(), nullptr);
    auto& w = b.mw();
    lc::TransferRow t;
    t.title = "big.iso";
    t.peer = uuid(3);
    t.id = 0x1'8000'0001ull;  // 64-bit ids travel whole
    t.done = 1;
    t.total = 4;
    lc::TransferRow small = t;
    small.id = 9;
    small.title = "small.txt";
    b.apply(ui_msg::Transfers{{t, small}});
    ASSERT_EQ(w.transfers()->count(), 2);
    EXPECT_EQ(w.transfers()->value(0, "transfer_id"), "6442450945");
    EXPECT_EQ(w.transfers()->value(0, "progress").toDouble(), 0.25);
    EXPECT_EQ(w.transfers()->value(0, "detail"), "25% · 1 bytes of 4 bytes");

    small.outcome = {lc::TransferOutcomeKind::Finished, ""};
    small.done = 4;
    b.apply(ui_msg::Transfers{{small}});
    EXPECT_EQ(w.transfers()->value(1, "transfer_state"), "done");
    b.fx.timers.advance(4s);
    ASSERT_EQ(w.transfers()->count(), 1);  // the finished row went after 4 s

    // A settings message keeps the running transfer and mirrors the settings.
    auto config = std::make_shared<core::Config>(b.fx.config);
    config->device_name = "Renamed";
    config->theme = core::Theme::Dark;
    config->auto_connect = true;
    config->drop_folder = "/tmp/in";
    b.apply(ui_msg::Config{config});
    ASSERT_EQ(w.transfers()->count(), 1);
    EXPECT_EQ(w.transfers()->value(0, "title"), "big.iso");
    EXPECT_EQ(w.device_name(), "Renamed");
    EXPECT_EQ(w.device_name_edit(), "Renamed");
    EXPECT_EQ(w.theme_index(), 2);
    EXPECT_TRUE(w.auto_connect());
    EXPECT_EQ(w.drop_folder_edit(), "/tmp/in");
    EXPECT_EQ(w.app_version(), "0.1.0 (b155)");
}

// A browser ending thousands of uploads while the UI thread is busy: the messages gather in
// the inbox and are applied as one batch, which builds a card only for the rows that stay
// (the running transfer and the newest finished ones), not one card for each row on its way.
TEST(ApplyMessage, ABurstOfTransferRowsThroughTheInboxBuildsOnlyTheCardsThatStay) {
    Bridge b;
    ASSERT_NE(b.fx.open(), nullptr);
    auto& rows = *b.mw().transfers();
    int inserted = 0;
    QObject::connect(&rows, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    ui_inbox::UiInbox inbox(b.fx.cells.get(),
                            [&b](std::vector<UiMessage> batch) { ui_pump::apply_messages(std::move(batch), b.ctx); });
    const auto post = inbox.poster();
    lc::TransferRow big;
    big.title = "big.iso";
    big.peer = uuid(3);
    big.id = 1;
    big.total = 1 << 30;
    post(ui_msg::Transfers{{big}});
    constexpr int uploads = 2'000;
    for (int n = 0; n < uploads; ++n) {
        lc::TransferRow t;
        t.title = "empty-" + std::to_string(n);
        t.peer = uuid(9);
        t.id = 100 + static_cast<std::uint64_t>(n);
        t.total = 1;
        post(ui_msg::Transfers{{t}});
        t.outcome = {lc::TransferOutcomeKind::Finished, ""};
        t.done = 1;
        post(ui_msg::Transfers{{t}});
    }
    post(ui_msg::Hint{"after the burst"});
    EXPECT_EQ(rows.count(), 0);  // nothing is applied outside the UI thread's event loop
    b.fx.settle();

    EXPECT_EQ(b.mw().hint_text(), "after the burst");
    ASSERT_EQ(rows.count(), ui_pump::max_transfer_rows);
    EXPECT_EQ(inserted, ui_pump::max_transfer_rows);
    EXPECT_EQ(rows.value(0, "title"), "big.iso");
    EXPECT_EQ(rows.value(0, "transfer_state"), "active");
    for (int i = 1; i < rows.count(); ++i) {
        EXPECT_EQ(rows.value(i, "title"), QString("empty-%1").arg(uploads - ui_pump::max_transfer_rows + i));
        EXPECT_EQ(rows.value(i, "transfer_state"), "done");
    }
    b.fx.timers.advance(4s);
    ASSERT_EQ(rows.count(), 1);  // the finished cards went, the running one stays
    EXPECT_EQ(rows.value(0, "title"), "big.iso");

    // One at a time, as when the UI keeps up, a row is applied as it comes.
    lc::TransferRow one = big;
    one.id = 2;
    one.title = "one.txt";
    post(ui_msg::Transfers{{one}});
    b.fx.settle();
    ASSERT_EQ(rows.count(), 2);
    EXPECT_EQ(rows.value(1, "title"), "one.txt");
}

TEST(ApplyMessage, WebBridgeRegeneratesTheQrOnlyForANewAddress) {
    Bridge b;
    ASSERT_NE(b.fx.open(), nullptr);
    auto& w = b.mw();
    b.apply(ui_msg::WebBridge{"http://192.0.2.7:41418/", "123456", true, true});
    EXPECT_TRUE(w.web_bridge_on());
    EXPECT_EQ(w.web_bridge_pin(), "123456");
    EXPECT_TRUE(w.web_bridge_vpn_warning());
    ASSERT_FALSE(w.web_bridge_qr().isNull());
    const auto key = w.web_bridge_qr().cacheKey();
    QSignalSpy qr(&w, &ui::MainWindowModel::web_bridge_qr_changed);
    b.apply(ui_msg::WebBridge{"http://192.0.2.7:41418/", "654321", true, false});
    EXPECT_EQ(qr.count(), 0);
    EXPECT_EQ(w.web_bridge_qr().cacheKey(), key);
    EXPECT_EQ(w.web_bridge_pin(), "654321");
    b.apply(ui_msg::WebBridge{"", "", false, false});
    EXPECT_EQ(qr.count(), 1);
    EXPECT_TRUE(w.web_bridge_qr().isNull());
}

}  // namespace
}  // namespace quillomare::exe::testing::apply_message_test
