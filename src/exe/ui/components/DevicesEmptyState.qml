import QtQuick
import QtQuick.Layouts
import Quillomare

// In place of the device list while it is empty: what to do on the other computers, the
// connect-by-address form, and the way to the setup guide.
Item {
    id: empty
    required property MainWindowModel mw
    implicitHeight: column.implicitHeight

    // Centred as it would be without the form's status line, which then grows downwards:
    // a status that appears moves neither the field nor the Connect button.
    ColumnLayout {
        id: column
        y: Math.round((empty.height - column.implicitHeight + form.status_room) / 2)
        width: parent.width
        spacing: 8

        PlainText {
            objectName: "empty_title"
            Layout.fillWidth: true
            text: "Searching for devices…"
            font.pixelSize: 14
            color: Theme.fade(Theme.foreground, 0.7)
            horizontalAlignment: Text.AlignHCenter
            Accessible.name: text
        }
        PlainText {
            objectName: "empty_hint"
            Layout.fillWidth: true
            text: "Open Quillomare on your other computers\non the same network."
            font.pixelSize: 11
            color: Theme.fade(Theme.foreground, 0.45)
            horizontalAlignment: Text.AlignHCenter
            Accessible.name: text
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: form.implicitHeight + 6
            ConnectAddressForm {
                id: form
                objectName: "empty_address_form"
                y: 6
                width: Math.min(empty.width - 16, 380)
                anchors.horizontalCenter: parent.horizontalCenter
                own_addresses: empty.mw.own_addresses
                address_status: empty.mw.address_status_state
                address_status_text: empty.mw.address_status_text
                onConnect_address: address => empty.mw.connect_address(address)
            }
        }
        PlainButton {
            objectName: "open_setup_guide"
            Layout.alignment: Qt.AlignHCenter
            Layout.minimumHeight: 32
            text: "Still empty? Open the Setup guide"
            onClicked: empty.mw.setup_open = true
        }
    }
}
