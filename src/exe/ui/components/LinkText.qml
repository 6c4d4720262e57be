import QtQuick
import Quillomare

// A clickable line of text (no button chrome): its own rectangle is the touch area, with
// the pointing hand. Its text may come from outside the program, so it is plain.
PlainText {
    id: link
    signal clicked()
    font.pixelSize: 11
    Accessible.role: Accessible.Link
    Accessible.name: text
    Accessible.onPressAction: link.clicked()

    MouseArea {
        objectName: "touch"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: link.clicked()
    }
}
