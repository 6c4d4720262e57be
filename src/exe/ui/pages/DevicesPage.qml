import QtQuick
import QtQuick.Layouts
import Quillomare

// The main page: the computers found or linked, and the ways to reach one that was not
// found. It holds no data: everything comes from the window model.
ColumnLayout {
    id: page
    required property MainWindowModel mw
    readonly property bool has_rows: mw.devices.count > 0
    spacing: 8

    Loader {
        objectName: "arrangement_preview"
        active: page.mw.arrangement_tiles.count > 1
        visible: active
        Layout.fillWidth: true
        Layout.preferredHeight: 128
        sourceComponent: Component { ArrangementPreviewCard { mw: page.mw } }
    }

    SectionHeading {
        objectName: "devices_heading"
        Layout.fillWidth: true
        text: "AVAILABLE DEVICES"
        Accessible.role: Accessible.StaticText
    }

    Loader {
        objectName: "devices_empty"
        active: !page.has_rows
        visible: active
        Layout.fillWidth: true
        Layout.fillHeight: true
        sourceComponent: Component { DevicesEmptyState { mw: page.mw } }
    }

    Loader {
        objectName: "devices_list_slot"
        active: page.has_rows
        visible: active
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 50
        sourceComponent: Component {
            ListView {
                objectName: "devices_list"
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: page.mw.devices
                delegate: DeviceListRow {
                    objectName: "device_row"
                    mw: page.mw
                    width: ListView.view.width
                }
            }
        }
    }

    Loader {
        objectName: "connect_address_link"
        active: page.has_rows && !page.mw.address_form_open
        visible: active
        Layout.fillWidth: true
        sourceComponent: Component { ConnectAddressLink { mw: page.mw } }
    }

    Loader {
        objectName: "connect_address_sheet"
        active: page.has_rows && page.mw.address_form_open
        visible: active
        Layout.fillWidth: true
        sourceComponent: Component { ConnectAddressSheet { mw: page.mw } }
    }
}
