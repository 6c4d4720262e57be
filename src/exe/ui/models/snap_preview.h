#pragma once
// The arrangement editor's answer while a tile is dragged: where it lands, the guides to
// draw, whether the spot is free and which side of this computer it would touch.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillomare::exe::ui {

struct SnapPreview {
    Q_GADGET
    QML_VALUE_TYPE(snapPreview)
    Q_PROPERTY(QString side MEMBER side)
    Q_PROPERTY(double guide_x MEMBER guide_x)
    Q_PROPERTY(double guide_y MEMBER guide_y)
    Q_PROPERTY(double span_start MEMBER span_start)
    Q_PROPERTY(double span_end MEMBER span_end)
    Q_PROPERTY(double snapped_x MEMBER snapped_x)
    Q_PROPERTY(double snapped_y MEMBER snapped_y)
    Q_PROPERTY(bool has_guide_x MEMBER has_guide_x)
    Q_PROPERTY(bool has_guide_y MEMBER has_guide_y)
    Q_PROPERTY(bool free MEMBER free)

public:
    QString side;
    double guide_x = 0.0;
    double guide_y = 0.0;
    double span_start = 0.0;
    double span_end = 0.0;
    double snapped_x = 0.0;
    double snapped_y = 0.0;
    bool has_guide_x = false;
    bool has_guide_y = false;
    bool free = false;

    friend bool operator==(const SnapPreview&, const SnapPreview&) = default;
};

}  // namespace quillomare::exe::ui
