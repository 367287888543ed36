// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientSession.h"

#include "VirtualPhone/Harness.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace VirtualPhone;
using namespace QivoTest;

namespace {

// Owns copies of what the tests compare, so a value stays usable after the library's list has been
// freed.
struct Listed
{
    QString udid;
    idevice_connection_type type;
    // Raw socket address bytes, or empty when the entry came without connection data.
    QByteArray address;
};

// Keeps the library's order, which the tests rely on when they index the result. A failed call
// also gives an empty list, so emptiness alone does not tell failure from no devices; tests that
// expect entries check the size first.
QList<Listed> listDevices()
{
    idevice_info_t *list = nullptr;
    int count = 0;
    QList<Listed> out;
    if (idevice_get_device_list_extended(&list, &count) != IDEVICE_E_SUCCESS)
        return out;
    for (int i = 0; i < count; ++i) {
        QByteArray address;
        // Copies 16 bytes, the size of an IPv4 socket address.
        if (list[i]->conn_data)
            address = QByteArray(static_cast<const char *>(list[i]->conn_data), 16);
        out.append({ QString::fromUtf8(list[i]->udid), list[i]->conn_type, address });
    }
    // Frees the entries along with the array, so the UDID and address had to be copied out in the
    // loop above.
    idevice_device_list_extended_free(list);
    return out;
}

} // namespace

TEST(VirtualPhoneListing, CablePhoneAndNetworkPhoneListAndAnswerTogether)
{
    Harness harness;
    ASSERT_TRUE(harness.isReady());
    Phone &wifi = harness.addPhone(
        defaultProfile(QStringLiteral("00008120-000A1B2C3D4E5F60"), QStringLiteral("Wi-Fi Phone")), Transport::Network);

    const QList<Listed> listed = listDevices();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].udid, harness.phone().udid());
    EXPECT_EQ(listed[0].type, CONNECTION_USBMUXD);
    EXPECT_EQ(listed[1].udid, wifi.udid());
    EXPECT_EQ(listed[1].type, CONNECTION_NETWORK);
    // The network entry carries a BSD sockaddr with the phone's own loopback address.
    ASSERT_EQ(listed[1].address.size(), 16);
    // In the BSD layout byte 0 is the length and byte 1 the family, where 2 is AF_INET.
    EXPECT_EQ(listed[1].address[1], 2);
    // The port fills bytes 2 and 3, so the IPv4 address starts at 4 in network order: bytes 7F 00
    // 00 05 read as 0x7F000005, the host-order form that networkAddress() returns.
    EXPECT_EQ(qFromBigEndian<quint32>(listed[1].address.constData() + 4), wifi.networkAddress());

    for (Phone *phone : { &harness.phone(), &wifi }) {
        SCOPED_TRACE(phone->udid().toStdString());
        Device device = openDevice(phone->udid());
        ASSERT_TRUE(device);
        Handshake session = handshake(device.get());
        ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
        char *name = nullptr;
        ASSERT_EQ(lockdownd_get_device_name(session.client.get(), &name), LOCKDOWN_E_SUCCESS);
        EXPECT_EQ(QString::fromUtf8(name), phone->profile().deviceName());
        free(name);
        // Compares just the first two commands, so whatever the session asks afterwards does not
        // matter here.
        EXPECT_EQ(phone->commands(QLatin1String(Services::lockdown)).mid(0, 2),
            (QStringList { QStringLiteral("QueryType"), QStringLiteral("GetValue") }));
    }
    // The network phone was reached over TCP, never through the daemon.
    for (const Received &r : harness.daemon().received()) {
        if (r.command == QLatin1String("Connect")) {
            EXPECT_NE(r.message.toMap().value(QStringLiteral("DeviceID")).toInt(), 2);
        }
    }
}

TEST(VirtualPhoneListing, OnePhoneOverBothTransportsListsTwiceAndDetachRemovesIt)
{
    Harness harness;
    ASSERT_TRUE(harness.isReady());
    // The harness's phone is already attached over USB, so this adds a second entry with the same
    // UDID.
    ASSERT_TRUE(harness.phone().attach(Transport::Network));
    QList<Listed> listed = listDevices();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].udid, listed[1].udid);

    harness.phone().detach(Transport::Usb);
    listed = listDevices();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].type, CONNECTION_NETWORK);

    // Without an argument, detach also ends the network attachment that was left.
    harness.phone().detach();
    EXPECT_TRUE(listDevices().isEmpty());
    idevice_t device = nullptr;
    // Both lookup flags are set, so the failure covers either transport and not just one that was
    // never searched.
    EXPECT_NE(idevice_new_with_options(&device, harness.phone().udid().toUtf8().constData(),
                  idevice_options(IDEVICE_LOOKUP_USBMUX | IDEVICE_LOOKUP_NETWORK)),
        IDEVICE_E_SUCCESS);

    // Entries keep the order of attachment: here the network one comes first.
    ASSERT_TRUE(harness.phone().attach(Transport::Network));
    ASSERT_TRUE(harness.phone().attach(Transport::Usb));
    listed = listDevices();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].type, CONNECTION_NETWORK);
    EXPECT_EQ(listed[1].type, CONNECTION_USBMUXD);
    Device reattached = openDevice(harness.phone().udid());
    ASSERT_TRUE(reattached);
    // A full handshake shows that the phone serves again after a complete detach, beyond merely
    // being listed.
    EXPECT_EQ(handshake(reattached.get()).result, LOCKDOWN_E_SUCCESS);
}

TEST(VirtualPhoneListing, DetachDropsOpenSessions)
{
    Harness harness;
    ASSERT_TRUE(harness.isReady());
    Device device = openDevice(harness.phone().udid());
    Handshake session = handshake(device.get());
    ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
    harness.phone().detach();
    // Starts as null so the last check can show that the failed request handed back nothing to
    // free.
    plist_t value = nullptr;
    EXPECT_NE(lockdownd_get_value(session.client.get(), nullptr, "DeviceName", &value), LOCKDOWN_E_SUCCESS);
    EXPECT_EQ(value, nullptr);
}

TEST(VirtualPhoneListing, NetworkAddressesDifferPerPhone)
{
    Harness harness;
    ASSERT_TRUE(harness.isReady());
    Phone &a = harness.addPhone(defaultProfile(QStringLiteral("net-a")), Transport::Network);
    Phone &b = harness.addPhone(defaultProfile(QStringLiteral("net-b")), Transport::Network);
    EXPECT_NE(a.networkAddress(), b.networkAddress());
    // The top octet of the host-order address: 0x7F000005 >> 24 is 127, the loopback network.
    EXPECT_EQ(a.networkAddress() >> 24, 127u);
}
