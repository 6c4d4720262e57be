import QtQuick
import QtQuick.Layouts
import Quillomare

// For a paired computer: forget it.
ColumnLayout {
    id: section
    required property MainWindowModel mw
    spacing: 4

    SectionHeading { text: "TRUST" }
    PlainButton {
        objectName: "forget_device"
        text: "Forget this computer"
        Layout.minimumHeight: 32
        onClicked: {
            section.mw.forget_device(section.mw.device_settings_id)
            section.mw.device_settings_open = false
        }
    }
    PlainText {
        objectName: "forget_note"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: Theme.fade(Theme.foreground, 0.5)
        text: "Revoke trust for " + section.mw.device_settings_name + " and disconnect it. It must pair again to reconnect."
    }
}
