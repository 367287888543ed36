// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Notifications/Notifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Plays the desktop's notification service on a private bus.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One entry for each call, as "application|summary|body"; the remaining arguments are not
    // recorded.
    QStringList received;

public Q_SLOTS:
    // Qt derives the D-Bus signature from these parameter types, so they must stay as the
    // notification interface has them: a `uint` turned into an `int` would no longer match the
    // incoming call.
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(replacesId)
        Q_UNUSED(icon)
        Q_UNUSED(actions)
        Q_UNUSED(hints)
        Q_UNUSED(timeout)
        received << appName + QLatin1Char('|') + summary + QLatin1Char('|') + body;
        // The count after appending serves as the notice's id: 1 for the first, 2 for the second,
        // and so never 0.
        return uint(received.size());
    }
};

} // namespace

TEST(Notifications, NoticesReachTheNotificationServiceOfTheBus)
{
    QProcess daemon;
    // `--nofork` keeps the daemon as this process's child, so that `terminate()` reaches it; the
    // address is printed on standard output, where the loop below reads it.
    daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
            QStringLiteral("--print-address=1") });
    ASSERT_TRUE(daemon.waitForStarted(10000));
    // The address may arrive in pieces, so reading goes on until the line is complete or 10
    // seconds pass without output.
    QByteArray address;
    while (!address.contains('\n') && daemon.waitForReadyRead(10000))
        address += daemon.readAllStandardOutput();
    address = address.trimmed();
    ASSERT_FALSE(address.isEmpty());

    // Declared outside the block, so it outlives the connection it is registered on.
    FakeNotificationServer server;
    {
        // Server and client need different names: Qt hands back the existing connection when a
        // name is used twice.
        QDBusConnection serverBus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("server"));
        ASSERT_TRUE(serverBus.isConnected());
        // The object is exported before the service name is claimed, so whoever finds the name
        // also finds the object.
        ASSERT_TRUE(serverBus.registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &server, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QDBusConnection clientBus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("client"));
        ASSERT_TRUE(clientBus.isConnected());

        const auto center = NotificationCenter::onBus(clientBus);
        center->post(QStringLiteral("Backup finished"), QStringLiteral("1,024 files"));
        center->post(QStringLiteral("Second"), QString());
        // The calls travel through the daemon: wait for their events, with a
        // bound should they never come.
        bool gaveUp = false;
        // The timer also wakes the loop below, which otherwise sleeps until an event comes. With
        // the server as its context, it cannot fire once the server is gone.
        QTimer::singleShot(10000, &server, [&gaveUp] { gaveUp = true; });
        while (server.received.size() < 2 && !gaveUp)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        EXPECT_EQ(server.received,
            (QStringList { QStringLiteral("Qivo|Backup finished|1,024 files"), QStringLiteral("Qivo|Second|") }));
    }
    // Qt closes a named connection only when no `QDBusConnection` object refers to it any more,
    // hence the block that ends above.
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    daemon.terminate();
    daemon.waitForFinished(10000);
}

TEST(Notifications, NotifyCallCarriesTheTitleAndBodyAlone)
{
    const QDBusMessage call = notifyCall(QStringLiteral("Done"), QStringLiteral("12 files"));
    EXPECT_EQ(call.service(), QStringLiteral("org.freedesktop.Notifications"));
    EXPECT_EQ(call.path(), QStringLiteral("/org/freedesktop/Notifications"));
    EXPECT_EQ(call.interface(), QStringLiteral("org.freedesktop.Notifications"));
    EXPECT_EQ(call.member(), QStringLiteral("Notify"));
    const QList<QVariant> args = call.arguments();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), QStringLiteral("Qivo"));
    // The type is checked beside the value, because it decides the D-Bus signature: a signed 0
    // would be sent as another type.
    EXPECT_EQ(args[1].typeId(), QMetaType::UInt);
    EXPECT_EQ(args[1].toUInt(), 0u); // a new notice, never replacing one
    EXPECT_EQ(args[3].toString(), QStringLiteral("Done"));
    EXPECT_EQ(args[4].toString(), QStringLiteral("12 files"));
    EXPECT_TRUE(args[5].toStringList().isEmpty());
    EXPECT_TRUE(args[6].toMap().isEmpty());
    EXPECT_EQ(args[7].typeId(), QMetaType::Int);
    // In the notification interface, -1 leaves the time on screen to the server.
    EXPECT_EQ(args[7].toInt(), -1);
}

#include "NotificationsTest.moc"
