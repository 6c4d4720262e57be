import QtQuick
import Quillomare

// Some placed computers have no side-to-side path from this one.
Rectangle {
    required property int count
    implicitHeight: 30
    radius: 8
    color: Theme.fade(Theme.attention, 0.15)
    PlainText {
        objectName: "unreachable_text"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 16)
        elide: Text.ElideRight
        text: UiText.unreachable_warning(parent.count)
        Accessible.name: text
        font.pixelSize: 11
        color: Theme.attention
    }
}
