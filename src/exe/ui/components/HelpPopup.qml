import QtQuick
import QtQuick.Layouts
import Quillomare

// How the extended display works, for one computer.
Rectangle {
    id: popup
    property string name
    radius: 8
    color: Theme.palette_button
    implicitHeight: texts.implicitHeight + 20

    ColumnLayout {
        id: texts
        x: 10
        y: 10
        width: popup.width - 20
        spacing: 6
        PlainText {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font.pixelSize: 11
            text: "Control it from this computer. Move this computer's pointer past the shared edge and it carries on onto "
                  + popup.name + "'s screen; type with this computer's keyboard."
        }
        PlainText {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font.pixelSize: 11
            text: popup.name + "'s own mouse and keyboard don't control the extra display — it is showing this computer's picture, like a monitor."
        }
        PlainText {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Theme.fade(Theme.foreground, 0.7)
            text: "Both screens stay on while it runs. To end it, press Stop display in the device list, or Esc on "
                  + popup.name + "."
        }
    }
}
