import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillomare

// This computer's addresses, a field for the other computer's address, and how the last
// attempt went. Everything but the typed text comes from the window.
ColumnLayout {
    id: form
    property string own_addresses
    property string address_status
    property string address_status_text
    property bool align_start: false
    signal connect_address(string address)
    // The room the status line takes below the field (with its spacing); a placer that
    // centres the form leaves it out, so the field stays put when a line appears.
    readonly property real status_room: status_line.visible ? status_line.height + spacing : 0

    spacing: 6

    Loader {
        objectName: "own_address_line"
        active: form.own_addresses !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: Component {
            PlainText {
                text: "This computer: " + form.own_addresses
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Theme.fade(Theme.foreground, 0.65)
                elide: Text.ElideRight
                horizontalAlignment: form.align_start ? Text.AlignLeft : Text.AlignHCenter
                Accessible.name: text
            }
        }
    }

    RowLayout {
        spacing: 6
        Layout.fillWidth: true
        TextField {
            id: field
            objectName: "address_field"
            Layout.fillWidth: true
            Layout.minimumWidth: 160
            Layout.minimumHeight: 32
            placeholderText: "Other computer's address, e.g. 192.168.1.23"
            Accessible.name: "Other computer's address"
            // Enter sends whatever the state: only the button waits for an attempt.
            onAccepted: form.connect_address(text)
            FocusRing { target: field; target_radius: 3; gap: -1; shown: field.activeFocus }
        }
        PlainButton {
            objectName: "address_connect"
            text: form.address_status === "working" ? "Connecting…" : "Connect"
            enabled: form.address_status !== "working"
            Layout.minimumWidth: 32
            Layout.minimumHeight: 32
            onClicked: form.connect_address(field.text)
        }
    }

    Loader {
        id: status_line
        objectName: "address_status_line"
        active: form.address_status_text !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: Component {
            PlainText {
                text: form.address_status_text
                font.pixelSize: 11
                wrapMode: Text.Wrap
                horizontalAlignment: form.align_start ? Text.AlignLeft : Text.AlignHCenter
                color: form.address_status === "failed" ? Theme.attention
                     : form.address_status === "done" ? Theme.fade(Theme.foreground, 0.85)
                     : Theme.fade(Theme.foreground, 0.6)
                Accessible.name: text
            }
        }
    }
}
