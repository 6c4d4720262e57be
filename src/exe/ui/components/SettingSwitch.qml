import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillomare

// The pages' switch: at least 40 × 20, no label of its own (the row's label precedes it). A
// rounded track with a round knob: off, an outlined track and a knob in the control mark
// colour; on, the track filled with the accent and the knob in the colour that reads on it.
Switch {
    id: control
    text: ""
    padding: 4
    spacing: 0
    Layout.minimumWidth: 40
    Layout.minimumHeight: 20
    Layout.alignment: Qt.AlignVCenter
    contentItem: Item {}
    // An assistive technology's Toggle and Press work as a click does: the toolkit's own
    // change the state without the toggled signal that writes and saves the setting.
    function toggle_as_user() {
        toggle()
        toggled()
    }
    Accessible.onToggleAction: toggle_as_user()
    Accessible.onPressAction: toggle_as_user()

    indicator: Rectangle {
        objectName: "switch_track"
        implicitWidth: 40
        implicitHeight: 20
        x: control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        opacity: control.enabled ? 1 : 0.45
        color: control.checked ? (control.down ? Qt.darker(Theme.accent, 1.15) : Theme.accent)
                               : (control.hovered ? Theme.fade(Theme.foreground, 0.08) : "transparent")
        border.width: control.checked ? 0 : 1
        border.color: Theme.control_mark

        Rectangle {
            objectName: "switch_knob"
            readonly property real size: control.down ? 14 : 12
            width: size
            height: size
            radius: size / 2
            y: (parent.height - height) / 2
            x: control.checked ? parent.width - width - 4 : 4
            color: control.checked ? Theme.palette_highlighted_text : Theme.control_mark
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
        }
    }

    FocusRing {
        target: control.indicator
        target_radius: 10
        shown: control.visualFocus
    }
}
