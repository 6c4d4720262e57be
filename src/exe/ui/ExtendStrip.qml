import QtQuick
import QtQuick.Layouts
import Quillomare

// This computer extends onto another one; closing the strip leaves the session running.
Rectangle {
    id: strip
    required property MainWindowModel mw
    radius: 10
    color: Qt.rgba(0x0A / 255, 0x84 / 255, 0xFF / 255, 0.15)
    implicitHeight: row.implicitHeight + 20

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            PlainText {
                objectName: "extend_title"
                Layout.fillWidth: true
                text: strip.mw.extending_peer + "'s screen is now an extra display for this computer"
                wrapMode: Text.Wrap
                font.pixelSize: 13
                font.bold: true
            }
            PlainText {
                objectName: "extend_detail"
                Layout.fillWidth: true
                text: "Move the pointer past the shared edge to use it. Stop it from " + strip.mw.extending_peer
                      + "'s row in the device list."
                wrapMode: Text.Wrap
                font.pixelSize: 11
            }
        }
        CloseButton {
            objectName: "extend_close"
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignTop
            onClicked: strip.mw.extending_peer = ""
        }
    }
}
