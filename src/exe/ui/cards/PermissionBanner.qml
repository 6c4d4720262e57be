import QtQuick
import QtQuick.Layouts
import Quillomare

// The platform keeps input from reaching some windows until it is set up. Hidden while
// this computer controls another one.
Rectangle {
    id: banner
    required property MainWindowModel mw
    radius: 10
    color: Theme.fade(Theme.attention, 0.18)
    implicitHeight: column.implicitHeight + 20

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 2
        PlainText {
            objectName: "permission_title"
            text: "Can't control other computers yet"
            font.pixelSize: 13
            font.bold: true
            Accessible.name: text
        }
        PlainText {
            objectName: "permission_body"
            Layout.fillWidth: true
            text: banner.mw.permission_notice + ". This notice disappears once it's set up."
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Theme.fade(Theme.foreground, 0.65)
            Accessible.name: text
        }
    }
}
