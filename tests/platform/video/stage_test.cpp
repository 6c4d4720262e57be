// The host's stage record and running total, the decoder's stage window and the display
// mode rule.

#include "platform/video/stage.h"
#include "core/log.h"
#include "platform/video/decoder.h"
#include "platform/video/display_mode.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace quillomare::testing::video_stage_test {

using namespace quillomare::platform::video;
using namespace std::chrono_literals;

TEST(StageCounts, LogLineHasEveryFieldInOrder) {
    stage::StageCounts c;
    c.captured = 300;
    c.superseded = 2;
    c.encoded = 298;
    c.gap_ms = 16.7;
    // Two decimals go in and one comes out: 17.04 is logged as 17.0. The 7.0 set below keeps its
    // decimal, while the wire hold prints as a plain 12.
    c.gap_p95_ms = 17.04;
    c.gap_max_ms = 33.3;
    c.capture_copy_ms = 0.8;
    c.capture_copy_p95_ms = 1.2;
    c.convert_ms = 0.9;
    c.convert_p95_ms = 1.1;
    c.enc_ms = 5.5;
    c.enc_p95_ms = 7.7;
    c.capture_to_encoded_ms = 7.0;
    c.capture_to_encoded_p95_ms = 9.5;
    c.wire_hold_ms = 12;
    c.idr_count = 1;
    c.frame_bytes_p50 = 60000;
    c.frame_bytes_p95 = 210000;
    // The name contains spaces and is logged without quotes, so in the text only the next key,
    // encoder_hw, marks where it ends.
    c.encoder = "x264 software H.264";
    c.encoder_kind = stage::EncoderKind::Software;
    c.late_output = 3;
    core::log::Capture log;
    stage::log_stage_counts(c);
    const auto lines = log.find("quillomare_platform::video::stage", "extend host stage counts (per 5 s)");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::info);
    EXPECT_EQ(lines[0].message,
              "extend host stage counts (per 5 s) captured=300 superseded=2 encoded=298 gap_ms=16.7 gap_p95_ms=17.0 "
              "gap_max_ms=33.3 capture_copy_ms=0.8 capture_copy_p95_ms=1.2 convert_ms=0.9 convert_p95_ms=1.1 "
              "enc_ms=5.5 enc_p95_ms=7.7 capture_to_encoded_ms=7.0 capture_to_encoded_p95_ms=9.5 wire_hold_ms=12 "
              "idr_count=1 frame_bytes_p50=60000 frame_bytes_p95=210000 encoder=x264 software H.264 encoder_hw=sw "
              "late_output=3");

    EXPECT_EQ(stage::encoder_hw_text(stage::EncoderKind::Hardware), "hw");
    // An encoder of unknown kind gets its own mark, so that the line does not pass it off as
    // hardware or software.
    EXPECT_EQ(stage::encoder_hw_text(stage::EncoderKind::Undetermined), "?");
    c.encoder_kind = stage::EncoderKind::Undetermined;
    log.clear();
    stage::log_stage_counts(c);
    EXPECT_TRUE(log.contains("quillomare_platform::video::stage", "encoder_hw=? late_output=3"));
}

TEST(StageCounts, NothingWhenInfoIsFilteredOut) {
    // The capture lets through warnings and above, so the info line must leave no event behind.
    core::log::Capture log(spdlog::level::warn);
    stage::log_stage_counts({});
    EXPECT_TRUE(log.events().empty());
}

TEST(RunningTotal, AddsFromSeveralThreads) {
    stage::RunningTotal total;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads add 1000 times 3 µs each, which makes 12,000 µs or 12 ms. An update
            // lost between threads would leave the total short.
            for (int i = 0; i < 1000; ++i) stage::add_time(total, 3us);
        });
    // All threads must be joined before the total is read, or some additions could still be under
    // way.
    for (auto& t : threads) t.join();
    EXPECT_EQ(total.value(), 12ms);
}

TEST(DecodeStageWindow, ReportsOnlyAfterFiveSeconds) {
    // A made-up time that the test moves forward itself, so nothing here waits for the real clock.
    const auto t0 = DecodeStageWindow::Clock::time_point{} + 100s;
    DecodeStageWindow w(t0);
    w.add_picture(1ms, 3ms);
    EXPECT_FALSE(w.add_access_unit(t0 + 2s, 4ms));
    // One millisecond short of five seconds still gives no report, but the unit is kept for the
    // next one.
    EXPECT_FALSE(w.add_access_unit(t0 + 4999ms, 2ms));
    w.add_picture(3ms, 1ms);
    // The limit is inclusive, and the unit that reaches it belongs to the window it closes.
    // Decoding is averaged over units, (4 + 2 + 6) / 3 = 4 ms; copying and converting over
    // pictures, (1 + 3) / 2 and (3 + 1) / 2, both 2 ms.
    const auto r = w.add_access_unit(t0 + 5s, 6ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->aus, 3u);
    EXPECT_EQ(r->frames, 2u);
    EXPECT_DOUBLE_EQ(r->decode_ms, 4.0);
    EXPECT_DOUBLE_EQ(r->copy_ms, 2.0);
    EXPECT_DOUBLE_EQ(r->convert_ms, 2.0);
    // A new window began at the report: units without pictures report 0 per picture.
    EXPECT_FALSE(w.add_access_unit(t0 + 9s, 1ms));
    // The second window runs from t0 + 5s, so it is due here and holds the units at 9 and 10
    // seconds. With no pictures there is nothing to divide by, and the picture averages must be 0.
    const auto empty = w.add_access_unit(t0 + 10s, 1ms);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->frames, 0u);
    EXPECT_DOUBLE_EQ(empty->copy_ms, 0.0);
    EXPECT_DOUBLE_EQ(empty->convert_ms, 0.0);
    EXPECT_DOUBLE_EQ(empty->decode_ms, 1.0);
}

class TableDisplays final : public DisplayModes {
public:
    // The transparent comparison lets read_current look up a string_view without building a string
    // first.
    std::map<std::string, DisplayMode, std::less<>> modes;
    std::optional<DisplayMode> read_current(std::string_view name) const override {
        auto it = modes.find(name);
        if (it == modes.end()) return std::nullopt;
        return it->second;
    }
};

TEST(DisplayMode, NoneForNonDisplaysAndZeroWidths) {
    TableDisplays d;
    // A negative position is valid, as a display may lie above or to the left of the origin.
    d.modes["DUMMY1"] = {1920, -1080, 2560, 1440};
    // The zero width alone makes this entry count as no display, even though its height is 1080.
    // To the caller it looks the same as a name that is not in the table.
    d.modes["DUMMY2"] = {0, 0, 0, 1080};
    EXPECT_EQ(current_display_mode(d, "DUMMY1"), (DisplayMode{1920, -1080, 2560, 1440}));
    EXPECT_EQ(current_display_mode(d, "DUMMY2"), std::nullopt);
    EXPECT_EQ(current_display_mode(d, "HDMI-9"), std::nullopt);
}

}  // namespace quillomare::testing::video_stage_test
