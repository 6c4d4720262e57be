// The snap preview's numbers, the status line, the settings record a commit sends, the
// issue link's encoding and the transfer strip's rows.

#include "core/layout.h"
#include "exe/ui_logic/settings_commit.h"
#include "exe/ui_logic/snapping.h"
#include "exe/ui_logic/ui_texts.h"

#include <gtest/gtest.h>

#include <random>

namespace quillomare::exe::ui_logic::snap_texts_test {
namespace {

using core::Place;
using core::Uuid;

Uuid uuid(std::uint8_t b) {
    Uuid u;
    u.bytes.fill(b);
    return u;
}

const Uuid me = uuid(1);
const Uuid dragged = uuid(9);

struct Arrangement {
    core::Layout layout;
    std::set<Uuid> present{me, dragged};
    void place(const Uuid& u, Place p) {
        layout.places[u] = p;
        present.insert(u);
    }
};

TEST(SnapPreview, AlignmentCandidatesWithinReach) {
    struct Case {
        const char* what;
        double tile_w, tile_h;  // 0: no place for the dragged device
        double x, y;
        double snapped_x, snapped_y;
    };
    // One other screen, this computer's, at 0, 0, 1920 x 1080. The y is requested where
    // nothing pulls it, so only x is decided by alignment.
    const Case cases[] = {
        // candidates 1920, -1280, 0, 640, 320: 1920 is within 220 and nearest
        {"1280 x 720 at x 2000 takes 1920", 1280, 720, 2000, 0, 1920, 0},
        {"exactly 220 away still takes it", 1280, 720, 2140, 0, 1920, 0},
        {"a device without a place drags as 1920 x 1080", 0, 0, 2000, 0, 1920, 0},
        // 1920x1080 tile: candidates 1920, -1920, 0, 0, 0; x 960 is 960 from both 0 and
        // 1920: nothing within 220, snap_place then moves it out of the overlap.
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Arrangement s;
        s.place(me, {0, 0, 1920, 1080});
        if (c.tile_w > 0) s.place(dragged, {5000, 5000, c.tile_w, c.tile_h});
        const auto r = snap_preview(s.layout, s.present, me, dragged.to_string(), c.x, c.y);
        EXPECT_EQ(r.snapped_x, c.snapped_x);
        EXPECT_EQ(r.snapped_y, c.snapped_y);
        EXPECT_TRUE(r.free);
        EXPECT_EQ(r.side, "right");
    }
}

TEST(SnapPreview, ReachBoundaryAndTies) {
    // 220.5 from the nearest candidate: the requested x stays for the snap step, which
    // then pulls the detached tile back to the screen's side.
    Arrangement s;
    s.place(me, {0, 0, 1920, 1080});
    s.place(dragged, {5000, 0, 1280, 720});
    const auto far = snap_preview(s.layout, s.present, me, dragged.to_string(), 2140.5, 0);
    EXPECT_NE(far.snapped_x, 2140.5);  // snapped by the layout rules, not by alignment
    EXPECT_EQ(far.snapped_x, core::layout::snap_place(s.layout, dragged, {2140.5, 0, 1280, 720}).x);

    // Two places offer a candidate at the same distance (1000 beside the first, 1200
    // beside the second, both 100 from 1100): the earlier place (by UUID) wins. Either
    // spot touches a screen, so the snap step keeps what alignment chose.
    Arrangement t;
    t.place(me, {0, 0, 1000, 1000});
    t.place(uuid(5), {1300, 0, 1000, 1000});
    t.place(dragged, {9000, 9000, 100, 100});
    const auto tie = snap_preview(t.layout, t.present, me, dragged.to_string(), 1100, 500);
    EXPECT_EQ(tie.snapped_x, 1000);
    EXPECT_EQ(tie.snapped_y, 450);  // centres aligned
}

TEST(SnapPreview, GuidesOverlapSideAndEmptyAnswers) {
    Arrangement s;
    s.place(me, {0, 0, 1920, 1080});
    s.place(dragged, {3000, 0, 1920, 1080});
    // Below this computer, left edges aligned: guide x at 0, side bottom, whole stretch.
    auto below = snap_preview(s.layout, s.present, me, dragged.to_string(), 10, 1100);
    EXPECT_EQ(below.snapped_x, 0);
    EXPECT_EQ(below.snapped_y, 1080);
    EXPECT_TRUE(below.has_guide_x);
    EXPECT_EQ(below.guide_x, 0);
    EXPECT_TRUE(below.has_guide_y);
    EXPECT_EQ(below.guide_y, 1080);  // its bottom line meets the tile's top
    EXPECT_EQ(below.side, "bottom");
    EXPECT_EQ(below.span_start, 0);
    EXPECT_EQ(below.span_end, 1);

    // Not touching this computer: side "" and span 0, 0.
    Arrangement far;
    far.place(me, {0, 0, 100, 100});
    far.place(uuid(5), {5000, 0, 100, 100});
    far.place(dragged, {9000, 9000, 100, 100});
    auto apart = snap_preview(far.layout, far.present, me, dragged.to_string(), 5100, 0);
    EXPECT_EQ(apart.side, "");
    EXPECT_EQ(apart.span_start, 0);
    EXPECT_EQ(apart.span_end, 0);

    // Not a UUID, or a corner that is no number: the empty preview.
    EXPECT_EQ(snap_preview(s.layout, s.present, me, "desk", 10, 10), SnapResult{});
    EXPECT_EQ(snap_preview(s.layout, s.present, me, dragged.to_string(), std::nan(""), 10), SnapResult{});

    // A screen that is not present does not pull.
    Arrangement gone;
    gone.place(me, {0, 0, 1920, 1080});
    gone.layout.places[uuid(7)] = {1920, 0, 1920, 1080};  // placed but not present
    gone.place(dragged, {9000, 9000, 1920, 1080});
    auto r = snap_preview(gone.layout, gone.present, me, dragged.to_string(), 1925, 0);
    EXPECT_EQ(r.snapped_x, 1920);
    EXPECT_TRUE(r.free);
}

TEST(SnapPreview, MatchesTheLayoutRulesOverRandomArrangements) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(-4000, 4000), size(400, 2600);
    for (int round = 0; round < 200; ++round) {
        Arrangement s;
        s.place(me, {0, 0, 1920, 1080});
        for (std::uint8_t i = 2; i < 6; ++i) s.place(uuid(i), {pos(rng), pos(rng), size(rng), size(rng)});
        s.place(dragged, {0, 0, size(rng), size(rng)});
        const double x = pos(rng), y = pos(rng);
        const auto r = snap_preview(s.layout, s.present, me, dragged.to_string(), x, y);
        const Place tile{r.snapped_x, r.snapped_y, s.layout.places[dragged].w, s.layout.places[dragged].h};
        EXPECT_EQ(r.free, !core::layout::overlaps_any(s.layout, dragged, tile)) << round;
    }
}

TEST(StatusLine, Table) {
    struct Case {
        std::optional<std::string> controlled;
        unsigned connected;
        const char* line;
    };
    const Case cases[] = {{std::nullopt, 0, "Ready"},
                          {std::nullopt, 1, "1 computer connected"},
                          {std::nullopt, 2, "2 computers connected"},
                          {std::nullopt, 17, "17 computers connected"},
                          {"Desk", 0, "Controlling Desk"},
                          {"Desk", 3, "Controlling Desk"}};
    for (const auto& c : cases) EXPECT_EQ(status_line(c.controlled, c.connected), c.line);
}

TEST(SettingsCommit, TheRecordCarriesThePageAndDefaultsTheRest) {
    SettingsFields f;
    f.device_name = "Desk";
    f.drop_folder = "";
    f.auto_connect = true;
    f.launch_at_login = false;
    f.extend_stats_overlay = false;
    for (auto [index, theme] : {std::pair{0, core::Theme::System}, {1, core::Theme::Light}, {2, core::Theme::Dark},
                                {3, core::Theme::System}, {-1, core::Theme::System}, {5, core::Theme::System}}) {
        f.theme_index = index;
        EXPECT_EQ(settings_config(f, false).theme, theme) << index;
    }
    const auto c = settings_config(f, true);
    const auto d = core::default_config(core::FixedEnvironment{});
    EXPECT_EQ(c.device_name, "Desk");
    EXPECT_EQ(c.drop_folder, "");
    EXPECT_TRUE(c.auto_connect);
    EXPECT_FALSE(c.launch_at_login);
    EXPECT_FALSE(c.extend_stats_overlay);
    EXPECT_TRUE(c.cloud);
    EXPECT_EQ(c.web_bridge, d.web_bridge);
    EXPECT_EQ(c.web_bridge_port, d.web_bridge_port);
    EXPECT_EQ(c.diag_port, d.diag_port);
    EXPECT_EQ(c.restrict_incoming_to_lan, d.restrict_incoming_to_lan);
    EXPECT_EQ(c.extend_receiver, d.extend_receiver);
    EXPECT_EQ(c.extend_serial, d.extend_serial);
    EXPECT_TRUE(c.devices.empty());
    EXPECT_TRUE(c.layout.places.empty());
    EXPECT_TRUE(c.seen_notifications.empty());
}

TEST(IssueLink, PercentEncodingAndMachineText) {
    const std::pair<const char*, const char*> cases[] = {
        {"a b", "a%20b"}, {"—", "%E2%80%94"}, {"~-._", "~-._"}, {"(x86_64)", "%28x86_64%29"}, {"AZaz09", "AZaz09"},
        {"/?&=", "%2F%3F%26%3D"}};
    for (auto [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
    EXPECT_EQ(issue_link("0.1.0 (b155)"),
              std::string(new_issue_url) +
                  "?template=bug_report.yml&machine-a=Linux%20%28x86_64%29%20%E2%80%94%20Quillomare%20v0.1.0%20%28b155%29");
}

TEST(TransferStrip, RowsFromProgress) {
    using app::core::lifecycle::TransferOutcomeKind;
    app::core::lifecycle::TransferRow t;
    t.title = "a.bin";
    t.peer = uuid(3);
    t.id = 0x80000001ull << 8;  // beyond 32 bits
    t.done = 50;
    t.total = 200;
    auto r = transfer_strip_row(t);
    EXPECT_EQ(r.state, "active");
    EXPECT_EQ(r.progress, 0.25);
    EXPECT_EQ(r.id, 0x80000001ull << 8);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.detail, "25% · 50 bytes of 200 bytes");
    t.done = 3 * 1024 * 1024 + 200 * 1024;
    t.total = 8 * 1024 * 1024;
    EXPECT_EQ(transfer_strip_row(t).detail, "40% · 3.2 MB of 8.0 MB");
    t.done = 50;
    t.total = 0;
    EXPECT_EQ(transfer_strip_row(t).progress, 0.0);
    EXPECT_EQ(transfer_strip_row(t).detail, "0%");
    t.total = 10;
    t.done = 30;
    EXPECT_EQ(transfer_strip_row(t).progress, 1.0);
    t.outcome = {TransferOutcomeKind::Failed, "disk full"};
    EXPECT_EQ(transfer_strip_row(t).state, "failed");
    EXPECT_EQ(transfer_strip_row(t).error, "disk full");
    EXPECT_EQ(transfer_strip_row(t).detail, "");
    t.outcome = {TransferOutcomeKind::Finished, "ignored"};
    EXPECT_EQ(transfer_strip_row(t).state, "done");
    EXPECT_EQ(transfer_strip_row(t).error, "");
}

}  // namespace
}  // namespace quillomare::exe::ui_logic::snap_texts_test
