import QtQuick

// A computer's link state as a coloured dot.
Rectangle {
    property string link_state
    implicitWidth: 10
    implicitHeight: 10
    radius: 5
    color: link_state === "connected" ? "#30D158"
         : link_state === "offline" ? "#98989D"
         : link_state === "discovered" ? "#34C759"
         : "#FF9F0A"
}
