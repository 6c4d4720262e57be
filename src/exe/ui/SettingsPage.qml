import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillomare

// The settings. Its rows are the settings pages' own content; this holds the fields whose
// edits the header's "Done" and a close request commit.
ScrollView {
    id: page
    required property MainWindowModel mw
    clip: true
    contentWidth: availableWidth

    ColumnLayout {
        width: page.availableWidth
        spacing: 8

        PlainText { text: "Device Name"; font.pixelSize: 13 }
        TextField {
            objectName: "device_name_field"
            Layout.fillWidth: true
            text: page.mw.device_name_edit
            onTextEdited: page.mw.device_name_edit = text
            onAccepted: page.mw.commit_settings()
        }

        PlainText { text: "Received files folder"; font.pixelSize: 13 }
        TextField {
            objectName: "drop_folder_field"
            Layout.fillWidth: true
            text: page.mw.drop_folder_edit
            onTextEdited: page.mw.drop_folder_edit = text
        }

        PlainText { text: "Theme"; font.pixelSize: 13 }
        ComboBox {
            objectName: "theme_picker"
            model: ["System", "Light", "Dark"]
            currentIndex: page.mw.theme_index >= 0 && page.mw.theme_index <= 2 ? page.mw.theme_index : 0
            onActivated: index => {
                page.mw.theme_index = index
                page.mw.save_settings()
            }
        }

        Switch {
            objectName: "close_to_tray_switch"
            text: "Keep running in the tray when the window is closed"
            checked: page.mw.close_to_tray
            onToggled: {
                page.mw.close_to_tray = checked
                page.mw.save_settings()
            }
        }
    }
}
