// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/AvahiBrowser.h"

#include "Platform/NetworkPhones/NetworkLog.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace Qivo::NetworkPhones {

namespace {

// Keeps a live list of the announcements of one service type by talking to the mDNS responder over
// D-Bus. connectBus subscribes to the signals and asks who owns the responder's name; ownerIs then
// starts a browser, whose signals fill m_items, and resolve() adds a resolver for a listed item.
// Signals can arrive before the reply that names their object, so they wait in m_pending until
// replayPending. The reply handlers remember the m_generation they were asked under and do nothing
// once it has moved on.
const QString avahiService = QStringLiteral("org.freedesktop.Avahi");
const QString serverInterface = QStringLiteral("org.freedesktop.Avahi.Server");
const QString browserInterface = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
const QString resolverInterface = QStringLiteral("org.freedesktop.Avahi.ServiceResolver");
const QString busService = QStringLiteral("org.freedesktop.DBus");
constexpr int unspecifiedInterface = -1;
constexpr int unspecifiedProtocol = -1;

QDBusMessage serverCall(const QString &method)
{
    return QDBusMessage::createMethodCall(avahiService, QStringLiteral("/"), serverInterface, method);
}

// The item of an ItemNew / ItemRemove (interface, protocol, name, type,
// domain, flags) or a Found (the same five first).
std::optional<ServiceItem> itemOf(const QList<QVariant> &arguments)
{
    // Five arguments are the least that names an item; what follows them differs between the
    // signals and is left to the caller.
    if (arguments.size() < 5)
        return std::nullopt;
    ServiceItem item;
    bool ok = false;
    item.interfaceIndex = arguments.at(0).toInt(&ok);
    // toInt also converts text such as "3", so the exact type is checked too: only a D-Bus int32
    // passes.
    if (!ok || arguments.at(0).metaType() != QMetaType::fromType<int>())
        return std::nullopt;
    item.protocol = arguments.at(1).toInt(&ok);
    if (!ok || arguments.at(1).metaType() != QMetaType::fromType<int>())
        return std::nullopt;
    for (int i = 2; i < 5; ++i) {
        if (arguments.at(i).metaType() != QMetaType::fromType<QString>())
            return std::nullopt;
    }
    item.name = arguments.at(2).toString();
    item.type = arguments.at(3).toString();
    item.domain = arguments.at(4).toString();
    return item;
}

// The TXT record arrives as aay: a list of byte arrays.
QList<QByteArray> txtOf(const QVariant &value)
{
    QList<QByteArray> txt;
    // QtDBus hands over a type it does not unpack itself as a QDBusArgument. The signature is
    // checked before streaming, and any other shape leaves the list empty.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("aay"))
            argument >> txt;
    } else if (value.metaType() == QMetaType::fromType<QList<QByteArray>>()) {
        txt = value.value<QList<QByteArray>>();
    } else if (value.metaType() == QMetaType::fromType<QByteArrayList>()) {
        txt = value.value<QByteArrayList>();
    }
    return txt;
}

} // namespace

// Mixes in the same five fields that operator== compares, so equal items hash alike, as QSet and
// QHash require.
size_t qHash(const ServiceItem &item, size_t seed)
{
    return qHashMulti(seed, item.interfaceIndex, item.protocol, item.name, item.type, item.domain);
}

// Only sets up the timer; the bus is not touched until start(), which leaves time to set a filter
// and connect the signals.
AvahiBrowser::AvahiBrowser(Connector connector, QString serviceType, QObject *parent)
    : QObject(parent)
    , m_connector(std::move(connector))
    , m_serviceType(std::move(serviceType))
    , m_bus(QString())
{
    m_busCheck.setInterval(busCheckMs);
    connect(&m_busCheck, &QTimer::timeout, this, &AvahiBrowser::checkBus);
}

AvahiBrowser::~AvahiBrowser()
{
    if (m_haveBus)
        QDBusConnection::disconnectFromBus(m_bus.name());
}

void AvahiBrowser::start()
{
    connectBus();
    m_busCheck.start();
}

