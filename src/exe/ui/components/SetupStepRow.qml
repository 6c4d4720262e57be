import QtQuick
import QtQuick.Layouts
import Quillomare

// One step of the setup checklist: a state marker, its title and detail, and its action.
Rectangle {
    id: row
    required property MainWindowModel mw
    required property string step_id
    required property string title
    required property string body
    required property string action_label
    required property string step_state

    readonly property color marker_colour: Theme.setup_step_colour(step_state)
    radius: 10
    color: Theme.alternate_background
    implicitHeight: Math.max(26, texts.implicitHeight) + 24

    Rectangle {
        id: marker
        objectName: "setup_marker"
        x: 12
        y: 12
        width: 26
        height: 26
        radius: 13
        color: row.marker_colour
        Loader {
            x: 7
            y: 7
            active: row.step_state === "ready"
            sourceComponent: Component { CheckMark { objectName: "setup_check" } }
        }
        Loader {
            anchors.centerIn: parent
            active: row.step_state !== "ready"
            sourceComponent: Component {
                Text {
                    objectName: "setup_glyph"
                    text: row.step_state === "needs-action" ? "!" : "i"
                    color: Theme.on_accent
                    font.pixelSize: 15
                    font.bold: true
                    Accessible.name: text
                }
            }
        }
    }

    ColumnLayout {
        id: texts
        x: 12 + 26 + 12
        y: 12
        width: row.width - x - 12
        spacing: 6
        PlainText {
            objectName: "setup_step_title"
            Layout.fillWidth: true
            text: row.title
            wrapMode: Text.Wrap
            font.pixelSize: 14
            font.weight: Font.DemiBold
            Accessible.name: text
        }
        PlainText {
            objectName: "setup_step_detail"
            Layout.fillWidth: true
            text: row.body
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: Theme.fade(Theme.foreground, 0.7)
            Accessible.name: text
        }
        Loader {
            Layout.fillWidth: true
            active: row.action_label !== ""
            visible: active
            sourceComponent: Component {
                RowLayout {
                    spacing: 0
                    PlainButton {
                        objectName: "setup_step_action"
                        text: row.step_id === row.mw.setup_copied_step ? "Copied" : row.action_label
                        implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)
                        Layout.minimumWidth: 32
                        onClicked: {
                            row.mw.setup_action(row.step_id)
                            if (row.action_label === "Copy commands") row.mw.setup_copied_step = row.step_id
                        }
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
    }
}
