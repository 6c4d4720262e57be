import QtQuick
import QtQuick.Layouts
import Quillomare

// The note under a settings row: it wraps to the page and never widens it.
PlainText {
    Layout.fillWidth: true
    Layout.preferredWidth: 0
    wrapMode: Text.Wrap
    font.pixelSize: 11
    color: Theme.fade(Theme.foreground, 0.5)
    Accessible.name: text
}
