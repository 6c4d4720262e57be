import QtQuick
import QtQuick.Layouts
import Quillomare

// A notice from the maker's service, as a thin banner.
Rectangle {
    id: banner
    required property MainWindowModel mw
    readonly property color tint: mw.notice_severity_colour
    radius: 8
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)
    implicitHeight: 32

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 10
        PlainText {
            objectName: "notice_banner_text"
            Layout.fillWidth: true
            text: banner.mw.notice_body === "" ? banner.mw.notice_title
                                              : banner.mw.notice_title + " — " + banner.mw.notice_body
            elide: Text.ElideRight
            font.pixelSize: 11
        }
        PlainText {
            objectName: "notice_banner_action"
            visible: banner.mw.notice_action_label !== ""
            text: banner.mw.notice_action_label
            color: Theme.accent
            font.pixelSize: 11
            font.bold: true
            Accessible.role: Accessible.Link
            Accessible.name: text
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: banner.mw.notice_action()
            }
        }
        CloseButton {
            objectName: "notice_banner_close"
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            onClicked: banner.mw.dismiss_notice()
        }
    }
}
