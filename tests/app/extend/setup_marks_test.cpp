// The setup marks of an extend session: set once, counted from the click with saturation,
// their wire form, the listing, the summary written once, and the phase labels.

#include "app/extend/setup_marks.h"

#include "core/log.h"

#include <gtest/gtest.h>

namespace quillomare::testing::setup_marks_test {

using namespace quillomare::app::extend::setup_marks;
using namespace std::chrono_literals;
using quillomare::core::log::Capture;

const quillomare::core::MonoTime click{std::chrono::hours(100)};

TEST(SetupMarks, AMarkIsSetOnceFromTheClick) {
    SetupMarks m(click);
    EXPECT_EQ(m.get(Mark::click), std::make_pair(true, 0u));
    EXPECT_TRUE(m.mark_now(Mark::accepted, click + 1500ms + 999us));
    EXPECT_FALSE(m.mark_now(Mark::accepted, click + 9s));
    EXPECT_FALSE(m.set_once(Mark::accepted, 7));
    EXPECT_EQ(m.get(Mark::accepted), std::make_pair(true, 1500u));
    EXPECT_EQ(m.get(Mark::video_up), std::make_pair(false, 0u));
}

TEST(SetupMarks, ValuesSaturateAndTheWireClamps) {
    const struct {
        std::chrono::nanoseconds after;
        std::uint32_t ms;
        std::int32_t wire;
    } cases[] = {
        {0ns, 0, 0},
        {-5s, 0, 0},  // an instant before the click counts as the click
        {2'147'483'647ms, 2'147'483'647u, 2'147'483'647},
        {2'147'483'648ms, 2'147'483'648u, 2'147'483'647},
        {std::chrono::hours(24 * 50), 4'294'967'295u, 2'147'483'647},  // past 49.7 days
    };
    for (const auto& c : cases) {
        SetupMarks m(click);
        ASSERT_TRUE(m.mark_now(Mark::first_sent, click + c.after));
        EXPECT_EQ(m.get(Mark::first_sent).second, c.ms) << c.after.count();
        EXPECT_EQ(m.wire_value(Mark::first_sent), c.wire) << c.after.count();
    }
    EXPECT_EQ(SetupMarks(click).wire_value(Mark::first_presented), -1);
}

TEST(SetupMarks, TheSummaryOfASessionEndedAtTheClick) {
    Capture logs;
    SetupMarks m(click);
    m.log_summary("host", "stopped");
    m.log_summary("host", "again");  // written once per session
    const auto lines = logs.find("quillomare_app::extend::setup_marks", "extend setup summary (ms since click)");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              "extend setup summary (ms since click) role=host outcome=stopped reached=click ttff_ms=-1 "
              "marks=click=0 start_sent=-1 accepted=-1 video_up=-1 display_ready=-1 capture_started=-1 "
              "first_encoded=-1 first_sent=-1 first_arrived=-1 first_decoded=-1 first_presented=-1");
}

TEST(SetupMarks, TheSummaryNamesTheHighestMarkAndTheFirstPicture) {
    Capture logs;
    SetupMarks m(click);
    m.mark_now(Mark::start_sent, click + 3ms);
    m.mark_now(Mark::first_presented, click + 812ms);
    m.mark_now(Mark::video_up, click + 200ms);
    EXPECT_EQ(reached(m), "first_presented");
    EXPECT_EQ(format_marks(m), "click=0 start_sent=3 accepted=-1 video_up=200 display_ready=-1 capture_started=-1 "
                               "first_encoded=-1 first_sent=-1 first_arrived=-1 first_decoded=-1 first_presented=812");
    m.log_summary("receiver", "first frame");
    EXPECT_TRUE(logs.contains("quillomare_app::extend::setup_marks", "reached=first_presented ttff_ms=812"));
}

TEST(SetupPhase, LabelsAndReceivedValues) {
    const std::pair<std::uint8_t, std::string_view> cases[] = {
        {0, "starting"},         {1, "creating the display"}, {2, "waiting for permission"},
        {3, "installing the display driver"}, {4, "starting capture"}, {5, "sending the first picture"},
        {6, "starting"},         {9, "starting"},             {255, "starting"},
    };
    for (const auto& [v, label] : cases) EXPECT_EQ(phase_label(v), label) << int(v);
    EXPECT_EQ(received_phase(9), 0);
    EXPECT_EQ(received_phase(5), 5);
    EXPECT_EQ(mark_from(10), Mark::first_presented);
    EXPECT_EQ(mark_from(11), std::nullopt);
}

}  // namespace quillomare::testing::setup_marks_test
