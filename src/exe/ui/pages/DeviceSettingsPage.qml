import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillomare

// One computer's input settings. The values live in the window model, copied from its
// row when the page opened; the header's "Done" sends them. A control writes back only
// when the user moves it, so a stored value outside a slider's range is kept otherwise.
Flickable {
    id: page
    required property MainWindowModel mw
    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    component RowLabel: PlainText {
        font.pixelSize: 13
        Layout.alignment: Qt.AlignVCenter
        Layout.fillWidth: true
        elide: Text.ElideRight
        Accessible.name: text
    }
    component Note: PlainText {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: Theme.fade(Theme.foreground, 0.5)
        Accessible.name: text
    }
    // A label and its slider (160 px). In a window too narrow for both the label keeps
    // its value in sight and the slider gives up width first.
    component SliderRow: Item {
        id: slider_row
        property alias label: label_item.text
        property alias label_name: label_item.objectName
        property alias slider_name: slider_item.objectName
        // What a screen reader calls the slider: the label without its value.
        property string accessible_name
        property alias from: slider_item.from
        property alias to: slider_item.to
        property real value
        signal moved(real value)
        Layout.fillWidth: true
        implicitHeight: Math.max(label_item.implicitHeight, slider_item.implicitHeight)
        RowLabel {
            id: label_item
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - slider_item.width - 12
        }
        PlainSlider {
            id: slider_item
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(80, Math.min(160, slider_row.width - label_item.implicitWidth - 12))
            stepSize: 1
            snapMode: Slider.NoSnap
            Accessible.name: slider_row.accessible_name
            value: slider_row.value
            onMoved: slider_row.moved(value)
        }
    }

    ColumnLayout {
        id: column
        x: 16
        width: page.width - 32
        spacing: 14

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            PlainText {
                objectName: "placement_note"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: "Placement is set in the Arrangement view."
                elide: Text.ElideRight
                font.pixelSize: 12
                color: Theme.fade(Theme.foreground, 0.65)
            }
            PlainButton {
                objectName: "open_arrangement"
                text: "Open Arrangement"
                Layout.minimumHeight: 32
                onClicked: {
                    page.mw.device_settings_open = false
                    page.mw.arrangement_open = true
                }
            }
        }

        SectionHeading { text: "POINTER" }
        SliderRow {
            label_name: "pointer_speed_label"
            slider_name: "pointer_speed_slider"
            label: UiText.factor_label("Pointer speed  (", page.mw.device_pointer_speed)
            accessible_name: "Pointer speed"
            from: 0.2
            to: 4
            value: page.mw.device_pointer_speed
            onMoved: value => page.mw.device_pointer_speed = value
        }
        SliderRow {
            label_name: "fast_move_label"
            slider_name: "fast_move_slider"
            label: UiText.factor_label("Fast-move boost  (", page.mw.device_fast_move_boost)
            accessible_name: "Fast-move boost"
            from: 1
            to: 6
            value: page.mw.device_fast_move_boost
            onMoved: value => page.mw.device_fast_move_boost = value
        }

        SectionHeading { text: "SCROLL" }
        SliderRow {
            label_name: "scroll_speed_label"
            slider_name: "scroll_speed_slider"
            label: UiText.factor_label("Scroll speed  (", page.mw.device_scroll_speed)
            accessible_name: "Scroll speed"
            from: 0.25
            to: 4
            value: page.mw.device_scroll_speed
            onMoved: value => page.mw.device_scroll_speed = value
        }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                RowLabel { text: "Natural scroll direction" }
                SettingSwitch {
                    objectName: "natural_scroll_switch"
                    Accessible.name: "Natural scroll direction"
                    checked: page.mw.device_natural_scroll
                    onToggled: page.mw.device_natural_scroll = checked
                }
            }
            Note {
                objectName: "natural_scroll_note"
                text: "Invert the scroll direction sent to " + page.mw.device_settings_name + "."
            }
        }

        SectionHeading { text: "KEYBOARD" }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                RowLabel { text: "Swap Cmd and Ctrl shortcuts" }
                SettingSwitch {
                    objectName: "swap_cmd_ctrl_switch"
                    Accessible.name: "Swap Cmd and Ctrl shortcuts"
                    checked: page.mw.device_swap_cmd_ctrl
                    onToggled: page.mw.device_swap_cmd_ctrl = checked
                }
            }
            Note {
                text: "Cmd+C types Ctrl+C on Windows/Linux (and the reverse on a Mac). Only applies when this computer and "
                      + page.mw.device_settings_name + " run different OS families."
            }
        }

        Loader {
            objectName: "extended_display_section"
            active: page.mw.extend_available
            visible: active
            Layout.fillWidth: true
            sourceComponent: Component { ExtendedDisplaySection { mw: page.mw } }
        }
        Loader {
            objectName: "trust_section"
            active: page.mw.device_settings_row_flag
            visible: active
            Layout.fillWidth: true
            sourceComponent: Component { TrustSection { mw: page.mw } }
        }
        Item { Layout.fillHeight: true }
    }
}
