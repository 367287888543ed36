// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The desktop the Wi-Fi tests run on: the virtual phone's daemon stands in for
// the system's, which lists cable phones only; network phones are announced
// through the stand-in responder on a private bus, and every device call of
// the application's code goes through the front, as the application points
// the device library at it.
#include "Device/DeviceCommands.h"
#include "Device/DeviceListing.h"
#include "Eventually.h"
#include "Platform/NetworkPhones/NetworkPhones.h"
#include "ProcessState.h"
#include "VirtualPhone/Announcer.h"
#include "VirtualPhone/Harness.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace QivoTest {

// Bytes no compression or pattern shortens, the same for a seed.
inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

class WifiFront
{
public:
    static constexpr int waitMs = 20000;

    // `folder` is private to the test (0700): the front's socket goes there.
    void start(VirtualPhone::Harness &harness, const QString &folder)
    {
        QString error;
        ASSERT_TRUE(announcer.start(harness.daemon(), &error)) << error.toStdString();
        Qivo::NetworkPhones::Service::Options options;
        options.frontSocket = folder + QStringLiteral("/front.sock");
        options.daemonSocket = harness.daemon().socketPath();
        options.connector = [address = announcer.busAddress()] {
            return QDBusConnection::connectToBus(address, QUuid::createUuid().toString(QUuid::Id128));
        };
        service = std::make_unique<Qivo::NetworkPhones::Service>(std::move(options));
        ASSERT_TRUE(service->start(&error)) << error.toStdString();
        m_address.emplace("USBMUXD_SOCKET_ADDRESS", service->frontAddress());
        ASSERT_TRUE(
            eventually([this] { return service->status() == Qivo::NetworkPhones::Service::Status::Browsing; }, waitMs));
    }

    ~WifiFront()
    {
        service.reset();
        m_address.reset();
    }

    // The phone, read over the cable with Wi-Fi sync switched on there, then
    // unplugged on the same network: listed again as a network phone.
    void readOverTheCableThenUnplug(VirtualPhone::Phone &phone)
    {
        const QString wireless = QStringLiteral("com.apple.mobile.wireless_lockdown");
        const QString wifi = QStringLiteral("EnableWifiConnections");
        phone.setValue(wireless, wifi, false);
        ASSERT_TRUE(Qivo::DeviceCommands::setWifiSync(phone.udid(), true)) << "through the front, over the cable";
        EXPECT_EQ(phone.value(wireless, wifi), QVariant(true));
        service->rememberPhone(phone.udid(), phone.value(QString(), QStringLiteral("WiFiAddress")).toString());
        phone.detach(VirtualPhone::Transport::Usb);
        ASSERT_TRUE(phone.attach(VirtualPhone::Transport::Network));
        ASSERT_TRUE(eventually(
            [&] {
                const QList<Qivo::DeviceListing::ListedPhone> listed = Qivo::DeviceListing::listPhones().phones;
                return std::any_of(
                    listed.begin(), listed.end(), [&](const auto &p) { return p.udid == phone.udid() && p.wireless; });
            },
            waitMs));
    }

    VirtualPhone::Announcer announcer;
    std::unique_ptr<Qivo::NetworkPhones::Service> service;

private:
    std::optional<ScopedVariable> m_address;
};

} // namespace QivoTest
