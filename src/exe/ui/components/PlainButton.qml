import QtQuick
import QtQuick.Controls
import Quillomare

// A button whose label is plain text (a stock label renders markup, and some markup in a
// button's label crashes the toolkit). Every button has the same padding and look: a soft
// fill over whatever it sits on with the control border; the primary (highlighted) form is
// filled with the accent colour, its label in the colour that reads on it. The keyboard
// focus shows as a ring around it.
Button {
    id: control
    property color text_colour: highlighted ? Theme.palette_highlighted_text : Theme.foreground
    font.pixelSize: 11
    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    leftInset: 0
    rightInset: 0
    topInset: 0
    bottomInset: 0
    // Whole pixels, so that a layout gives it exactly what it asks for.
    implicitWidth: Math.ceil(Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                      implicitContentWidth + leftPadding + rightPadding))
    implicitHeight: Math.ceil(Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                       implicitContentHeight + topPadding + bottomPadding))
    Accessible.name: text
    // Space presses it (the toolkit's own); Enter does too.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    contentItem: PlainText {
        text: control.text
        font: control.font
        color: control.enabled ? control.text_colour : Theme.fade(control.text_colour, 0.45)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        objectName: "button_face"
        implicitWidth: 32
        implicitHeight: 28
        radius: 6
        opacity: control.enabled ? 1 : 0.5
        color: control.highlighted
               ? (control.down ? Qt.darker(Theme.accent, 1.15) : control.hovered ? Theme.brighter(Theme.accent) : Theme.accent)
               : Theme.fade(Theme.foreground, control.down ? 0.16 : control.hovered ? 0.1 : 0.06)
        border.width: control.highlighted ? 0 : 1
        border.color: Theme.border
    }

    FocusRing {
        target: control.background
        shown: control.visualFocus
    }
}
