// The exe tests' main: one QApplication per process (each test runs in a process of its
// own), offscreen with the software renderer and the Fusion style, and any QML warning
// fails the test that caused it: a broken binding is a fault, not noise.
#include "support/qml_warnings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdlib>

int main(int argc, char** argv) {
    // Every copy of the program these tests start runs in place: none installs itself into
    // the home folder of whoever runs the tests.
    ::setenv("QUILLOMARE_NO_INSTALL", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    ::setenv("QT_SCALE_FACTOR", "1", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    quillomare::testing::fail_tests_on_qml_warnings();
    return RUN_ALL_TESTS();
}
