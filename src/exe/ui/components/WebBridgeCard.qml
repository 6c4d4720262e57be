import QtQuick
import QtQuick.Layouts
import Quillomare

// The web bridge: its switch asks the core; the link, PIN and QR code are what the core
// reports.
Rectangle {
    id: card
    objectName: "web_bridge_card"
    required property MainWindowModel mw
    color: "transparent"
    border.width: 1
    border.color: Theme.border
    radius: 8
    implicitHeight: content.implicitHeight + 24

    ColumnLayout {
        id: content
        x: 12
        y: 12
        width: card.width - 24
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                PlainText {
                    objectName: "web_bridge_title"
                    Layout.fillWidth: true
                    text: "Web Bridge"
                    font.pixelSize: 13
                    font.bold: true
                    Accessible.name: text
                }
                PlainText {
                    Layout.fillWidth: true
                    text: "Files and text from any browser on your network"
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: Theme.fade(Theme.foreground, 0.6)
                    Accessible.name: text
                }
            }
            SettingSwitch {
                objectName: "web_bridge_switch"
                Accessible.name: "Web Bridge"
                Layout.fillHeight: true
                checked: card.mw.web_bridge_on
                onToggled: {
                    card.mw.web_bridge_on = checked
                    card.mw.set_web_bridge(checked)
                }
            }
        }
        Loader {
            objectName: "web_bridge_details_slot"
            Layout.fillWidth: true
            active: card.mw.web_bridge_on
            visible: active
            sourceComponent: Component {
                RowLayout {
                    spacing: 16
                    Picture {
                        objectName: "web_bridge_qr"
                        // QImage has no QML type for qmllint to check the binding against
                        image: card.mw.web_bridge_qr // qmllint disable type
                        Layout.preferredWidth: 132
                        Layout.preferredHeight: 132
                        Layout.minimumWidth: 132
                        Layout.minimumHeight: 132
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 4
                        PlainText {
                            objectName: "web_bridge_link"
                            Layout.fillWidth: true
                            text: card.mw.web_bridge_url
                            wrapMode: Text.Wrap
                            font.pixelSize: 13
                            Accessible.name: text
                        }
                        PlainText {
                            text: "PIN"
                            font.pixelSize: 10
                            color: Theme.fade(Theme.foreground, 0.5)
                            Accessible.name: text
                        }
                        PlainText {
                            objectName: "web_bridge_pin"
                            text: card.mw.web_bridge_pin
                            font.pixelSize: 24
                            font.bold: true
                            font.letterSpacing: 4
                            Accessible.name: text
                        }
                    }
                }
            }
        }
        Loader {
            objectName: "vpn_warning_slot"
            Layout.fillWidth: true
            active: card.mw.web_bridge_on && card.mw.web_bridge_vpn_warning
            visible: active
            sourceComponent: Component {
                Rectangle {
                    objectName: "vpn_warning"
                    color: Theme.fade(Theme.caution, 0.12)
                    radius: 6
                    implicitHeight: warning.implicitHeight + 16
                    Rectangle {
                        x: 8
                        y: 8 + 4
                        width: 6
                        height: 6
                        radius: 3
                        color: Theme.caution
                    }
                    PlainText {
                        id: warning
                        x: 8 + 6 + 8
                        y: 8
                        width: parent.width - x - 8
                        text: "VPN is on — devices on your network can't reach this link. Turn the VPN off while you use Web Bridge."
                        wrapMode: Text.Wrap
                        font.pixelSize: 11
                        color: Theme.fade(Theme.foreground, 0.8)
                        Accessible.name: text
                    }
                }
            }
        }
    }
}
