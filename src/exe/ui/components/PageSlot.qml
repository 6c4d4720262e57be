import QtQuick
import QtQuick.Layouts

// A page's place in the window's stack: present only while active; takes the height the
// header and cards leave.
Loader {
    visible: active
    Layout.fillWidth: true
    Layout.fillHeight: true
}
