import QtQuick
import QtQuick.Layouts
import Quillomare

// The one-time setup checklist: one row per step from the core, the hint at the bottom.
// It takes the height the column leaves and does not scroll.
ColumnLayout {
    id: panel
    required property MainWindowModel mw
    spacing: 12

    PlainText {
        objectName: "setup_title"
        Layout.fillWidth: true
        text: "One-time setup for this computer"
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: Theme.fade(Theme.foreground, 0.7)
        Accessible.name: text
    }
    Repeater {
        objectName: "setup_rows"
        model: panel.mw.setup_items
        delegate: SetupStepRow {
            mw: panel.mw
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            Layout.minimumHeight: implicitHeight
            Layout.maximumHeight: implicitHeight
        }
    }
    Item { Layout.fillHeight: true }
    PlainText {
        objectName: "setup_subtitle"
        Layout.fillWidth: true
        text: "You can reopen this anytime with the Setup button."
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: Theme.fade(Theme.foreground, 0.45)
        Accessible.name: text
    }
}
