import QtQuick
import QtQuick.Layouts
import Quillomare

// The last session ended in a crash; a report waits to be sent.
Rectangle {
    id: card
    required property MainWindowModel mw
    radius: 10
    color: Qt.rgba(0xF5 / 255, 0x9E / 255, 0x0B / 255, 0.15)
    implicitHeight: column.implicitHeight + 20

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 4
        PlainText {
            objectName: "crash_title"
            text: "Quillomare quit unexpectedly last session"
            font.pixelSize: 13
            font.bold: true
        }
        PlainText {
            objectName: "crash_detail"
            Layout.fillWidth: true
            text: "A report was saved to " + card.mw.crash_report_path
                  + ". Nothing has been sent. Sending shares only the error and app version — folder names are scrubbed, no personal data."
            wrapMode: Text.Wrap
            font.pixelSize: 11
        }
        RowLayout {
            spacing: 12
            PlainButton {
                objectName: "crash_send"
                text: "Send report"
                font.bold: true
                textColor: "#F59E0B"
                onClicked: card.mw.send_crash_report()
            }
            PlainButton {
                objectName: "crash_dismiss"
                text: "Dismiss"
                onClicked: card.mw.dismiss_crash_card()
            }
            PlainText {
                objectName: "crash_summary"
                Layout.fillWidth: true
                text: card.mw.crash_summary
                elide: Text.ElideRight
                font.pixelSize: 11
                color: Theme.fade(Theme.foreground, 0.6)
            }
        }
    }
}
