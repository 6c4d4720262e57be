import QtQuick
import QtQuick.Controls
import Quillomare

// A slider with a 4 px groove, filled in the accent up to the value, and a round handle.
Slider {
    id: control
    padding: 4

    background: Item {
        objectName: "slider_groove"
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 120
        implicitHeight: 4
        width: control.availableWidth
        height: 4
        opacity: control.enabled ? 1 : 0.45
        Rectangle {
            anchors.fill: parent
            radius: 2
            color: Theme.control_mark
        }
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: Theme.accent
        }
    }

    handle: Rectangle {
        objectName: "slider_handle"
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 18
        implicitHeight: 18
        radius: 9
        color: Theme.palette_button
        border.width: 1
        border.color: Theme.control_mark
        Rectangle {
            anchors.centerIn: parent
            readonly property real size: control.pressed ? 8 : control.hovered ? 12 : 10
            width: size
            height: size
            radius: size / 2
            color: Theme.accent
        }
    }

    FocusRing {
        target: control.handle
        target_radius: 9
        shown: control.visualFocus
    }
}
