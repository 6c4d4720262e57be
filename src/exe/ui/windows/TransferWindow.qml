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
    readonly property color fill_colour: Theme.transfer_fill_colour(tw.state)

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
        property alias label: label_text.text
        property color label_colour: Theme.on_accent
        property int label_weight: Font.Normal
        signal clicked()
        readonly property bool hovered: area.containsMouse
        implicitWidth: label_text.implicitWidth + 16
        radius: 5
        Accessible.role: Accessible.Button
        Accessible.name: label
        PlainText {
            id: label_text
            objectName: button.objectName + "_label"
            anchors.centerIn: parent
            font.pixelSize: 11
            font.weight: button.label_weight
            color: button.label_colour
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
        color: Theme.transfer_window_fill
        border.width: 1
        border.color: Theme.transfer_window_border
        radius: 10
    }

    // Dragging anywhere but on a button moves the toast; the displacement is from the press.
    MouseArea {
        objectName: "toast_drag_area"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        property real press_x: 0
        property real press_y: 0
        onPressed: mouse => { press_x = mouse.x; press_y = mouse.y }
        onPositionChanged: mouse => { if (pressed) window.tw.moved(mouse.x - press_x, mouse.y - press_y) }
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
                // A cut in the middle took the words that say what moves where: a long title
                // first gives up a little size, then loses its end.
                elide: Text.ElideRight
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 10
                font.pixelSize: 12
                color: Theme.transfer_window_text
            }
            ToastButton {
                objectName: "toast_button"
                implicitHeight: 22
                label: window.active ? "Cancel" : "Close"
                color: hovered ? Theme.transfer_window_track : "transparent"
                border.width: 1
                border.color: hovered ? Theme.transfer_window_hover_border : Theme.transfer_window_border
                label_colour: hovered ? Theme.transfer_window_text : Theme.transfer_window_muted_text
                onClicked: window.tw.cancel()
            }
        }

        Rectangle {
            objectName: "toast_track"
            implicitWidth: 316
            implicitHeight: 8
            radius: 4
            color: Theme.transfer_window_track
            Rectangle {
                objectName: "toast_fill"
                width: Math.max(0.02, Math.min(window.tw.progress, 1)) * parent.width
                height: parent.height
                radius: 4
                color: window.fill_colour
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
                color: Theme.transfer_window_muted_text
            }
            ToastButton {
                objectName: "toast_action"
                visible: window.tw.state === "landed" && window.tw.action_label !== ""
                implicitHeight: 18
                label: window.tw.action_label
                color: hovered ? Theme.transfer_window_action_hover : Theme.transfer_window_action
                label_colour: Theme.on_accent
                label_weight: 600
                onClicked: window.tw.action()
            }
        }
    }
}
