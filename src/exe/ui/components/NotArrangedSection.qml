import QtQuick
import QtQuick.Layouts
import Quillomare

// Computers without a place: a chip places one beside the others. The row scrolls
// sideways, so every chip can be reached however many there are.
ColumnLayout {
    id: section
    required property var editor
    spacing: 6

    SectionHeading {
        text: "NOT ARRANGED — no edge leads to these"
        font.pixelSize: 10
        font.letterSpacing: 0.4
        Layout.fillWidth: true
        elide: Text.ElideRight
    }

    Flickable {
        id: chips
        objectName: "chip_row"
        Layout.fillWidth: true
        Layout.preferredHeight: 34
        contentWidth: chip_row.implicitWidth
        contentHeight: 34
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: chip_row
            spacing: 6
            Repeater {
                model: section.editor.mw.unplaced_devices
                delegate: Rectangle {
                    id: chip
                    objectName: "chip"
                    required property string name
                    required property string device_id
                    width: 116
                    height: 34
                    radius: 7
                    color: chip_touch.pressed ? Theme.fade(Theme.foreground, 0.12) : Theme.alternate_background
                    border.width: 1
                    border.color: Theme.border
                    Accessible.role: Accessible.Button
                    Accessible.name: "Arrange " + name

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 4
                        PlainText {
                            objectName: "chip_name"
                            text: chip.name
                            font.pixelSize: 11
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        PlainText {
                            text: "+"
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: Theme.active
                        }
                    }
                    MouseArea {
                        id: chip_touch
                        objectName: "chip_touch"
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: section.editor.place(chip.device_id, 0, 0)
                    }
                }
            }
        }
    }
}
