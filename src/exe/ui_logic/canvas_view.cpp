/*
 * Computes the scale and origin that map the arrangement onto the canvas. The view follows the
 * automatic fit, or a held copy of it, until a zoom or pan freezes it into manual values. Scale is
 * canvas pixels per arrangement unit, and the origin is the arrangement point at the canvas's top
 * left corner.
 */
#include "exe/ui_logic/canvas_view.h"

#include <algorithm>
#include <cmath>

namespace quillomare::exe::ui_logic {

FitView fit_view(const CanvasInputs& in) {
    FitView v;
    // One widest tile of room on each side, plus 48 canvas pixels in total: bounds 3840 and tile
    // 1920 give 7680, so a canvas 816 wide yields (816 - 48) / 7680 = 0.1 before clamping.
    const double pw = in.bounds_width + 2 * in.max_tile_width;
    const double ph = in.bounds_height + 2 * in.max_tile_height;
    if (pw > 0 && ph > 0 && in.canvas_width > 48 && in.canvas_height > 48) {
        const auto a = static_cast<float>((in.canvas_width - 48) / pw);
        const auto b = static_cast<float>((in.canvas_height - 48) / ph);
        float m = std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
        m = std::min(m, view_max_scale);
        m = std::max(m, view_min_scale);
        // Both NaN: nothing sensible to fit; keep the default.
        v.scale = std::isnan(m) ? view_default_scale : m;
    }
    v.origin_x = in.bounds_x + in.bounds_width / 2 - in.canvas_width / (2.0 * v.scale);
    v.origin_y = in.bounds_y + in.bounds_height / 2 - in.canvas_height / (2.0 * v.scale);
    return v;
}

double grid_spacing(float scale) { return std::max(14.0, static_cast<double>(scale) * 480.0); }

double grid_offset(double origin, float scale, double spacing) {
    // fmod keeps the dividend's sign, so a negative remainder moves up one step: origin 100, scale
    // 0.5, spacing 240 gives -50, then 190.
    double r = std::fmod(-origin * scale, spacing);
    if (r < 0) r += spacing;
    return r;
}

void CanvasView::hold_fit() {
    if (held_) return;
    held_fit_ = fit_view(in_);
    held_ = true;
}

// Copies the fit on show, so switching to manual causes no jump.
void CanvasView::freeze() {
    if (manual_) return;
    const FitView f = held_ ? held_fit_ : fit_view(in_);
    manual_scale_ = f.scale;
    manual_x_ = f.origin_x;
    manual_y_ = f.origin_y;
    manual_ = true;
}

void CanvasView::zoom_by(float factor) {
    freeze();
    const float s = manual_scale_;
    float next = std::min(s * factor, view_max_scale);
    next = std::max(next, view_min_scale);
    // A NaN factor passes both clamps unchanged and is dropped here.
    if (!std::isfinite(next)) return;
    // Keeps the canvas centre fixed: from 0.1 to 0.2 the shift is 5, so an 800 wide canvas moves
    // its origin by 2000.
    const double shift = 1.0 / s - 1.0 / next;
    manual_x_ += in_.canvas_width * 0.5 * shift;
    manual_y_ += in_.canvas_height * 0.5 * shift;
    manual_scale_ = next;
}

void CanvasView::pan_start() {
    pan_x_ = origin_x();
    pan_y_ = origin_y();
}

void CanvasView::pan_move(double dx, double dy) {
    freeze();
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    // Offsets count from pan_start, not from the previous move, so repeated moves do not add up.
    manual_x_ = pan_x_ - dx / manual_scale_;
    manual_y_ = pan_y_ - dy / manual_scale_;
}

}  // namespace quillomare::exe::ui_logic
