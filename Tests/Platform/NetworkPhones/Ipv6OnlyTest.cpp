// SPDX-License-Identifier: GPL-3.0-or-later
// A phone on a network of IPv6 only, at its link-local address: found, listed
// and reached for a transfer each way, the interface it was found on kept as
// the address's scope all the way to the socket. A link-local address is only
// served on an interface that has one, and loopback has none, so the test
// runs itself again in a user and network namespace of its own, whose
// loopback takes the phone's address; the machine's own network is never
// touched.
#include "../../Backup/Engine/EngineRun.h"
#include "DeviceServices/DeviceError.h"
#include "DeviceServices/FileConduit.h"
#include "VirtualPhone/AvahiStandIn.h"
#include "WifiFront.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <usbmuxd.h>

#include <cstring>
#include <sys/stat.h>

using namespace Qivo;
using QivoTest::WifiFront;

namespace {

constexpr char insideVariable[] = "QIVO_TEST_IPV6_NAMESPACE";

QString linkLocalOf(VirtualPhone::Phone &phone)
{
    return VirtualPhone::phoneInstanceName(phone.value(QString(), QStringLiteral("WiFiAddress")).toString())
        .section(u'@', 1);
}

QString run(const QString &program, const QStringList &arguments, int *exitCode)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(240'000)) {
        *exitCode = -1;
        return process.errorString();
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAll());
}

// The network phone's record as the device library reads it from the front.
std::optional<QByteArray> networkRecord(const QString &udid)
{
    usbmuxd_device_info_t *list = nullptr;
    const int count = usbmuxd_get_device_list(&list);
    std::optional<QByteArray> found;
    for (int i = 0; i < count; ++i) {
        if (list[i].conn_type == CONNECTION_TYPE_NETWORK && QString::fromLatin1(list[i].udid) == udid)
            found = QByteArray(reinterpret_cast<const char *>(list[i].conn_data), 28);
    }
    if (list)
        usbmuxd_device_list_free(&list);
    return found;
}

// 3 MiB each way, well over what a socket's buffer takes at once.
void transferBothWays(VirtualPhone::Phone &phone, const QString &scratch)
{
    const QByteArray bytes = QivoTest::randomBytes(3 << 20, 45);
    QFile onPhone(phone.mediaFolder() + QStringLiteral("/Downloads/over-ipv6.bin"));
    ASSERT_TRUE(onPhone.open(QIODevice::WriteOnly) && onPhone.write(bytes) == bytes.size());
    onPhone.close();

    const QString local = scratch + QStringLiteral("/over-ipv6.bin");
    auto token = std::make_shared<TransferCancellation>();
    const DeviceResult<QString> down = FileConduit::download(
        phone.udid(), TransferSource::media(), QStringLiteral("/Downloads/over-ipv6.bin"), false, local, token)
                                           .result();
    ASSERT_TRUE(down) << describe(down.error()).toStdString();
    QFile downloaded(local);
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_TRUE(downloaded.readAll() == bytes) << "the download is the phone's file, byte for byte";

    const QByteArray sent = QivoTest::randomBytes(3 << 20, 46);
    QFile toUpload(scratch + QStringLiteral("/up.bin"));
    ASSERT_TRUE(toUpload.open(QIODevice::WriteOnly) && toUpload.write(sent) == sent.size());
    toUpload.close();
    const DeviceResult<QString> up
        = FileConduit::upload(phone.udid(), TransferSource::media(), toUpload.fileName(), QStringLiteral("/"), token)
              .result();
    ASSERT_TRUE(up) << describe(up.error()).toStdString();
    QFile uploaded(phone.mediaFolder() + *up);
    ASSERT_TRUE(uploaded.open(QIODevice::ReadOnly)) << up->toStdString();
    EXPECT_TRUE(uploaded.readAll() == sent) << "the upload is the local file, byte for byte";
}

} // namespace

TEST(Ipv6Only, APhoneAtItsLinkLocalAddressIsListedWithItsInterfaceAndTransfersBothWays)
{
    VirtualPhone::Profile profile = QivoTest::quickProfile();
    const QString wifiAddress = profile.root.value(QStringLiteral("WiFiAddress")).toString();
    const QString linkLocal = VirtualPhone::phoneInstanceName(wifiAddress).section(u'@', 1);
    if (!qEnvironmentVariableIsSet(insideVariable)) {
        int code = 0;
        const QString probe = run(QStringLiteral("unshare"),
            { QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--net"),
                QStringLiteral("true") },
            &code);
        if (code != 0)
            GTEST_SKIP() << "no user and network namespace can be made here: " << probe.toStdString();
        // Loopback is down in a new namespace; the phone's address is made
        // without duplicate detection, which would hold it back a while.
        const QString setUp
            = QStringLiteral("ip link set lo up && ip -6 addr add %1/64 dev lo nodad && exec \"$@\"").arg(linkLocal);
        qputenv(insideVariable, "1");
        const QString output = run(QStringLiteral("unshare"),
            { QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--net"),
                QStringLiteral("sh"), QStringLiteral("-c"), setUp, QStringLiteral("sh"),
                QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=Ipv6Only.*") },
            &code);
        qunsetenv(insideVariable);
        EXPECT_EQ(code, 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }

    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(scratch.path()).constData(), 0700), 0);
    VirtualPhone::Harness harness(profile);
    ASSERT_TRUE(harness.isReady());
    VirtualPhone::Phone &phone = harness.phone();
    ASSERT_EQ(linkLocalOf(phone), linkLocal);
    const int lo = VirtualPhone::Announcer::loopbackInterface();
    phone.setIpv6Address({ linkLocal, lo });
    WifiFront wifi;
    wifi.start(harness, scratch.path());
    wifi.readOverTheCableThenUnplug(phone);

    // Announced at its link-local address only, found there with the
    // interface, and handed to the device library with it as the scope.
    const QList<VirtualPhone::AvahiStandIn::Service> announced = wifi.announcer.responder().services();
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced.front().protocol, 1);
    const QList<NetworkPhones::FoundPhone> found = wifi.service->finder().phones();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.front().address.protocol(), QAbstractSocket::IPv6Protocol);
    EXPECT_EQ(found.front().address.scopeId(), QString::number(lo));
    const std::optional<QByteArray> record = networkRecord(phone.udid());
    ASSERT_TRUE(record);
    EXPECT_EQ(quint8(record->at(0)), 28);
    EXPECT_EQ(quint8(record->at(1)), 30) << "the BSD number of AF_INET6";
    quint32 scope = 0;
    std::memcpy(&scope, record->constData() + 24, 4);
    EXPECT_EQ(scope, quint32(lo));

    transferBothWays(phone, scratch.path());
}
