// The exe tests' main: one QApplication per process (each test runs in a process of its
// own), offscreen with the software renderer and the Fusion style, and any QML warning
// fails the test that caused it: a broken binding is a fault, not noise.
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QtMessageHandler previous_handler = nullptr;

bool is_qml_message(const QMessageLogContext& context, const QString& message) {
    const char* category = context.category ? context.category : "";
    if (std::strcmp(category, "qml") == 0 || std::strcmp(category, "js") == 0 ||
        std::strncmp(category, "qt.qml", 6) == 0)
        return true;
    if (context.file && QString::fromUtf8(context.file).endsWith(QStringLiteral(".qml"))) return true;
    return message.contains(QStringLiteral(".qml:")) || message.contains(QStringLiteral("qrc:/"));
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && is_qml_message(context, message) &&
        ::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
        ADD_FAILURE() << "QML warning: " << message.toStdString();
    if (previous_handler) previous_handler(type, context, message);
}

}  // namespace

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
    previous_handler = qInstallMessageHandler(handler);
    return RUN_ALL_TESTS();
}
