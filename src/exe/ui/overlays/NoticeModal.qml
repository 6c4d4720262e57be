import QtQuick
import QtQuick.Layouts
import Quillomare

// A notice that asks for an answer, over the whole window. The body scrolls inside the
// card, so the action and the dismiss text stay on screen however long the body is.
FocusScope {
    id: modal
    required property MainWindowModel mw
    readonly property color tint: mw.notice_severity_colour
    readonly property bool hasBody: mw.notice_body !== ""
    readonly property bool hasAction: mw.notice_action_label !== ""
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
        readonly property real innerWidth: width - 40
        // The body gets what the other items leave of the tallest card the window allows.
        readonly property real fixedPart: title.implicitHeight + (modal.hasAction ? action.height + 12 : 0)
                                          + dismissRow.height + (modal.hasBody ? 12 : 0) + 12 + 40
        readonly property real bodyRoom: Math.max(0, modal.height - 32 - fixedPart)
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
            width: box.innerWidth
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
                id: bodyView
                objectName: "notice_modal_body_view"
                visible: modal.hasBody
                width: parent.width
                height: modal.hasBody ? Math.min(body.implicitHeight, box.bodyRoom) : 0
                contentWidth: width
                contentHeight: body.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height
                PlainText {
                    id: body
                    objectName: "notice_modal_body"
                    width: bodyView.width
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
                visible: modal.hasAction
                width: parent.width
                height: Math.max(32, implicitHeight)
                highlighted: true
                text: modal.mw.notice_action_label
                onClicked: modal.mw.notice_action()
            }
            Item {
                id: dismissRow
                width: parent.width
                height: dismiss.implicitHeight
                LinkText {
                    id: dismiss
                    objectName: "notice_modal_dismiss"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: modal.hasAction ? "Not now" : "Got it"
                    font.pixelSize: 12
                    font.bold: true
                    color: modal.tint
                    onClicked: modal.mw.dismiss_notice()
                }
            }
        }
    }
}
