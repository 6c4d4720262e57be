#pragma once
// The arrangement editor's view: which desktop rectangle the canvas shows and at what
// scale. Fit mode keeps the whole arrangement (padded by one screen on each side) in view;
// zoom and pan switch to a manual view that stays put while the arrangement changes.
// Scales are held as 32-bit floats, origins as doubles.

namespace quillomare::exe::ui_logic {

inline constexpr float view_min_scale = 0.008f;
inline constexpr float view_max_scale = 1.2f;
inline constexpr float view_default_scale = 0.06f;
// The wheel's zoom-out step, 1/1.1 as a 32-bit float.
inline constexpr float wheel_zoom_out = 0.90909094f;

struct CanvasInputs {
    double bounds_x = 0, bounds_y = 0, bounds_width = 0, bounds_height = 0;
    double max_tile_width = 0, max_tile_height = 0;
    double canvas_width = 0, canvas_height = 0;
};

// Desktop pixels to canvas pixels and back: view = scale * (desktop - origin).
struct CanvasTransform {
    float scale = view_default_scale;
    double origin_x = 0, origin_y = 0;

    double to_view_x(double x) const { return scale * (x - origin_x); }
    double to_view_y(double y) const { return scale * (y - origin_y); }
    double to_view_length(double l) const { return scale * l; }
    double to_desktop_x(double vx) const { return vx / scale + origin_x; }
    double to_desktop_y(double vy) const { return vy / scale + origin_y; }
    double to_desktop_length(double l) const { return l / scale; }
};

struct FitView {
    float scale = view_default_scale;
    double origin_x = 0, origin_y = 0;
};

FitView fit_view(const CanvasInputs& in);

// Grid lines every 480 desktop pixels, never closer than 14 canvas pixels.
double grid_spacing(float scale);
// Where the first line sits: (-origin * scale) reduced into [0, spacing).
double grid_offset(double origin, float scale, double spacing);

class CanvasView {
public:
    void set_inputs(const CanvasInputs& in) { in_ = in; }
    const CanvasInputs& inputs() const { return in_; }

    bool manual() const { return manual_; }
    float scale() const { return transform().scale; }
    double origin_x() const { return transform().origin_x; }
    double origin_y() const { return transform().origin_y; }

    CanvasTransform transform() const {
        if (manual_) return {manual_scale_, manual_x_, manual_y_};
        const FitView f = held_ ? held_fit_ : fit_view(in_);
        return {f.scale, f.origin_x, f.origin_y};
    }

    // For the length of a drag the fitted view stays as it was when the drag began, also
    // when the canvas changes size under it (a panel appearing below it), so the dragged
    // screen follows the pointer. A manual view is not touched.
    void hold_fit();
    void release_fit() { held_ = false; }
    bool fit_held() const { return held_; }

    // In fit mode: take the fitted view as the manual one.
    void freeze();
    // About the canvas centre, clamped to [0.008, 1.2].
    void zoom_by(float factor);
    void fit() { manual_ = false; }
    void pan_start();
    // (dx, dy): pointer travel in canvas pixels since the press.
    void pan_move(double dx, double dy);

private:
    CanvasInputs in_;
    bool manual_ = false;
    bool held_ = false;
    FitView held_fit_;
    float manual_scale_ = view_default_scale;
    double manual_x_ = 0, manual_y_ = 0;
    double pan_x_ = 0, pan_y_ = 0;
};

}  // namespace quillomare::exe::ui_logic
