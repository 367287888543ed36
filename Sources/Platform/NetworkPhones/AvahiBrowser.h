// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

class QDBusPendingCallWatcher;

namespace Qivo::NetworkPhones {

// One announcement as the responder names it: a service instance seen on one
// interface over one protocol (0 IPv4, 1 IPv6).
struct ServiceItem
{
    int interfaceIndex = -1;
    int protocol = -1;
    QString name;
    QString type;
    QString domain;
    bool operator==(const ServiceItem &) const = default;
};
size_t qHash(const ServiceItem &item, size_t seed = 0);

struct ResolvedService
{
    ServiceItem item;
    QString host;
    QHostAddress address; // a link-local IPv6 address carries its interface as scope
    quint16 port = 0;
    QList<QByteArray> txt;
};

// Browses one DNS-SD service type through Avahi's D-Bus interface
// (org.freedesktop.Avahi.Server on the system bus): ServiceBrowserNew and its
// ItemNew / ItemRemove / Failure signals, ServiceResolverNew per item asked
// for and its Found / Failure signals. Follows the responder: when it goes
// (stopped, restarted, the bus gone) every item is removed, and when it is
// back the browsing starts again. Main thread; every bus call is
// asynchronous, so nothing waits on the responder.
class AvahiBrowser : public QObject
{
    Q_OBJECT

public:
    // Opens a new connection to the bus each time it is called (the system
    // bus in the application, a private one in tests); the connection of a
    // bus that went away is never used again.
    using Connector = std::function<QDBusConnection()>;

    static constexpr int busCheckMs = 5000;
    static constexpr int maxPendingSignals = 256;
    static constexpr int maxResolvers = 64;
    static constexpr int maxItems = 256;

    // Asked for every new item before it is kept; an item it refuses is
    // neither kept nor reported, so announcements nobody wants cost nothing.
    using Filter = std::function<bool(const ServiceItem &item)>;

    AvahiBrowser(Connector connector, QString serviceType, QObject *parent = nullptr);
    void setFilter(Filter filter) { m_filter = std::move(filter); }
    ~AvahiBrowser() override;

    void start();
    bool isResponderRunning() const { return m_responderRunning; }
    // False until the first answer told whether a responder runs.
    bool isResponderKnown() const { return m_responderKnown; }
    // Whether the system bus itself is there (a responder is asked on it).
    bool hasSystemBus() const { return m_bus.isConnected(); }
    // Resolves a listed item; Found and Failure come as `resolved` and
    // `resolveFailed`. The resolver stays (it reports changes) until the item
    // is removed. Beyond maxResolvers at once a request fails at once.
    void resolve(const ServiceItem &item);
    // Checks that the bus is still there, and opens it again when it went
    // away; the timer calls it every busCheckMs.
    void checkBus();
    // Every item is removed and the browsing starts over, so the responder
    // reports again what it knows: after the filter changed its mind.
    void browseAgain();

Q_SIGNALS:
    void itemAdded(const Qivo::NetworkPhones::ServiceItem &item);
    void itemRemoved(const Qivo::NetworkPhones::ServiceItem &item);
    void resolved(const Qivo::NetworkPhones::ResolvedService &service);
    void resolveFailed(const Qivo::NetworkPhones::ServiceItem &item, const QString &error);
    // Told once the first answer came, then on every change.
    void responderChanged(bool running);

private Q_SLOTS:
    void onBrowserSignal(const QDBusMessage &message);
    void onResolverSignal(const QDBusMessage &message);
    void onNameOwnerChanged(const QDBusMessage &message);

private:
    void connectBus();
    void askOwner();
    void ownerIs(const QString &owner);
    void startBrowsing();
    void responderGone();
    void dropItems();
    void handleBrowserSignal(const QDBusMessage &message, bool replaying = false);
    void handleResolverSignal(const QDBusMessage &message);
    void keepPending(const QDBusMessage &message);
    void replayPending();
    void freeResolver(const QString &path);
    void setRunning(bool running);

    Connector m_connector;
    Filter m_filter;
    QString m_serviceType;
    QDBusConnection m_bus;
    bool m_haveBus = false;
    QString m_owner; // the unique name of the responder now
    quint64 m_generation = 0; // moves on whenever the responder or bus changes
    bool m_responderRunning = false;
    bool m_responderKnown = false;
    bool m_browserAsked = false;
    QString m_browserPath;
    QSet<ServiceItem> m_items;
    QHash<ServiceItem, QString> m_resolvers; // the resolver of an item; empty path while asked
    QHash<QString, ServiceItem> m_resolverPaths;
    QList<QDBusMessage> m_pending; // signals of objects whose creation is not yet answered
    QTimer m_busCheck;
};

} // namespace Qivo::NetworkPhones
