// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientSession.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/Plist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <usbmuxd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/resource.h>
#include <sys/socket.h>

using namespace VirtualPhone;

namespace {

struct Events
{
    std::mutex mutex;
    std::condition_variable changed;
    QStringList seen; // "add <udid> <usb|network>" or "remove <udid>"

    void waitFor(int count)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return seen.size() >= count; });
    }
};

void onEvent(const usbmuxd_event_t *event, void *data)
{
    auto *events = static_cast<Events *>(data);
    std::lock_guard lock(events->mutex);
    const QString udid = QString::fromUtf8(event->device.udid);
    if (event->event == UE_DEVICE_ADD)
        events->seen.append(QStringLiteral("add %1 %2")
                                .arg(udid,
                                    event->device.conn_type == CONNECTION_TYPE_USB ? QStringLiteral("usb")
                                                                                   : QStringLiteral("network")));
    else if (event->event == UE_DEVICE_REMOVE)
        events->seen.append(QStringLiteral("remove"));
    events->changed.notify_all();
}

} // namespace

TEST(VirtualPhoneMuxd, ListenReportsAttachAndDetach)
{
    Harness harness;
    ASSERT_TRUE(harness.isReady());
    Events events;
    usbmuxd_subscription_context_t context = nullptr;
    ASSERT_EQ(usbmuxd_events_subscribe(&context, onEvent, &events), 0);
    events.waitFor(1);
    Phone &wifi = harness.addPhone(defaultProfile(QStringLiteral("listen-wifi")), Transport::Network);
    events.waitFor(2);
    wifi.detach();
    events.waitFor(3);
    QStringList seen;
    {
        std::lock_guard lock(events.mutex);
        seen = events.seen;
    }
    // The client itself reports the remaining phone removed when it unsubscribes.
    usbmuxd_events_unsubscribe(context);
    EXPECT_EQ(seen,
        (QStringList { QStringLiteral("add %1 usb").arg(harness.phone().udid()),
            QStringLiteral("add listen-wifi network"), QStringLiteral("remove") }));
}

TEST(VirtualPhoneMuxd, PairRecordsAndBuidAreKeptByTheDaemon)
{
    Harness harness;
    ASSERT_TRUE(harness.isReady());
    char *buid = nullptr;
    ASSERT_EQ(usbmuxd_read_buid(&buid), 0);
    EXPECT_EQ(QString::fromUtf8(buid), harness.daemon().buid());
    free(buid);

    char *data = nullptr;
    uint32_t size = 0;
    const QByteArray udid = harness.phone().udid().toUtf8();
    ASSERT_EQ(usbmuxd_read_pair_record(udid.constData(), &data, &size), 0);
    const QVariantMap record = Plist::parse(QByteArray(data, int(size))).toVariant().toMap();
    free(data);
    EXPECT_EQ(record.value(QStringLiteral("HostID")).toString(), harness.hostId());
    EXPECT_EQ(record.value(QStringLiteral("SystemBUID")).toString(), harness.daemon().buid());

    const QByteArray replacement = harness.daemon().makePairRecord(QStringLiteral("OTHER-HOST"));
    ASSERT_EQ(usbmuxd_save_pair_record(udid.constData(), replacement.constData(), uint32_t(replacement.size())), 0);
    EXPECT_EQ(harness.daemon().pairRecord(harness.phone().udid()), replacement);
    // A record id is a UDID, never a path.
    EXPECT_NE(usbmuxd_save_pair_record("../escape", replacement.constData(), uint32_t(replacement.size())), 0);

    ASSERT_EQ(usbmuxd_delete_pair_record(udid.constData()), 0);
    data = nullptr;
    EXPECT_NE(usbmuxd_read_pair_record(udid.constData(), &data, &size), 0);
    free(data);
}

TEST(VirtualPhoneMuxd, ConnectRefusesPortsThePhoneDoesNotServe)
{
    Harness harness;
    ASSERT_TRUE(harness.isReady());
    usbmuxd_device_info_t device {};
    ASSERT_EQ(usbmuxd_get_device_by_udid(harness.phone().udid().toUtf8().constData(), &device), 1);
    const int lockdown = usbmuxd_connect(device.handle, lockdownPort);
    EXPECT_GE(lockdown, 0);
    usbmuxd_disconnect(lockdown);
    EXPECT_LT(usbmuxd_connect(device.handle, 4242), 0);
    EXPECT_LT(usbmuxd_connect(device.handle + 100, lockdownPort), 0);
}

namespace {

bool receiveExactly(int fd, char *at, uint32_t size)
{
    while (size > 0) {
        uint32_t got = 0;
        if (usbmuxd_recv_timeout(fd, at, size, &got, 10000) != 0 || got == 0)
            return false;
        at += got;
        size -= got;
    }
    return true;
}

} // namespace

