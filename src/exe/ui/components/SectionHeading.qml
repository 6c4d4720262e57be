import QtQuick
import Quillomare

// A section heading in capitals.
PlainText {
    font.pixelSize: 11
    font.letterSpacing: 0.5
    color: Theme.fade(Theme.foreground, 0.5)
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