void AvahiBrowser::connectBus()
{
    // Replies still under way on the previous connection carry the old number and are ignored from
    // here on.
    ++m_generation;
    m_bus = m_connector();
    m_haveBus = !m_bus.name().isEmpty();
    // Without a bus the answer is "not running". The timer from start() brings checkBus back after
    // busCheckMs to try again.
    if (!m_bus.isConnected()) {
        setRunning(false);
        return;
    }
    // Any sender and any path: Avahi emits a new browser's first items as
    // soon as it exists, before its path reaches us, so the signals are taken
    // for every path, checked against the responder's unique name, and kept
    // until the path they belong to is known.
    m_bus.connect(QString(), QString(), browserInterface, QString(), this, SLOT(onBrowserSignal(QDBusMessage)));
    m_bus.connect(QString(), QString(), resolverInterface, QString(), this, SLOT(onResolverSignal(QDBusMessage)));
    m_bus.connect(busService, QStringLiteral("/org/freedesktop/DBus"), busService, QStringLiteral("NameOwnerChanged"),
        this, SLOT(onNameOwnerChanged(QDBusMessage)));
    // Asked after the NameOwnerChanged subscription, so a responder that starts between the two is
    // still noticed. Should both report the same owner, startBrowsing lets the second pass.
    askOwner();
}

void AvahiBrowser::checkBus()
{
    if (m_bus.isConnected())
        return;
    // Warns only on the change from running to gone; the retries every busCheckMs while the bus
    // stays away add no further lines.
    if (m_responderRunning)
        qCWarning(lcNetwork) << "the system bus went away; phones on the network are not found until it is back";
    responderGone();
    // connectBus overwrites m_bus, so the old connection has to be closed by its name before that.
    if (m_haveBus)
        QDBusConnection::disconnectFromBus(m_bus.name());
    connectBus();
}

void AvahiBrowser::askOwner()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        busService, QStringLiteral("/org/freedesktop/DBus"), busService, QStringLiteral("GetNameOwner"));
    call << avahiService;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (generation != m_generation)
            return;
        const QDBusPendingReply<QString> reply = *call;
        // The bus answers with an error when nobody owns the name, which counts as no responder
        // and not as a failure.
        ownerIs(reply.isError() ? QString() : reply.value());
    });
}

void AvahiBrowser::onNameOwnerChanged(const QDBusMessage &message)
{
    // The arguments are the name, its old owner and its new owner; the new one is empty when the
    // name was given up. The signal comes for other names on the bus too, hence the test of the
    // first.
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 3 || arguments.at(0).toString() != avahiService)
        return;
    const QString owner = arguments.at(2).toString();
    if (owner == m_owner)
        return;
    // A responder replaced in one step goes straight from one owner to the next. The old one's
    // items are dropped first, since its browser and resolver paths mean nothing to the new one.
    if (!m_owner.isEmpty())
        responderGone();
    ownerIs(owner);
}

void AvahiBrowser::ownerIs(const QString &owner)
{
    m_owner = owner;
    if (owner.isEmpty()) {
        setRunning(false);
        return;
    }
    startBrowsing();
}

void AvahiBrowser::startBrowsing()
{
    // The flag stays set after the browser exists, so this stops a second browser both while the
    // first is being asked for and once it runs. dropItems or a refusal clears it.
    if (m_browserAsked)
        return;
    m_browserAsked = true;
    QDBusMessage call = serverCall(QStringLiteral("ServiceBrowserNew"));
    // QtDBus marshals by C++ type, and the method expects two int32, two strings and a uint32; a
    // plain 0 for the flags would go out as int32 and not match.
    call << unspecifiedInterface << unspecifiedProtocol << m_serviceType << QString() << 0u;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (generation != m_generation)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (reply.isError()) {
            // No browser will come for the kept signals, so they are discarded, and the cleared
            // flag lets a later startBrowsing ask again.
            m_browserAsked = false;
            m_pending.clear();
            qCWarning(lcNetwork).noquote() << "the mDNS responder refused to browse for phones:" << reply.error().name()
                                           << reply.error().message();
            setRunning(false);
            return;
        }
        // The path has to be set before the replay, or handleBrowserSignal would queue the same
        // signals again. Listeners hear responderChanged(true) ahead of the first itemAdded.
        m_browserPath = reply.value().path();
        setRunning(true);
        replayPending();
    });
}

// Forgets the browser, the resolvers and the items, and outdates the replies under way. The set is
// emptied before the signals go out, so a slot that calls resolve() from itemRemoved finds the
// item no longer listed.
void AvahiBrowser::dropItems()
{
    ++m_generation;
    m_browserAsked = false;
    m_browserPath.clear();
    m_pending.clear();
    m_resolvers.clear();
    m_resolverPaths.clear();
    const QSet<ServiceItem> items = std::exchange(m_items, {});
    for (const ServiceItem &item : items)
        Q_EMIT itemRemoved(item);
}

