import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings pages' switch: at least 40 × 20, no label of its own (the row's label
// precedes it).
Switch {
    text: ""
    Layout.minimumWidth: 40
    Layout.minimumHeight: 20
    Layout.alignment: Qt.AlignVCenter
}
