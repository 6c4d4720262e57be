import QtQuick
import QtQuick.Layouts
import Quillomare

// The arrangement of screens: a canvas of tiles to drag, fit, zoom and pan, and below it
// the panels for computers that cannot be reached, are not arranged yet, or are selected.
// Created afresh on every opening, so it starts fitted and with nothing selected.
ColumnLayout {
    id: page
    required property MainWindowModel mw
    property string selected_id: ""
    property string dragged_id: ""
    property snapPreview preview
    readonly property ArrangementView view: ArrangementView {
        bounds_x: page.mw.arrangement_x
        bounds_y: page.mw.arrangement_y
        bounds_width: page.mw.arrangement_width
        bounds_height: page.mw.arrangement_height
        max_tile_width: page.mw.max_screen_width
        max_tile_height: page.mw.max_screen_height
        canvas_width: canvas.width
        canvas_height: canvas.height
    }

    function snap(id, x, y) { return page.mw.snap_preview(id, x, y) }
    function place(id, x, y) { page.mw.place_device(id, x, y) }
    function unplace(id) { page.mw.unplace_device(id) }
    function select(id) { page.mw.open_device(id) }
    function tidy() { page.mw.tidy_layout() }

    spacing: 10

    Item { Layout.preferredHeight: 4 }  // with the spacing, 14 above the header

    // The title beside the buttons; in a window too narrow for both, above them, so the
    // title stays whole.
    GridLayout {
        id: header
        objectName: "arrangement_header"
        readonly property bool narrow: width < header_buttons.implicitWidth + 6 + 150
        Layout.fillWidth: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        columns: narrow ? 1 : 2
        columnSpacing: 6
        rowSpacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 2
            PlainText {
                objectName: "arrangement_title"
                text: "Arrangement"
                font.pixelSize: 17
                font.weight: Font.Bold
                Layout.fillWidth: true
                elide: Text.ElideRight
                // The page's title, as the other pages' header title is.
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            PlainText {
                objectName: "arrangement_subtitle"
                text: UiText.arrangement_subtitle(page.mw.connected_count)
                font.pixelSize: 11
                color: Theme.fade(Theme.foreground, 0.55)
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
        }
        RowLayout {
            id: header_buttons
            objectName: "arrangement_buttons"
            spacing: 6
            Layout.alignment: header.narrow ? Qt.AlignLeft : Qt.AlignRight
            PlainButton {
                objectName: "arrangement_tidy"
                Layout.minimumWidth: implicitWidth
                text: "Auto-arrange"
                Layout.minimumHeight: 32
                onClicked: page.tidy()
            }
            PlainButton {
                objectName: "arrangement_fit"
                Layout.minimumWidth: implicitWidth
                text: "Fit"
                Layout.minimumHeight: 32
                onClicked: page.view.fit()
            }
            PlainButton {
                objectName: "arrangement_zoom_out"
                // The glyph needs the room a 32 px button has.
                leftPadding: 4
                rightPadding: 4
                text: "−"
                Accessible.name: "Zoom out"
                Layout.preferredWidth: 32
                Layout.minimumWidth: 32
                Layout.minimumHeight: 32
                onClicked: page.view.zoom_by(0.8)
            }
            PlainButton {
                objectName: "arrangement_zoom_in"
                // The glyph needs the room a 32 px button has.
                leftPadding: 4
                rightPadding: 4
                text: "+"
                Accessible.name: "Zoom in"
                Layout.preferredWidth: 32
                Layout.minimumWidth: 32
                Layout.minimumHeight: 32
                onClicked: page.view.zoom_by(1.25)
            }
            PlainButton {
                objectName: "arrangement_done"
                Layout.minimumWidth: implicitWidth
                text: "Done"
                highlighted: true
                Layout.minimumHeight: 32
                onClicked: page.mw.arrangement_open = false
            }
        }
    }

    Item {
        id: canvas
        objectName: "arrangement_canvas"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        Layout.minimumHeight: 60

        // Outlined, so that the light scheme's canvas stands out from the window.
        Rectangle {
            objectName: "canvas_background"
            anchors.fill: parent
            radius: 12
            color: Theme.alternate_background
            border.width: 1
            border.color: Theme.border
        }

        Item {
            id: clip_area
            objectName: "arrangement_clip"
            anchors.fill: parent
            clip: true

            Repeater {
                model: 40
                Rectangle {
                    objectName: "grid_vertical"
                    required property int index
                    x: index * page.view.grid_spacing + page.view.grid_offset_x
                    width: 1
                    height: canvas.height
                    color: Theme.fade(Theme.foreground, 0.06)
                }
            }
            Repeater {
                model: 40
                Rectangle {
                    objectName: "grid_horizontal"
                    required property int index
                    y: index * page.view.grid_spacing + page.view.grid_offset_y
                    height: 1
                    width: canvas.width
                    color: Theme.fade(Theme.foreground, 0.06)
                }
            }

            MouseArea {
                objectName: "arrangement_background"
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                property double press_x: 0
                property double press_y: 0
                onPressed: mouse => {
                    press_x = mouse.x
                    press_y = mouse.y
                    page.view.pan_start()
                }
                onPositionChanged: mouse => page.view.pan_move(mouse.x - press_x, mouse.y - press_y)
                onWheel: wheel => { wheel.accepted = page.view.wheel(wheel.angleDelta.y) }
            }

            Loader {
                objectName: "arrangement_empty"
                active: page.mw.arrangement_tiles.count === 0
                anchors.centerIn: parent
                sourceComponent: Component {
                    PlainText {
                        text: "No computers to arrange yet."
                        Accessible.name: text
                        font.pixelSize: 12
                        color: Theme.fade(Theme.foreground, 0.5)
                    }
                }
            }

            Rectangle {
                objectName: "guide_vertical"
                visible: page.dragged_id !== "" && page.preview.has_guide_x
                x: page.view.transform.to_view_x(page.preview.guide_x)
                width: 1
                height: canvas.height
                color: Theme.active
            }
            Rectangle {
                objectName: "guide_horizontal"
                visible: page.dragged_id !== "" && page.preview.has_guide_y
                y: page.view.transform.to_view_y(page.preview.guide_y)
                height: 1
                width: canvas.width
                color: Theme.active
            }

            Repeater {
                objectName: "arrangement_tiles"
                model: page.mw.arrangement_tiles
                delegate: ScreenTile {
                    objectName: "screen_tile"
                    editor: page
                }
            }
        }

        CornerMask {
            anchors.fill: parent
            radius: 12
            color: Theme.background
        }
    }

    Loader {
        objectName: "unreachable_warning"
        active: page.mw.unreachable_count > 0
        visible: active
        Layout.fillWidth: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        sourceComponent: Component { UnreachableWarning { count: page.mw.unreachable_count } }
    }

    Loader {
        objectName: "not_arranged"
        active: page.mw.unplaced_devices.count > 0
        visible: active
        Layout.fillWidth: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        sourceComponent: Component { NotArrangedSection { editor: page } }
    }

    Loader {
        objectName: "selected_bar"
        active: page.selected_id !== ""
        visible: active
        Layout.fillWidth: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        sourceComponent: Component { SelectedComputerBar { editor: page } }
    }

    Item { Layout.preferredHeight: 4 }
}
