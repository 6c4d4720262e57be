import QtQuick
import QtQuick.Layouts
import Quillomare

// The selected computer's details, in the slot of its tile's position, with its buttons.
Rectangle {
    id: bar
    required property var editor
    implicitHeight: 44
    radius: 9
    color: Theme.alternate_background

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 10
        spacing: 8

        Repeater {
            model: bar.editor.mw.arrangement_tiles
            delegate: Item {
                id: block
                required property string name
                required property string os
                required property string device_id
                required property double tile_width
                required property double tile_height
                required property bool reachable
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.minimumWidth: 0
                Layout.fillHeight: true
                clip: true
                ColumnLayout {
                    objectName: "selected_block"
                    visible: block.device_id === bar.editor.selected_id
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    spacing: 1
                    PlainText {
                        objectName: "selected_name"
                        text: block.name
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                    }
                    PlainText {
                        objectName: "selected_detail"
                        text: UiText.detail_line(block.os, block.tile_width, block.tile_height, block.reachable)
                        font.pixelSize: 10
                        color: block.reachable ? Theme.fade(Theme.foreground, 0.55) : Theme.attention
                    }
                }
            }
        }

        PlainButton {
            objectName: "selected_pointer_settings"
            Layout.minimumWidth: implicitWidth
            text: "Pointer settings"
            Layout.preferredHeight: 44
            onClicked: bar.editor.select(bar.editor.selected_id)
        }
        PlainButton {
            objectName: "selected_remove"
            Layout.minimumWidth: implicitWidth
            text: "Remove"
            Layout.preferredHeight: 44
            onClicked: {
                bar.editor.unplace(bar.editor.selected_id)
                bar.editor.selected_id = ""
            }
        }
    }
}
