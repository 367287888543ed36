// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AvahiStandIn.h"
#include "Daemon.h"
#include "PrivateBus.h"

#include <QString>

#include <memory>

namespace VirtualPhone {

// The virtual phone as a real phone on the network: a private bus with the
// stand-in responder on it, and a daemon that lists cable phones only (the
// system daemon's stand-in) whose network phones are announced instead, as
// `_apple-mobdev2._tcp` "<WiFiAddress>@<link-local address>" on the loopback
// interface at the phone's own loopback address. A phone is announced when
// it attaches over the network with Wi-Fi connections on
// (`com.apple.mobile.wireless_lockdown` `EnableWifiConnections`), and
// withdrawn when it detaches.
class Announcer
{
public:
    Announcer() = default;
    ~Announcer();

    // Starts the bus and the responder and makes `daemon` announce its
    // network phones through them.
    bool start(Daemon &daemon, QString *error = nullptr);
    void stop();
    QString busAddress() const { return m_bus.address(); }
    AvahiStandIn &responder() { return *m_responder; }
    static int loopbackInterface();
    // The announcement of a phone on the network now.
    static AvahiStandIn::Service serviceOf(Phone &phone);

private:
    PrivateBus m_bus;
    std::unique_ptr<AvahiStandIn> m_responder;
    Daemon *m_daemon = nullptr;
};

} // namespace VirtualPhone
