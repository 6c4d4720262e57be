// "Follow the system" against a desktop portal of the test's own, on a private session
// bus: the portal's preference is read at start and followed when it changes; without a
// portal the scheme is light.
#include "exe/ui/system_scheme.h"
#include "exe/ui/theme.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

namespace quillomare::exe::ui::system_scheme_test {
namespace {

const QString portal_path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settings_interface = QStringLiteral("org.freedesktop.portal.Settings");

// The portal's settings interface, answering one key. Like the real portal, the value
// comes wrapped in one variant more than the signature says.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint colour_scheme = 1;

public Q_SLOTS:
    QDBusVariant Read(const QString& ns, const QString& key) {
        if (ns != QStringLiteral("org.freedesktop.appearance") || key != QStringLiteral("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(0u)));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(colour_scheme)));
    }
};

class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!daemon_.waitForStarted(5000)) GTEST_SKIP() << "dbus-daemon cannot run here";
        ASSERT_TRUE(daemon_.waitForReadyRead(5000));
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        ASSERT_FALSE(address_.isEmpty());
    }
    void TearDown() override {
        for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    QDBusConnection connect(const QString& name) {
        names_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }
    void publish(QDBusConnection& bus, FakePortal& portal) {
        ASSERT_TRUE(bus.registerObject(portal_path, &portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    static void announce(QDBusConnection& bus, const char* key, uint value) {
        auto signal = QDBusMessage::createSignal(portal_path, settings_interface, QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QString::fromUtf8(key)
               << QVariant::fromValue(QDBusVariant(value));
        ASSERT_TRUE(bus.send(signal));
    }

    QProcess daemon_;
    QString address_;
    std::vector<QString> names_;
};

TEST_F(PrivateBus, ThePortalsPreferenceIsReadAndFollowed) {
    QDBusConnection portal_bus = connect(QStringLiteral("portal"));
    ASSERT_TRUE(portal_bus.isConnected());
    FakePortal portal;
    publish(portal_bus, portal);

    SystemScheme scheme(connect(QStringLiteral("reader")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return scheme.prefers_dark(); }, 5000));

    // The theme, following the system, goes dark with it and back to light on a change.
    Theme* theme = Theme::instance();
    theme->apply_theme_index(0);
    theme->follow(&scheme);
    EXPECT_TRUE(theme->dark());

    announce(portal_bus, "color-scheme", 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !scheme.prefers_dark(); }, 5000));
    EXPECT_FALSE(theme->dark());

    // Another key of the namespace changes nothing; a fixed theme ignores the system.
    announce(portal_bus, "accent-color", 1);
    announce(portal_bus, "color-scheme", 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scheme.prefers_dark(); }, 5000));
    theme->apply_theme_index(1);
    EXPECT_FALSE(theme->dark());
    theme->follow(nullptr);
}

TEST_F(PrivateBus, WithoutAPortalTheSchemeIsLight) {
    SystemScheme scheme(connect(QStringLiteral("reader")));
    bool changed = false;
    QObject::connect(&scheme, &SystemScheme::changed, [&changed] { changed = true; });
    QTest::qWait(300);
    EXPECT_FALSE(scheme.prefers_dark());
    EXPECT_FALSE(changed);
}

TEST(SystemScheme, WithoutABusTheSchemeIsLight) {
    SystemScheme scheme(QDBusConnection(QStringLiteral("not connected")));
    EXPECT_FALSE(scheme.prefers_dark());
}

TEST(SystemScheme, PortalValuesUnwrapToTheScheme) {
    EXPECT_TRUE(SystemScheme::dark_from_portal_value(QVariant(1u)));
    EXPECT_TRUE(SystemScheme::dark_from_portal_value(QVariant::fromValue(QDBusVariant(1u))));
    EXPECT_TRUE(
        SystemScheme::dark_from_portal_value(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u))))));
    EXPECT_FALSE(SystemScheme::dark_from_portal_value(QVariant(2u)));  // prefers light
    EXPECT_FALSE(SystemScheme::dark_from_portal_value(QVariant(0u)));
    EXPECT_FALSE(SystemScheme::dark_from_portal_value(QVariant(QStringLiteral("dark"))));
    EXPECT_FALSE(SystemScheme::dark_from_portal_value(QVariant()));
}

}  // namespace
}  // namespace quillomare::exe::ui::system_scheme_test

#include "system_scheme_test.moc"
