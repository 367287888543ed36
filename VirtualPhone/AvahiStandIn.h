// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>

class QThread;

namespace VirtualPhone {

class AvahiObject;

// A stand-in of the desktop's mDNS responder: the part of Avahi's D-Bus
// interface a browser uses (org.freedesktop.Avahi.Server's
// ServiceBrowserNew and ServiceResolverNew, the browsers' ItemNew, ItemRemove
// and AllForNow, the resolvers' Found and Failure, Free, GetVersionString),
// under the name org.freedesktop.Avahi on a bus given by address. As Avahi
// does, a new browser sends the items it knows before its creation is
// answered, and so does a new resolver its Found. Calls come on a thread of
// its own; every verb is thread-safe.
class AvahiStandIn
{
public:
    struct Service
    {
        QString name; // the instance name, "<Wi-Fi address>@<address>" for a phone
        int interfaceIndex = 1;
        int protocol = 0; // 0 IPv4, 1 IPv6
        QString address;
        quint16 port = 62078;
        QList<QByteArray> txt;
        QString type = QStringLiteral("_apple-mobdev2._tcp");
        QString domain = QStringLiteral("local");
        QString host = QStringLiteral("iPhone.local");
        bool failsToResolve = false;
    };

    explicit AvahiStandIn(QString busAddress);
    ~AvahiStandIn();
    AvahiStandIn(const AvahiStandIn &) = delete;
    AvahiStandIn &operator=(const AvahiStandIn &) = delete;

    // Takes the name on the bus; the services announced so far are known to
    // the browsers made from now on.
    bool start(QString *error = nullptr);
    // Lets go of the name and the connection, as a responder that stops; its
    // browsers and resolvers are gone.
    void stop();
    bool isRunning() const;

    void announce(const Service &service);
    // ItemRemove of every announcement of that name.
    void withdraw(const QString &name);
    QList<Service> services() const;
    // The counts of browsers and resolvers made since the start.
    int browsersMade() const;
    int resolversMade() const;

private:
    friend class AvahiObject;
    struct State;
    std::shared_ptr<State> m_state;
    QString m_busAddress;
    QString m_connectionName;
    std::unique_ptr<QThread> m_thread;
    AvahiObject *m_object = nullptr;
};

// The instance name a phone with Wi-Fi connections on announces:
// "<Wi-Fi address>@<its link-local IPv6 address>".
QString phoneInstanceName(const QString &wifiAddress);

} // namespace VirtualPhone