// Sends no Free calls: the responder's objects went away with it.
void AvahiBrowser::responderGone()
{
    dropItems();
    m_owner.clear();
    setRunning(false);
}

void AvahiBrowser::browseAgain()
{
    if (m_owner.isEmpty() || !m_bus.isConnected())
        return;
    // The paths are copied before dropItems clears them, because the responder still runs and its
    // old objects have to be freed explicitly.
    const QString browser = m_browserPath;
    const QList<QString> resolvers = m_resolverPaths.keys();
    dropItems();
    if (!browser.isEmpty())
        m_bus.asyncCall(
            QDBusMessage::createMethodCall(avahiService, browser, browserInterface, QStringLiteral("Free")));
    for (const QString &path : resolvers)
        m_bus.asyncCall(QDBusMessage::createMethodCall(avahiService, path, resolverInterface, QStringLiteral("Free")));
    startBrowsing();
}

void AvahiBrowser::setRunning(bool running)
{
    // The first answer is emitted even when it is "not running", the value the flag starts with;
    // later ones only when they differ.
    if (m_responderKnown && m_responderRunning == running)
        return;
    m_responderKnown = true;
    m_responderRunning = running;
    Q_EMIT responderChanged(running);
}

void AvahiBrowser::keepPending(const QDBusMessage &message)
{
    // When the queue is full the newest signal is dropped, so what was kept first stays in order.
    if (m_pending.size() < maxPendingSignals)
        m_pending.append(message);
}

void AvahiBrowser::replayPending()
{
    // The list is taken out first because the handlers may call keepPending for objects still
    // unanswered, which would otherwise change it during the loop.
    const QList<QDBusMessage> pending = std::exchange(m_pending, {});
    for (const QDBusMessage &message : pending) {
        // Goes to the handlers directly: the sender was checked before the signal was queued, and
        // a queued ItemNew has passed the filter already.
        if (message.interface() == browserInterface)
            handleBrowserSignal(message, true);
        else
            handleResolverSignal(message);
    }
}

void AvahiBrowser::onBrowserSignal(const QDBusMessage &message)
{
    // The subscription takes any sender, so the signal has to carry the responder's unique name.
    if (m_owner.isEmpty() || message.service() != m_owner)
        return;
    handleBrowserSignal(message);
}

void AvahiBrowser::handleBrowserSignal(const QDBusMessage &message, bool replaying)
{
    if (m_browserPath.isEmpty()) {
        // Only what could be kept later waits: a crowd of strangers must not
        // push a known phone out of the bounded queue.
        if (m_browserAsked && message.member() == QLatin1String("ItemNew")) {
            const std::optional<ServiceItem> item = itemOf(message.arguments());
            if (item && (!m_filter || m_filter(*item)))
                keepPending(message);
        } else if (m_browserAsked) {
            // Removals wait as well, in order with the additions: an item that came and went
            // before the path was known is added and then removed by the replay.
            keepPending(message);
        }
        return;
    }
    if (message.path() != m_browserPath)
        return;
    const QString member = message.member();
    if (member == QLatin1String("Failure")) {
        qCWarning(lcNetwork).noquote() << "browsing for phones on the network failed:"
                                       << message.arguments().value(0).toString().left(200);
        return;
    }
    const bool added = member == QLatin1String("ItemNew");
    if (!added && member != QLatin1String("ItemRemove"))
        return;
    const std::optional<ServiceItem> item = itemOf(message.arguments());
    if (!item)
        return;
    if (added) {
        // A repeated ItemNew is not reported twice, and once maxItems are listed further ones are
        // ignored until some go.
        if (!m_items.contains(*item) && m_items.size() < maxItems && (replaying || !m_filter || m_filter(*item))) {
            m_items.insert(*item);
            Q_EMIT itemAdded(*item);
        }
        return;
    }
    // An item that was refused, or never fitted, is not in the set, so its removal goes unreported
    // and itemRemoved always follows an itemAdded.
    if (!m_items.remove(*item))
        return;
    if (const auto resolver = m_resolvers.find(*item); resolver != m_resolvers.end()) {
        // While the resolver is still being made its path is empty and nothing is freed here;
        // erasing the entry tells the reply handler in resolve() to free it on arrival.
        freeResolver(resolver.value());
        m_resolvers.erase(resolver);
    }
    Q_EMIT itemRemoved(*item);
}

