// Overlays driven by a real core: the input lock's "Unlock" goes to the core and back, and
// web-bridge uploads give the transfer cards their rows.

#include "ui_computer.h"

#include <gtest/gtest.h>

namespace quillomare::exe::testing::overlays_harness_test {
namespace {

using namespace std::chrono_literals;
using quillomare::testing::Harness;
using BridgeEvent = net::web_bridge::BridgeEvent;

QQuickItem* loaded(const UiFixture& fx, const char* slot) {
    auto* loader = fx.find(slot);
    return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
}

// The first transfer card of the window's column.
QQuickItem* strip(const UiFixture& fx) {
    for (QQuickItem* child : fx.find("stack")->childItems())
        if (child->objectName() == "TransferStrip") return child;
    return nullptr;
}

TEST(OverlaysWithACore, UnlockAsksTheCoreAndTheBannerGoesWithItsAnswer) {
    Harness h;
    Computer a(h, "alpha");
    ASSERT_NE(a.fx.open(), nullptr);
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().device_name() == "alpha"; }));

    Q_EMIT a.fx.mw().set_input_lock(true);
    ASSERT_TRUE(wait_until([&] { return loaded(a.fx, "InputLockBanner") != nullptr; }));
    EXPECT_EQ(a.fx.find("lock_detail")->property("text").toString(),
              "Edge crossings are off. Ctrl+Alt+L or the switch chords still work.");
    // The hot-keys setting changes the second line at once.
    a.fx.mw().set_switch_hotkeys(false);
    a.fx.settle();
    EXPECT_EQ(a.fx.find("lock_detail")->property("text").toString(),
              "Edge crossings are off. Unlock here or from the tray icon.");
    a.fx.mw().set_switch_hotkeys(true);
    a.fx.shot("input-lock-banner");

    a.fx.click(a.fx.find("lock_unlock"));
    ASSERT_TRUE(wait_until([&] { return !a.fx.mw().input_locked(); }));
    a.fx.settle();
    EXPECT_EQ(loaded(a.fx, "InputLockBanner"), nullptr);
    const auto notes = a.core.record().notes();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().second, "Input unlocked");
}

