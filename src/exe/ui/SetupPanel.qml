import QtQuick
import QtQuick.Layouts
import Quillomare

// The one-time setup checklist. The step rows are the checklist's own content.
ColumnLayout {
    id: panel
    required property MainWindowModel mw
    spacing: 12

    ColumnLayout {
        spacing: 2
        PlainText {
            objectName: "setup_title"
            text: "One-time setup for this computer"
            font.pixelSize: 13
        }
        PlainText {
            objectName: "setup_subtitle"
            text: "You can reopen this anytime with the Setup button."
            font.pixelSize: 11
            color: Theme.fade(Theme.foreground, 0.6)
        }
    }

    Repeater {
        model: panel.mw.setup_items
        delegate: RowLayout {
            id: step
            required property string step_id
            required property string title
            required property string action_label
            Layout.fillWidth: true
            spacing: 8
            PlainText {
                Layout.fillWidth: true
                text: step.title
                wrapMode: Text.Wrap
                font.pixelSize: 12
            }
            PlainButton {
                visible: step.action_label !== ""
                text: step.action_label
                onClicked: panel.mw.setup_action(step.step_id)
            }
        }
    }

    Item { Layout.fillHeight: true }
}
