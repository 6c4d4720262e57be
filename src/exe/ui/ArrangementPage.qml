import QtQuick
import QtQuick.Layouts
import Quillomare

// The arrangement of screens. The editor inside is the page's own content; the page holds
// its title line and the buttons that drive it.
ColumnLayout {
    id: page
    required property MainWindowModel mw
    // The editor's view: fitted, or zoomed by the buttons.
    property real zoom: 1.0
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            PlainText {
                objectName: "arrangement_title"
                text: "Arrangement"
                font.pixelSize: 17
                font.bold: true
            }
            PlainText {
                objectName: "arrangement_subtitle"
                text: page.mw.connected_count === 1 ? "1 computer connected"
                                                    : page.mw.connected_count + " computers connected"
                font.pixelSize: 11
                color: Theme.fade(Theme.foreground, 0.6)
            }
        }
        PlainButton {
            objectName: "arrangement_done"
            text: "Done"
            onClicked: page.mw.arrangement_open = false
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        PlainButton {
            objectName: "arrangement_tidy"
            text: "Auto-arrange"
            onClicked: page.mw.tidy_layout()
        }
        Item { Layout.fillWidth: true }
        PlainButton {
            objectName: "arrangement_fit"
            text: "Fit"
            onClicked: page.zoom = 1.0
        }
        PlainButton {
            objectName: "arrangement_zoom_out"
            text: "−"
            Layout.minimumWidth: 32
            onClicked: page.zoom *= 0.8
        }
        PlainButton {
            objectName: "arrangement_zoom_in"
            text: "+"
            Layout.minimumWidth: 32
            onClicked: page.zoom *= 1.25
        }
    }

    Rectangle {
        objectName: "arrangement_canvas"
        Layout.fillWidth: true
        Layout.fillHeight: true
        radius: 12
        color: Theme.alternate_background
    }
}
