import QtQuick
import QtQuick.Layouts
import Quillomare

// Controlling another computer, and how to come back; a third line while that computer's
// own user has taken its mouse. A narrow window wraps the lines instead of cutting them.
Rectangle {
    id: card
    required property MainWindowModel mw
    radius: 10
    color: Theme.fade(Theme.active, 0.18)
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
            wrapMode: Text.Wrap
            font.pixelSize: 13
            font.bold: true
            Accessible.name: text
        }
        PlainText {
            objectName: "edge_detail"
            Layout.fillWidth: true
            text: "Move to the shared edge or double-tap Ctrl to come back."
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Theme.fade(Theme.foreground, 0.65)
            Accessible.name: text
        }
        Loader {
            objectName: "edge_paused_slot"
            Layout.fillWidth: true
            active: card.mw.paused_by !== ""
            visible: active
            sourceComponent: Component {
                PlainText {
                    objectName: "edge_paused"
                    text: "Paused — someone is using " + card.mw.paused_by + "'s mouse. Control resumes when they stop."
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: Theme.attention
                    Accessible.name: text
                }
            }
        }
    }
}
