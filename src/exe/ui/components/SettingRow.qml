import QtQuick
import QtQuick.Layouts
import Quillomare

// One settings row: the label on the left, the control (the row's other child) flush
// right. In a narrow window the label wraps and a text field gives up some width (down to
// its minimum), so nothing runs past the page's edge.
RowLayout {
    id: row
    property alias label: label_text.text
    spacing: 12
    Layout.fillWidth: true

    PlainText {
        id: label_text
        objectName: "setting_label"
        Layout.fillWidth: true
        Layout.fillHeight: true
        // Narrowed with the window, but not into a column of single letters.
        Layout.minimumWidth: Math.min(implicitWidth, 120)
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        Accessible.name: text
    }
}
