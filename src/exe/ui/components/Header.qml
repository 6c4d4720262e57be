import QtQuick
import QtQuick.Layouts
import Quillomare

// The window's title line: the open page's name, "Setup" on the main page, and
// "Settings" / "Done".
RowLayout {
    id: header
    required property MainWindowModel mw
    spacing: 8

    PlainText {
        objectName: "header_title"
        Layout.fillWidth: true
        Layout.fillHeight: true
        text: header.mw.header_title
        font.pixelSize: 20
        font.bold: true
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Loader {
        objectName: "setup_button"
        active: header.mw.setup_button_present
        visible: active
        Layout.alignment: Qt.AlignTop
        sourceComponent: Component {
            PlainButton {
                id: setup
                text: "Setup"
                implicitWidth: Math.max(32, implicitContentWidth + leftPadding + rightPadding,
                                        implicitBackgroundWidth + leftInset + rightInset)
                implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)
                onClicked: header.mw.setup_open = true
                Rectangle {
                    objectName: "setup_badge"
                    visible: header.mw.setup_needs_attention
                    x: setup.implicitWidth - 10
                    y: 2
                    width: 8
                    height: 8
                    radius: 4
                    color: Theme.attention
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Setup needs attention"
                }
            }
        }
    }

    PlainButton {
        objectName: "header_button"
        text: header.mw.header_button_text
        Layout.fillHeight: true
        Layout.minimumWidth: 32
        Layout.minimumHeight: 32
        onClicked: header.mw.header_button_clicked()
    }
}
