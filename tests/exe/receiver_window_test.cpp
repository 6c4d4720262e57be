// The receiver window on its own, fed the core's messages through apply_message, with a
// frame slot on a manual clock: the readout texts, the slow set-up suffix, windowed mode,
// and pictures or cursor images too short for their size.

#include "app/extend/frame_slot.h"  // the core's headers before Qt's
#include "core/clock.h"
#include "exe/receiver_stats.h"
#include "exe/receiver_window.h"
#include "exe/ui_pump.h"

#include "exe/ui/models/display_window_model.h"
#include "ui_fixture.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

namespace quillomare::exe::testing::receiver_window_test {
namespace {

namespace ui_msg = app::core::lifecycle::ui;
namespace fs = app::extend::frame_slot;
using namespace std::chrono_literals;

TEST(ReceiverReadout, TextsFollowTheStatisticsTheSettingAndAStoppedPicture) {
    ui_msg::ReceiverStats all{2.5, 12, 59.94, 8.26, 3};
    ui_msg::ReceiverStats bare{std::nullopt, std::nullopt, 30.0, 1.04, 0};
    ui_msg::ReceiverStats lat_only{std::nullopt, 7, 60.0, 10.0, 1};
    struct Case {
        const ui_msg::ReceiverStats* stats;
        bool stalled, show;
        std::string text;
    } cases[] = {
        {nullptr, false, true, "Showing alpha's display — Esc to exit"},
        {&all, false, true,
         "Showing alpha's display — 59.9 fps · 8.3 Mbps · 3 dropped · lat 12 ms · rep 2.5/s — Esc to exit"},
        {&bare, false, true, "Showing alpha's display — 30.0 fps · 1.0 Mbps · 0 dropped — Esc to exit"},
        {&lat_only, false, true, "Showing alpha's display — 60.0 fps · 10.0 Mbps · 1 dropped · lat 7 ms — Esc to exit"},
        {&all, false, false, ""},
        {nullptr, false, false, ""},
        // The waiting line shows even with the readout switched off.
        {&all, true, false, "Waiting for alpha's picture… — Esc to exit"},
        {nullptr, true, true, "Waiting for alpha's picture… — Esc to exit"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(receiver::compose_readout("alpha", c.stats, c.stalled, c.show), c.text)
            << "stalled=" << c.stalled << " show=" << c.show;
}

struct ReceiverFixture : ::testing::Test {
    UiFixture fx;
    core::ManualClock clock;
    std::shared_ptr<fs::FrameSlot> slot = std::make_shared<fs::FrameSlot>(clock);
    ui_pump::ApplyContext ctx{*fx.cells, {}, fx.sender};
    core::Uuid peer = *core::parse_uuid("5d1f0c2e-8a3b-4c6d-9e7f-0a1b2c3d4e5f");
    std::uint64_t opening = 0;

    ReceiverFixture() {
        fx.cells->receiver().set_slot(slot);
        opening = slot->enable();
    }
    ~ReceiverFixture() override {
        apply(ui_msg::ReceiverOpen{"alpha", "stopped", peer, false, true});
        slot->disable_and_clear(opening);
    }
    receiver::Receiver& r() const { return fx.cells->receiver(); }
    void apply(ui_pump::UiMessage m) { ui_pump::apply_message(std::move(m), ctx); }
    void open() { apply(ui_msg::ReceiverOpen{"alpha", "", peer, true, true}); }
    QString status() const { return r().model()->status_text(); }
    // Both clocks move together: the slot's for the set-up time, the UI timers for the ticks.
    void wait(std::chrono::milliseconds by) {
        clock.advance(by);
        fx.timers.advance(by);
    }
    void publish(std::uint32_t w, std::uint32_t h, std::size_t bytes) {
        platform::video::DecodedFrame f;
        f.width = w;
        f.height = h;
        f.rgba.assign(bytes, 200);
        slot->publish(fs::SinkState{}, std::move(f));
    }
};

TEST_F(ReceiverFixture, TheSlowSuffixComesEightSecondsAfterTheNewestStatusAndNeverWhilePatient) {
    open();
    ASSERT_NE(r().window(), nullptr);
    EXPECT_TRUE(r().model()->waiting());
    apply(ui_msg::ReceiverSetupStatus{"Connecting to alpha…", false});
    wait(7s);
    EXPECT_EQ(status(), QStringLiteral("Connecting to alpha…"));
    // A new text at 7 s starts the count again.
    apply(ui_msg::ReceiverSetupStatus{"alpha is starting the picture…", false});
    wait(7s);
    EXPECT_EQ(status(), QStringLiteral("alpha is starting the picture…"));
    wait(1s);
    EXPECT_EQ(status(), QStringLiteral("alpha is starting the picture… This is taking longer than usual."));

    apply(ui_msg::ReceiverSetupStatus{"Waiting for permission on alpha. Check that computer's screen.", true});
    wait(30s);
    EXPECT_EQ(status(), QStringLiteral("Waiting for permission on alpha. Check that computer's screen."));
}

TEST_F(ReceiverFixture, WindowedModeTurnsThePillIntoASmallWindowAtTheFirstPicture) {
    ::setenv("QUILLOMARE_RECEIVER_WINDOWED", "1", 1);
    open();
    ASSERT_NE(r().window(), nullptr);
    publish(64, 36, 64 * 36 * 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r().frame_count() == 1; }, 20000));
    ::unsetenv("QUILLOMARE_RECEIVER_WINDOWED");
    EXPECT_FALSE(r().model()->waiting());
    EXPECT_EQ(r().window()->size(), QSize(receiver::windowed_width, receiver::windowed_height));
    EXPECT_NE(r().window()->visibility(), QWindow::FullScreen);
    EXPECT_EQ(r().model()->frame().size(), QSize(64, 36));
    if (const char* dir = std::getenv("QM_UI_SHOTS_DIR"))
        r().window()->grabWindow().save(QString::fromUtf8(dir) + "/receiver-windowed.png");
}

TEST_F(ReceiverFixture, PicturesAndCursorImagesShorterThanTheirSizeAreDropped) {
    open();
    ASSERT_NE(r().window(), nullptr);
    publish(64, 36, 64 * 36 * 4 - 1);
    r().pump_frame();
    EXPECT_EQ(r().frame_count(), 0u);
    EXPECT_TRUE(r().model()->waiting()) << "the pill stays";

    auto short_sprite = std::make_shared<std::vector<std::uint8_t>>(8 * 8 * 4 - 1, 255);
    apply(ui_msg::ReceiverCursorImage{short_sprite, 8, 8, 0.0f, 0.0f});
    EXPECT_TRUE(r().model()->cursor_image().isNull());
    publish(16, 16, 16 * 16 * 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r().frame_count() == 1; }, 20000));
    apply(ui_msg::ReceiverCursor{4.0f, 4.0f});
    EXPECT_FALSE(r().model()->cursor_visible()) << "no marker without a cursor image";
}

}  // namespace
}  // namespace quillomare::exe::testing::receiver_window_test
