import QtQuick
import Quillomare

// Under the device list: this computer's addresses and the link that opens the connect
// sheet in its place.
Item {
    id: link
    required property MainWindowModel mw
    implicitHeight: line.implicitHeight

    Row {
        id: line
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4
        PlainText {
            objectName: "link_own_addresses"
            visible: text !== ""
            text: link.mw.own_addresses !== "" ? "This computer: " + link.mw.own_addresses + " ·" : ""
            font.pixelSize: 11
            color: Theme.fade(Theme.foreground, 0.55)
        }
        PlainText {
            id: address_link
            objectName: "connect_by_address"
            text: "Connect by address"
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: touch.containsMouse ? Theme.brighter(Theme.accent) : Theme.accent
            Accessible.role: Accessible.Link
            Accessible.name: text
            Accessible.onPressAction: link.mw.address_form_open = true
            activeFocusOnTab: true
            Keys.onReturnPressed: link.mw.address_form_open = true
            Keys.onEnterPressed: link.mw.address_form_open = true
            Keys.onSpacePressed: link.mw.address_form_open = true
            FocusRing {
                target: address_link
                target_radius: 3
                shown: parent.activeFocus
            }
            MouseArea {
                id: touch
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: link.mw.address_form_open = true
            }
        }
    }
}
