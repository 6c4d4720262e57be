import QtQuick
import QtQuick.Controls
import Quillomare

// A button whose label is plain text (a stock label renders markup, and some markup in a
// button's label crashes the toolkit).
Button {
    id: control
    property color textColor: Theme.foreground
    font.pixelSize: 11
    Accessible.name: text
    contentItem: PlainText {
        text: control.text
        font: control.font
        color: control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