// A daemon that lists a network phone reaches it when a client asks: a
// Connect to its device id is a tunnel to that port of the phone over the
// network, and a port the phone does not serve is refused, as a cable
// phone's is.
TEST(VirtualPhoneMuxd, ConnectToANetworkPhoneTunnelsToItOrIsRefused)
{
    Harness harness;
    ASSERT_TRUE(harness.isReady());
    Phone &wifi = harness.addPhone(defaultProfile(QStringLiteral("connect-wifi")), Transport::Network);
    usbmuxd_device_info_t device {};
    ASSERT_EQ(usbmuxd_get_device("connect-wifi", &device, DEVICE_LOOKUP_NETWORK), 1);
    ASSERT_EQ(device.conn_type, CONNECTION_TYPE_NETWORK);

    const int tunnel = usbmuxd_connect(device.handle, lockdownPort);
    ASSERT_GE(tunnel, 0);
    const QByteArray body = Plist::fromVariant(QVariantMap { { QStringLiteral("Label"), QStringLiteral("qivo") },
                                                   { QStringLiteral("Request"), QStringLiteral("QueryType") } })
                                .toXml();
    const quint32 length = qToBigEndian(quint32(body.size()));
    uint32_t sent = 0;
    ASSERT_EQ(usbmuxd_send(tunnel, reinterpret_cast<const char *>(&length), 4, &sent), 0);
    ASSERT_EQ(usbmuxd_send(tunnel, body.constData(), uint32_t(body.size()), &sent), 0);
    quint32 replyLength = 0;
    ASSERT_TRUE(receiveExactly(tunnel, reinterpret_cast<char *>(&replyLength), 4));
    QByteArray reply(qsizetype(qFromBigEndian(replyLength)), Qt::Uninitialized);
    ASSERT_TRUE(receiveExactly(tunnel, reply.data(), uint32_t(reply.size())));
    usbmuxd_disconnect(tunnel);
    EXPECT_EQ(Plist::parse(reply).toVariant().toMap().value(QStringLiteral("Type")).toString(),
        QStringLiteral("com.apple.mobile.lockdown"));
    EXPECT_EQ(wifi.commands(QLatin1String(Services::lockdown)), QStringList { QStringLiteral("QueryType") });

    EXPECT_LT(usbmuxd_connect(device.handle, 4242), 0) << "nothing listens there";
    wifi.detach();
    EXPECT_LT(usbmuxd_connect(device.handle, lockdownPort), 0) << "the phone left the network";
}

// The threads that serve the daemon's connections are named apart from the
// host's, and their processor time is kept as they end: a reading never goes
// back while connections come and go, and never passes the whole process's.
TEST(VirtualPhoneMuxd, ServingThreadsAreNamedAndTheirTimeIsKeptAsTheyEnd)
{
    Harness harness;
    ASSERT_TRUE(harness.isReady());
    // A Listen connection stays open, its thread serving.
    Events events;
    usbmuxd_subscription_context_t context = nullptr;
    ASSERT_EQ(usbmuxd_events_subscribe(&context, onEvent, &events), 0);
    events.waitFor(1);
    int named = 0;
    for (const QFileInfo &task :
        QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(task.filePath() + QStringLiteral("/comm"));
        named += comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "virtual-phone" ? 1 : 0;
    }
    EXPECT_GE(named, 1);

    std::atomic<bool> done { false };
    bool wentBack = false;
    std::thread reader([&] {
        std::chrono::nanoseconds last { 0 };
        while (!done.load()) {
            const auto now = harness.daemon().servingCpuTime();
            wentBack = wentBack || now < last;
            last = now;
        }
    });
    // Each question is a connection of its own, served by a thread that ends with it.
    for (int i = 0; i < 300; ++i) {
        char *buid = nullptr;
        ASSERT_EQ(usbmuxd_read_buid(&buid), 0);
        free(buid);
    }
    done.store(true);
    reader.join();
    usbmuxd_events_unsubscribe(context);
    EXPECT_FALSE(wentBack);
    const auto spent = harness.daemon().servingCpuTime();
    EXPECT_GT(spent.count(), 0);
    rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    const auto process = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    EXPECT_LE(spent, process);
}

