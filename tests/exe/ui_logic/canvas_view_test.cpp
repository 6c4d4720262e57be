// The arrangement canvas's view: fitted scale and origin, zoom about the centre with its
// clamps, pan, and the grid's spacing and offsets.

#include "exe/ui_logic/canvas_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillomare::exe::ui_logic::canvas_view_test {
namespace {

CanvasInputs one_screen(double cw, double ch) {
    CanvasInputs in;
    in.bounds_width = in.max_tile_width = 1920;
    in.bounds_height = in.max_tile_height = 1080;
    in.canvas_width = cw;
    in.canvas_height = ch;
    return in;
}

TEST(CanvasView, FittedScaleAndOrigin) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        CanvasInputs in;
        float scale;
    };
    CanvasInputs huge = one_screen(700, 400);
    huge.bounds_width = 5e7;
    CanvasInputs tiny = one_screen(700, 400);
    tiny.bounds_width = tiny.max_tile_width = 10;
    tiny.bounds_height = tiny.max_tile_height = 10;
    CanvasInputs no_width = one_screen(700, 400);
    no_width.bounds_width = inf;  // a = 0: the smaller of the two
    CanvasInputs nan_height = one_screen(700, 400);
    nan_height.bounds_height = nan;  // padded height NaN: not > 0, so the default
    CanvasInputs small = one_screen(48, 400);
    const Case cases[] = {
        {"no tiles", CanvasInputs{0, 0, 0, 0, 0, 0, 700, 400}, 0.06f},
        {"one 1920 x 1080 screen on 700 x 400: b wins", one_screen(700, 400),
         static_cast<float>(352.0 / 3240.0)},
        {"a wide canvas: a wins", one_screen(700, 2000), static_cast<float>(652.0 / 5760.0)},
        {"huge arrangement clamps at 0.008", huge, 0.008f},
        {"tiny arrangement clamps at 1.2", tiny, 1.2f},
        {"infinite width: a is 0, clamped up", no_width, 0.008f},
        {"height not a number", nan_height, 0.06f},
        {"a canvas of 48 px keeps 0.06", small, 0.06f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FitView f = fit_view(c.in);
        EXPECT_EQ(f.scale, c.scale);
    }
    // One screen: a = 0.11319, b = 0.10864 and the screen's centre at the canvas centre.
    const FitView f = fit_view(one_screen(700, 400));
    EXPECT_NEAR(f.scale, 0.10864, 1e-5);
    EXPECT_NEAR(f.scale * (960 - f.origin_x), 350, 1e-3);
    EXPECT_NEAR(f.scale * (540 - f.origin_y), 200, 1e-3);
    // No tiles: arrangement (0, 0) at the canvas centre.
    const FitView empty = fit_view(CanvasInputs{0, 0, 0, 0, 0, 0, 700, 400});
    EXPECT_NEAR(0.06f * (0 - empty.origin_x), 350, 1e-3);
    EXPECT_NEAR(0.06f * (0 - empty.origin_y), 200, 1e-3);
}

TEST(CanvasView, GridSpacingAndOffsets) {
    struct Case {
        double origin;
        float scale;
        double spacing, offset;
    };
    const Case cases[] = {
        {-100, 0.5f, 240, 50},   // the first line at x = 50
        {100, 0.5f, 240, 190},   // -50 reduced into [0, 240)
        {0, 0.06f, 28.8, 0},     // a line through arrangement 0
        {0, 0.01f, 14, 0},       // never closer than 14 px
        {480, 1.0f, 480, 0},     // multiples of 480 lie on lines
        {-480 * 7.5, 1.2f, 576, 288},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        const double s = grid_spacing(c.scale);
        EXPECT_NEAR(s, c.spacing, 1e-4);
        const double r = grid_offset(c.origin, c.scale, s);
        EXPECT_NEAR(r, c.offset, 1e-3);
        EXPECT_GE(r, 0);
        EXPECT_LT(r, s);
    }
    // With no tiles on 700 x 400 one vertical line passes through the canvas centre (x 350).
    const FitView f = fit_view(CanvasInputs{0, 0, 0, 0, 0, 0, 700, 400});
    const double s = grid_spacing(f.scale), r = grid_offset(f.origin_x, f.scale, s);
    const double k = std::round((350 - r) / s);
    EXPECT_NEAR(k * s + r, 350, 1e-3);
}

TEST(CanvasView, ZoomStartsFromTheFittedViewKeepsTheCentreAndClamps) {
    CanvasView v;
    v.set_inputs(one_screen(700, 400));
    const float fitted = v.scale();
    auto centre_x_of = [&] { return v.origin_x() + 350.0 / v.scale(); };
    auto centre_y_of = [&] { return v.origin_y() + 200.0 / v.scale(); };
    const double centre_x = centre_x_of(), centre_y = centre_y_of();
    v.zoom_by(1.25f);
    EXPECT_TRUE(v.manual());
    EXPECT_EQ(v.scale(), std::min(fitted * 1.25f, view_max_scale));
    EXPECT_NEAR(centre_x_of(), centre_x, 1e-6);
    EXPECT_NEAR(centre_y_of(), centre_y, 1e-6);

    for (int i = 0; i < 40; ++i) v.zoom_by(1.25f);
    EXPECT_EQ(v.scale(), view_max_scale);
    const double x = v.origin_x(), y = v.origin_y();
    v.zoom_by(1.25f);  // at the limit nothing moves
    EXPECT_EQ(v.origin_x(), x);
    EXPECT_EQ(v.origin_y(), y);
    for (int i = 0; i < 80; ++i) v.zoom_by(wheel_zoom_out);
    EXPECT_EQ(v.scale(), view_min_scale);
    EXPECT_EQ(wheel_zoom_out, static_cast<float>(1 / 1.1));

    // The manual view ignores new arrangements; fit follows them again.
    CanvasInputs wider = one_screen(700, 400);
    wider.bounds_width = 3840;
    v.set_inputs(wider);
    EXPECT_EQ(v.scale(), view_min_scale);
    v.fit();
    EXPECT_FALSE(v.manual());
    EXPECT_EQ(v.scale(), fit_view(wider).scale);
}

