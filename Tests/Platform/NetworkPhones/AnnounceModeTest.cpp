// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual phone's executable in its announcing mode, as docs/try-it.md has a
// person try it: the application's front in front of the socket it prints,
// browsing the bus it prints; the Wi-Fi phone read over the cable first, its
// cable pulled by SIGUSR1, then reached over the network only.
#include "Platform/NetworkPhones/NetworkPhones.h"

#include "Device/DeviceListing.h"
#include "DeviceServices/DeviceSession.h"
#include "Eventually.h"
#include "WifiFront.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace Qivo;
using QivoTest::eventually;

namespace {

constexpr int waitMs = 20000;
const QString wifiUdid = QStringLiteral("00008120-000A1B2C3D4E5F60");

// Asks for the list anew on each call, so it can be polled. The phone may be listed over the
// cable, over Wi-Fi or both, hence the match on both fields. What it sees depends on
// USBMUXD_SOCKET_ADDRESS, so it is of use here once that names the front.
bool listedAs(const QString &udid, bool wireless)
{
    const QList<DeviceListing::ListedPhone> phones = DeviceListing::listPhones().phones;
    return std::any_of(phones.begin(), phones.end(),
        [&](const auto &phone) { return phone.udid == udid && phone.wireless == wireless; });
}

} // namespace

TEST(AnnounceMode, TheExecutablesWifiPhoneIsFoundThroughItsBusOnceItsCableIsPulled)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0700), 0);
    QProcess process;
    process.start(QStringLiteral(QIVO_VIRTUALPHONE_EXE),
        { QStringLiteral("--socket"), folder.filePath(QStringLiteral("system.sock")), QStringLiteral("--network-phone"),
            QStringLiteral("--announce") });
    ASSERT_TRUE(process.waitForStarted());
    // Output may arrive in pieces, so this waits for a whole line. It gives up after 30 s without
    // new output or when the process ends, and the match below then fails.
    while (!process.canReadLine() && process.waitForReadyRead(30000)) { }
    const QString printed = QString::fromLocal8Bit(process.readLine().trimmed());
    // Both addresses stand on one line. The first capture is the bus address as it is, the second
    // the socket's path without its UNIX: prefix, since daemonSocket takes a bare path.
    const QRegularExpressionMatch variables
        = QRegularExpression(QStringLiteral("^DBUS_SYSTEM_BUS_ADDRESS=(\\S+) QIVO_SYSTEM_USBMUXD_ADDRESS=UNIX:(\\S+)$"))
              .match(printed);
    ASSERT_TRUE(variables.hasMatch()) << printed.toStdString();

    NetworkPhones::Service::Options options;
    options.frontSocket = folder.filePath(QStringLiteral("front.sock"));
    options.daemonSocket = variables.captured(2);
    // Qt hands back the existing connection when a name is used twice, so a new UUID makes every
    // call open a connection of its own.
    options.connector = [bus = variables.captured(1)] {
        return QDBusConnection::connectToBus(bus, QUuid::createUuid().toString(QUuid::Id128));
    };
    NetworkPhones::Service front(std::move(options));
    QString error;
    ASSERT_TRUE(front.start(&error)) << error.toStdString();
    const QivoTest::ScopedVariable address("USBMUXD_SOCKET_ADDRESS", front.frontAddress());
    ASSERT_TRUE(eventually([&] { return front.status() == NetworkPhones::Service::Status::Browsing; }, waitMs));

    // On the cable at first, where its Wi-Fi address is read.
    ASSERT_TRUE(listedAs(wifiUdid, false));
    std::optional<QString> wifiAddress;
    {
        // The block closes the session and the device handle before the cable is pulled; only the
        // address outlives it.
        auto device = DeviceHandle::open(wifiUdid);
        ASSERT_TRUE(device);
        auto lockdown = LockdownSession::start(*device, "qivo");
        ASSERT_TRUE(lockdown);
        const DeviceResult<QVariant> value = lockdown->value(nullptr, "WiFiAddress");
        ASSERT_TRUE(value);
        wifiAddress = value->toString();
    }
    // An announcement carries the phone's Wi-Fi address, not its UDID. The front needs this pair
    // to recognise the phone, so it has to come before the signal.
    front.rememberPhone(wifiUdid, *wifiAddress);

    ::kill(pid_t(process.processId()), SIGUSR1);
    // Both halves are polled together, because the cable entry and the Wi-Fi entry need not change
    // at the same moment.
    EXPECT_TRUE(eventually([&] { return listedAs(wifiUdid, true) && !listedAs(wifiUdid, false); }, waitMs));
    // With the cable entry gone, the name has to be read over the network.
    EXPECT_EQ(DeviceListing::readSummary(wifiUdid).name, QStringLiteral("Virtual iPhone (Wi-Fi)"));

    // This sends SIGTERM, so exit code 0 shows that the executable catches it and ends in order.
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
}