namespace {

bool sendQueryType(int tunnel)
{
    const QByteArray body = Plist::fromVariant(QVariantMap { { QStringLiteral("Label"), QStringLiteral("qivo") },
                                                   { QStringLiteral("Request"), QStringLiteral("QueryType") } })
                                .toXml();
    const quint32 length = qToBigEndian(quint32(body.size()));
    uint32_t sent = 0;
    return usbmuxd_send(tunnel, reinterpret_cast<const char *>(&length), 4, &sent) == 0
        && usbmuxd_send(tunnel, body.constData(), uint32_t(body.size()), &sent) == 0;
}

// The QueryType reply's type, or none when the connection closed first.
std::optional<QString> receiveQueryTypeReply(int tunnel)
{
    quint32 replyLength = 0;
    if (!receiveExactly(tunnel, reinterpret_cast<char *>(&replyLength), 4))
        return std::nullopt;
    QByteArray reply(qsizetype(qFromBigEndian(replyLength)), Qt::Uninitialized);
    if (!receiveExactly(tunnel, reply.data(), uint32_t(reply.size())))
        return std::nullopt;
    return Plist::parse(reply).toVariant().toMap().value(QStringLiteral("Type")).toString();
}

// What the host's end of a connection holds now, without waiting: bytes,
// the connection's end, or nothing yet.
enum class Waiting { Bytes, Closed, Nothing };
Waiting waitingOn(int fd)
{
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return Waiting::Bytes;
    return n == 0 ? Waiting::Closed : Waiting::Nothing;
}

} // namespace

// A restart with the tunnels silenced cuts them no more: a connection made
// through the old daemon stays open and answers nothing, the request sent
// on it after the restart included, while one made through the new daemon
// is served; closing the silenced connections ends them at last. A plain
// restart closes the same connection at once.
TEST(VirtualPhoneMuxd, ARestartWithSilencedTunnelsLeavesTheOldConnectionsOpenAndUnanswered)
{
    for (const bool silent : { false, true }) {
        SCOPED_TRACE(silent ? "silenced" : "cut");
        Harness harness;
        ASSERT_TRUE(harness.isReady());
        const QByteArray udid = harness.phone().udid().toUtf8();
        usbmuxd_device_info_t device {};
        ASSERT_EQ(usbmuxd_get_device_by_udid(udid.constData(), &device), 1);
        const int old = usbmuxd_connect(device.handle, lockdownPort);
        ASSERT_GE(old, 0);
        ASSERT_TRUE(sendQueryType(old));
        EXPECT_EQ(receiveQueryTypeReply(old), QStringLiteral("com.apple.mobile.lockdown"));

        harness.daemon().silenceTunnelsOnRestart(silent);
        ASSERT_TRUE(harness.daemon().restart());
        EXPECT_EQ(harness.daemon().silencedConnections(), silent ? 1 : 0);
        if (!silent) {
            EXPECT_EQ(waitingOn(old), Waiting::Closed);
            usbmuxd_disconnect(old);
            continue;
        }
        ASSERT_TRUE(sendQueryType(old)) << "the old connection takes what the host sends";
        harness.phone().clearReceived();
        ASSERT_EQ(usbmuxd_get_device_by_udid(udid.constData(), &device), 1);
        const int fresh = usbmuxd_connect(device.handle, lockdownPort);
        ASSERT_GE(fresh, 0);
        ASSERT_TRUE(sendQueryType(fresh));
        EXPECT_EQ(receiveQueryTypeReply(fresh), QStringLiteral("com.apple.mobile.lockdown"));
        usbmuxd_disconnect(fresh);
        // The phone heard the new connection's request alone, and the old
        // connection, silenced before the restart returned, holds nothing.
        EXPECT_EQ(
            harness.phone().commands(QLatin1String(Services::lockdown)), QStringList { QStringLiteral("QueryType") });
        EXPECT_EQ(waitingOn(old), Waiting::Nothing);

        harness.daemon().closeSilencedConnections();
        EXPECT_EQ(harness.daemon().silencedConnections(), 0);
        EXPECT_EQ(receiveQueryTypeReply(old), std::nullopt) << "closed unanswered";
        usbmuxd_disconnect(old);
    }
}

// A restarted daemon lists its phones under new device ids, or, numbering
// afresh as usbmuxd does at its start, a lone phone under the id it had.
TEST(VirtualPhoneMuxd, ARestartNumberingAfreshListsALonePhoneUnderItsId)
{
    for (const bool afresh : { false, true }) {
        SCOPED_TRACE(afresh ? "numbered afresh" : "new ids");
        Harness harness;
        ASSERT_TRUE(harness.isReady());
        const QByteArray udid = harness.phone().udid().toUtf8();
        usbmuxd_device_info_t before {};
        ASSERT_EQ(usbmuxd_get_device_by_udid(udid.constData(), &before), 1);
        harness.daemon().numberAfreshOnRestart(afresh);
        for (int restart = 0; restart < 2; ++restart) {
            ASSERT_TRUE(harness.daemon().restart());
            usbmuxd_device_info_t after {};
            ASSERT_EQ(usbmuxd_get_device_by_udid(udid.constData(), &after), 1);
            EXPECT_EQ(after.handle == before.handle, afresh) << before.handle << " then " << after.handle;
            before = after;
        }
    }
}
