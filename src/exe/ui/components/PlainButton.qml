import QtQuick
import QtQuick.Controls
import Quillomare

// A button whose label is plain text (a stock label renders markup, and some markup in a
// button's label crashes the toolkit). The primary (highlighted) form is filled with the
// accent colour, its label in the colour that reads on it.
Button {
    id: control
    property color text_colour: highlighted ? Theme.palette_highlighted_text : Theme.foreground
    font.pixelSize: 11
    Accessible.name: text
    contentItem: PlainText {
        text: control.text
        font: control.font
        color: control.enabled ? control.text_colour : Theme.fade(control.text_colour, 0.45)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    Rectangle {
        objectName: "accent_fill"
        parent: control.background
        visible: control.highlighted && parent !== null
        anchors.fill: parent
        radius: 2
        color: control.down ? Qt.darker(Theme.accent, 1.15) : Theme.accent
    }
}
