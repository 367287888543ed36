// SPDX-License-Identifier: GPL-3.0-or-later
#include "Announcer.h"

#include <net/if.h>

namespace VirtualPhone {

// Ties a daemon's network phones to a responder on a private bus. start() brings up the bus, then
// the responder at its address, then installs a callback in the daemon that turns each phone into
// a service record and withdraws or announces it. stop() undoes this in reverse and also runs on
// destruction.
Announcer::~Announcer()
{
    stop();
}

int Announcer::loopbackInterface()
{
    return int(::if_nametoindex("lo"));
}

AvahiStandIn::Service Announcer::serviceOf(Phone &phone)
{
    AvahiStandIn::Service service;
    service.name = phoneInstanceName(phone.value(QString(), QStringLiteral("WiFiAddress")).toString());
    if (const std::optional<Phone::Ipv6Address> ipv6 = phone.ipv6Address()) {
        service.interfaceIndex = ipv6->interfaceIndex;
        service.protocol = 1;
        service.address = ipv6->address;
    } else {
        service.interfaceIndex = loopbackInterface();
        service.protocol = 0;
        const quint32 address = phone.networkAddress();
        service.address = QStringLiteral("%1.%2.%3.%4")
                              .arg(address >> 24)
                              .arg((address >> 16) & 0xff)
                              .arg((address >> 8) & 0xff)
                              .arg(address & 0xff);
    }
    service.host = phone.value(QString(), QStringLiteral("DeviceName")).toString().remove(QLatin1Char(' '))
        + QStringLiteral(".local");
    return service;
}

bool Announcer::start(Daemon &daemon, QString *error)
{
    if (!m_bus.start(error))
        return false;
    m_responder = std::make_unique<AvahiStandIn>(m_bus.address());
    if (!m_responder->start(error))
        return false;
    m_daemon = &daemon;
    AvahiStandIn *responder = m_responder.get();
    daemon.setNetworkAnnouncer([responder](Phone &phone, bool attached) {
        const AvahiStandIn::Service service = serviceOf(phone);
        // Runs on attach as well, so a phone attaching again replaces its entry instead of adding
        // a second one under the same name.
        responder->withdraw(service.name);
        const bool wifiOn
            = phone.value(QStringLiteral("com.apple.mobile.wireless_lockdown"), QStringLiteral("EnableWifiConnections"))
                  .toBool();
        if (attached && wifiOn)
            responder->announce(service);
    });
    return true;
}

void Announcer::stop()
{
    // The callback holds a raw pointer to the responder, so it is removed before the responder is
    // destroyed.
    if (m_daemon)
        m_daemon->setNetworkAnnouncer({});
    m_daemon = nullptr;
    m_responder.reset();
    m_bus.stop();
}

} // namespace VirtualPhone
