import QtQuick
import Quillomare

// A small "?" that opens and closes an explanation.
Rectangle {
    id: tip
    property bool tip_open: false
    readonly property bool lit: tip_open || touch.containsMouse
    implicitWidth: 18
    implicitHeight: 18
    radius: 9
    border.width: 1
    border.color: Theme.fade(Theme.foreground, lit ? 0.8 : 0.45)
    color: tip_open ? Theme.fade(Theme.foreground, 0.12) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: "What is this?"
    Accessible.onPressAction: tip.tip_open = !tip.tip_open
    activeFocusOnTab: true
    Keys.onReturnPressed: tip.tip_open = !tip.tip_open
    Keys.onEnterPressed: tip.tip_open = !tip.tip_open
    Keys.onSpacePressed: tip.tip_open = !tip.tip_open

    FocusRing {
        target: tip
        target_radius: 9
        shown: tip.activeFocus
    }

    PlainText {
        anchors.centerIn: parent
        text: "?"
        font.pixelSize: 11
        font.bold: true
        color: Theme.fade(Theme.foreground, tip.lit ? 0.9 : 0.6)
    }
    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: tip.tip_open = !tip.tip_open
    }
}
