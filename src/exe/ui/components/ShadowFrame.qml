import QtQuick

// A soft shadow behind a rounded card, built from a few widening rounded rectangles of
// falling alpha: the software renderer draws no shader effects, so no blur is available.
Item {
    id: frame
    property real radius: 12
    property real spread: 24
    property real strength: 0x40 / 255
    readonly property int steps: 8

    Repeater {
        model: frame.steps
        Rectangle {
            required property int index
            readonly property real grow: (index + 1) * frame.spread / (2 * frame.steps)
            x: -grow
            y: -grow
            width: frame.width + 2 * grow
            height: frame.height + 2 * grow
            radius: frame.radius + grow
            color: "transparent"
            border.width: frame.spread / (2 * frame.steps) + 0.5
            border.color: Qt.rgba(0, 0, 0, frame.strength * (1 - index / frame.steps) / 3)
        }
    }
}
