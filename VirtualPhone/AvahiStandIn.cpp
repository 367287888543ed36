// SPDX-License-Identifier: GPL-3.0-or-later
#include "AvahiStandIn.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QThread>
#include <QUuid>

namespace VirtualPhone {

namespace {

// Answers the part of Avahi's D-Bus interface that browses for and resolves services, from a list
// held in memory. AvahiObject handles the bus calls on its own thread, while announce() and
// withdraw() change the list from the caller's thread and signal the known browsers. Both sides
// share one State, guarded by its mutex, and copy what they need under the lock before sending.
// Services can be announced while stopped; a browser created after start() then receives them.
const QString avahiService = QStringLiteral("org.freedesktop.Avahi");
const QString serverInterface = QStringLiteral("org.freedesktop.Avahi.Server");
const QString browserInterface = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
const QString resolverInterface = QStringLiteral("org.freedesktop.Avahi.ServiceResolver");

} // namespace

struct AvahiStandIn::State
{
    struct Browser
    {
        QString path;
        QString type;
        int interfaceIndex;
        int protocol;
    };
    // Guards the fields below, which the bus thread and the callers of AvahiStandIn both use.
    mutable std::mutex mutex;
    QList<Service> services;
    QList<Browser> browsers;
    int browsersMade = 0;
    int resolversMade = 0;
    // Shared by browsers and resolvers and not reset by start(), so an object path is not reused
    // after a restart.
    int nextObject = 1;
    QString connectionName; // empty while stopped
};

class AvahiObject : public QDBusVirtualObject
{
public:
    explicit AvahiObject(std::shared_ptr<AvahiStandIn::State> state)
        : m_state(std::move(state))
    {
    }

    QString introspect(const QString &path) const override
    {
        Q_UNUSED(path)
        return QString();
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const QList<QVariant> arguments = message.arguments();
        // D-Bus lets a call leave out its interface, so a call to the root path is accepted by
        // member name alone.
        if (message.interface() == serverInterface || message.path() == QLatin1String("/")) {
            if (member == QLatin1String("GetVersionString"))
                return connection.send(message.createReply(QStringLiteral("avahi 0.8 (stand-in)")));
            if (member == QLatin1String("GetAPIVersion"))
                return connection.send(message.createReply(516u));
            // The argument count is checked here because newBrowser() and newResolver() index the
            // list without checking.
            if (member == QLatin1String("ServiceBrowserNew") && arguments.size() == 5)
                return newBrowser(message, connection);
            if (member == QLatin1String("ServiceResolverNew") && arguments.size() == 7)
                return newResolver(message, connection);
        }
        // Browsers and resolvers get an empty reply here; a browser's entry stays in the list
        // until start() or stop() clears it.
        if (member == QLatin1String("Free"))
            return connection.send(message.createReply());
        return connection.send(message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("not served by the stand-in")));
    }

    // Builds ItemNew and ItemRemove alike, with the fields in the order of Avahi's browser
    // signals; the closing 0u is the flags field.
    static QDBusMessage itemSignal(const QString &path, const QString &member, const AvahiStandIn::Service &service)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, browserInterface, member);
        signal << service.interfaceIndex << service.protocol << service.name << service.type << service.domain << 0u;
        return signal;
    }

