// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientSession.h"
#include "ProcessState.h"
#include "Slowness.h"
#include "VirtualPhone/Plist.h"

#include <libimobiledevice/mobilebackup2.h>
#include <usbmuxd.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace VirtualPhone;
using namespace QivoTest;

namespace {

// Reads what the executable prints until `marker` appears or it has said
// nothing for `ms`; `printed` keeps everything read so far.
bool readUntil(QProcess &process, QByteArray &printed, const QByteArray &marker, int ms = 30000)
{
    while (!printed.contains(marker) && process.waitForReadyRead(QivoTest::boundMs(ms)))
        printed += process.readAllStandardOutput();
    return printed.contains(marker);
}

} // namespace

// The command of the README: the executable serves a cable and a network
// phone on the socket it prints, and a client reaches both.
TEST(VirtualPhoneExecutable, ServesItsPhonesOnThePrintedSocket)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString socket = folder.filePath(QStringLiteral("usbmuxd.sock"));
    QProcess process;
    process.start(QStringLiteral(QIVO_VIRTUALPHONE_EXE),
        { QStringLiteral("--socket"), socket, QStringLiteral("--network-phone") });
    ASSERT_TRUE(process.waitForStarted());
    // The first line appears once the socket listens.
    while (!process.canReadLine() && process.waitForReadyRead(QivoTest::boundMs(30000))) { }
    const QByteArray first = process.readLine().trimmed();
    EXPECT_EQ(first, QByteArray("USBMUXD_SOCKET_ADDRESS=UNIX:") + QFile::encodeName(socket));
    const ScopedVariable address("USBMUXD_SOCKET_ADDRESS", QStringLiteral("UNIX:") + socket);

    idevice_info_t *list = nullptr;
    int count = 0;
    ASSERT_EQ(idevice_get_device_list_extended(&list, &count), IDEVICE_E_SUCCESS);
    QStringList udids;
    for (int i = 0; i < count; ++i)
        udids.append(QString::fromUtf8(list[i]->udid));
    idevice_device_list_extended_free(list);
    ASSERT_EQ(udids.size(), 2);
    for (const QString &udid : udids) {
        SCOPED_TRACE(udid.toStdString());
        Device device = openDevice(udid);
        ASSERT_TRUE(device);
        // The executable's phones accept a new host, as a user tapping Trust would.
        EXPECT_EQ(handshake(device.get()).result, LOCKDOWN_E_SUCCESS);
    }
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(QivoTest::boundMs(30000)));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(socket));
}

// SIGHUP restarts the daemon under its clients, as a restarted usbmuxd:
// a connection through it is cut, the socket is served again and the phone
// is listed under a new device id; the process goes on serving.
TEST(VirtualPhoneExecutable, SighupRestartsTheDaemonOnTheSameSocket)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString socket = folder.filePath(QStringLiteral("usbmuxd.sock"));
    QProcess process;
    process.start(QStringLiteral(QIVO_VIRTUALPHONE_EXE), { QStringLiteral("--socket"), socket });
    ASSERT_TRUE(process.waitForStarted());
    QByteArray printed;
    ASSERT_TRUE(readUntil(process, printed, defaultProfile().udid.toUtf8())) << printed.toStdString();
    const ScopedVariable address("USBMUXD_SOCKET_ADDRESS", QStringLiteral("UNIX:") + socket);
    usbmuxd_device_info_t *before = nullptr;
    ASSERT_EQ(usbmuxd_get_device_list(&before), 1);
    const uint32_t firstHandle = before[0].handle;
    usbmuxd_device_list_free(&before);

    // A connection through the daemon, as every client that talks to the phone holds.
    const int tunnel = usbmuxd_connect(firstHandle, 62078);
    ASSERT_GE(tunnel, 0);
    ::kill(pid_t(process.processId()), SIGHUP);
    ASSERT_TRUE(readUntil(process, printed, QByteArray("restarting"))) << printed.toStdString();
    // The client library hands the connection over non-blocking: a bare
    // read came back at once, and the list below, asked while the old
    // daemon still served, named its old device id (seen on two busy
    // cores). The cut comes as the old daemon stops answering.
    pollfd cut { tunnel, POLLIN, 0 };
    ASSERT_EQ(::poll(&cut, 1, 30000), 1) << "the old daemon's connections are cut";
    char byte = 0;
    EXPECT_EQ(::recv(tunnel, &byte, 1, 0), 0) << "the old daemon's connections are cut";
    ::close(tunnel);

    // Back on the same socket once it says so, after the second it stays down.
    ASSERT_TRUE(readUntil(process, printed, QByteArray("the daemon is back"))) << printed.toStdString();
    usbmuxd_device_info_t *after = nullptr;
    ASSERT_EQ(usbmuxd_get_device_list(&after), 1);
    EXPECT_NE(after[0].handle, firstHandle) << "listed under a new device id";
    EXPECT_EQ(QString::fromUtf8(after[0].udid), defaultProfile().udid);
    usbmuxd_device_list_free(&after);
    Device device = openDevice(defaultProfile().udid);
    ASSERT_TRUE(device);
    EXPECT_EQ(handshake(device.get()).result, LOCKDOWN_E_SUCCESS);
    EXPECT_EQ(process.state(), QProcess::Running);

    process.terminate();
    EXPECT_TRUE(process.waitForFinished(QivoTest::boundMs(30000)));
    EXPECT_EQ(process.exitCode(), 0);
}

