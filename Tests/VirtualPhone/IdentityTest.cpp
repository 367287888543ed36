// SPDX-License-Identifier: GPL-3.0-or-later
// The executable's two phones to try, the try-it phone on the cable and the
// network phone, read the way a host reads them: lockdown, the diagnostics
// relay, the pair record, the daemon's device list and the announcement
// each tell the two apart, and each phone says the same of itself in all.
#include "ClientSession.h"

#include "VirtualPhone/Announcer.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/Plist.h"

#include <libimobiledevice/diagnostics_relay.h>

#include <QSet>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace VirtualPhone;
using namespace QivoTest;

namespace {

// Opens its own lockdown session and asks for no domain and no key, which lockdown answers with
// its whole root dictionary. A failed handshake or query gives an empty map, which the caller
// notices when it looks for the values by key.
QVariantMap rootValues(idevice_t device)
{
    Handshake session = handshake(device);
    if (!session.client)
        return {};
    plist_t node = nullptr;
    if (lockdownd_get_value(session.client.get(), nullptr, nullptr, &node) != LOCKDOWN_E_SUCCESS)
        return {};
    return Plist(node).toVariant().toMap();
}

// The serial numbers of the parts the diagnostics relay reports.
QStringList partSerials(idevice_t device)
{
    // If the relay does not start, the list stays empty and the caller's count of parts fails.
    diagnostics_relay_client_t relay = nullptr;
    if (diagnostics_relay_client_start_service(device, &relay, "qivo") != DIAGNOSTICS_RELAY_E_SUCCESS)
        return {};
    // Looks an entry up by its name or by its class, with null for the one not used, and unwraps
    // the "IORegistry" dictionary. Without that key the map is empty.
    const auto entry = [relay](const char *name, const char *kind) {
        plist_t result = nullptr;
        diagnostics_relay_query_ioregistry_entry(relay, name, kind, &result);
        return Plist(result).toVariant().toMap().value(QStringLiteral("IORegistry")).toMap();
    };
    // The battery always takes one place in the list, as an empty string if it has no serial. Two
    // phones that both lack it would then share that string and fail the caller's check for common
    // parts.
    QStringList serials { entry(nullptr, "AppleSmartBattery").value(QStringLiteral("Serial")).toString() };
    // Every value of the camera entry is taken as a serial, whatever its key, so another property
    // there would change the total the caller expects.
    const QVariantMap cameras = entry(nullptr, "AppleH16CamIn");
    for (auto it = cameras.cbegin(); it != cameras.cend(); ++it)
        serials.append(it.value().toString());
    const QVariantMap product = entry("product", nullptr);
    // These values are read as raw bytes; NUL characters are removed so that padding does not
    // become part of the compared text.
    for (const char *key : { "raw-panel-serial-number", "coverglass-serial-number", "ambient-light-sensor-serial-num" })
        serials.append(QString::fromLatin1(product.value(QLatin1String(key)).toByteArray()).remove(QChar(0)));
    diagnostics_relay_goodbye(relay);
    diagnostics_relay_client_free(relay);
    return serials;
}

// Sends only, despite the name. A stream socket may take part of the data, so what was sent is cut
// off the front and the rest goes round again. MSG_NOSIGNAL turns a closed peer into a false
// result instead of a SIGPIPE that would end the test process.
bool exchange(int fd, QByteArray bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t sent = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove(0, sent);
    }
    return true;
}

// Fills exactly `size` bytes, since one recv may return only a piece of the reply. An end of
// stream before that counts as failure, like an error.
bool receive(int fd, char *at, qsizetype size)
{
    while (size > 0) {
        const ssize_t got = ::recv(fd, at, size_t(size), 0);
        if (got <= 0)
            return false;
        at += got;
        size -= got;
    }
    return true;
}

// The daemon's ListDevices answer, read off its socket as libusbmuxd reads it.
QVariantList listDevices(const QString &socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    // The structure is zeroed above and at most 100 bytes are copied, so a terminating NUL remains
    // in sun_path, which holds 108 bytes on Linux.
    std::memcpy(address.sun_path, path.constData(), size_t(std::min<qsizetype>(path.size(), 100)));
    QVariantList list;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const QByteArray body
            = Plist::fromVariant(QVariantMap { { QStringLiteral("MessageType"), QStringLiteral("ListDevices") },
                                     { QStringLiteral("ClientVersionString"), QStringLiteral("qivo") },
                                     { QStringLiteral("ProgName"), QStringLiteral("qivo") } })
                  .toXml();
        // The usbmuxd header is four little-endian 32-bit fields: total length, protocol version,
        // message type (8 is a plist) and a tag. The length includes the header itself, so a body
        // of 300 bytes is sent as 316.
        QByteArray header(16, '\0');
        qToLittleEndian(quint32(16 + body.size()), header.data());
        qToLittleEndian(quint32(1), header.data() + 4);
        qToLittleEndian(quint32(8), header.data() + 8);
        qToLittleEndian(quint32(1), header.data() + 12);
        char reply[16];
        if (exchange(fd, header + body) && receive(fd, reply, 16)) {
            // The reply's length includes its header too, which is already read: 416 leaves 400
            // bytes of plist to wait for.
            QByteArray answer(qsizetype(qFromLittleEndian<quint32>(reply)) - 16, Qt::Uninitialized);
            if (receive(fd, answer.data(), answer.size()))
                list = Plist::parse(answer).toVariant().toMap().value(QStringLiteral("DeviceList")).toList();
        }
    }
    ::close(fd);
    return list;
}

} // namespace

