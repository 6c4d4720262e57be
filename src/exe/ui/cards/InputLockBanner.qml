import QtQuick
import QtQuick.Layouts
import Quillomare

// Input is locked to this screen. "Unlock" only asks: the banner goes when the core says so.
// The lines are one line each at the usual widths; a narrow window wraps them rather than
// running them under the button.
Rectangle {
    id: banner
    required property MainWindowModel mw
    radius: 10
    color: Theme.fade(Theme.attention, 0.18)
    implicitHeight: Math.max(lines.implicitHeight, unlock.implicitHeight) + 20

    RowLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8
        ColumnLayout {
            id: lines
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2
            PlainText {
                objectName: "lock_title"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Input locked to this screen"
                font.pixelSize: 13
                font.bold: true
                Accessible.name: text
            }
            PlainText {
                objectName: "lock_detail"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: banner.mw.switch_hotkeys ? "Edge crossings are off. Ctrl+Alt+L or the switch chords still work."
                                               : "Edge crossings are off. Unlock here or from the tray icon."
                font.pixelSize: 11
                color: Theme.fade(Theme.foreground, 0.65)
                Accessible.name: text
            }
        }
        PlainButton {
            id: unlock
            objectName: "lock_unlock"
            text: "Unlock"
            implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)
            Layout.minimumWidth: 32
            Layout.fillHeight: true
            onClicked: banner.mw.set_input_lock(false)
        }
    }
}
