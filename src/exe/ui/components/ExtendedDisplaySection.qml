import QtQuick
import QtQuick.Layouts
import Quillomare

// What Extend does with this computer; started and stopped from the device list.
ColumnLayout {
    id: section
    required property MainWindowModel mw
    spacing: 4

    RowLayout {
        spacing: 6
        SectionHeading { text: "EXTENDED DISPLAY"; Layout.alignment: Qt.AlignVCenter }
        HelpTip {
            id: tip
            objectName: "extend_help_tip"
            Accessible.name: "How the extended display works"
        }
        Item { Layout.fillWidth: true }
    }
    PlainText {
        objectName: "extend_note"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: Theme.fade(Theme.foreground, 0.5)
        text: "Extend, in the device list, makes " + section.mw.device_settings_name
              + "'s screen an extra display for this computer."
    }
    Loader {
        objectName: "extend_help_popup"
        active: tip.tip_open
        visible: active
        Layout.fillWidth: true
        sourceComponent: Component { HelpPopup { name: section.mw.device_settings_name } }
    }
}
