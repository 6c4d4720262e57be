import QtQuick
import QtQuick.Layouts
import Quillomare

// The pairing prompt, above everything else in the window. Names and codes come from the
// other computer and are shown as plain text.
Item {
    id: prompt
    required property MainWindowModel mw

    Rectangle {
        objectName: "trust_backdrop"
        anchors.fill: parent
        color: Theme.fade(Theme.background, 0.65)
    }
    // Nothing under the prompt can be used while it shows.
    MouseArea {
        objectName: "trust_swallow"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        objectName: "trust_box"
        width: 300
        // A name long enough to push the buttons out grows the card instead.
        height: Math.max(240, content.implicitHeight + 40)
        x: Math.round((prompt.width - width) / 2)
        y: Math.round((prompt.height - height) / 2)
        radius: 12
        color: Theme.background
        border.width: 1
        border.color: Theme.border

        // Behind the card: radius 12, blur 24, #00000040.
        ShadowFrame {
            anchors.fill: parent
            z: -1
            radius: 12
            spread: 24
        }

        ColumnLayout {
            id: content
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10
            PlainText {
                objectName: "trust_title"
                Layout.fillWidth: true
                text: "Trust this computer?"
                font.pixelSize: 16
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                Accessible.name: text
            }
            PlainText {
                objectName: "trust_name"
                Layout.fillWidth: true
                text: "It calls itself “" + prompt.mw.trust_prompt_name + "”"
                wrapMode: Text.Wrap
                font.pixelSize: 14
                font.italic: true
                horizontalAlignment: Text.AlignHCenter
                Accessible.name: text
            }
            PlainText {
                objectName: "trust_code"
                Layout.fillWidth: true
                text: prompt.mw.trust_prompt_fingerprint
                font.pixelSize: 13
                font.family: "monospace"
                horizontalAlignment: Text.AlignHCenter
                Accessible.name: text
            }
            PlainText {
                objectName: "trust_note"
                Layout.fillWidth: true
                text: "Only trust it if the other screen\nshows the same code."
                font.pixelSize: 11
                color: Theme.fade(Theme.foreground, 0.5)
                horizontalAlignment: Text.AlignHCenter
                Accessible.name: text
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                objectName: "trust_buttons"
                Layout.fillWidth: true
                spacing: 8
                PlainButton {
                    objectName: "trust_reject"
                    text: "Reject"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 32
                    Layout.minimumHeight: 32
                    onClicked: prompt.mw.trust_device(false)
                }
                PlainButton {
                    objectName: "trust_accept"
                    text: "Trust"
                    highlighted: true
                    Layout.fillWidth: true
                    Layout.minimumWidth: 32
                    Layout.minimumHeight: 32
                    onClicked: prompt.mw.trust_device(true)
                }
            }
        }
    }
}
