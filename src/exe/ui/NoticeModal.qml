import QtQuick
import QtQuick.Layouts
import Quillomare

// A notice from the maker's service that asks for an answer, over the whole window.
Item {
    id: modal
    required property MainWindowModel mw

    Rectangle {
        objectName: "notice_backdrop"
        anchors.fill: parent
        color: Theme.fade(Theme.background, 0.75)
    }
    // Nothing under the dialog is reachable while it shows.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        objectName: "notice_box"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        implicitHeight: column.implicitHeight + 40
        height: implicitHeight
        radius: 12
        color: Theme.background
        border.width: 2
        border.color: modal.mw.notice_severity_colour

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 20
            spacing: 12
            PlainText {
                objectName: "notice_modal_title"
                Layout.fillWidth: true
                text: modal.mw.notice_title
                wrapMode: Text.Wrap
                font.pixelSize: 16
                font.bold: true
            }
            PlainText {
                objectName: "notice_modal_body"
                Layout.fillWidth: true
                text: modal.mw.notice_body
                wrapMode: Text.Wrap
                font.pixelSize: 12
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                PlainButton {
                    objectName: "notice_modal_dismiss"
                    text: modal.mw.notice_action_label !== "" ? "Not now" : "Got it"
                    onClicked: modal.mw.dismiss_notice()
                }
                PlainButton {
                    objectName: "notice_modal_action"
                    visible: modal.mw.notice_action_label !== ""
                    highlighted: true
                    text: modal.mw.notice_action_label
                    onClicked: modal.mw.notice_action()
                }
            }
        }
    }
}
