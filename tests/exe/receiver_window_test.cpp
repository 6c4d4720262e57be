// The receiver window on its own, fed the core's messages through apply_message, with a
// frame slot on a manual clock: the readout texts, the slow set-up suffix, windowed mode,
// pictures or cursor images too short for their size, and the demo's colours on the
// pixel-buffer path (the GPU path has its own tests, under an X server).

// The core's headers before Qt's: the fixture brings Qt's.
#include "core/log.h"
#include "exe/receiver_stats.h"
#include "receiver_fixture.h"

#include "exe/ui/models/display_window_model.h"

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

struct ReceiverFixture : ReceiverSlotTest {
    void open() { apply(ui_msg::ReceiverOpen{"alpha", "", peer, true, true}); }
    QString status() const { return r().model()->status_text(); }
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

TEST(ReceiverDemo, TheColourTurnsThroughTheHuesFromTheSecondDegree) {
    // h = ((2 ticks + 2) mod 360) / 360; each component 0.5 + 0.5 sin(2 pi (h + k/3)), x 255, cut.
    struct Case {
        std::uint64_t ticks;
        receiver::Rgb rgb;
    } cases[] = {
        {0, {131, 235, 14}},     // h = 2/360
        {89, {127, 17, 237}},    // h = 1/2
        {179, {127, 237, 17}},   // h = 0: the hue has come round
        {359, {127, 237, 17}},   // and again
        {44, {255, 63, 63}},     // h = 1/4: red at its top
    };
    for (const auto& c : cases) {
        const auto got = receiver::demo_colour(c.ticks);
        EXPECT_EQ(got, c.rgb) << "ticks=" << c.ticks << " got " << int(got.r) << "," << int(got.g) << "," << int(got.b);
    }
}

TEST_F(ReceiverFixture, TheDemoShowsItsColoursAtSixtyAFrameAndReportsThePixelBufferPath) {
    core::log::Capture logs;
    r().open_demo();
    ASSERT_NE(r().window(), nullptr);
    EXPECT_EQ(r().model()->readout_text(), QStringLiteral("Receiver demo — Esc to exit"));
    EXPECT_TRUE(r().model()->waiting());
    wait(17ms);
    ASSERT_EQ(r().frame_count(), 1u);
    EXPECT_FALSE(r().model()->waiting()) << "the first colour ends the pill";
    const QImage first = r().model()->frame();
    EXPECT_EQ(first.size(), QSize(receiver::demo_width, receiver::demo_height));
    EXPECT_EQ(first.format(), QImage::Format_RGB888) << "3-byte pixels";
    EXPECT_EQ(first.pixelColor(960, 540), QColor(131, 235, 14));
    // The 60th tick falls 1000 ms after the start (60 x 16.667 ms): the first report.
    wait(982ms);
    ASSERT_EQ(r().frame_count(), 59u);
    EXPECT_EQ(r().model()->readout_text(), QStringLiteral("Receiver demo — Esc to exit"));
    wait(1ms);
    ASSERT_EQ(r().frame_count(), 60u);
    EXPECT_EQ(r().model()->readout_text(), QStringLiteral("Receiver demo (shared) — 60.0 fps — Esc to exit"));
    EXPECT_TRUE(logs.contains("quillomare::receiver", "receiver demo path=shared fps=60.0"));
    const auto c = receiver::demo_colour(59);
    EXPECT_EQ(r().model()->frame().pixelColor(0, 0), QColor(c.r, c.g, c.b));

    // Esc ends the demo without a word to any core, and its timer with it.
    Q_EMIT r().model()->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return r().window() == nullptr; }, 20000));
    EXPECT_TRUE(fx.commands().empty());
    wait(1s);
    EXPECT_EQ(r().window(), nullptr);
}

TEST_F(ReceiverFixture, TheSyntheticStreamsColoursTakeTheSamePath) {
    open();
    ASSERT_NE(r().window(), nullptr);
    apply(ui_msg::ReceiverDemoFrame{10, 20, 30});
    EXPECT_EQ(r().frame_count(), 1u);
    EXPECT_FALSE(r().model()->waiting());
    EXPECT_EQ(r().model()->frame().pixelColor(5, 5), QColor(10, 20, 30));
    apply(ui_msg::ReceiverDemoFrame{200, 0, 90});
    EXPECT_EQ(r().frame_count(), 2u);
    EXPECT_EQ(r().model()->frame().pixelColor(1919, 1079), QColor(200, 0, 90));
    EXPECT_FALSE(r().model()->gpu_frame());
}

}  // namespace
}  // namespace quillomare::exe::testing::receiver_window_test
