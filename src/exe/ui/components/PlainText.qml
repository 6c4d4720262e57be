import QtQuick
import Quillomare

// Text that never renders markup: every text from outside the program is shown through it.
Text {
    textFormat: Text.PlainText
    color: Theme.foreground
    font.pixelSize: 12
}
