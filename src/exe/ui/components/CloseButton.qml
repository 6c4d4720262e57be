import QtQuick
import QtQuick.Shapes
import Quillomare

// The small x of the hint card, the extend strip and the notice banner. The card that
// holds it gives it its size and decides what closing means.
Item {
    id: button
    signal clicked()

    readonly property bool hovered: area.containsMouse
    readonly property color glyph_colour: Theme.foreground
    readonly property color background_colour: hovered ? Theme.fade(Theme.foreground, 0.12) : "transparent"
    readonly property real glyph_opacity: hovered ? 1.0 : 0.75

    implicitWidth: 0
    implicitHeight: 0
    Accessible.role: Accessible.Button
    Accessible.name: "Close"
    Accessible.onPressAction: button.clicked()
    activeFocusOnTab: true
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Keys.onSpacePressed: button.clicked()

    FocusRing {
        target: button
        gap: -1
        shown: button.activeFocus
    }

    Rectangle {
        objectName: "close_background"
        anchors.fill: parent
        radius: 6
        color: button.background_colour
    }

    Shape {
        objectName: "close_glyph"
        width: 10
        height: 10
        anchors.centerIn: parent
        opacity: button.glyph_opacity
        ShapePath {
            strokeWidth: 1.3
            strokeColor: button.glyph_colour
            fillColor: "transparent"
            startX: 1
            startY: 1
            PathLine { x: 9; y: 9 }
            PathMove { x: 9; y: 1 }
            PathLine { x: 1; y: 9 }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
