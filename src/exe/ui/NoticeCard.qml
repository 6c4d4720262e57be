import QtQuick
import QtQuick.Layouts
import Quillomare

// A notice from the maker's service, shown as a card in the stack.
Rectangle {
    id: card
    required property MainWindowModel mw
    readonly property color tint: mw.notice_severity_colour
    radius: 10
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)
    implicitHeight: column.implicitHeight + 20

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 4
        PlainText {
            objectName: "notice_card_title"
            Layout.fillWidth: true
            text: card.mw.notice_title
            wrapMode: Text.Wrap
            font.pixelSize: 13
            font.bold: true
        }
        PlainText {
            objectName: "notice_card_body"
            Layout.fillWidth: true
            visible: text !== ""
            text: card.mw.notice_body
            wrapMode: Text.Wrap
            font.pixelSize: 11
        }
        RowLayout {
            spacing: 12
            PlainButton {
                objectName: "notice_card_action"
                visible: card.mw.notice_action_label !== ""
                text: card.mw.notice_action_label
                onClicked: card.mw.notice_action()
            }
            PlainButton {
                objectName: "notice_card_dismiss"
                text: "Dismiss"
                onClicked: card.mw.dismiss_notice()
            }
        }
    }
}
