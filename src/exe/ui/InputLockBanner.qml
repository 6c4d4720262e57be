import QtQuick
import QtQuick.Layouts
import Quillomare

// Input is locked to this screen; "Unlock" asks the core to lift it.
Rectangle {
    id: banner
    required property MainWindowModel mw
    radius: 10
    color: Qt.rgba(0xFF / 255, 0x9F / 255, 0x0A / 255, 0.18)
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
                objectName: "lock_title"
                text: "Input locked to this screen"
                font.pixelSize: 13
                font.bold: true
            }
            PlainText {
                objectName: "lock_detail"
                Layout.fillWidth: true
                text: banner.mw.switch_hotkeys ? "Edge crossings are off. Ctrl+Alt+L or the switch chords still work."
                                               : "Edge crossings are off. Unlock here or from the tray icon."
                wrapMode: Text.Wrap
                font.pixelSize: 11
            }
        }
        PlainButton {
            objectName: "lock_unlock"
            text: "Unlock"
            onClicked: banner.mw.set_input_lock(false)
        }
    }
}
