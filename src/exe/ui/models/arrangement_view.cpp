#include "exe/ui/models/arrangement_view.h"

#include <cmath>

namespace quillomare::exe::ui {

template <class F>
void ArrangementView::change(F&& f) {
    const bool m = view_.manual();
    const float s = view_.scale();
    const double x = view_.origin_x(), y = view_.origin_y();
    f();
    if (m != view_.manual() || s != view_.scale() || x != view_.origin_x() || y != view_.origin_y())
        emit view_changed();
}

void ArrangementView::set(double ui_logic::CanvasInputs::*field, double v) {
    auto in = view_.inputs();
    if (in.*field == v) return;
    in.*field = v;
    change([&] { view_.set_inputs(in); });
    emit inputs_changed();
}

void ArrangementView::freeze() {
    change([&] { view_.freeze(); });
}

void ArrangementView::hold_fit() {
    change([&] { view_.hold_fit(); });
}

void ArrangementView::release_fit() {
    change([&] { view_.release_fit(); });
}

void ArrangementView::zoom_by(double factor) {
    change([&] { view_.zoom_by(static_cast<float>(factor)); });
}

bool ArrangementView::wheel(double delta_y) {
    if (!(std::abs(delta_y) >= 1e-6)) return false;
    zoom_by(delta_y > 0 ? 1.1f : ui_logic::wheel_zoom_out);
    return true;
}

void ArrangementView::fit() {
    change([&] { view_.fit(); });
}

void ArrangementView::pan_start() { view_.pan_start(); }

void ArrangementView::pan_move(double dx, double dy) {
    change([&] { view_.pan_move(dx, dy); });
}

}  // namespace quillomare::exe::ui
