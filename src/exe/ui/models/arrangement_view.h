#pragma once
// The arrangement canvas's view for QML: one per page, so every opening starts fitted.

#include "exe/ui_logic/canvas_view.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quillomare::exe::ui {

// The canvas transform as a QML value: `view.transform.to_view_x(x)` in a binding follows
// every change of the view.
class CanvasTransform {
    Q_GADGET
    QML_VALUE_TYPE(canvas_transform)

public:
    CanvasTransform() = default;
    explicit CanvasTransform(ui_logic::CanvasTransform t) : t_(t) {}

    Q_INVOKABLE double to_view_x(double x) const { return t_.to_view_x(x); }
    Q_INVOKABLE double to_view_y(double y) const { return t_.to_view_y(y); }
    Q_INVOKABLE double to_view_length(double l) const { return t_.to_view_length(l); }
    Q_INVOKABLE double to_desktop_x(double vx) const { return t_.to_desktop_x(vx); }
    Q_INVOKABLE double to_desktop_y(double vy) const { return t_.to_desktop_y(vy); }
    Q_INVOKABLE double to_desktop_length(double l) const { return t_.to_desktop_length(l); }

    bool operator==(const CanvasTransform& o) const {
        return t_.scale == o.t_.scale && t_.origin_x == o.t_.origin_x && t_.origin_y == o.t_.origin_y;
    }

private:
    ui_logic::CanvasTransform t_;
};

class ArrangementView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double bounds_x READ bounds_x WRITE set_bounds_x NOTIFY inputs_changed)
    Q_PROPERTY(double bounds_y READ bounds_y WRITE set_bounds_y NOTIFY inputs_changed)
    Q_PROPERTY(double bounds_width READ bounds_width WRITE set_bounds_width NOTIFY inputs_changed)
    Q_PROPERTY(double bounds_height READ bounds_height WRITE set_bounds_height NOTIFY inputs_changed)
    Q_PROPERTY(double max_tile_width READ max_tile_width WRITE set_max_tile_width NOTIFY inputs_changed)
    Q_PROPERTY(double max_tile_height READ max_tile_height WRITE set_max_tile_height NOTIFY inputs_changed)
    Q_PROPERTY(double canvas_width READ canvas_width WRITE set_canvas_width NOTIFY inputs_changed)
    Q_PROPERTY(double canvas_height READ canvas_height WRITE set_canvas_height NOTIFY inputs_changed)
    Q_PROPERTY(bool manual_view READ manual_view NOTIFY view_changed)
    Q_PROPERTY(double view_scale READ view_scale NOTIFY view_changed)
    Q_PROPERTY(double view_origin_x READ view_origin_x NOTIFY view_changed)
    Q_PROPERTY(double view_origin_y READ view_origin_y NOTIFY view_changed)
    Q_PROPERTY(quillomare::exe::ui::CanvasTransform transform READ transform NOTIFY view_changed)
    Q_PROPERTY(double grid_spacing READ grid_spacing NOTIFY view_changed)
    Q_PROPERTY(double grid_offset_x READ grid_offset_x NOTIFY view_changed)
    Q_PROPERTY(double grid_offset_y READ grid_offset_y NOTIFY view_changed)

public:
    using QObject::QObject;

    double bounds_x() const { return view_.inputs().bounds_x; }
    double bounds_y() const { return view_.inputs().bounds_y; }
    double bounds_width() const { return view_.inputs().bounds_width; }
    double bounds_height() const { return view_.inputs().bounds_height; }
    double max_tile_width() const { return view_.inputs().max_tile_width; }
    double max_tile_height() const { return view_.inputs().max_tile_height; }
    double canvas_width() const { return view_.inputs().canvas_width; }
    double canvas_height() const { return view_.inputs().canvas_height; }
    void set_bounds_x(double v) { set(&ui_logic::CanvasInputs::bounds_x, v); }
    void set_bounds_y(double v) { set(&ui_logic::CanvasInputs::bounds_y, v); }
    void set_bounds_width(double v) { set(&ui_logic::CanvasInputs::bounds_width, v); }
    void set_bounds_height(double v) { set(&ui_logic::CanvasInputs::bounds_height, v); }
    void set_max_tile_width(double v) { set(&ui_logic::CanvasInputs::max_tile_width, v); }
    void set_max_tile_height(double v) { set(&ui_logic::CanvasInputs::max_tile_height, v); }
    void set_canvas_width(double v) { set(&ui_logic::CanvasInputs::canvas_width, v); }
    void set_canvas_height(double v) { set(&ui_logic::CanvasInputs::canvas_height, v); }

    bool manual_view() const { return view_.manual(); }
    double view_scale() const { return view_.scale(); }
    double view_origin_x() const { return view_.origin_x(); }
    double view_origin_y() const { return view_.origin_y(); }
    double grid_spacing() const { return ui_logic::grid_spacing(view_.scale()); }
    double grid_offset_x() const { return ui_logic::grid_offset(view_.origin_x(), view_.scale(), grid_spacing()); }
    double grid_offset_y() const { return ui_logic::grid_offset(view_.origin_y(), view_.scale(), grid_spacing()); }

    CanvasTransform transform() const { return CanvasTransform(view_.transform()); }

    Q_INVOKABLE void freeze();
    // A drag holds the fitted view until it ends (ui_logic::CanvasView::hold_fit).
    Q_INVOKABLE void hold_fit();
    Q_INVOKABLE void release_fit();
    Q_INVOKABLE void zoom_by(double factor);
    // The wheel: one step in or out per event, whatever its size; false when it has no
    // vertical part (the event is then left to others).
    Q_INVOKABLE bool wheel(double delta_y);
    Q_INVOKABLE void fit();
    Q_INVOKABLE void pan_start();
    Q_INVOKABLE void pan_move(double dx, double dy);

Q_SIGNALS:
    void inputs_changed();
    void view_changed();

private:
    void set(double ui_logic::CanvasInputs::*field, double v);
    template <class F>
    void change(F&& f);

    ui_logic::CanvasView view_;
};

}  // namespace quillomare::exe::ui