private:
    bool newBrowser(const QDBusMessage &message, const QDBusConnection &connection)
    {
        const QList<QVariant> arguments = message.arguments();
        AvahiStandIn::State::Browser browser;
        browser.interfaceIndex = arguments.at(0).toInt();
        browser.protocol = arguments.at(1).toInt();
        browser.type = arguments.at(2).toString();
        QList<AvahiStandIn::Service> known;
        {
            // Adding the browser and copying the services under one lock means a concurrent
            // announce() lands either in this copy or after the browser is listed, so the item is
            // sent once, neither missed nor doubled.
            std::lock_guard lock(m_state->mutex);
            browser.path = QStringLiteral("/Client1/ServiceBrowser%1").arg(m_state->nextObject++);
            m_state->browsers.append(browser);
            ++m_state->browsersMade;
            known = m_state->services;
        }
        // As Avahi does: the first items go out before the path is answered.
        for (const AvahiStandIn::Service &service : known) {
            // Only the type selects items; the requested interface and protocol are stored but not
            // compared.
            if (service.type == browser.type)
                connection.send(itemSignal(browser.path, QStringLiteral("ItemNew"), service));
        }
        connection.send(QDBusMessage::createSignal(browser.path, browserInterface, QStringLiteral("AllForNow")));
        return connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(browser.path))));
    }

    bool newResolver(const QDBusMessage &message, const QDBusConnection &connection)
    {
        const QList<QVariant> arguments = message.arguments();
        const int interfaceIndex = arguments.at(0).toInt();
        const int protocol = arguments.at(1).toInt();
        const QString name = arguments.at(2).toString();
        std::optional<AvahiStandIn::Service> found;
        QString path;
        {
            std::lock_guard lock(m_state->mutex);
            path = QStringLiteral("/Client1/ServiceResolver%1").arg(m_state->nextObject++);
            ++m_state->resolversMade;
            for (const AvahiStandIn::Service &service : m_state->services) {
                // All three must be equal, so a wildcard interface or protocol in the request
                // matches only a service stored with that same value. With several matches the
                // last one announced wins.
                if (service.name == name && service.interfaceIndex == interfaceIndex && service.protocol == protocol)
                    found = service;
            }
        }
        // An unknown service and one marked failsToResolve look the same to the client: the call
        // itself succeeds and returns a path, and the failure arrives as a signal.
        if (!found || found->failsToResolve) {
            QDBusMessage failure = QDBusMessage::createSignal(path, resolverInterface, QStringLiteral("Failure"));
            failure << QStringLiteral("Timeout reached");
            connection.send(failure);
        } else {
            QDBusMessage signal = QDBusMessage::createSignal(path, resolverInterface, QStringLiteral("Found"));
            QDBusArgument txt;
            // Naming the element type gives the array its D-Bus signature even when there are no
            // TXT entries.
            txt.beginArray(QMetaType::fromType<QByteArray>());
            for (const QByteArray &entry : found->txt)
                txt << entry;
            txt.endArray();
            // The protocol appears twice because Found carries both the service's protocol and
            // that of the address.
            signal << found->interfaceIndex << found->protocol << found->name << found->type << found->domain
                   << found->host << found->protocol << found->address << QVariant::fromValue(found->port)
                   << QVariant::fromValue(txt) << 0u;
            connection.send(signal);
        }
        return connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
    }

    std::shared_ptr<AvahiStandIn::State> m_state;
};

AvahiStandIn::AvahiStandIn(QString busAddress)
    : m_state(std::make_shared<State>())
    , m_busAddress(std::move(busAddress))
{
}

AvahiStandIn::~AvahiStandIn()
{
    stop();
}

bool AvahiStandIn::start(QString *error)
{
    if (m_thread)
        return true;
    // Qt keeps connections by name for the whole process, so a random suffix keeps several
    // instances apart.
    m_connectionName = QStringLiteral("qivo-avahi-stand-in-") + QUuid::createUuid().toString(QUuid::Id128);
    QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, m_connectionName);
    if (!bus.isConnected()) {
        if (error)
            *error = QStringLiteral("cannot reach the bus at %1").arg(m_busAddress);
        // Qt keeps the name registered even for a failed connection until it is dropped here.
        QDBusConnection::disconnectFromBus(m_connectionName);
        return false;
    }
    m_thread = std::make_unique<QThread>();
    m_object = new AvahiObject(m_state);
    // SubPath routes calls below the root to this object too, so browser and resolver paths need
    // no registration of their own.
    const bool registered = bus.registerVirtualObject(QStringLiteral("/"), m_object, QDBusConnection::SubPath);
    // Calls are then handled in the new thread's event loop, so a client blocking the starting
    // thread can still get its answer.
    m_object->moveToThread(m_thread.get());
    m_thread->start();
    // The name is taken last, so a client that finds the service by name finds its object already
    // in place.
    if (!registered || !bus.registerService(avahiService)) {
        if (error)
            *error = QStringLiteral("cannot take the name %1").arg(avahiService);
        // m_connectionName and m_thread are already set, so stop() can undo a partial start.
        stop();
        return false;
    }
    std::lock_guard lock(m_state->mutex);
    // From here on isRunning() is true and announce() and withdraw() send signals.
    m_state->connectionName = m_connectionName;
    m_state->browsers.clear();
    m_state->browsersMade = 0;
    m_state->resolversMade = 0;
    return true;
}

