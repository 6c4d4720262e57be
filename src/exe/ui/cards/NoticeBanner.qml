import QtQuick
import QtQuick.Layouts
import Quillomare

// A notice as one 32 px line: the message elided, its action link and the close button
// always whole.
Rectangle {
    id: banner
    required property MainWindowModel mw
    readonly property color tint: mw.notice_severity_colour
    radius: 8
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
    implicitHeight: 32

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 10
        PlainText {
            objectName: "notice_banner_text"
            Layout.fillWidth: true
            Layout.fillHeight: true
            verticalAlignment: Text.AlignVCenter
            text: banner.mw.notice_body === "" ? banner.mw.notice_title
                                              : banner.mw.notice_title + " — " + banner.mw.notice_body
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 11
            Accessible.name: text
        }
        Loader {
            Layout.fillHeight: true
            active: banner.mw.notice_action_label !== ""
            visible: active
            sourceComponent: Component {
                LinkText {
                    objectName: "notice_banner_action"
                    verticalAlignment: Text.AlignVCenter
                    text: banner.mw.notice_action_label
                    color: banner.tint
                    font.bold: true
                    onClicked: banner.mw.notice_action()
                }
            }
        }
        CloseButton {
            objectName: "notice_banner_close"
            Layout.preferredWidth: 26
            Layout.preferredHeight: 26
            Layout.alignment: Qt.AlignVCenter
            onClicked: banner.mw.dismiss_notice()
        }
    }
}
