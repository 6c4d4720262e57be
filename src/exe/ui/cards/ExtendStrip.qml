import QtQuick
import QtQuick.Layouts
import Quillomare

// This computer extends onto another one; closing the strip only hides it, Extend goes on.
Rectangle {
    id: strip
    required property MainWindowModel mw
    readonly property string peer: mw.extending_peer
    radius: 10
    color: Theme.fade(Theme.active, 0.15)
    implicitHeight: Math.max(lines.implicitHeight, 26) + 20

    ColumnLayout {
        id: lines
        anchors.left: parent.left
        anchors.right: close.left
        anchors.top: parent.top
        anchors.margins: 10
        anchors.rightMargin: 8
        spacing: 2
        PlainText {
            objectName: "extend_title"
            Layout.fillWidth: true
            text: strip.peer + "'s screen is now an extra display for this computer"
            wrapMode: Text.Wrap
            font.pixelSize: 13
            font.bold: true
            Accessible.name: text
        }
        PlainText {
            objectName: "extend_detail"
            Layout.fillWidth: true
            text: "Work on it with this computer's mouse and keyboard — move past the edge onto it. " + strip.peer
                  + "'s own mouse and keyboard don't control the extra display. To end it: Stop display here, or Esc on "
                  + strip.peer + "."
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Theme.fade(Theme.foreground, 0.7)
            Accessible.name: text
        }
    }
    CloseButton {
        id: close
        objectName: "extend_close"
        width: 26
        height: 26
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        onClicked: strip.mw.extending_peer = ""
    }
}
