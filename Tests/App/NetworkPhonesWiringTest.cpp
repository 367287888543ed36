// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/NetworkPhonesWiring.h"
#include "App/SupportReport.h"
#include "Platform/NetworkPhones/NetworkPhones.h"

#include "AppFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;

// Checks that rememberCablePhones hands a phone's Wi-Fi address from the coordinator to the
// network phones service only for a cable connection. The wiring is attached before any phone
// connects, and knownPhones shows what each connection taught. The end of the support report is
// checked separately, without a service.
TEST(NetworkPhonesWiring, OnlyAPhoneReadOverTheCableTeachesItsWifiAddress)
{
    // Declared before the service, so the folder holding its sockets is removed only after the
    // service is destroyed.
    QTemporaryDir folder;
    NetworkPhones::Service::Options options;
    options.frontSocket = folder.filePath(QStringLiteral("front.sock"));
    options.daemonSocket = folder.filePath(QStringLiteral("daemon.sock"));
    // No bus at all: the phones are still remembered.
    options.connector = [] { return QDBusConnection(QString()); };
    NetworkPhones::Service service(std::move(options));
    ASSERT_TRUE(service.start());
    QivoTest::FakeCoordinator coordinator;
    rememberCablePhones(&coordinator, &service);

    ConnectedDevice device;
    device.info.udid = QStringLiteral("WIRELESS");
    device.info.wifiAddress = QStringLiteral("f0:99:b6:00:00:01");
    device.isWireless = true;
    coordinator.setConnected(device);
    EXPECT_TRUE(service.knownPhones().isEmpty()) << "a phone read over the network teaches nothing";

    device.info.udid = QStringLiteral("CABLE");
    // Given in capitals but expected below as f0:99:b6:00:00:02: addresses are remembered in lower
    // case.
    device.info.wifiAddress = QStringLiteral("F0:99:B6:00:00:02");
    device.isWireless = false;
    coordinator.setConnected(device);
    // Neither a phone connected by identifier alone nor the disconnect alters the list; CABLE
    // stays its one entry.
    coordinator.connect(QStringLiteral("NO-ADDRESS"));
    coordinator.disconnect();
    EXPECT_EQ(service.knownPhones(),
        (QList<NetworkPhones::KnownPhone> { { QStringLiteral("CABLE"), QStringLiteral("f0:99:b6:00:00:02") } }));

    // The support report's last line says how Wi-Fi phones are found.
    SupportReport report;
    report.networkPhones = NetworkPhones::supportLine(nullptr);
    EXPECT_TRUE(report.text().endsWith(
        QStringLiteral("\nWi-Fi phones: listed only by the daemon USBMUXD_SOCKET_ADDRESS names")));
}