// With --quick-restart, SIGHUP brings the daemon back at once with the
// phone under the device id it had, and a connection made through the old
// daemon stays open without an answer.
TEST(VirtualPhoneExecutable, AQuickRestartKeepsTheDeviceIdAndLeavesTheOldConnectionSilent)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString socket = folder.filePath(QStringLiteral("usbmuxd.sock"));
    QProcess process;
    process.start(QStringLiteral(QIVO_VIRTUALPHONE_EXE),
        { QStringLiteral("--socket"), socket, QStringLiteral("--quick-restart") });
    ASSERT_TRUE(process.waitForStarted());
    QByteArray printed;
    ASSERT_TRUE(readUntil(process, printed, defaultProfile().udid.toUtf8())) << printed.toStdString();
    const ScopedVariable address("USBMUXD_SOCKET_ADDRESS", QStringLiteral("UNIX:") + socket);
    usbmuxd_device_info_t *before = nullptr;
    ASSERT_EQ(usbmuxd_get_device_list(&before), 1);
    const uint32_t firstHandle = before[0].handle;
    usbmuxd_device_list_free(&before);
    const int tunnel = usbmuxd_connect(firstHandle, 62078);
    ASSERT_GE(tunnel, 0);

    ::kill(pid_t(process.processId()), SIGHUP);
    ASSERT_TRUE(readUntil(process, printed, QByteArray("the daemon is back"))) << printed.toStdString();
    // Silenced before the daemon said it is back: nothing can come, not
    // even the connection's end.
    char byte = 0;
    EXPECT_LT(::recv(tunnel, &byte, 1, MSG_DONTWAIT), 0) << "the old connection is neither answered nor closed";
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    ::close(tunnel);

    usbmuxd_device_info_t *after = nullptr;
    ASSERT_EQ(usbmuxd_get_device_list(&after), 1);
    EXPECT_EQ(after[0].handle, firstHandle) << "listed under the device id it had";
    usbmuxd_device_list_free(&after);
    Device device = openDevice(defaultProfile().udid);
    ASSERT_TRUE(device);
    EXPECT_EQ(handshake(device.get()).result, LOCKDOWN_E_SUCCESS);

    process.terminate();
    EXPECT_TRUE(process.waitForFinished(QivoTest::boundMs(30000)));
    EXPECT_EQ(process.exitCode(), 0);
}

