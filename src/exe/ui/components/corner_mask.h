#pragma once
// Rounds a rectangular clip: paints the four corners outside a rounded rectangle in the
// colour behind it. The software renderer cannot draw shader masks, so this stands in.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace quillomare::exe::ui {

class CornerMask : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double radius READ radius WRITE set_radius NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY changed)

public:
    explicit CornerMask(QQuickItem* parent = nullptr);

    double radius() const { return radius_; }
    void set_radius(double r);
    QColor color() const { return color_; }
    void set_color(const QColor& c);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    double radius_ = 0.0;
    QColor color_;
};

}  // namespace quillomare::exe::ui
