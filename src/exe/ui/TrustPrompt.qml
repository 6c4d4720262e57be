import QtQuick
import QtQuick.Layouts
import Quillomare

// The pairing prompt, above everything else in the window.
Item {
    id: prompt
    required property MainWindowModel mw

    Rectangle {
        objectName: "trust_backdrop"
        anchors.fill: parent
        color: Theme.fade(Theme.background, 0.65)
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        objectName: "trust_box"
        anchors.centerIn: parent
        implicitWidth: column.implicitWidth + 40
        implicitHeight: column.implicitHeight + 40
        width: implicitWidth
        height: implicitHeight
        radius: 12
        color: Theme.background
        border.width: 1
        border.color: Theme.border

        ColumnLayout {
            id: column
            anchors.centerIn: parent
            spacing: 10
            PlainText {
                objectName: "trust_title"
                Layout.preferredWidth: 260
                text: "Trust this computer?"
                font.pixelSize: 16
                font.bold: true
            }
            PlainText {
                objectName: "trust_name"
                Layout.preferredWidth: 260
                text: "It calls itself “" + prompt.mw.trust_prompt_name + "”"
                wrapMode: Text.Wrap
                font.pixelSize: 14
            }
            PlainText {
                objectName: "trust_code"
                Layout.preferredWidth: 260
                text: prompt.mw.trust_prompt_fingerprint
                wrapMode: Text.Wrap
                font.pixelSize: 13
                font.family: "monospace"
            }
            PlainText {
                objectName: "trust_note"
                Layout.preferredWidth: 260
                text: "Only trust it if the other screen\nshows the same code."
                wrapMode: Text.Wrap
                font.pixelSize: 11
            }
            RowLayout {
                Layout.preferredWidth: 260
                spacing: 8
                Item { Layout.fillWidth: true }
                PlainButton {
                    objectName: "trust_reject"
                    text: "Reject"
                    Layout.minimumWidth: 32
                    onClicked: prompt.mw.trust_device(false)
                }
                PlainButton {
                    objectName: "trust_accept"
                    text: "Trust"
                    highlighted: true
                    Layout.minimumWidth: 32
                    onClicked: prompt.mw.trust_device(true)
                }
            }
        }
    }
}
