// The UI test rig itself: a QML warning must fail the test that caused it.
#include "ui_fixture.h"

#include <gtest/gtest-spi.h>

#include <QQmlComponent>
#include <QQmlEngine>

namespace quillomare::exe::testing::ui_rig_test {
namespace {

TEST(UiTestRig, AQmlWarningFailsTheRunningTest) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nItem { property int n: undefined_name + 1 }", QUrl("qrc:/probe.qml"));
    EXPECT_NONFATAL_FAILURE(
        {
            std::unique_ptr<QObject> item(component.create());
            ASSERT_NE(item, nullptr);
        },
        "QML warning");
}

}  // namespace
}  // namespace quillomare::exe::testing::ui_rig_test