TEST(VirtualPhoneIdentity, TheTwoPhonesToTryAreTwoPhonesEverywhere)
{
    Harness harness(tryItProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &network = harness.addPhone(networkPhoneProfile(true), Transport::Network);
    const QList<Phone *> phones { &harness.phone(), &network };

    // Both lists fill in the order of `phones`, so index 0 is the try-it phone and index 1 the
    // network phone below. A failed ASSERT leaves the whole test, so the indexes cannot shift.
    QList<QVariantMap> values;
    QList<QStringList> parts;
    for (Phone *phone : phones) {
        SCOPED_TRACE(phone->udid().toStdString());
        Device device = openDevice(phone->udid());
        ASSERT_TRUE(device);
        values.append(rootValues(device.get()));
        parts.append(partSerials(device.get()));
        const QVariantMap &mine = values.last();
        EXPECT_NE(mine.value(QStringLiteral("WiFiAddress")), mine.value(QStringLiteral("BluetoothAddress")));
        const QString imei = mine.value(QStringLiteral("InternationalMobileEquipmentIdentity")).toString();
        EXPECT_EQ(imei.size(), 15);
        // The MEID is the IMEI without its last digit, the check digit: 123456789012345 gives
        // 12345678901234.
        EXPECT_EQ(mine.value(QStringLiteral("MobileEquipmentIdentifier")).toString(), imei.left(14));
        // The pair record keeps the Wi-Fi address lockdown answers.
        const std::optional<QByteArray> record = harness.daemon().pairRecord(phone->udid());
        ASSERT_TRUE(record);
        EXPECT_EQ(Plist::parse(*record).toVariant().toMap().value(QStringLiteral("WiFiMACAddress")),
            mine.value(QStringLiteral("WiFiAddress")));
        // One battery, three product serials and so five camera values. Empty strings count as
        // well.
        EXPECT_EQ(parts.last().size(), 9);
    }
    ASSERT_EQ(values.size(), 2);
    for (const char *key : { "UniqueDeviceID", "SerialNumber", "InternationalMobileEquipmentIdentity",
             "MobileEquipmentIdentifier", "IntegratedCircuitCardIdentity", "PhoneNumber", "WiFiAddress",
             "BluetoothAddress", "UniqueChipID", "DeviceName" }) {
        SCOPED_TRACE(key);
        // A missing key reads as an empty string, so this fails for a misspelt key.
        EXPECT_FALSE(values[0].value(QLatin1String(key)).toString().isEmpty());
        EXPECT_NE(values[0].value(QLatin1String(key)), values[1].value(QLatin1String(key)));
    }
    // No address of one phone is the other's either way round.
    const QSet<QString> firstAddresses { values[0].value(QStringLiteral("WiFiAddress")).toString(),
        values[0].value(QStringLiteral("BluetoothAddress")).toString() };
    // The loop above compares like with like; this also catches one phone's Wi-Fi address used as
    // the other's Bluetooth address.
    EXPECT_FALSE(firstAddresses.contains(values[1].value(QStringLiteral("WiFiAddress")).toString()));
    EXPECT_FALSE(firstAddresses.contains(values[1].value(QStringLiteral("BluetoothAddress")).toString()));
    EXPECT_FALSE(QSet<QString>(parts[0].cbegin(), parts[0].cend())
                     .intersects(QSet<QString>(parts[1].cbegin(), parts[1].cend())));

    // A daemon that lists the network phone names it by its own Wi-Fi address.
    const QString wifi = values[1].value(QStringLiteral("WiFiAddress")).toString();
    const QString instance = phoneInstanceName(wifi);
    QStringList names;
    // The cable phone is in this list too, so only network entries are kept. The comparison below
    // wants exactly one name, and thus also fails if the daemon could not be asked.
    for (const QVariant &device : listDevices(harness.daemon().socketPath())) {
        const QVariantMap properties = device.toMap().value(QStringLiteral("Properties")).toMap();
        if (properties.value(QStringLiteral("ConnectionType")) == QStringLiteral("Network"))
            names.append(properties.value(QStringLiteral("EscapedFullServiceName")).toString());
    }
    EXPECT_EQ(names, QStringList { instance + QStringLiteral("._apple-mobdev2._tcp.local.") });

    // Announced, it goes by the same name, at the address it is served on.
    Announcer announcer;
    QString error;
    // Declared after the harness, the announcer is destroyed before it, even when an ASSERT leaves
    // the test early.
    ASSERT_TRUE(announcer.start(harness.daemon(), &error)) << qPrintable(error);
    // The phone was attached before the announcer started, so it leaves and returns while the
    // announcer runs. Exactly one service must stand afterwards, with no second one left from the
    // earlier attachment.
    network.detach(Transport::Network);
    ASSERT_TRUE(network.attach(Transport::Network));
    const QList<AvahiStandIn::Service> announced = announcer.responder().services();
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].name, instance);
    EXPECT_TRUE(announced[0].name.startsWith(wifi + u'@'));
    network.detach();
    announcer.stop();
}
