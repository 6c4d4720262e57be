import QtQuick
import QtQuick.Layouts
import Quillomare

// A short hint; its close button clears the text.
Rectangle {
    id: card
    required property MainWindowModel mw
    radius: 10
    color: Qt.rgba(0xD9 / 255, 0x53 / 255, 0x4F / 255, 0.18)
    implicitHeight: row.implicitHeight + 20

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8
        PlainText {
            objectName: "hint_text"
            Layout.fillWidth: true
            text: card.mw.hint_text
            wrapMode: Text.Wrap
            font.pixelSize: 12
        }
        CloseButton {
            objectName: "hint_close"
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignTop
            onClicked: card.mw.hint_text = ""
        }
    }
}
