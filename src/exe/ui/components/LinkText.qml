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
    // Tab reaches it; Enter or Space follows it.
    activeFocusOnTab: true
    Keys.onReturnPressed: link.clicked()
    Keys.onEnterPressed: link.clicked()
    Keys.onSpacePressed: link.clicked()

    FocusRing {
        target: link
        target_radius: 3
        shown: link.activeFocus
    }

    MouseArea {
        objectName: "touch"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: link.clicked()
    }
}
