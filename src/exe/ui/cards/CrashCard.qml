import QtQuick
import QtQuick.Layouts
import Quillomare

// The last session ended in a crash and a report waits. Two link texts, no buttons.
Rectangle {
    id: card
    required property MainWindowModel mw
    radius: 10
    color: Theme.fade(Theme.caution, 0.15)
    implicitHeight: column.implicitHeight + 20

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 4
        PlainText {
            objectName: "crash_title"
            Layout.fillWidth: true
            text: "Quillomare quit unexpectedly last session"
            wrapMode: Text.Wrap
            font.pixelSize: 13
            font.bold: true
            Accessible.name: text
        }
        Loader {
            objectName: "crash_summary_slot"
            Layout.fillWidth: true
            active: card.mw.crash_summary !== ""
            visible: active
            sourceComponent: Component {
                PlainText {
                    objectName: "crash_summary"
                    text: card.mw.crash_summary
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: Theme.fade(Theme.foreground, 0.75)
                    Accessible.name: text
                }
            }
        }
        PlainText {
            objectName: "crash_detail"
            Layout.fillWidth: true
            text: "A report was saved to " + card.mw.crash_report_path
                  + ". Nothing has been sent. Sending shares only the error and app version — folder names are scrubbed, no personal data."
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Theme.fade(Theme.foreground, 0.75)
            Accessible.name: text
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            LinkText {
                objectName: "crash_send"
                activeFocusOnTab: false  // the card takes no keyboard focus
                text: "Send report"
                font.bold: true
                color: Theme.caution
                onClicked: card.mw.send_crash_report()
            }
            LinkText {
                objectName: "crash_dismiss"
                activeFocusOnTab: false
                text: "Dismiss"
                color: Theme.fade(Theme.foreground, 0.6)
                onClicked: card.mw.dismiss_crash_card()
            }
            Item { Layout.fillWidth: true }
        }
    }
}
