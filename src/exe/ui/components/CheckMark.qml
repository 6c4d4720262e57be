import QtQuick
import QtQuick.Shapes
import Quillomare

// A white tick in a 12 × 12 box.
Shape {
    implicitWidth: 12
    implicitHeight: 12
    ShapePath {
        strokeWidth: 2
        strokeColor: Theme.on_accent
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        startX: 1.5
        startY: 6.5
        PathLine { x: 4.5; y: 9.5 }
        PathLine { x: 10.5; y: 2.5 }
    }
}
