import QtQuick
import QtQuick.Layouts
import Quillomare

// The product, its version and this computer's fingerprint, the links, and the update
// controls.
Rectangle {
    id: card
    objectName: "about_card"
    required property MainWindowModel mw
    color: "transparent"
    border.width: 1
    border.color: Theme.border
    radius: 8
    implicitHeight: Math.max(48, texts.implicitHeight) + 24

    Image {
        objectName: "about_icon"
        x: 12
        y: 12
        width: 48
        height: 48
        source: "qrc:/Quillomare/assets/icon.png"
        sourceSize.width: 128
        sourceSize.height: 128
        smooth: true
        mipmap: true
    }

    ColumnLayout {
        id: texts
        x: 12 + 48 + 12
        y: 12 + Math.max(0, (card.height - 24 - implicitHeight) / 2)
        width: card.width - x - 12
        spacing: 2
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            PlainText {
                text: "Quillomare"
                font.pixelSize: 13
                font.bold: true
                Accessible.name: text
            }
            PlainText {
                objectName: "about_version"
                text: "v" + card.mw.app_version
                font.pixelSize: 11
                color: Theme.fade(Theme.foreground, 0.6)
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
        }
        PlainText {
            Layout.fillWidth: true
            text: "Made by the Quillomare developers"
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Theme.fade(Theme.foreground, 0.6)
            Accessible.name: text
        }
        Loader {
            objectName: "fingerprint_slot"
            Layout.fillWidth: true
            active: card.mw.own_fingerprint !== ""
            visible: active
            sourceComponent: Component {
                PlainText {
                    objectName: "fingerprint_line"
                    text: "This computer: " + card.mw.own_fingerprint
                    wrapMode: Text.Wrap
                    font.family: "monospace"
                    font.pixelSize: 10
                    color: Theme.fade(Theme.foreground, 0.5)
                }
            }
        }
        // Flows, so a narrow window puts a link on the next line instead of past the edge.
        Flow {
            objectName: "links_row"
            Layout.fillWidth: true
            spacing: 8
            LinkText {
                objectName: "link_website"
                text: "quillomare.app"
                color: Theme.link
                onClicked: card.mw.open_website()
            }
            LinkText {
                objectName: "link_documentation"
                text: "Documentation"
                color: Theme.link
                onClicked: card.mw.open_documentation()
            }
            LinkText {
                objectName: "link_report_issue"
                text: "Report an issue"
                color: Theme.link
                onClicked: card.mw.report_issue()
            }
        }
        Flow {
            objectName: "check_row"
            Layout.fillWidth: true
            spacing: 8
            LinkText {
                objectName: "check_updates"
                text: "Check for updates"
                color: Theme.link
                onClicked: {
                    card.mw.update_status_text = "Checking…"
                    card.mw.check_for_updates()
                }
            }
            Loader {
                active: card.mw.update_available && !card.mw.update_link_is_store
                visible: active
                sourceComponent: Component {
                    LinkText {
                        objectName: "update_now"
                        text: "Update now"
                        font.bold: true
                        color: Theme.link
                        onClicked: {
                            card.mw.update_status_text = "Starting update…"
                            card.mw.start_self_update()
                        }
                    }
                }
            }
            Loader {
                active: card.mw.update_available
                visible: active
                sourceComponent: Component {
                    LinkText {
                        objectName: "update_source"
                        text: card.mw.update_link_is_store ? "Open Microsoft Store" : "Open download page"
                        color: Theme.link
                        Accessible.name: ""
                        onClicked: card.mw.open_link(card.mw.update_link)
                    }
                }
            }
        }
        Loader {
            objectName: "update_status_slot"
            Layout.fillWidth: true
            active: card.mw.update_status_text !== ""
            visible: active
            sourceComponent: Component {
                PlainText {
                    objectName: "update_status"
                    text: card.mw.update_status_text
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: card.mw.update_available ? Theme.link : Theme.fade(Theme.foreground, 0.6)
                    Accessible.name: text
                }
            }
        }
        // Only where the switch changes something: the core says whether this copy updates
        // itself (a build without an update service, or a Store copy, does not).
        Loader {
            objectName: "auto_update_slot"
            Layout.fillWidth: true
            active: card.mw.auto_update_offered
            visible: active
            sourceComponent: Component {
                RowLayout {
                    spacing: 8
                    PlainText {
                        text: "Update automatically at startup"
                        font.pixelSize: 11
                        color: Theme.fade(Theme.foreground, 0.7)
                        Layout.alignment: Qt.AlignVCenter
                        Accessible.name: text
                    }
                    SettingSwitch {
                        objectName: "auto_update_switch"
                        Accessible.name: "Update automatically at startup"
                        checked: card.mw.auto_update
                        onToggled: {
                            card.mw.auto_update = checked
                            card.mw.save_settings()
                        }
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
    }
}
