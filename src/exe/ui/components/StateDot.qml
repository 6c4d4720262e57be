import QtQuick
import Quillomare

// A computer's link state as a coloured dot.
Rectangle {
    property string link_state
    implicitWidth: 10
    implicitHeight: 10
    radius: 5
    color: Theme.device_state_colour(link_state)
}
