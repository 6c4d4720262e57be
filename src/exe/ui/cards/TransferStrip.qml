import QtQuick
import QtQuick.Layouts
import Quillomare

// One transfer: its name, a bar and "Cancel" while it runs, " — done" when it finished,
// a red card with the reason when it failed. The 64-bit id stays decimal text: QML never
// holds it as a number.
Rectangle {
    id: strip
    required property MainWindowModel mw
    required property string title
    required property string peer_id
    required property string transfer_id
    required property string transfer_state
    required property string error
    required property real progress
    required property string detail

    readonly property bool active: transfer_state === "active"
    readonly property bool failed: transfer_state === "failed"
    radius: 10
    color: failed ? Theme.fade(Theme.error, 0.15) : Theme.alternate_background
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
                Layout.alignment: Qt.AlignVCenter
                text: strip.transfer_state === "done" ? strip.title + " — done" : strip.title
                elide: Text.ElideRight
                font.pixelSize: 12
                Accessible.name: text
            }
            Loader {
                objectName: "transfer_cancel_slot"
                active: strip.active
                visible: active
                sourceComponent: Component {
                    PlainButton {
                        objectName: "transfer_cancel"
                        text: "Cancel"
                        implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)
                        onClicked: strip.mw.cancel_transfer(strip.peer_id, strip.transfer_id)
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: strip.active
            spacing: 8
            Loader {
                objectName: "transfer_bar_slot"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                active: strip.active
                visible: active
                sourceComponent: Component { TransferProgressBar { objectName: "transfer_bar"; progress: strip.progress } }
            }
            PlainText {
                objectName: "transfer_detail"
                visible: strip.active && text !== ""
                text: strip.detail
                font.pixelSize: 11
                color: Theme.fade(Theme.foreground, 0.65)
                Accessible.name: text
            }
        }
        Loader {
            objectName: "transfer_error_slot"
            Layout.fillWidth: true
            active: strip.failed
            visible: active
            sourceComponent: Component {
                PlainText {
                    objectName: "transfer_error"
                    text: strip.error
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: Theme.error
                    Accessible.name: text
                }
            }
        }
    }
}
