import QtQuick
import Quillomare

// One screen in the devices page's arrangement picture.
Rectangle {
    id: t
    required property string name
    required property string link_state
    required property double tile_x
    required property double tile_y
    required property double tile_width
    required property double tile_height
    required property bool this_computer
    readonly property bool connected: link_state === "connected"
    radius: 4
    border.width: 1
    color: this_computer ? Theme.background
         : connected ? Theme.fade(Theme.active, 0.7) : Theme.fade(Theme.foreground, 0.18)
    border.color: this_computer || connected ? Theme.active : Theme.border

    PlainText {
        objectName: "preview_tile_label"
        visible: t.width > 4
        x: 2
        width: Math.max(0, t.width - 4)
        anchors.verticalCenter: parent.verticalCenter
        text: t.name
        // 8 px could not be read; 10 px still fits a mini screen's height.
        font.pixelSize: 10
        font.weight: Font.DemiBold
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        color: t.connected && !t.this_computer ? Theme.on_accent : Theme.foreground
    }
}
