// The GPU renderer's UI tests' main: one QApplication per process (each test runs in a
// process of its own) on a private Xvfb, drawn through OpenGL (Mesa's software rasteriser
// here), with the Fusion style; any QML warning fails the test that caused it. Listing the
// tests starts no X server.
#include "support/qml_warnings.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QUILLOMARE_NO_INSTALL", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    auto x = quillomare::testing::Xvfb::start("1920x1080x24");
    if (!x) {
        std::fprintf(stderr, "Xvfb is not installed: the GPU renderer's tests are skipped\n");
        ::setenv("QM_GPU_TESTS_SKIP", "1", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        ::setenv("DISPLAY", x->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QT_XCB_GL_INTEGRATION", "xcb_glx", 0);
    }
    ::unsetenv("QT_QUICK_BACKEND");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_SCALE_FACTOR", "1", 0);
    // Mesa's rasteriser would take a thread per core of a shared machine.
    ::setenv("LP_NUM_THREADS", "2", 0);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        quillomare::testing::fail_tests_on_qml_warnings();
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
