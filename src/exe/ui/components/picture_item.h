#pragma once
// An item that draws a QImage property, scaled to the item with nearest-neighbour
// sampling (a QR code stays crisp). QML's Image takes URLs only.

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace quillomare::exe::ui {

class PictureItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(Picture)
    Q_PROPERTY(QImage image READ image WRITE set_image NOTIFY image_changed)

public:
    explicit PictureItem(QQuickItem* parent = nullptr);

    QImage image() const { return image_; }
    void set_image(const QImage& image);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void image_changed();

private:
    QImage image_;
};

}  // namespace quillomare::exe::ui
