#pragma once
// DisplayWindow's public interface: one object per receiver window, handed to
// DisplayWindow.qml as `dw`. The receiver writes the properties; `cancel` has one handler,
// connected when the window opens.

#include "exe/ui/models/model_property.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillomare::exe::ui {

class DisplayWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the receiver")

    QM_PROP(bool, waiting, false)
    QM_PROP(QString, status_text, {})
    QM_PROP(QString, peer_name, {})
    QM_PROP(QString, readout_text, {})
    QM_PROP(double, cursor_x, 0.0)
    QM_PROP(double, cursor_y, 0.0)
    QM_PROP(double, cursor_width, 0.0)
    QM_PROP(double, cursor_height, 0.0)
    QM_PROP(bool, cursor_visible, false)
    // The picture comes through the GPU renderer's textures, not `frame`.
    QM_PROP(bool, gpu_frame, false)
    // Images compare by their pixels: every new picture is announced without that walk.
    Q_PROPERTY(QImage frame READ frame NOTIFY frame_changed)
    Q_PROPERTY(QImage cursor_image READ cursor_image NOTIFY cursor_image_changed)

public:
    using QObject::QObject;

    QImage frame() const { return frame_; }
    void set_frame(QImage image) {
        frame_ = std::move(image);
        Q_EMIT frame_changed();
    }
    QImage cursor_image() const { return cursor_image_; }
    void set_cursor_image(QImage image) {
        cursor_image_ = std::move(image);
        Q_EMIT cursor_image_changed();
    }

    Q_SIGNAL void frame_changed();
    Q_SIGNAL void cursor_image_changed();
    // Esc or the Cancel button.
    Q_SIGNAL void cancel();

private:
    QImage frame_;
    QImage cursor_image_;
};

}  // namespace quillomare::exe::ui
