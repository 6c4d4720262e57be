import QtQuick
import QtQuick.Layouts
import Quillomare

// One running or just finished file transfer.
Rectangle {
    id: strip
    required property MainWindowModel mw
    required property string title
    required property string peer_id
    required property string transfer_id
    required property string transfer_state
    required property string error
    required property real progress

    readonly property color stateColour: transfer_state === "failed" ? "#E5534B"
                                        : transfer_state === "done" ? "#3FB950" : "#4F8FF7"
    radius: 10
    color: Qt.rgba(stateColour.r, stateColour.g, stateColour.b, 0.12)
    implicitHeight: column.implicitHeight + 20

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            PlainText {
                objectName: "transfer_title"
                Layout.fillWidth: true
                text: strip.title
                elide: Text.ElideMiddle
                font.pixelSize: 12
            }
            PlainText {
                objectName: "transfer_percent"
                text: strip.transfer_state === "active" ? Math.floor(strip.progress * 100) + "%"
                      : strip.transfer_state === "done" ? "Done" : "Failed"
                font.pixelSize: 12
            }
            PlainButton {
                objectName: "transfer_cancel"
                visible: strip.transfer_state === "active"
                text: "Cancel"
                onClicked: strip.mw.cancel_transfer(strip.peer_id, strip.transfer_id)
            }
        }
        Rectangle {
            objectName: "transfer_track"
            Layout.fillWidth: true
            implicitHeight: 6
            radius: 3
            color: Theme.fade(Theme.foreground, 0.12)
            Rectangle {
                objectName: "transfer_fill"
                width: parent.width * Math.max(0, Math.min(strip.progress, 1))
                height: parent.height
                radius: 3
                color: strip.stateColour
            }
        }
        PlainText {
            objectName: "transfer_error"
            Layout.fillWidth: true
            visible: strip.error !== ""
            text: strip.error
            wrapMode: Text.Wrap
            font.pixelSize: 11
        }
    }
}