TEST(VirtualPhoneExecutable, WritesTheDefaultProfileAndServesAFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess process;
    process.start(QStringLiteral(QIVO_VIRTUALPHONE_EXE), { QStringLiteral("--write-default-profile"), folder.path() });
    ASSERT_TRUE(process.waitForFinished(QivoTest::boundMs(30000)));
    EXPECT_EQ(process.exitCode(), 0);
    QString error;
    const auto profile = loadProfile(folder.path(), &error);
    ASSERT_TRUE(profile) << qPrintable(error);
    EXPECT_EQ(profile->root, defaultProfile().root);

    // The folder served as a network phone.
    const QString socket = folder.filePath(QStringLiteral("s.sock"));
    process.start(QStringLiteral(QIVO_VIRTUALPHONE_EXE),
        { QStringLiteral("--socket"), socket, QStringLiteral("--network-profile"), folder.path() });
    ASSERT_TRUE(process.waitForStarted());
    while (!process.canReadLine() && process.waitForReadyRead(QivoTest::boundMs(30000))) { }
    ASSERT_TRUE(process.readLine().startsWith("USBMUXD_SOCKET_ADDRESS="));
    const ScopedVariable address("USBMUXD_SOCKET_ADDRESS", QStringLiteral("UNIX:") + socket);
    idevice_info_t *list = nullptr;
    int count = 0;
    ASSERT_EQ(idevice_get_device_list_extended(&list, &count), IDEVICE_E_SUCCESS);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0]->conn_type, CONNECTION_NETWORK);
    EXPECT_EQ(QString::fromUtf8(list[0]->udid), defaultProfile().udid);
    idevice_device_list_extended_free(list);
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(QivoTest::boundMs(30000)));

    process.start(QStringLiteral(QIVO_VIRTUALPHONE_EXE),
        { QStringLiteral("--network-profile"), folder.filePath(QStringLiteral("missing")) });
    ASSERT_TRUE(process.waitForFinished(QivoTest::boundMs(30000)));
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_FALSE(process.readAllStandardError().isEmpty());
}

// A hand-edited profile folder that names two models is refused at start,
// before any phone is served, with the file and the field in the message.
TEST(VirtualPhoneExecutable, RefusesAHandWrittenProfileOfTwoModels)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QVariantMap root { { QStringLiteral("ProductType"), QStringLiteral("iPhone16,1") },
        { QStringLiteral("HardwareModel"), QStringLiteral("D73AP") } };
    QFile lockdown(folder.filePath(QStringLiteral("lockdown.plist")));
    ASSERT_TRUE(lockdown.open(QIODevice::WriteOnly));
    lockdown.write(Plist::fromVariant(QVariantMap { { QStringLiteral("Root"), root } }).toXml());
    lockdown.close();
    const QString socket = folder.filePath(QStringLiteral("s.sock"));
    QProcess process;
    process.start(QStringLiteral(QIVO_VIRTUALPHONE_EXE),
        { QStringLiteral("--socket"), socket, QStringLiteral("--profile"), folder.path() });
    ASSERT_TRUE(process.waitForFinished(QivoTest::boundMs(30000)));
    EXPECT_NE(process.exitCode(), 0);
    const QString message = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_TRUE(message.contains(lockdown.fileName() + QStringLiteral(": Root HardwareModel"))) << qPrintable(message);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty()) << "no phone was served";
    EXPECT_FALSE(QFile::exists(socket));
}

