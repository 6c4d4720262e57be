import QtQuick
import Quillomare

// The other computer's extra display on this screen: a status card while the picture is
// being set up, then the picture with the remote cursor, the corner readout and, when this
// computer's own mouse or keyboard is used, a card saying that they do not control it.
Window {
    id: window
    objectName: "display_window"
    required property DisplayWindowModel dw

    property bool guidance_visible: false
    property bool pointer_anchor_set: false
    property real pointer_anchor_x: 0
    property real pointer_anchor_y: 0
    readonly property string peer_display_name: dw.peer_name !== "" ? dw.peer_name : "the other computer"
    readonly property bool readout_visible: dw.readout_text !== "" && !dw.waiting

    function show_guidance() {
        guidance_visible = true
        pointer_anchor_set = false
    }

    title: "Quillomare display"
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: 440
    height: 190
    color: dw.waiting ? "#1F2126" : "#000000"

    Timer {
        interval: 6000
        running: window.guidance_visible
        onTriggered: window.guidance_visible = false
    }

    Item {
        id: focus_area
        objectName: "display_focus"
        anchors.fill: parent
        focus: true
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Escape) {
                event.accepted = true
                window.dw.cancel()
                return
            }
            event.accepted = false
            if (!window.dw.waiting) window.show_guidance()
        }

        Picture {
            objectName: "display_picture"
            anchors.fill: parent
            // QImage has no QML type for qmllint to check the binding against
            visible: !window.dw.gpu_frame
            image: window.dw.frame // qmllint disable type
            Accessible.role: Accessible.Graphic
        }

        // The same picture from the GPU renderer's texture ring.
        FrameView {
            objectName: "display_frame_view"
            anchors.fill: parent
            visible: window.dw.gpu_frame
            Accessible.role: Accessible.Graphic
        }

        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            cursorShape: window.dw.waiting ? Qt.ArrowCursor : Qt.BlankCursor
            onPressed: (mouse) => {
                mouse.accepted = false
                if (!window.dw.waiting) window.show_guidance()
            }
            onPositionChanged: (mouse) => {
                if (window.dw.waiting) return
                if (!window.pointer_anchor_set) {
                    window.pointer_anchor_x = mouse.x
                    window.pointer_anchor_y = mouse.y
                    window.pointer_anchor_set = true
                } else if (Math.abs(mouse.x - window.pointer_anchor_x) + Math.abs(mouse.y - window.pointer_anchor_y) > 60) {
                    window.show_guidance()
                }
            }
            onWheel: (wheel) => {
                wheel.accepted = false
                if (!window.dw.waiting) window.show_guidance()
            }
        }

        Item {
            id: status_card
            objectName: "display_status_card"
            anchors.fill: parent
            visible: window.dw.waiting

            Column {
                x: 18
                width: parent.width - 36
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10

                PlainText {
                    width: parent.width
                    text: "Quillomare"
                    font.pixelSize: 13
                    font.weight: 600
                    color: "#F0F2F5"
                    Accessible.name: "Quillomare"
                }
                PlainText {
                    objectName: "display_status_text"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: window.dw.status_text
                    font.pixelSize: 12
                    color: "#C9CED6"
                    Accessible.name: window.dw.status_text
                }
                PlainText {
                    width: parent.width
                    visible: window.dw.peer_name !== ""
                    wrapMode: Text.Wrap
                    text: "When it appears, work on it with " + window.dw.peer_name
                          + "'s mouse and keyboard. This computer's own do not control it."
                    font.pixelSize: 11
                    color: "#8B919B"
                }
                Rectangle {
                    id: cancel_button
                    objectName: "display_cancel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 88
                    height: 26
                    radius: 6
                    border.width: 1
                    border.color: "#4A4E58"
                    color: cancel_area.containsMouse ? "#3A3D45" : "#2C2F36"
                    Accessible.role: Accessible.Button
                    Accessible.name: "Cancel"
                    Accessible.onPressAction: window.dw.cancel()
                    PlainText {
                        anchors.centerIn: parent
                        text: "Cancel"
                        font.pixelSize: 12
                        color: "#F0F2F5"
                    }
                    MouseArea {
                        id: cancel_area
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: window.dw.cancel()
                    }
                }
            }
        }

        Picture {
            objectName: "display_cursor"
            x: window.dw.cursor_x
            y: window.dw.cursor_y
            width: window.dw.cursor_width
            height: window.dw.cursor_height
            visible: window.dw.cursor_visible
            image: window.dw.cursor_image // qmllint disable type
        }

        Rectangle {
            id: readout_pill
            objectName: "display_readout"
            visible: window.readout_visible
            x: 12
            y: 12
            width: readout_label.implicitWidth + 20
            height: readout_label.implicitHeight + 12
            radius: 7
            color: Qt.rgba(0x23 / 255, 0x25 / 255, 0x2A / 255, 176 / 255)
            PlainText {
                id: readout_label
                objectName: "display_readout_text"
                x: (parent.width - width) / 2
                y: (parent.height - height) / 2
                text: window.dw.readout_text
                font.pixelSize: 12
                color: "#F0F2F5"
                Accessible.role: Accessible.StaticText
                Accessible.name: window.dw.readout_text
            }
        }

        Rectangle {
            objectName: "display_guidance"
            visible: window.guidance_visible && !window.dw.waiting
            width: Math.min(window.width - 48, 560)
            height: guidance_column.implicitHeight + 36
            anchors.centerIn: parent
            color: Qt.rgba(0x23 / 255, 0x25 / 255, 0x2A / 255, 230 / 255)
            border.width: 1
            border.color: "#41454D"
            radius: 12
            Column {
                id: guidance_column
                x: 18
                y: 18
                width: parent.width - 36
                spacing: 6
                PlainText {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "This screen is " + window.peer_display_name + "'s extra display"
                    font.pixelSize: 16
                    font.weight: 700
                    color: "#F0F2F5"
                }
                PlainText {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "Use " + window.peer_display_name
                          + "'s mouse and keyboard to work here — this computer's own mouse and keyboard don't control it. Press Esc to stop extending."
                    font.pixelSize: 13
                    color: "#C9CED6"
                }
            }
        }
    }
}
