import QtQuick
import QtQuick.Layouts
import Quillomare

// Controlling another computer, and how to come back.
Rectangle {
    id: card
    required property MainWindowModel mw
    radius: 10
    color: Qt.rgba(0x0A / 255, 0x84 / 255, 0xFF / 255, 0.18)
    implicitHeight: column.implicitHeight + 20

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 2
        PlainText {
            objectName: "edge_title"
            Layout.fillWidth: true
            text: "Controlling " + card.mw.controlled_peer
            elide: Text.ElideRight
            font.pixelSize: 13
            font.bold: true
        }
        PlainText {
            objectName: "edge_detail"
            Layout.fillWidth: true
            text: "Move to the shared edge or double-tap Ctrl to come back."
            wrapMode: Text.Wrap
            font.pixelSize: 11
        }
        PlainText {
            objectName: "edge_paused"
            Layout.fillWidth: true
            visible: card.mw.paused_by !== ""
            text: "Paused — someone is using " + card.mw.paused_by + "'s mouse. Control resumes when they stop."
            wrapMode: Text.Wrap
            font.pixelSize: 11
        }
    }
}