// The README's try-it command: the executable serves the try-it phone, and
// the network phone beside it is one to try as well.
TEST(VirtualPhoneExecutable, ServesTheTryItPhone)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString socket = folder.filePath(QStringLiteral("usbmuxd.sock"));
    QProcess process;
    process.start(QStringLiteral(QIVO_VIRTUALPHONE_EXE),
        { QStringLiteral("--socket"), socket, QStringLiteral("--try-it"), QStringLiteral("--network-phone") });
    ASSERT_TRUE(process.waitForStarted());
    QByteArray printed;
    readUntil(process, printed, QByteArray("(Wi-Fi)"), 60000);
    EXPECT_TRUE(printed.startsWith(QByteArray("USBMUXD_SOCKET_ADDRESS=UNIX:") + QFile::encodeName(socket)))
        << printed.toStdString();
    EXPECT_TRUE(printed.contains("Try-It iPhone")) << printed.toStdString();
    // Making its movies leaves no encoder notes in the terminal.
    EXPECT_FALSE(process.readAllStandardError().contains("x264"));

    // Nobody can type its passcode: a backup request's prompt is answered
    // at once, so the phone goes on to its answer.
    const ScopedVariable address("USBMUXD_SOCKET_ADDRESS", QStringLiteral("UNIX:") + socket);
    const QString udid = QStringLiteral("00008130-001A2B3C4D5E6F70");
    // The client's handles go before the phone does.
    [&udid] {
        Device device = openDevice(udid);
        ASSERT_TRUE(device);
        Handshake session = handshake(device.get());
        ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
        lockdownd_service_descriptor_t started = nullptr;
        ASSERT_EQ(lockdownd_start_service_with_escrow_bag(session.client.get(), MOBILEBACKUP2_SERVICE_NAME, &started),
            LOCKDOWN_E_SUCCESS);
        const Descriptor descriptor(started);
        mobilebackup2_client_t made = nullptr;
        ASSERT_EQ(mobilebackup2_client_new(device.get(), descriptor.get(), &made), MOBILEBACKUP2_E_SUCCESS);
        const std::unique_ptr<std::remove_pointer_t<mobilebackup2_client_t>, decltype(&mobilebackup2_client_free)>
            client(made, &mobilebackup2_client_free);
        mobilebackup2_client_t backup = client.get();
        double versions[] = { 2.0, 2.1 };
        double remote = 0;
        EXPECT_EQ(mobilebackup2_version_exchange(backup, versions, 2, &remote), MOBILEBACKUP2_E_SUCCESS);
        plist_t fields = plist_new_dict();
        plist_dict_set_item(fields, "TargetIdentifier", plist_new_string(udid.toUtf8().constData()));
        plist_dict_set_item(fields, "NewPassword", plist_new_string("pw"));
        EXPECT_EQ(mobilebackup2_send_message(backup, "ChangePassword", fields), MOBILEBACKUP2_E_SUCCESS);
        plist_free(fields);
        plist_t answer = nullptr;
        char *name = nullptr;
        EXPECT_EQ(mobilebackup2_receive_message(backup, &answer, &name), MOBILEBACKUP2_E_SUCCESS);
        EXPECT_STREQ(name, "DLMessageProcessMessage");
        free(name);
        plist_free(answer);
    }();

    // The network phone claims what it holds, so a backup of it fits on a
    // laptop too (the tests' default phone claims 75 GB used).
    [] {
        Device device = openDevice(QStringLiteral("00008120-000A1B2C3D4E5F60"));
        ASSERT_TRUE(device);
        Handshake session = handshake(device.get());
        ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
        plist_t node = nullptr;
        ASSERT_EQ(
            lockdownd_get_value(session.client.get(), "com.apple.disk_usage", nullptr, &node), LOCKDOWN_E_SUCCESS);
        const QVariantMap usage = Plist(node).toVariant().toMap();
        const qint64 used = usage.value(QStringLiteral("TotalDataCapacity")).toLongLong()
            - usage.value(QStringLiteral("AmountDataAvailable")).toLongLong();
        EXPECT_GT(used, 0);
        EXPECT_LT(used, qint64(1) << 30);
    }();

    process.terminate();
    EXPECT_TRUE(process.waitForFinished(QivoTest::boundMs(30000)));
    EXPECT_EQ(process.exitCode(), 0);
}

// --camera-roll serves the default phone with a roll of that size, and
// refuses any count that is no number of items it can make.
TEST(VirtualPhoneExecutable, ServesACameraRollAndRefusesACountItCannotMake)
{
    for (const char *count : { "-1", "many", "500001", "" }) {
        SCOPED_TRACE(count);
        QProcess process;
        process.start(
            QStringLiteral(QIVO_VIRTUALPHONE_EXE), { QStringLiteral("--camera-roll"), QString::fromUtf8(count) });
        ASSERT_TRUE(process.waitForFinished(QivoTest::boundMs(30000)));
        EXPECT_NE(process.exitCode(), 0);
        EXPECT_TRUE(process.readAllStandardError().contains("--camera-roll"));
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString socket = folder.filePath(QStringLiteral("s.sock"));
    QProcess process;
    process.start(QStringLiteral(QIVO_VIRTUALPHONE_EXE),
        { QStringLiteral("--socket"), socket, QStringLiteral("--camera-roll"), QStringLiteral("30") });
    ASSERT_TRUE(process.waitForStarted());
    while (!process.canReadLine() && process.waitForReadyRead(QivoTest::boundMs(60000))) { }
    ASSERT_TRUE(process.readLine().startsWith("USBMUXD_SOCKET_ADDRESS="));
    const ScopedVariable address("USBMUXD_SOCKET_ADDRESS", QStringLiteral("UNIX:") + socket);
    idevice_info_t *list = nullptr;
    int count = 0;
    ASSERT_EQ(idevice_get_device_list_extended(&list, &count), IDEVICE_E_SUCCESS);
    EXPECT_EQ(count, 1);
    if (count == 1) {
        EXPECT_EQ(QString::fromUtf8(list[0]->udid), defaultProfile().udid);
    }
    idevice_device_list_extended_free(list);
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(QivoTest::boundMs(30000)));
}
