// For the UI tests' mains: any QML warning fails the test that caused it (a broken binding is
// a fault, not noise); other messages go on to the handler that was there before.
#pragma once

#include <gtest/gtest.h>

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <cstring>

namespace quillomare::testing {

namespace qml_warnings_detail {

inline QtMessageHandler previous_handler = nullptr;

inline bool is_qml_message(const QMessageLogContext& context, const QString& message) {
    const char* category = context.category ? context.category : "";
    if (std::strcmp(category, "qml") == 0 || std::strcmp(category, "js") == 0 ||
        std::strncmp(category, "qt.qml", 6) == 0)
        return true;
    if (context.file && QString::fromUtf8(context.file).endsWith(QStringLiteral(".qml"))) return true;
    return message.contains(QStringLiteral(".qml:")) || message.contains(QStringLiteral("qrc:/"));
}

inline void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && is_qml_message(context, message) &&
        ::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
        ADD_FAILURE() << "QML warning: " << message.toStdString();
    if (previous_handler) previous_handler(type, context, message);
}

}  // namespace qml_warnings_detail

inline void fail_tests_on_qml_warnings() {
    qml_warnings_detail::previous_handler = qInstallMessageHandler(qml_warnings_detail::handler);
}

}  // namespace quillomare::testing
