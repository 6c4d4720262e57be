#include "exe/ui/components/corner_mask.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quillomare::exe::ui {

CornerMask::CornerMask(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // Only decoration: presses go to what lies below.
    setAcceptedMouseButtons(Qt::NoButton);
}

void CornerMask::set_radius(double r) {
    if (r == radius_) return;
    radius_ = r;
    emit changed();
    update();
}

void CornerMask::set_color(const QColor& c) {
    if (c == color_) return;
    color_ = c;
    emit changed();
    update();
}

void CornerMask::paint(QPainter* painter) {
    const QRectF all(0, 0, width(), height());
    const double r = std::clamp(radius_, 0.0, std::min(width(), height()) / 2);
    if (r <= 0 || all.isEmpty()) return;
    QPainterPath outside;
    outside.addRect(all);
    QPainterPath inside;
    inside.addRoundedRect(all, r, r);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(outside.subtracted(inside), color_);
}

}  // namespace quillomare::exe::ui
