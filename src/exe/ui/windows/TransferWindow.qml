import QtQuick
import QtQuick.Layouts
import Quillomare

// The transfer toast: a small card in a corner of the screen with the running transfer,
// the result of a drop or a short notice. It keeps no state beyond its model.
Window {
    id: window
    objectName: "transfer_window"
    required property TransferWindowModel tw

    readonly property bool active: tw.state !== "done" && tw.state !== "failed" && tw.state !== "landed"
    readonly property color fillColour: tw.state === "failed" ? "#E5534B"
                                        : (tw.state === "done" || tw.state === "landed") ? "#3FB950" : "#4F8FF7"

    title: "Quillomare transfer"
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    width: 340
    height: 84
    minimumWidth: 340
    maximumWidth: 340
    minimumHeight: 84
    maximumHeight: 84
    color: "transparent"

    component ToastButton: Rectangle {
        id: button
        property alias label: labelText.text
        property color labelColour: "white"
        property int labelWeight: Font.Normal
        signal clicked()
        readonly property bool hovered: area.containsMouse
        implicitWidth: labelText.implicitWidth + 16
        radius: 5
        Accessible.role: Accessible.Button
        Accessible.name: label
        PlainText {
            id: labelText
            objectName: button.objectName + "_label"
            anchors.centerIn: parent
            font.pixelSize: 11
            font.weight: button.labelWeight
            color: button.labelColour
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.LeftButton
            onClicked: button.clicked()
        }
    }

    Rectangle {
        id: card
        objectName: "toast_card"
        anchors.fill: parent
        color: Qt.rgba(0x23 / 255, 0x25 / 255, 0x2A / 255, 0xCC / 255)
        border.width: 1
        border.color: "#41454D"
        radius: 10
    }

    // Dragging anywhere but on a button moves the toast; the displacement is from the press.
    MouseArea {
        objectName: "toast_drag_area"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        property real pressX: 0
        property real pressY: 0
        onPressed: mouse => { pressX = mouse.x; pressY = mouse.y }
        onPositionChanged: mouse => { if (pressed) window.tw.moved(mouse.x - pressX, mouse.y - pressY) }
    }

    ColumnLayout {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 12
        spacing: 7

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            PlainText {
                objectName: "toast_title"
                Layout.fillWidth: true
                text: window.tw.title
                elide: Text.ElideMiddle
                font.pixelSize: 12
                color: "#F0F2F5"
            }
            ToastButton {
                objectName: "toast_button"
                implicitHeight: 22
                label: window.active ? "Cancel" : "Close"
                color: hovered ? "#3C3F45" : "transparent"
                border.width: 1
                border.color: hovered ? "#565B64" : "#41454D"
                labelColour: hovered ? "#F0F2F5" : "#9AA0A6"
                onClicked: window.tw.cancel()
            }
        }

        Rectangle {
            objectName: "toast_track"
            implicitWidth: 316
            implicitHeight: 8
            radius: 4
            color: "#3C3F45"
            Rectangle {
                objectName: "toast_fill"
                width: Math.max(0.02, Math.min(window.tw.progress, 1)) * parent.width
                height: parent.height
                radius: 4
                color: window.fillColour
            }
        }

        RowLayout {
            Layout.preferredWidth: 316
            spacing: 8
            PlainText {
                objectName: "toast_detail"
                Layout.fillWidth: true
                text: window.tw.detail
                elide: Text.ElideRight
                font.pixelSize: 11
                color: "#9AA0A6"
            }
            ToastButton {
                objectName: "toast_action"
                visible: window.tw.state === "landed" && window.tw.action_label !== ""
                implicitHeight: 18
                label: window.tw.action_label
                color: hovered ? "#6BA1F9" : "#4F8FF7"
                labelColour: "white"
                labelWeight: 600
                onClicked: window.tw.action()
            }
        }
    }
}
