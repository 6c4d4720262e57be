import QtQuick
import QtQuick.Layouts
import Quillomare

// One computer of the device list. A click on the row opens its settings; the buttons
// take their own clicks.
Rectangle {
    id: row
    required property MainWindowModel mw
    required property string name
    required property string device_id
    required property string link_state
    required property string os
    required property string version_note
    required property string edge
    required property bool extending
    readonly property bool connected: link_state === "connected"

    implicitHeight: 64
    radius: 10
    // Tab reaches the row itself: Enter or Space opens its settings, as a click does.
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: row.name
    Accessible.description: "Open the settings of " + row.name
    Accessible.onPressAction: row.mw.open_device(row.device_id)
    Keys.onReturnPressed: row.mw.open_device(row.device_id)
    Keys.onEnterPressed: row.mw.open_device(row.device_id)
    Keys.onSpacePressed: row.mw.open_device(row.device_id)
    // The control background; in the light scheme the buttons' own grey would not show on
    // the window, so a shade darker.
    readonly property color hover_fill: Theme.dark ? Theme.palette_button : Theme.palette_midlight
    color: touch.containsMouse ? hover_fill : Qt.rgba(hover_fill.r, hover_fill.g, hover_fill.b, 0)
    Behavior on color { ColorAnimation { duration: 120 } }

    FocusRing {
        target: row
        target_radius: 10
        gap: -2
        shown: row.activeFocus
    }

    MouseArea {
        id: touch
        objectName: "device_row_touch"
        anchors.fill: parent
        hoverEnabled: true
        // A disabled button lets its clicks through; they are not meant for the row.
        onClicked: mouse => {
            const p = mapToItem(main_button, mouse.x, mouse.y)
            if (!main_button.contains(p)) row.mw.open_device(row.device_id)
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12

        StateDot {
            objectName: "device_state_dot"
            link_state: row.link_state
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            PlainText {
                objectName: "device_name"
                Layout.fillWidth: true
                text: row.name
                font.pixelSize: 14
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                Accessible.name: text
            }
            PlainText {
                objectName: "device_subtitle"
                Layout.fillWidth: true
                text: UiText.row_subtitle(row.os, row.link_state, row.edge, row.version_note)
                font.pixelSize: 11
                color: row.version_note !== "" ? Theme.version_note : Theme.fade(Theme.foreground, 0.55)
                elide: Text.ElideRight
                Accessible.name: text
            }
        }
        Loader {
            objectName: "device_extend"
            active: row.mw.extend_available && row.connected
            visible: active
            Layout.alignment: Qt.AlignVCenter
            sourceComponent: Component {
                PlainButton {
                    objectName: "device_extend_button"
                    text: row.extending ? "Stop display" : "Extend"
                    implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)
                    onClicked: row.mw.set_extending(row.device_id, row.extending)
                }
            }
        }
        PlainButton {
            id: main_button
            objectName: "device_connect_button"
            text: row.connected ? "Disconnect" : "Connect"
            enabled: row.link_state !== "offline"
            Layout.alignment: Qt.AlignVCenter
            Layout.minimumWidth: 32
            Layout.minimumHeight: 32
            onClicked: row.connected ? row.mw.disconnect_device(row.device_id) : row.mw.connect_device(row.device_id)
        }
    }
}
