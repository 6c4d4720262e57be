import QtQuick
import QtQuick.Layouts

// A status card's place in the window's stack: present only while active, as tall as the
// card's own preferred height, never stretched.
Loader {
    readonly property real fixed_height: item ? (item as Item).implicitHeight : 0
    visible: active
    Layout.fillWidth: true
    Layout.fillHeight: false
    Layout.preferredHeight: fixed_height
    Layout.minimumHeight: fixed_height
    Layout.maximumHeight: fixed_height
}
