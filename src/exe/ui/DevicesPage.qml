import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillomare

// The device list. Rows, the connect sheet and the arrangement preview are the page's
// own content; this holds the list and its empty state.
ColumnLayout {
    id: page
    required property MainWindowModel mw
    spacing: 8

    SectionHeading {
        objectName: "devices_heading"
        text: "AVAILABLE DEVICES"
    }

    Loader {
        objectName: "devices_empty"
        active: page.mw.devices.count === 0
        visible: active
        Layout.fillWidth: true
        Layout.fillHeight: true
        sourceComponent: Component {
            ColumnLayout {
                spacing: 8
                PlainText {
                    Layout.fillWidth: true
                    text: "Looking for computers on this network…"
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: Theme.fade(Theme.foreground, 0.6)
                }
                PlainButton {
                    text: "Open the setup guide"
                    onClicked: page.mw.setup_open = true
                }
                Item { Layout.fillHeight: true }
            }
        }
    }

    ListView {
        objectName: "devices_list"
        visible: page.mw.devices.count > 0
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 50
        clip: true
        model: page.mw.devices
        delegate: RowLayout {
            id: row
            required property string name
            required property string device_id
            required property string link_state
            width: ListView.view ? ListView.view.width : 0
            spacing: 8
            PlainText {
                Layout.fillWidth: true
                text: row.name
                elide: Text.ElideRight
                font.pixelSize: 13
            }
            PlainText {
                text: row.link_state
                font.pixelSize: 11
                color: Theme.fade(Theme.foreground, 0.6)
            }
        }
    }
}
