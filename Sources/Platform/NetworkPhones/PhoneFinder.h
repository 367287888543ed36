// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/NetworkPhones/AvahiBrowser.h"
#include "Platform/NetworkPhones/ServiceName.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

namespace Qivo::NetworkPhones {

// A phone read over the cable on this computer: its UDID and the Wi-Fi
// address lockdown gave ("WiFiAddress"), canonical.
struct KnownPhone
{
    QString udid;
    QString wifiAddress;
    bool operator==(const KnownPhone &) const = default;
};

// A known phone announced on the local network and resolved.
struct FoundPhone
{
    QString udid;
    QString serviceName; // the instance name, as the front's record escapes it
    int interfaceIndex = 0;
    QHostAddress address;
    bool operator==(const FoundPhone &) const = default;
};

// Turns the announcements of `_apple-mobdev2._tcp` into the known phones
// they come from. Only an announcement whose instance name carries the Wi-Fi
// address of a known phone is resolved; it is found once resolved to an
// address on the network it was announced on, with a well-formed TXT record.
// Everything else is dropped where it arrives, so a network of strangers
// costs no memory, and leaves one log line a kind (RefusalLog). Main thread.
class PhoneFinder : public QObject
{
    Q_OBJECT

public:
    using Networks = std::function<QList<LocalNetwork>()>;

    PhoneFinder(std::unique_ptr<AvahiBrowser> browser, Networks networks = localNetworks, QObject *parent = nullptr);

    void start();
    // A change browses again, so an announcement refused before is heard anew.
    void setKnownPhones(const QList<KnownPhone> &phones);
    // One entry a phone: its IPv4 address when it has one, else its IPv6 one.
    QList<FoundPhone> phones() const;
    bool isResponderRunning() const { return m_browser->isResponderRunning(); }
    const RefusalLog &refusals() const { return m_refusals; }
    AvahiBrowser &browser() { return *m_browser; }

Q_SIGNALS:
    void phonesChanged();
    void responderChanged(bool running);

private:
    bool accept(const ServiceItem &item);
    void onResolved(const ResolvedService &service);
    void onRemoved(const ServiceItem &item);
    void onResolveFailed(const ServiceItem &item, const QString &error);

    struct Entry
    {
        QString udid;
        std::optional<FoundPhone> found;
    };

    std::unique_ptr<AvahiBrowser> m_browser;
    Networks m_networks;
    QHash<QString, QString> m_udidByMac;
    QHash<ServiceItem, Entry> m_entries;
    RefusalLog m_refusals;
};

} // namespace Qivo::NetworkPhones
