import QtQuick
import QtQuick.Layouts
import Quillomare

// One placed screen on the arrangement canvas. Other computers' tiles drag: every move asks
// for the snapped spot and the tile is drawn there; the release places it, once, and the
// tile goes back to its record until the core republishes the arrangement.
Item {
    id: tile
    required property var editor
    required property string name
    required property string os
    required property string link_state
    required property string device_id
    required property double tile_x
    required property double tile_y
    required property double tile_width
    required property double tile_height
    required property bool extending
    required property bool this_computer
    required property bool reachable

    readonly property bool is_dragged: tile.editor.dragged_id !== "" && tile.editor.dragged_id === device_id
    readonly property bool is_selected: tile.editor.selected_id !== "" && tile.editor.selected_id === device_id
    readonly property bool is_invalid: is_dragged && !tile.editor.preview.free
    readonly property bool connected: link_state === "connected"
    readonly property double desk_x: is_dragged ? tile.editor.preview.snapped_x : tile_x
    readonly property double desk_y: is_dragged ? tile.editor.preview.snapped_y : tile_y
    // Set by the tile's own handlers before the page's drag state changes, so the jump to the
    // first snapped spot never animates and the way back after the release always does,
    // whatever order the bindings run in.
    property bool held: false
    property bool settling: false

    readonly property var view: tile.editor.view
    // Where the tile is drawn, in desktop pixels: a move of the record (or the way back after
    // a drop) animates, a change of the view does not.
    property double shown_x: desk_x
    property double shown_y: desk_y
    x: tile.view.transform.to_view_x(shown_x)
    y: tile.view.transform.to_view_y(shown_y)
    width: tile.view.transform.to_view_length(tile_width)
    height: tile.view.transform.to_view_length(tile_height)

    readonly property bool animate: !held || settling
    // True while the tile glides to its place.
    readonly property bool moving: move_x.running
    Behavior on shown_x {
        enabled: tile.animate
        NumberAnimation {
            id: move_x
            duration: 130
            easing.type: Easing.Bezier
            easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
            onRunningChanged: if (!running) tile.settling = false
        }
    }
    Behavior on shown_y {
        enabled: tile.animate
        NumberAnimation {
            duration: 130
            easing.type: Easing.Bezier
            easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        }
    }

    readonly property color text_colour: connected && !this_computer ? Theme.on_accent : Theme.foreground
    // On the blue of a connected screen a faded white cannot be read: the caption is as white
    // as the name there.
    readonly property color caption_colour: connected && !this_computer ? Theme.on_accent
                                                                         : Theme.fade(Theme.foreground, 0.6)
    readonly property real corner: Math.max(4, Math.min(10, width / 12))

    Item {
        objectName: "tile_group"
        anchors.fill: parent
        opacity: tile.connected || tile.this_computer ? 1.0 : 0.72

        Rectangle {
            objectName: "tile_body"
            anchors.fill: parent
            radius: tile.corner
            color: tile.is_invalid ? Theme.fade(Theme.invalid, 0.45)
                 : tile.this_computer ? Theme.background
                 : tile.connected ? Theme.fade(Theme.active, tile.is_dragged ? 0.95 : 0.78)
                 : Theme.fade(Theme.foreground, 0.18)
            border.width: tile.is_selected || tile.is_dragged ? 2 : 1
            border.color: tile.is_invalid ? Theme.invalid
                        : tile.this_computer || tile.connected ? Theme.active : Theme.border

            Rectangle {
                objectName: "tile_unreachable"
                visible: !tile.reachable && !tile.this_computer
                anchors.fill: parent
                radius: tile.corner
                color: "transparent"
                border.width: 2
                border.color: Theme.attention
            }

            ColumnLayout {
                x: 6
                width: Math.max(0, tile.width - 12)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                RowLayout {
                    objectName: "tile_header"
                    opacity: tile.width > 92 ? 1 : 0
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: Math.max(0, tile.width - 12)
                    spacing: 4
                    Rectangle {
                        objectName: "tile_dot"
                        opacity: tile.this_computer ? 0 : 1
                        Layout.preferredWidth: 7
                        Layout.preferredHeight: 7
                        radius: 3.5
                        color: Theme.tile_state_colour(tile.link_state)
                    }
                    PlainText {
                        objectName: "tile_name"
                        text: tile.name
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: tile.text_colour
                        // A long name takes a second line rather than losing its end.
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        Layout.maximumWidth: implicitWidth
                        horizontalAlignment: Text.AlignHCenter
                        Accessible.name: tile.name
                    }
                }
                PlainText {
                    objectName: "tile_compact_name"
                    opacity: tile.width <= 92 ? 1 : 0
                    text: tile.name
                    font.pixelSize: 9
                    color: tile.text_colour
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                    Accessible.name: tile.name
                }
                PlainText {
                    objectName: "tile_caption"
                    opacity: tile.width > 92 && tile.height > 52 ? 1 : 0
                    text: UiText.tile_caption(tile.tile_width, tile.tile_height, tile.this_computer)
                    font.pixelSize: 10
                    color: tile.caption_colour
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                    Accessible.name: text
                }
                PlainText {
                    objectName: "tile_badge"
                    opacity: tile.extending && tile.width > 92 && tile.height > 68 ? 1 : 0
                    text: "extending"
                    font.pixelSize: 8
                    color: Theme.extending
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
            }
        }
    }

    // Where the dragged screen would touch this computer's screen.
    Rectangle {
        objectName: "tile_side_marker"
        readonly property string side: tile.editor.preview.side
        readonly property bool vertical: side === "left" || side === "right"
        readonly property double span: tile.editor.preview.span_end - tile.editor.preview.span_start
        visible: tile.this_computer && tile.editor.dragged_id !== "" && side !== ""
        radius: 2
        color: Theme.connected
        x: vertical ? (side === "right" ? tile.width - 3 : 0) : tile.editor.preview.span_start * tile.width
        y: vertical ? tile.editor.preview.span_start * tile.height : (side === "bottom" ? tile.height - 3 : 0)
        width: vertical ? 3 : span * tile.width
        height: vertical ? span * tile.height : 3
    }

    // The touch area stays on the record's place while the drawn tile follows the snapped
    // spot: the pointer is then measured against an item that does not move under it.
    MouseArea {
        objectName: "tile_touch"
        x: tile.view.transform.to_view_length(tile.tile_x - tile.shown_x)
        y: tile.view.transform.to_view_length(tile.tile_y - tile.shown_y)
        width: tile.width
        height: tile.height
        enabled: !tile.this_computer
        acceptedButtons: Qt.AllButtons
        preventStealing: true
        cursorShape: enabled ? (pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor) : Qt.ArrowCursor
        property double press_x: 0
        property double press_y: 0
        // A tile that goes while pressed (the arrangement replaced under it) lets the view go.
        Component.onDestruction: if (pressed && tile.view) tile.view.release_fit()

        onPressed: mouse => {
            press_x = mouse.x
            press_y = mouse.y
            tile.settling = false
            // Selecting brings the selected-computer bar, which shrinks the canvas: the
            // fitted view stays as it is until the press ends, so the drag is exact.
            tile.view.hold_fit()
            tile.editor.selected_id = tile.device_id
        }
        onPositionChanged: mouse => {
            // The pointer in canvas pixels; the corner follows it from where the press was,
            // also on the first move (never from an earlier drag's preview).
            const p = mapToItem(tile.parent, mouse.x, mouse.y)
            const t = tile.view.transform
            const rx = t.to_desktop_x(p.x - press_x)
            const ry = t.to_desktop_y(p.y - press_y)
            tile.held = true
            tile.editor.preview = tile.editor.snap(tile.device_id, rx, ry)
            tile.editor.dragged_id = tile.device_id
        }
        onReleased: {
            tile.view.release_fit()
            if (tile.editor.dragged_id !== tile.device_id) return
            if (tile.editor.preview.free)
                tile.editor.place(tile.device_id, tile.editor.preview.snapped_x, tile.editor.preview.snapped_y)
            tile.settling = true
            tile.editor.dragged_id = ""
            tile.held = false
        }
        // A grab taken away ends the drag without placing anything.
        onCanceled: {
            tile.view.release_fit()
            if (tile.editor.dragged_id !== tile.device_id) return
            tile.settling = true
            tile.editor.dragged_id = ""
            tile.held = false
        }
    }
}
