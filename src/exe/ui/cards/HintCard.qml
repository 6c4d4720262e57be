import QtQuick
import QtQuick.Layouts
import Quillomare

// A short hint from the core; it clears itself (the bridge's timer) or by its close button.
Rectangle {
    id: card
    required property MainWindowModel mw
    radius: 10
    color: Theme.fade(Theme.error, 0.18)
    implicitHeight: Math.max(message.implicitHeight, 26) + 20

    PlainText {
        id: message
        objectName: "hint_text"
        anchors.left: parent.left
        anchors.right: close.left
        anchors.margins: 10
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: card.mw.hint_text
        wrapMode: Text.Wrap
        font.pixelSize: 12
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    CloseButton {
        id: close
        objectName: "hint_close"
        width: 26
        height: 26
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        onClicked: card.mw.hint_text = ""
    }
}
