import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillomare

// The settings page. Every control shows a window property; switches and the theme save
// at once, the two text fields only when committed (Enter here, the header's Done, or
// closing the window). The page scrolls up and down and never sideways.
Flickable {
    id: page
    objectName: "settings_page"
    required property MainWindowModel mw
    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.StopAtBounds

    // The keyboard focus is always in sight: Tab onto a control below or above the view
    // scrolls the page to it.
    function bring_into_view(item) {
        for (let p = item; p !== column; p = p.parent)
            if (!p) return
        const top = item.mapToItem(column, 0, 0).y - 8
        const bottom = top + item.height + 16
        if (top < contentY) contentY = Math.max(0, top)
        else if (bottom > contentY + height) contentY = Math.max(0, Math.min(contentHeight - height, bottom - height))
    }
    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() {
            const item = page.Window.activeFocusItem
            if (item) page.bring_into_view(item)
        }
    }

    // A switch row: the switch shows the property and writes it, then the settings go.
    component SwitchRow: SettingRow {
        id: switch_row
        required property string key
        SettingSwitch {
            objectName: switch_row.key + "_switch"
            Accessible.name: switch_row.label
            checked: page.mw[switch_row.key]
            onToggled: {
                page.mw[switch_row.key] = checked
                page.mw.save_settings()
            }
        }
    }

    ColumnLayout {
        id: column
        objectName: "settings_column"
        width: page.width
        spacing: 16

        SettingRow {
            id: name_row
            label: "Device Name"
            TextField {
                objectName: "device_name_field"
                Accessible.name: "Device Name"
                // Its own width when the row has room; it gives some up in a narrow window.
                Layout.fillWidth: true
                Layout.preferredWidth: 180
                Layout.maximumWidth: 180
                Layout.minimumWidth: 120
                Layout.preferredHeight: Math.max(32, implicitHeight)
                text: page.mw.device_name_edit
                onTextEdited: page.mw.device_name_edit = text
                onAccepted: page.mw.commit_settings()
                FocusRing { target: parent; target_radius: 3; gap: -1; shown: parent.activeFocus }
            }
        }
        SettingRow {
            id: theme_row
            label: "Theme"
            ComboBox {
                objectName: "theme_picker"
                Accessible.name: "Theme"
                // Its own width when the row has room; it gives some up in a narrow window.
                Layout.fillWidth: true
                Layout.preferredWidth: 180
                Layout.maximumWidth: 180
                Layout.minimumWidth: 120
                Layout.preferredHeight: Math.max(32, implicitHeight)
                model: ["System", "Light", "Dark"]
                currentIndex: page.mw.theme_index >= 0 && page.mw.theme_index <= 2 ? page.mw.theme_index : 0
                onActivated: index => {
                    page.mw.theme_index = index
                    page.mw.save_settings()
                }
                FocusRing { target: parent; target_radius: 3; gap: -1; shown: parent.visualFocus }
            }
        }
        SwitchRow { label: "Discover Automatically"; key: "auto_discover" }
        SwitchRow { label: "Connect Automatically"; key: "auto_connect" }
        SwitchRow { label: "Clipboard Sync"; key: "clipboard_sync" }
        SwitchRow { label: "Hide cursor while controlling"; key: "hide_remote_cursor" }
        Loader {
            objectName: "stats_overlay_slot"
            Layout.fillWidth: true
            active: page.mw.extend_available
            visible: active
            sourceComponent: Component { StatsOverlayRow { mw: page.mw } }
        }
        ColumnLayout {
            objectName: "keep_awake_block"
            Layout.fillWidth: true
            spacing: 4
            SwitchRow { label: "Keep this computer awake while linked"; key: "keep_awake" }
            Loader {
                Layout.fillWidth: true
                active: page.mw.extend_available
                visible: active
                sourceComponent: Component {
                    SettingNote {
                        objectName: "keep_awake_note"
                        text: "An extended display keeps both screens on for as long as it runs, even with this off."
                    }
                }
            }
        }
        SwitchRow { label: "Keep running in the tray when closed"; key: "close_to_tray" }
        SwitchRow { label: "Launch at login"; key: "launch_at_login" }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            SwitchRow { label: "Switch & lock hotkeys"; key: "switch_hotkeys" }
            SettingNote {
                objectName: "hotkeys_note"
                text: "Ctrl+Alt+1 returns here · Ctrl+Alt+2–9 switch to your other computers, numbered top to bottom, "
                      + "then left to right as they sit in Arrangement · Ctrl+Alt+L locks input to this screen"
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            SwitchRow { label: "Share this keyboard with the active screen"; key: "share_keyboard" }
            SettingNote {
                objectName: "share_keyboard_note"
                text: "Type on the computer that currently has the cursor, using this keyboard — even when the cursor "
                      + "is on another machine. Enable it on each computer you want to type from. (Not available yet "
                      + "on a Linux Wayland session.)"
            }
        }
        SettingRow {
            id: folder_row
            label: "Received files folder"
            TextField {
                objectName: "drop_folder_field"
                Accessible.name: "Received files folder"
                // Its own width when the row has room; it gives some up in a narrow window.
                Layout.fillWidth: true
                Layout.preferredWidth: 260
                Layout.maximumWidth: 260
                Layout.minimumWidth: 140
                Layout.preferredHeight: Math.max(32, implicitHeight)
                placeholderText: "Downloads/Quillomare (default)"
                text: page.mw.drop_folder_edit
                onTextEdited: page.mw.drop_folder_edit = text
                onAccepted: page.mw.commit_settings()
                FocusRing { target: parent; target_radius: 3; gap: -1; shown: parent.activeFocus }
            }
        }
        WebBridgeCard { mw: page.mw; Layout.fillWidth: true }
        AboutCard { mw: page.mw; Layout.fillWidth: true }
    }
}
