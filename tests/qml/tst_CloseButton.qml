import QtQuick
import QtTest
import Quillomare

// CloseButton: hover lights it, leaving restores it, the theme recolours the glyph at
// once, a click raises `clicked` once.
Item {
    id: root
    width: 100
    height: 100

    CloseButton {
        id: button
        x: 10
        y: 10
        width: 20
        height: 20
    }

    CloseButton {
        id: other
        x: 60
        y: 60
        width: 20
        height: 20
    }

    SignalSpy {
        id: clicks
        target: other
        signalName: "clicked"
    }

    TestCase {
        name: "CloseButton"
        when: windowShown

        function fadedForeground() {
            return Theme.fade(Theme.foreground, 0.12)
        }

        function test_hover_and_leave() {
            mouseMove(root, 45, 5)
            tryCompare(button, "hovered", false)
            compare(button.glyph_opacity, 0.75)
            compare(button.background_colour.a, 0)

            mouseMove(button, 10, 10)
            tryCompare(button, "hovered", true)
            compare(button.glyph_opacity, 1.0)
            verify(Qt.colorEqual(button.background_colour, fadedForeground()))
            fuzzyCompare(button.background_colour.a, Theme.foreground.a * 0.12, 0.01)

            mouseMove(root, 45, 5)
            tryCompare(button, "hovered", false)
            compare(button.glyph_opacity, 0.75)
            compare(button.background_colour.a, 0)
        }

        function test_glyph_follows_the_theme() {
            Theme.apply_theme_index(2)
            verify(Theme.dark)
            verify(Qt.colorEqual(button.glyph_colour, "#ffffff"))
            Theme.apply_theme_index(1)
            verify(!Theme.dark)
            verify(Qt.colorEqual(button.glyph_colour, Qt.rgba(0, 0, 0, 230 / 255)))
        }

        function test_click_raises_clicked_once() {
            clicks.clear()
            mouseClick(other)
            compare(clicks.count, 1)
        }

        function test_no_size_of_its_own() {
            var probe = Qt.createQmlObject("import Quillomare; CloseButton {}", root)
            compare(probe.implicitWidth, 0)
            compare(probe.implicitHeight, 0)
            probe.destroy()
        }
    }
}
