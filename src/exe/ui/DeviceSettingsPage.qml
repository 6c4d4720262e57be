import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillomare

// One computer's input settings. The values live in the window model, so they survive
// the page and are sent by the header's "Done".
ColumnLayout {
    id: page
    required property MainWindowModel mw
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        PlainText {
            objectName: "placement_note"
            Layout.fillWidth: true
            text: "Placement is set in the Arrangement view."
            wrapMode: Text.Wrap
            font.pixelSize: 12
        }
        PlainButton {
            objectName: "open_arrangement"
            text: "Open Arrangement"
            onClicked: {
                page.mw.device_settings_open = false
                page.mw.arrangement_open = true
            }
        }
    }

    SectionHeading { text: "POINTER" }
    RowLayout {
        spacing: 8
        PlainText { Layout.fillWidth: true; text: "Pointer speed"; font.pixelSize: 13 }
        Slider {
            objectName: "pointer_speed_slider"
            Layout.preferredWidth: 160
            from: 0.2
            to: 4
            stepSize: 1
            snapMode: Slider.NoSnap
            value: page.mw.device_pointer_speed
            onMoved: page.mw.device_pointer_speed = value
        }
    }
    RowLayout {
        spacing: 8
        PlainText { Layout.fillWidth: true; text: "Fast-move boost"; font.pixelSize: 13 }
        Slider {
            objectName: "fast_move_slider"
            Layout.preferredWidth: 160
            from: 1
            to: 6
            stepSize: 1
            snapMode: Slider.NoSnap
            value: page.mw.device_fast_move_boost
            onMoved: page.mw.device_fast_move_boost = value
        }
    }

    SectionHeading { text: "SCROLL" }
    RowLayout {
        spacing: 8
        PlainText { Layout.fillWidth: true; text: "Scroll speed"; font.pixelSize: 13 }
        Slider {
            objectName: "scroll_speed_slider"
            Layout.preferredWidth: 160
            from: 0.25
            to: 4
            stepSize: 1
            snapMode: Slider.NoSnap
            value: page.mw.device_scroll_speed
            onMoved: page.mw.device_scroll_speed = value
        }
    }
    Switch {
        objectName: "natural_scroll_switch"
        text: "Natural scroll direction"
        checked: page.mw.device_natural_scroll
        onToggled: page.mw.device_natural_scroll = checked
    }

    SectionHeading { text: "KEYBOARD" }
    Switch {
        objectName: "swap_cmd_ctrl_switch"
        text: "Swap Cmd and Ctrl shortcuts"
        checked: page.mw.device_swap_cmd_ctrl
        onToggled: page.mw.device_swap_cmd_ctrl = checked
    }

    Item { Layout.fillHeight: true }

    PlainButton {
        objectName: "forget_device"
        text: "Forget this computer"
        onClicked: {
            page.mw.forget_device(page.mw.device_settings_id)
            page.mw.device_settings_open = false
        }
    }
}