void AvahiBrowser::resolve(const ServiceItem &item)
{
    if (!m_items.contains(item) || m_resolvers.contains(item))
        return;
    if (m_resolvers.size() >= maxResolvers) {
        Q_EMIT resolveFailed(item, QStringLiteral("too many announcements resolved at once"));
        return;
    }
    // The empty path marks the request as under way. It blocks a second request for the item and
    // makes handleResolverSignal keep signals from paths it does not know yet.
    m_resolvers.insert(item, QString());
    QDBusMessage call = serverCall(QStringLiteral("ServiceResolverNew"));
    // The second protocol argument is the kind of address wanted: an item seen over IPv6 is
    // resolved to an IPv6 address, one seen over IPv4 to an IPv4 one.
    call << item.interfaceIndex << item.protocol << item.name << item.type << item.domain << item.protocol << 0u;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation, item](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (generation != m_generation)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        const auto resolver = m_resolvers.find(item);
        if (reply.isError()) {
            // With the entry gone, the item can be resolved again by a later call.
            if (resolver != m_resolvers.end())
                m_resolvers.erase(resolver);
            Q_EMIT resolveFailed(item, reply.error().message());
            return;
        }
        const QString path = reply.value().path();
        // The item went while its resolver was made: free it at once.
        if (resolver == m_resolvers.end()) {
            freeResolver(path);
            return;
        }
        resolver.value() = path;
        m_resolverPaths.insert(path, item);
        // The resolver's Found may have come before this reply. Kept signals of other resolvers
        // still being made go back into the queue.
        replayPending();
    });
}

void AvahiBrowser::onResolverSignal(const QDBusMessage &message)
{
    if (m_owner.isEmpty() || message.service() != m_owner)
        return;
    handleResolverSignal(message);
}

void AvahiBrowser::handleResolverSignal(const QDBusMessage &message)
{
    const auto known = m_resolverPaths.constFind(message.path());
    if (known == m_resolverPaths.cend()) {
        // An unknown path is worth keeping only while some resolver waits for its path; otherwise
        // the signal belongs to nothing of ours.
        const bool asked
            = std::any_of(m_resolvers.cbegin(), m_resolvers.cend(), [](const QString &path) { return path.isEmpty(); });
        if (asked)
            keepPending(message);
        return;
    }
    // Copied, because freeResolver removes the map entry that `known` points to.
    const ServiceItem item = known.value();
    const QList<QVariant> arguments = message.arguments();
    if (message.member() == QLatin1String("Failure")) {
        const QString error = arguments.value(0).toString().left(200);
        freeResolver(message.path());
        m_resolvers.remove(item);
        Q_EMIT resolveFailed(item, error);
        return;
    }
    // Found carries the item's five fields, then the host (5), address protocol (6), address (7),
    // port (8), TXT record (9) and flags (10).
    if (message.member() != QLatin1String("Found") || arguments.size() != 11)
        return;
    ResolvedService service;
    service.item = item;
    service.host = arguments.at(5).toString();
    service.address = QHostAddress(arguments.at(7).toString());
    // A link-local IPv6 address is only reachable through the interface it
    // was found on: keep that as its scope.
    if (service.address.protocol() == QAbstractSocket::IPv6Protocol && service.address.isLinkLocal()
        && item.interfaceIndex > 0)
        service.address.setScopeId(QString::number(item.interfaceIndex));
    bool ok = false;
    const uint port = arguments.at(8).toUInt(&ok);
    // Zero stands for an unusable port: 8080 is kept, while 70000 or a value that is no number
    // becomes 0.
    service.port = ok && port <= 0xffff ? quint16(port) : 0;
    service.txt = txtOf(arguments.at(9));
    // The resolver stays in place, so a later Found for the same item emits this again with the
    // new facts.
    Q_EMIT resolved(service);
}

void AvahiBrowser::freeResolver(const QString &path)
{
    if (path.isEmpty())
        return;
    m_resolverPaths.remove(path);
    // Nobody waits for the answer to Free, so a failed call goes unnoticed.
    m_bus.asyncCall(QDBusMessage::createMethodCall(avahiService, path, resolverInterface, QStringLiteral("Free")));
}

} // namespace Qivo::NetworkPhones

#include "moc_AvahiBrowser.cpp"