void AvahiStandIn::stop()
{
    if (!m_thread)
        return;
    {
        // The lock is released before the wait below, since a handler still running on the thread
        // may need it to finish.
        std::lock_guard lock(m_state->mutex);
        m_state->connectionName.clear();
        m_state->browsers.clear();
    }
    {
        // The inner scope drops this handle before the connection is closed by name.
        QDBusConnection bus(m_connectionName);
        bus.unregisterService(avahiService);
        bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread->quit();
    m_thread->wait();
    // Deleted only once its thread has ended, so no handler can still be using it.
    delete m_object;
    m_object = nullptr;
    m_thread.reset();
}

bool AvahiStandIn::isRunning() const
{
    std::lock_guard lock(m_state->mutex);
    return !m_state->connectionName.isEmpty();
}

void AvahiStandIn::announce(const Service &service)
{
    QList<State::Browser> browsers;
    QString connectionName;
    {
        std::lock_guard lock(m_state->mutex);
        // Appended without a check for duplicates, and before the test for a running connection,
        // so the service is kept while stopped.
        m_state->services.append(service);
        browsers = m_state->browsers;
        connectionName = m_state->connectionName;
    }
    if (connectionName.isEmpty())
        return;
    const QDBusConnection bus(connectionName);
    for (const State::Browser &browser : browsers) {
        if (browser.type == service.type)
            bus.send(AvahiObject::itemSignal(browser.path, QStringLiteral("ItemNew"), service));
    }
}

void AvahiStandIn::withdraw(const QString &name)
{
    QList<Service> gone;
    QList<State::Browser> browsers;
    QString connectionName;
    {
        std::lock_guard lock(m_state->mutex);
        for (auto it = m_state->services.begin(); it != m_state->services.end();) {
            // Removes every service with this name, whatever its interface or protocol, and keeps
            // copies because ItemRemove repeats the full record.
            if (it->name == name) {
                gone.append(*it);
                it = m_state->services.erase(it);
            } else {
                ++it;
            }
        }
        browsers = m_state->browsers;
        connectionName = m_state->connectionName;
    }
    if (connectionName.isEmpty())
        return;
    const QDBusConnection bus(connectionName);
    for (const Service &service : gone) {
        for (const State::Browser &browser : browsers) {
            if (browser.type == service.type)
                bus.send(AvahiObject::itemSignal(browser.path, QStringLiteral("ItemRemove"), service));
        }
    }
}

QList<AvahiStandIn::Service> AvahiStandIn::services() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->services;
}

int AvahiStandIn::browsersMade() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->browsersMade;
}

int AvahiStandIn::resolversMade() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->resolversMade;
}

// The MAC keeps its case before the "@" and is lowercased after it: "A4:11:22:33:44:55" gives
// "A4:11:22:33:44:55@fe80::a611:22ff:fe33:4455".
QString phoneInstanceName(const QString &wifiAddress)
{
    // The modified EUI-64 of the MAC: the link-local address a phone
    // without privacy addressing takes.
    const QStringList bytes = wifiAddress.toLower().split(QLatin1Char(':'));
    // Anything without six colon-separated parts, an empty string included, gets a fixed address
    // instead.
    if (bytes.size() != 6)
        return wifiAddress + QStringLiteral("@fe80::1");
    // Flips the universal/local bit, as modified EUI-64 requires: 0xa4 becomes 0xa6.
    const uint first = bytes.at(0).toUInt(nullptr, 16) ^ 0x02;
    // The first byte is padded to two digits so the group keeps its value: 0x02 flips to 0 and
    // must be written "00".
    const QString suffix = QStringLiteral("%1%2:%3ff:fe%4:%5%6")
                               .arg(first, 2, 16, QLatin1Char('0'))
                               .arg(bytes.at(1), bytes.at(2), bytes.at(3), bytes.at(4), bytes.at(5));
    return wifiAddress + QStringLiteral("@fe80::") + suffix;
}

} // namespace VirtualPhone
