import QtQuick
import QtQuick.Layouts
import Quillomare

// A notice shown as a card in the column: its action and "Dismiss" are links.
Rectangle {
    id: card
    required property MainWindowModel mw
    readonly property color tint: mw.notice_severity_colour
    radius: 10
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)
    border.width: mw.notice_severity === "info" ? 0 : 1
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.5)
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
            Accessible.name: text
        }
        Loader {
            objectName: "notice_card_body_slot"
            Layout.fillWidth: true
            active: card.mw.notice_body !== ""
            visible: active
            sourceComponent: Component {
                PlainText {
                    objectName: "notice_card_body"
                    text: card.mw.notice_body
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: Theme.fade(Theme.foreground, 0.75)
                    Accessible.name: text
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Loader {
                active: card.mw.notice_action_label !== ""
                visible: active
                sourceComponent: Component {
                    LinkText {
                        objectName: "notice_card_action"
                        text: card.mw.notice_action_label
                        font.bold: true
                        color: card.tint
                        onClicked: card.mw.notice_action()
                    }
                }
            }
            LinkText {
                objectName: "notice_card_dismiss"
                text: "Dismiss"
                color: Theme.fade(Theme.foreground, 0.6)
                onClicked: card.mw.dismiss_notice()
            }
            Item { Layout.fillWidth: true }
        }
    }
}
