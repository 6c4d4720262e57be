import QtQuick
import QtQuick.Layouts
import Quillomare

// The window's title line with the Setup and Settings/Done buttons.
RowLayout {
    id: header
    required property MainWindowModel mw
    spacing: 8

    PlainText {
        objectName: "header_title"
        Layout.fillWidth: true
        text: header.mw.header_title
        font.pixelSize: 20
        font.bold: true
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Loader {
        objectName: "setup_button"
        active: header.mw.setup_button_present
        visible: active
        sourceComponent: Component {
            PlainButton {
                text: "Setup"
                onClicked: header.mw.setup_open = true
                Rectangle {
                    objectName: "setup_badge"
                    visible: header.mw.setup_needs_attention
                    width: 8
                    height: 8
                    radius: 4
                    color: "#F59E0B"
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 3
                    Accessible.name: "Setup needs attention"
                }
            }
        }
    }

    PlainButton {
        objectName: "header_button"
        text: header.mw.header_button_text
        onClicked: header.mw.header_button_clicked()
    }
}
