#include "exe/ui/components/picture_item.h"

#include <QPainter>

namespace quillomare::exe::ui {

PictureItem::PictureItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(false); }

void PictureItem::set_image(const QImage& image) {
    if (image.cacheKey() == image_.cacheKey()) return;
    image_ = image;
    emit image_changed();
    update();
}

void PictureItem::paint(QPainter* painter) {
    if (image_.isNull()) return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(QRectF(0, 0, width(), height()), image_);
}

}  // namespace quillomare::exe::ui
