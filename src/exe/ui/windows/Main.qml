import QtQuick
import QtQuick.Layouts
import Quillomare

// The main window. Each child exists only while its condition over the model holds; an
// absent child takes no room and loses its own state.
Window {
    id: window
    objectName: "main_window"
    required property MainWindowModel mw

    title: mw.title
    width: 560
    height: 820
    minimumWidth: 360
    minimumHeight: 480
    color: Theme.background

    // The controls take their colours from the theme's palette.
    Item {
        id: root
        anchors.fill: parent
        palette.window: Theme.palette_window
        palette.windowText: Theme.palette_window_text
        palette.base: Theme.palette_base
        palette.alternateBase: Theme.palette_alternate_base
        palette.text: Theme.palette_text
        palette.button: Theme.palette_button
        palette.buttonText: Theme.palette_button_text
        palette.brightText: Theme.palette_bright_text
        palette.highlight: Theme.palette_highlight
        palette.highlightedText: Theme.palette_highlighted_text
        palette.light: Theme.palette_light
        palette.midlight: Theme.palette_midlight
        palette.mid: Theme.palette_mid
        palette.dark: Theme.palette_dark_shade
        palette.shadow: Theme.palette_shadow
        palette.placeholderText: Theme.palette_placeholder_text
        palette.toolTipBase: Theme.palette_tool_tip_base
        palette.toolTipText: Theme.palette_tool_tip_text
        palette.link: Theme.palette_link

        ColumnLayout {
            id: stack
            objectName: "stack"
            anchors.fill: parent
            // While a dialog covers the window, nothing under it takes keys or clicks.
            enabled: !window.mw.trust_prompt_visible
                     && !(window.mw.notice_visible && window.mw.notice_style === "modal")
            anchors.margins: 16
            spacing: 12

            Loader {
                objectName: "Header"
                active: !window.mw.arrangement_open
                visible: active
                Layout.fillWidth: true
                sourceComponent: Component { Header { mw: window.mw } }
            }
            CardSlot {
                objectName: "HintCard"
                active: window.mw.hint_text !== ""
                sourceComponent: Component { HintCard { mw: window.mw } }
            }
            CardSlot {
                objectName: "ExtendStrip"
                active: window.mw.extending_peer !== ""
                sourceComponent: Component { ExtendStrip { mw: window.mw } }
            }
            CardSlot {
                objectName: "EdgeHint"
                active: window.mw.controlled_peer !== ""
                sourceComponent: Component { EdgeHint { mw: window.mw } }
            }
            CardSlot {
                objectName: "InputLockBanner"
                active: window.mw.input_locked
                sourceComponent: Component { InputLockBanner { mw: window.mw } }
            }
            Repeater {
                objectName: "TransferStrips"
                model: window.mw.transfers
                delegate: TransferStrip {
                    objectName: "TransferStrip"
                    mw: window.mw
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    Layout.minimumHeight: implicitHeight
                    Layout.maximumHeight: implicitHeight
                }
            }
            CardSlot {
                objectName: "PermissionBanner"
                active: window.mw.permission_notice !== "" && window.mw.controlled_peer === ""
                sourceComponent: Component { PermissionBanner { mw: window.mw } }
            }
            CardSlot {
                objectName: "NoticeCard"
                active: window.mw.notice_visible && window.mw.notice_style === "card"
                sourceComponent: Component { NoticeCard { mw: window.mw } }
            }
            Loader {
                objectName: "NoticeBanner"
                active: window.mw.notice_visible && window.mw.notice_style === "banner"
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: 32
                Layout.minimumHeight: 32
                Layout.maximumHeight: 32
                sourceComponent: Component { NoticeBanner { mw: window.mw } }
            }
            CardSlot {
                objectName: "CrashCard"
                active: window.mw.crash_card_visible
                sourceComponent: Component { CrashCard { mw: window.mw } }
            }
            PageSlot {
                objectName: "SetupPanel"
                active: window.mw.setup_open && !window.mw.arrangement_open
                sourceComponent: Component { SetupPanel { mw: window.mw } }
            }
            PageSlot {
                objectName: "DevicesPage"
                active: !window.mw.settings_open && !window.mw.device_settings_open && !window.mw.setup_open
                        && !window.mw.arrangement_open
                sourceComponent: Component { DevicesPage { mw: window.mw } }
            }
            PageSlot {
                objectName: "ArrangementPage"
                active: window.mw.arrangement_open
                sourceComponent: Component { ArrangementPage { mw: window.mw } }
            }
            PageSlot {
                objectName: "DeviceSettingsPage"
                active: window.mw.device_settings_open && !window.mw.arrangement_open
                sourceComponent: Component { DeviceSettingsPage { mw: window.mw } }
            }
            PageSlot {
                objectName: "SettingsPage"
                active: window.mw.settings_open && !window.mw.arrangement_open
                sourceComponent: Component { SettingsPage { mw: window.mw } }
            }
        }

        // The two dialogs cover the whole window; the pairing prompt lies above everything.
        Loader {
            objectName: "NoticeModal"
            anchors.fill: parent
            z: 1
            active: window.mw.notice_visible && window.mw.notice_style === "modal"
            visible: active
            focus: active
            sourceComponent: Component { NoticeModal { mw: window.mw } }
        }
        Loader {
            objectName: "TrustPrompt"
            anchors.fill: parent
            z: 2
            active: window.mw.trust_prompt_visible
            visible: active
            focus: active
            sourceComponent: Component { TrustPrompt { mw: window.mw } }
        }
    }
}
