// SPDX-License-Identifier: GPL-3.0-or-later
// The front against the real libimobiledevice client: the virtual phone's
// daemon stands in for the system's, which lists the cable phone; the
// network phone is listed by the front alone.
#include "Platform/NetworkPhones/MuxFront.h"

#include "BoundPlists.h"
#include "Eventually.h"
#include "Platform/NetworkPhones/MuxWire.h"
#include "VirtualPhone/Announcer.h"
#include "VirtualPhone/Harness.h"

#include <QFile>
#include <QTemporaryDir>

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <usbmuxd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qivo::NetworkPhones;
using QivoTest::eventually;

namespace {

constexpr int waitMs = 10000;
const QString networkUdid = QStringLiteral("00008120-000A1B2C3D4E5F60");

struct Listed
{
    QString udid;
    bool network;
    bool operator==(const Listed &) const = default;
};

[[maybe_unused]] void PrintTo(const Listed &listed, std::ostream *out)
{
    *out << listed.udid.toStdString() << (listed.network ? " (network)" : " (cable)");
}

QList<Listed> listDevices()
{
    idevice_info_t *list = nullptr;
    int count = 0;
    QList<Listed> listed;
    if (idevice_get_device_list_extended(&list, &count) != IDEVICE_E_SUCCESS)
        return listed;
    for (int i = 0; i < count; ++i)
        listed.append({ QString::fromUtf8(list[i]->udid), list[i]->conn_type == CONNECTION_NETWORK });
    idevice_device_list_extended_free(list);
    return listed;
}

// The phone's name over a paired lockdown session (TLS): every byte of the
// handshake goes through the front's tunnel, or straight to a network phone.
QString deviceName(const QString &udid, idevice_options lookup)
{
    idevice_t device = nullptr;
    if (idevice_new_with_options(&device, udid.toUtf8().constData(), lookup) != IDEVICE_E_SUCCESS)
        return QString();
    lockdownd_client_t client = nullptr;
    QString name;
    if (lockdownd_client_new_with_handshake(device, &client, "qivo-test") == LOCKDOWN_E_SUCCESS) {
        char *value = nullptr;
        if (lockdownd_get_device_name(client, &value) == LOCKDOWN_E_SUCCESS)
            name = QString::fromUtf8(value);
        free(value);
        lockdownd_client_free(client);
    }
    idevice_free(device);
    return name;
}

struct Events
{
    std::mutex mutex;
    QList<std::pair<int, quint32>> events; // (event, handle) of network phones only
    QList<std::pair<int, QString>> cable;
};

void collect(const usbmuxd_event_t *event, void *user)
{
    auto *events = static_cast<Events *>(user);
    std::lock_guard lock(events->mutex);
    if (event->device.conn_type == CONNECTION_TYPE_NETWORK || event->device.handle >= MuxFront::firstNetworkDeviceId)
        events->events.append({ event->event, event->device.handle });
    else
        events->cable.append({ event->event, QString::fromUtf8(event->device.udid) });
}

class Front : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(harness.isReady());
        // The daemon lists cable phones only, as the system's does.
        harness.daemon().setNetworkAnnouncer([](VirtualPhone::Phone &, bool) {});
        networkPhone = &harness.addPhone(
            VirtualPhone::defaultProfile(networkUdid, QStringLiteral("Pocket")), VirtualPhone::Transport::Network);
        front
            = std::make_unique<MuxFront>(folder.filePath(QStringLiteral("front.sock")), harness.daemon().socketPath());
        QString error;
        ASSERT_TRUE(front->start(&error)) << error.toStdString();
        qputenv("USBMUXD_SOCKET_ADDRESS", QFile::encodeName(QStringLiteral("UNIX:") + front->socketPath()));
    }

    NetworkRecord networkRecord() const
    {
        return { networkUdid, VirtualPhone::phoneInstanceName(QStringLiteral("f0:99:b6:12:34:57")),
            VirtualPhone::Announcer::loopbackInterface(), QHostAddress(networkPhone->networkAddress()) };
    }

    int connectsAtDaemon()
    {
        int count = 0;
        for (const VirtualPhone::Received &r : harness.daemon().received())
            count += r.command == QLatin1String("Connect");
        return count;
    }

    QTemporaryDir folder;
    VirtualPhone::Harness harness;
    VirtualPhone::Phone *networkPhone = nullptr;
    std::unique_ptr<MuxFront> front;
};

} // namespace