TEST(CanvasView, PanMovesTheOriginByTheTravelOverTheScale) {
    CanvasView v;
    v.set_inputs(one_screen(700, 400));
    const double s = v.scale();
    const double x = v.origin_x(), y = v.origin_y();
    v.pan_start();
    v.pan_move(30, -20);
    v.pan_move(60, -40);  // from the press, not from the last move
    EXPECT_TRUE(v.manual());
    EXPECT_EQ(static_cast<double>(v.scale()), s);
    EXPECT_NEAR(v.origin_x(), x - 60 / s, 1e-9);
    EXPECT_NEAR(v.origin_y(), y + 40 / s, 1e-9);
    v.pan_move(std::numeric_limits<double>::quiet_NaN(), 0);  // ignored
    EXPECT_NEAR(v.origin_x(), x - 60 / s, 1e-9);
    // Zooming after a pan keeps the panned centre.
    const double cx = v.origin_x() + 350.0 / v.scale();
    v.zoom_by(0.8f);
    EXPECT_NEAR(v.origin_x() + 350.0 / v.scale(), cx, 1e-6);
    EXPECT_NEAR(v.transform().to_view_x(cx), 350, 1e-6);
}

TEST(CanvasView, TransformMapsDesktopToCanvasAndBack) {
    struct Case {
        const char* what;
        CanvasTransform t;
        double x, y, view_x, view_y;
    };
    const Case cases[] = {
        {"default scale, origin at 0", {0.06f, 0, 0}, 1000, -500, 0.06f * 1000.0, 0.06f * -500.0},
        {"origin left and above", {0.1f, -960, -540}, 0, 0, 0.1f * 960.0, 0.1f * 540.0},
        {"origin right of the point", {0.5f, 1920, 0}, 960, 1080, -480, 540},
        {"largest zoom", {1.2f, 10, 20}, 10, 20, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(c.t.to_view_x(c.x), c.view_x);
        EXPECT_DOUBLE_EQ(c.t.to_view_y(c.y), c.view_y);
        EXPECT_NEAR(c.t.to_desktop_x(c.t.to_view_x(c.x)), c.x, 1e-9);
        EXPECT_NEAR(c.t.to_desktop_y(c.t.to_view_y(c.y)), c.y, 1e-9);
        EXPECT_NEAR(c.t.to_desktop_length(c.t.to_view_length(1920)), 1920, 1e-9);
    }
}

TEST(CanvasView, TransformIsTheViewShownFittedOrManual) {
    CanvasView v;
    v.set_inputs(one_screen(700, 400));
    auto same_as_view = [&] {
        const CanvasTransform t = v.transform();
        EXPECT_EQ(t.scale, v.scale());
        EXPECT_EQ(t.origin_x, v.origin_x());
        EXPECT_EQ(t.origin_y, v.origin_y());
    };
    same_as_view();
    // The screen's centre sits at the canvas centre, and the canvas centre maps back to it.
    EXPECT_NEAR(v.transform().to_view_x(960), 350, 1e-3);
    EXPECT_NEAR(v.transform().to_desktop_y(200), 540, 1e-2);
    v.pan_start();
    v.pan_move(30, -20);
    same_as_view();
    v.zoom_by(1.25f);
    same_as_view();
}

// A drag holds the fitted view: the canvas shrinking under it (a panel appearing) moves
// nothing until the hold ends, and then the view fits the new canvas again.
TEST(CanvasView, AHeldFitIgnoresCanvasChangesUntilReleased) {
    CanvasView v;
    v.set_inputs(one_screen(500, 420));
    const CanvasTransform before = v.transform();
    v.hold_fit();
    EXPECT_TRUE(v.fit_held());
    v.set_inputs(one_screen(500, 366));
    EXPECT_EQ(v.transform().scale, before.scale);
    EXPECT_EQ(v.transform().origin_x, before.origin_x);
    EXPECT_EQ(v.transform().origin_y, before.origin_y);
    EXPECT_FALSE(v.manual());
    v.hold_fit();  // a second hold keeps the first view
    EXPECT_EQ(v.transform().origin_y, before.origin_y);
    v.release_fit();
    const FitView now = fit_view(one_screen(500, 366));
    EXPECT_EQ(v.transform().origin_y, now.origin_y);
    EXPECT_NE(now.origin_y, before.origin_y);

    // A manual view is what it is, held or not; a zoom while held starts from the held view.
    CanvasView m;
    m.set_inputs(one_screen(500, 420));
    const float held_scale = m.scale();
    m.hold_fit();
    m.set_inputs(one_screen(500, 200));
    m.zoom_by(2.0f);
    EXPECT_FLOAT_EQ(m.scale(), held_scale * 2.0f);
    m.release_fit();
    EXPECT_FLOAT_EQ(m.scale(), held_scale * 2.0f);
}

}  // namespace
}  // namespace quillomare::exe::ui_logic::canvas_view_test
