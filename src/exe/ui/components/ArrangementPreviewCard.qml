import QtQuick
import Quillomare

// A small picture of the arrangement on the devices page; a click anywhere opens the
// arrangement page.
Item {
    id: card
    required property MainWindowModel mw
    implicitHeight: 128
    activeFocusOnTab: true
    Keys.onReturnPressed: card.mw.arrangement_open = true
    Keys.onEnterPressed: card.mw.arrangement_open = true
    Keys.onSpacePressed: card.mw.arrangement_open = true
    Accessible.role: Accessible.Button
    Accessible.name: "Open Arrangement"
    Accessible.onPressAction: card.mw.arrangement_open = true

    readonly property double bw: mw.arrangement_width
    readonly property double bh: mw.arrangement_height
    readonly property double scale_k: Math.min((width - 28) / Math.max(bw, 1), 94 / Math.max(bh, 1))
    readonly property double offset_x: (width - bw * scale_k) / 2
    readonly property double offset_y: (116 - bh * scale_k) / 2

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.alternate_background
    }

    Item {
        objectName: "preview_clip"
        anchors.fill: parent
        clip: true
        Repeater {
            model: card.mw.arrangement_tiles
            delegate: PreviewTile {
                objectName: "preview_tile"
                x: (tile_x - card.mw.arrangement_x) * card.scale_k + card.offset_x
                y: (tile_y - card.mw.arrangement_y) * card.scale_k + card.offset_y
                width: tile_width * card.scale_k
                height: tile_height * card.scale_k
            }
        }
    }

    CornerMask {
        anchors.fill: parent
        radius: 10
        color: Theme.background
    }

    PlainText {
        objectName: "preview_hint"
        x: 12
        y: parent.height - height - 6
        width: parent.width - 24 - arrange_link.width - 8
        elide: Text.ElideRight
        font.pixelSize: 10
        text: card.mw.unreachable_count > 0 ? "Some computers are unreachable — open Arrange"
                                            : "Arrange your computers"
        color: card.mw.unreachable_count > 0 ? Theme.attention : Theme.fade(Theme.foreground, 0.45)
    }
    PlainText {
        id: arrange_link
        objectName: "preview_arrange"
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: parent.height - height - 6
        text: "Arrange ›"
        font.pixelSize: 10
        font.weight: Font.DemiBold
        color: Theme.active
    }

    FocusRing {
        target: card
        target_radius: 10
        gap: -2
        shown: card.activeFocus
    }

    MouseArea {
        objectName: "preview_touch"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        Accessible.role: Accessible.Button
        Accessible.name: "Open Arrangement"
        onClicked: card.mw.arrangement_open = true
    }
}
