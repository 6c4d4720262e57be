import QtQuick
import QtQuick.Layouts
import Quillomare

// A notice that asks for an answer, over the whole window. The body scrolls inside the
// card, so the action and the dismiss text stay on screen however long the body is.
FocusScope {
    id: modal
    required property MainWindowModel mw
    readonly property color tint: mw.notice_severity_colour
    readonly property bool has_body: mw.notice_body !== ""
    readonly property bool has_action: mw.notice_action_label !== ""
    focus: true

    Rectangle {
        objectName: "notice_backdrop"
        anchors.fill: parent
        color: Theme.fade(Theme.background, 0.75)
    }
    // Nothing under the dialog is reachable while it shows.
    MouseArea {
        objectName: "notice_scrim"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    ShadowFrame {
        anchors.fill: box
        radius: 12
    }
    Rectangle {
        id: box
        objectName: "notice_box"
        readonly property real inner_width: width - 40
        // The body gets what the other items leave of the tallest card the window allows.
        readonly property real fixed_part: title.implicitHeight + (modal.has_action ? action.height + 12 : 0)
                                          + dismiss_row.height + (modal.has_body ? 12 : 0) + 12 + 40
        readonly property real body_room: Math.max(0, modal.height - 32 - fixed_part)
        width: Math.min(modal.width - 32, 380)
        height: Math.min(column.implicitHeight + 40, modal.height - 32)
        x: Math.round((modal.width - width) / 2)
        y: Math.round((modal.height - height) / 2)
        radius: 12
        color: Theme.background
        border.width: 2
        border.color: modal.tint

        Column {
            id: column
            x: 20
            y: 20
            width: box.inner_width
            spacing: 12
            PlainText {
                id: title
                objectName: "notice_modal_title"
                width: parent.width
                text: modal.mw.notice_title
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 16
                font.bold: true
                Accessible.name: text
            }
            Flickable {
                id: body_view
                objectName: "notice_modal_body_view"
                visible: modal.has_body
                width: parent.width
                height: modal.has_body ? Math.min(body.implicitHeight, box.body_room) : 0
                contentWidth: width
                contentHeight: body.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height
                PlainText {
                    id: body
                    objectName: "notice_modal_body"
                    width: body_view.width
                    text: modal.mw.notice_body
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: Theme.fade(Theme.foreground, 0.8)
                    Accessible.name: text
                }
            }
            PlainButton {
                id: action
                objectName: "notice_modal_action"
                visible: modal.has_action
                width: parent.width
                height: Math.max(32, implicitHeight)
                highlighted: true
                text: modal.mw.notice_action_label
                onClicked: modal.mw.notice_action()
            }
            Item {
                id: dismiss_row
                width: parent.width
                height: dismiss.implicitHeight
                LinkText {
                    id: dismiss
                    objectName: "notice_modal_dismiss"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: modal.has_action ? "Not now" : "Got it"
                    font.pixelSize: 12
                    font.bold: true
                    color: modal.tint
                    onClicked: modal.mw.dismiss_notice()
                }
            }
        }
    }
}
