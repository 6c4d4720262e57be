import QtQuick
import Quillomare

// The keyboard focus made visible: a 2 px ring in the focus colour, `gap` px outside the
// item it surrounds (a negative gap draws it inside), drawn while `shown` holds.
Rectangle {
    required property Item target
    property bool shown: false
    property real gap: 1
    property real target_radius: 6
    objectName: "focus_ring"
    // Around a sibling, or around the parent from inside it.
    readonly property bool around_parent: target === parent
    x: (around_parent ? 0 : target.x) - gap - 2
    y: (around_parent ? 0 : target.y) - gap - 2
    width: target.width + 2 * (gap + 2)
    height: target.height + 2 * (gap + 2)
    radius: target_radius + gap + 2
    color: "transparent"
    border.width: 2
    border.color: Theme.focus_ring
    visible: shown
    z: 10
}
