import QtQuick
import QtQuick.Layouts
import Quillomare

// A 6 px bar: a hairline track and the filled share.
Item {
    id: bar
    property real progress: 0
    readonly property real shown: Math.max(0, Math.min(progress, 1))
    implicitHeight: 6
    Layout.fillWidth: true
    Layout.preferredHeight: 6
    Layout.minimumHeight: 6
    Layout.maximumHeight: 6
    clip: true
    Accessible.role: Accessible.ProgressBar
    Accessible.name: Math.round(shown * 100) + "%"

    Rectangle {
        objectName: "transfer_track"
        width: parent.width
        height: 1
        y: (6 - 1) / 2
        radius: 1
        color: Theme.border
    }
    Rectangle {
        objectName: "transfer_fill"
        width: bar.shown * bar.width
        height: 6
        radius: 3
        color: Theme.accent
    }
}