TEST(OverlaysWithACore, WebBridgeUploadsMoveTheirCardsFromActiveToFailedAndDone) {
    Harness h;
    Computer a(h, "alpha");
    ASSERT_NE(a.fx.open(), nullptr);
    auto& rows = *a.fx.mw().transfers();
    auto row_state = [&](int i) { return rows.value(i, "transfer_state").toString(); };

    ASSERT_TRUE(a.core.bridge.send_blocking(BridgeEvent{BridgeEvent::UploadStarted{"<b>report</b>.pdf", 4000}}));
    ASSERT_TRUE(wait_until([&] { return rows.count() == 1; }));
    a.fx.settle();
    QPointer<QQuickItem> card = strip(a.fx);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(row_state(0), "active");
    EXPECT_EQ(a.fx.find_in(card, "transfer_title")->property("text").toString(),
              "Receiving \"<b>report</b>.pdf\" (3 KB) from the web bridge");
    auto* fill = a.fx.find_in(card, "transfer_fill");
    EXPECT_DOUBLE_EQ(fill->width(), 0);

    ASSERT_TRUE(a.core.bridge.send_blocking(BridgeEvent{BridgeEvent::UploadProgress{"<b>report</b>.pdf", 1000, 4000}}));
    ASSERT_TRUE(wait_until([&] { return rows.value(0, "progress").toDouble() == 0.25; }));
    a.fx.settle();
    EXPECT_EQ(strip(a.fx), card.data());  // the same card, changed in place
    EXPECT_DOUBLE_EQ(fill->width(), a.fx.find_in(card, "transfer_bar")->width() / 4);

    ASSERT_TRUE(a.core.bridge.send_blocking(
        BridgeEvent{BridgeEvent::UploadFailed{"<b>report</b>.pdf", "the browser went away"}}));
    ASSERT_TRUE(wait_until([&] { return row_state(0) == "failed"; }));
    a.fx.settle();
    auto* error = a.fx.find_in(card, "transfer_error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->property("text").toString(), "the browser went away");
    EXPECT_EQ(a.fx.find_in(card, "transfer_cancel"), nullptr);
    a.fx.shot("transfer-failed-from-core");
    a.fx.timers.advance(4s);
    EXPECT_EQ(rows.count(), 0);

    // A second upload lands: "— done", then gone 4 s later.
    ASSERT_TRUE(a.core.bridge.send_blocking(BridgeEvent{BridgeEvent::UploadStarted{"a.txt", 10}}));
    ASSERT_TRUE(a.core.bridge.send_blocking(
        BridgeEvent{BridgeEvent::FileReceived{"a.txt", (a.core.folder() / "a.txt").string(), 10}}));
    ASSERT_TRUE(wait_until([&] { return rows.count() == 1 && row_state(0) == "done"; }));
    a.fx.settle();
    EXPECT_TRUE(a.fx.find_in(strip(a.fx), "transfer_title")->property("text").toString().endsWith(" — done"));
    a.fx.timers.advance(4s);
    EXPECT_EQ(rows.count(), 0);
}

// A browser can finish uploads far faster than a card's 4 s: two thousand empty files in a
// burst leave the window a bounded column of cards, the newest ones, and nothing behind them.
TEST(OverlaysWithACore, ABurstOfUploadsKeepsTheTransferCardsBounded) {
    Harness h;
    Computer a(h, "alpha");
    ASSERT_NE(a.fx.open(), nullptr);
    auto& rows = *a.fx.mw().transfers();
    constexpr int uploads = 2'000;
    for (int n = 0; n < uploads; ++n) {
        const auto name = "empty-" + std::to_string(n) + ".txt";
        ASSERT_TRUE(a.core.bridge.send_blocking(BridgeEvent{BridgeEvent::UploadStarted{name, 0}}));
        ASSERT_TRUE(a.core.bridge.send_blocking(
            BridgeEvent{BridgeEvent::FileReceived{name, (a.core.folder() / name).string(), 0}}));
    }
    const auto last = QStringLiteral("Received \"empty-%1.txt\" (0 bytes) from the web bridge").arg(uploads - 1);
    // Generous: the window takes the rows as fast as the core hands them on.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rows.count() > 0 && rows.value(rows.count() - 1, "title").toString() == last; }, 120'000));
    a.fx.settle();
    EXPECT_EQ(rows.count(), ui_pump::max_transfer_rows);
    int cards = 0;
    for (QQuickItem* child : a.fx.find("stack")->childItems()) cards += child->objectName() == "TransferStrip";
    EXPECT_EQ(cards, ui_pump::max_transfer_rows);
    // The newest are the ones kept, each once, all finished.
    for (int i = 0; i < rows.count(); ++i) {
        EXPECT_EQ(rows.value(i, "title").toString(),
                  QStringLiteral("Received \"empty-%1.txt\" (0 bytes) from the web bridge")
                      .arg(uploads - ui_pump::max_transfer_rows + i));
        EXPECT_EQ(rows.value(i, "transfer_state").toString(), "done");
    }
    a.fx.timers.advance(4s);
    EXPECT_EQ(rows.count(), 0);

    // A running transfer keeps its card while finished ones come and go beside it.
    ASSERT_TRUE(a.core.bridge.send_blocking(BridgeEvent{BridgeEvent::UploadStarted{"big.bin", 1 << 20}}));
    for (int n = 0; n < 3 * ui_pump::max_transfer_rows; ++n) {
        const auto name = "more-" + std::to_string(n);
        ASSERT_TRUE(a.core.bridge.send_blocking(BridgeEvent{BridgeEvent::UploadStarted{name, 0}}));
        ASSERT_TRUE(a.core.bridge.send_blocking(
            BridgeEvent{BridgeEvent::FileReceived{name, (a.core.folder() / name).string(), 0}}));
    }
    const auto more = QStringLiteral("Received \"more-%1\" (0 bytes) from the web bridge").arg(3 * ui_pump::max_transfer_rows - 1);
    ASSERT_TRUE(wait_until([&] { return rows.count() > 0 && rows.value(rows.count() - 1, "title").toString() == more; }));
    EXPECT_EQ(rows.count(), ui_pump::max_transfer_rows);
    EXPECT_EQ(rows.value(0, "transfer_state").toString(), "active");
    EXPECT_TRUE(rows.value(0, "title").toString().startsWith("Receiving \"big.bin\""));
}

}  // namespace
}  // namespace quillomare::exe::testing::overlays_harness_test