TEST_F(Front, ListsTheDaemonsCablePhonesAndTheNetworkPhonesAndReachesBoth)
{
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(front->socketPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(listDevices(), (QList<Listed> { { harness.phone().udid(), false } }));
    front->setNetworkPhones({ networkRecord() });
    EXPECT_EQ(listDevices(), (QList<Listed> { { harness.phone().udid(), false }, { networkUdid, true } }));

    // The cable phone through the daemon's tunnel, relayed unchanged.
    const int connects = connectsAtDaemon();
    EXPECT_EQ(deviceName(harness.phone().udid(), IDEVICE_LOOKUP_USBMUX), QStringLiteral("Virtual iPhone"));
    EXPECT_GT(connectsAtDaemon(), connects);
    // The network phone by TCP at the address of its record, never through the daemon.
    const int cableConnects = connectsAtDaemon();
    EXPECT_EQ(deviceName(networkUdid, IDEVICE_LOOKUP_NETWORK), QStringLiteral("Pocket"));
    EXPECT_EQ(connectsAtDaemon(), cableConnects);

    // A phone on both is listed over both; the device list's merge makes it the cable phone.
    front->setNetworkPhones({ networkRecord(),
        { harness.phone().udid(), QStringLiteral("f0:99:b6:12:34:56@fe80::1"), 1,
            QHostAddress(QStringLiteral("127.0.0.1")) } });
    EXPECT_EQ(listDevices().size(), 3);
}

// A client's request past the property-list bounds (nested past the limit
// in every container kind, up to 100,000 levels), or one the check calls
// malformed while libplist would read it whole (a bad character reference
// in a comment, an offset no object names; up to 270,000 levels), is
// answered as a bad command and never reaches the daemon, whose own parser
// would recurse over it; the connection and the front go on serving.
TEST_F(Front, ARequestPastTheBoundsIsRefusedAndNotHandedOn)
{
    const int client = connectUnix(front->socketPath());
    ASSERT_GE(client, 0);
    const int received = int(harness.daemon().received().size());
    quint32 tag = 1;
    QList<QivoTest::DeepCase> cases = QivoTest::deepCases({ QIVO_PLIST_MAX_DEPTH + 1, 100'000 });
    for (const QivoTest::DeepCase &c : QivoTest::malformedDeepCases({ 1, 300, 100'000, 270'000 })) {
        if (c.bytes.size() + MuxWire::headerBytes <= MuxWire::maxFrameBytes)
            cases.append(c);
    }
    ASSERT_TRUE(std::any_of(cases.cbegin(), cases.cend(),
        [](const QivoTest::DeepCase &c) { return c.depth == 270'000 && c.name.startsWith("xml"); }));
    for (const QivoTest::DeepCase &c : cases) {
        SCOPED_TRACE(c.name.constData());
        MuxWire::Frame request;
        request.tag = ++tag;
        request.body = c.bytes;
        ASSERT_TRUE(MuxWire::writeFrame(client, request));
        MuxWire::Frame reply;
        ASSERT_TRUE(MuxWire::readFrame(client, &reply));
        EXPECT_EQ(reply.tag, tag);
        const MuxWire::Plist answer = MuxWire::parseDictionary(reply);
        ASSERT_TRUE(answer);
        EXPECT_EQ(MuxWire::integerItem(answer.get(), "Number"), std::optional<quint64>(MuxWire::resultBadCommand));
    }
    ::close(client);
    EXPECT_EQ(int(harness.daemon().received().size()), received) << "nothing was handed on";
    EXPECT_EQ(listDevices(), (QList<Listed> { { harness.phone().udid(), false } }));
}

TEST_F(Front, PairRecordsAndTheSystemIdAreTheDaemons)
{
    char *buid = nullptr;
    ASSERT_EQ(usbmuxd_read_buid(&buid), 0);
    EXPECT_EQ(QString::fromUtf8(buid), harness.daemon().buid());
    free(buid);

    const QByteArray record = harness.daemon().makePairRecord(QStringLiteral("HOST-2"));
    ASSERT_EQ(usbmuxd_save_pair_record("PHONE-2", record.constData(), uint32_t(record.size())), 0);
    EXPECT_EQ(harness.daemon().pairRecord(QStringLiteral("PHONE-2")), record);
    char *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(usbmuxd_read_pair_record("PHONE-2", &data, &size), 0);
    EXPECT_EQ(QByteArray(data, qsizetype(size)), record);
    free(data);
    ASSERT_EQ(usbmuxd_delete_pair_record("PHONE-2"), 0);
    EXPECT_FALSE(harness.daemon().pairRecord(QStringLiteral("PHONE-2")));
    EXPECT_TRUE(MuxFront::daemonHasPairRecord(harness.daemon().socketPath(), harness.phone().udid()));
    EXPECT_FALSE(MuxFront::daemonHasPairRecord(harness.daemon().socketPath(), QStringLiteral("PHONE-2")));
}

TEST_F(Front, ListenersAreToldOfNetworkPhonesAndAPhoneBackAgainHasANewId)
{
    front->setNetworkPhones({ networkRecord() });
    Events events;
    usbmuxd_subscription_context_t context = nullptr;
    ASSERT_EQ(usbmuxd_events_subscribe(&context, collect, &events), 0);
    const auto seen = [&events](int count) {
        return eventually(
            [&] {
                std::lock_guard lock(events.mutex);
                return events.events.size() >= count;
            },
            waitMs);
    };
    ASSERT_TRUE(seen(1));
    front->setNetworkPhones({});
    ASSERT_TRUE(seen(2));
    front->setNetworkPhones({ networkRecord() });
    ASSERT_TRUE(seen(3));
    // The daemon's own events pass through too.
    harness.phone().detach();
    EXPECT_TRUE(eventually(
        [&] {
            std::lock_guard lock(events.mutex);
            return events.cable.contains(std::pair<int, QString>(UE_DEVICE_REMOVE, harness.phone().udid()));
        },
        waitMs));
    QList<std::pair<int, quint32>> network;
    {
        std::lock_guard lock(events.mutex);
        network = events.events;
    }
    // The client reports every phone it knew as removed when it unsubscribes.
    usbmuxd_events_unsubscribe(context);

    ASSERT_EQ(network.size(), 3);
    EXPECT_EQ(network.at(0).first, UE_DEVICE_ADD);
    EXPECT_EQ(network.at(1), std::pair(int(UE_DEVICE_REMOVE), network.at(0).second));
    EXPECT_EQ(network.at(2).first, UE_DEVICE_ADD);
    EXPECT_NE(network.at(2).second, network.at(0).second);
}

TEST_F(Front, WithoutTheDaemonNothingIsListedAndARestartedOneIsReachedAgain)
{
    front->setNetworkPhones({ networkRecord() });
    const QList<Listed> both { { harness.phone().udid(), false }, { networkUdid, true } };
    harness.daemon().stop();
    // The daemon's absence reaches the client as its absence: no list, even
    // of the network phones, whose pair records the daemon keeps; and from
    // then on the front's socket refuses connections, as the daemon's would.
    EXPECT_TRUE(listDevices().isEmpty());
    EXPECT_LT(connectUnix(front->socketPath()), 0);
    EXPECT_TRUE(listDevices().isEmpty());
    QString error;
    ASSERT_TRUE(harness.daemon().start(&error)) << error.toStdString();
    EXPECT_TRUE(eventually([&] { return listDevices() == both; }, waitMs));
    ASSERT_TRUE(harness.daemon().restart());
    EXPECT_EQ(listDevices(), both) << "the client still asks for lists, never for events instead";
    EXPECT_EQ(deviceName(harness.phone().udid(), IDEVICE_LOOKUP_USBMUX), QStringLiteral("Virtual iPhone"));
}
