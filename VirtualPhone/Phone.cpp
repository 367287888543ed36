#include "Phone.h"

#include "Channel.h"
#include "Daemon.h"
#include "DeviceKey.h"
#include "FileArea.h"

#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VirtualPhone {

Phone::Phone(Daemon *daemon, Profile profile, const QString &workFolder)
    : m_daemon(daemon)
    , m_profile(std::move(profile))
    , m_udid(m_profile.udid)
    , m_work(workFolder)
{
    m_values[QString()] = m_profile.root;
    m_values[QString()].insert(QStringLiteral("UniqueDeviceID"), m_udid);
    if (!m_values[QString()].contains(QStringLiteral("DevicePublicKey")))
        m_values[QString()].insert(QStringLiteral("DevicePublicKey"), devicePublicKeyPem());
    for (const auto &[name, values] : m_profile.domains)
        m_values[name] = values;
    writeFileTree(mediaFolder(), m_profile.media);
    if (m_profile.photoLibrary)
        writePhotoLibrary(mediaFolder() + QStringLiteral("/PhotoData"));
    for (const App &app : m_profile.apps)
        writeFileTree(containerFolder(app.bundleId()), app.container);
    writeFileTree(crashFolder(), m_profile.crashLogs);
}

Phone::~Phone()
{
    shutdownAll();
}

void Phone::shutdownAll()
{
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    for (const Registration &r : m_channels)
        r.channel->shutdown();
    // The accept threads close these descriptors; forget them so that a
    // later call never touches a number the process has reused.
    for (int fd : m_networkListeners)
        ::shutdown(fd, SHUT_RDWR);
    m_networkListeners.clear();
    m_changed.notify_all();
}

QString Phone::mediaFolder() const
{
    return m_work + QStringLiteral("/media");
}

QString Phone::containerFolder(const QString &bundleId) const
{
    return m_work + QStringLiteral("/containers/") + bundleId;
}

QString Phone::crashFolder() const
{
    return m_work + QStringLiteral("/crashes");
}

// --- attach and detach ---

bool Phone::attach(Transport transport)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_attached.count(transport))
            return true;
    }
    if (transport == Transport::Network && !openNetwork())
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_attached.insert(transport);
    }
    m_daemon->deviceAttached(this, transport);
    return true;
}

void Phone::detach(Transport transport)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_attached.erase(transport))
            return;
        for (const Registration &r : m_channels) {
            if (r.via == transport)
                r.channel->shutdown();
        }
        m_changed.notify_all();
    }
    if (transport == Transport::Network)
        closeNetwork();
    m_daemon->deviceDetached(this, transport);
}

void Phone::detach()
{
    detach(Transport::Usb);
    detach(Transport::Network);
}

bool Phone::isAttached(Transport transport) const
{
    std::lock_guard lock(m_mutex);
    return m_attached.count(transport) > 0;
}

quint32 Phone::networkAddress() const
{
    std::lock_guard lock(m_mutex);
    return m_address;
}

static int listenTcp(quint32 address, quint16 port, quint16 *bound)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    socklen_t len = sizeof(sa);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        ::close(fd);
        return -1;
    }
    if (bound)
        *bound = ntohs(sa.sin_port);
    return fd;
}

// Serves every connection to one TCP port of a network phone until the
// phone leaves the network.
static void acceptOn(Daemon *daemon, Phone *phone, int fd, quint16 port)
{
    daemon->spawn([daemon, phone, fd, port] {
        for (;;) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                break;
            }
            daemon->spawn([phone, client, port] {
                Channel channel(client);
                phone->servePort(port, channel, Transport::Network);
            });
        }
        ::close(fd);
    });
}

bool Phone::openNetwork()
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        const quint32 address = m_daemon->nextNetworkAddress();
        const int fd = listenTcp(address, LockdownPort, nullptr);
        if (fd < 0)
            continue;
        {
            std::lock_guard lock(m_mutex);
            m_address = address;
            m_networkListeners.push_back(fd);
        }
        acceptOn(m_daemon, this, fd, LockdownPort);
        return true;
    }
    return false;
}

void Phone::closeNetwork()
{
    std::lock_guard lock(m_mutex);
    for (int fd : m_networkListeners)
        ::shutdown(fd, SHUT_RDWR);
    m_networkListeners.clear();
}

// --- trust ---

void Phone::trustHost(const QString &hostId)
{
    std::lock_guard lock(m_mutex);
    m_trustedHosts.insert(hostId);
}

void Phone::forgetHosts()
{
    std::lock_guard lock(m_mutex);
    m_trustedHosts.clear();
}

QSet<QString> Phone::trustedHosts() const
{
    std::lock_guard lock(m_mutex);
    return m_trustedHosts;
}

void Phone::setPairingAnswer(PairingAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_answer = answer;
}

void Phone::lock()
{
    std::lock_guard lock(m_mutex);
    m_locked = true;
    m_values[QString()].insert(QStringLiteral("PasswordProtected"), true);
}

void Phone::unlock()
{
    std::lock_guard lock(m_mutex);
    m_locked = false;
}

bool Phone::isLocked() const
{
    std::lock_guard lock(m_mutex);
    return m_locked;
}

void Phone::failPairing(const QString &errorText)
{
    std::lock_guard lock(m_mutex);
    m_pairingError = errorText;
}

// --- values ---

QVariant Phone::value(const QString &domain, const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.find(domain);
    return it == m_values.end() ? QVariant() : it->second.value(key);
}

QVariantMap Phone::domain(const QString &domain) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.find(domain);
    return it == m_values.end() ? QVariantMap() : it->second;
}

void Phone::setValue(const QString &domain, const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    m_values[domain].insert(key, value);
}

void Phone::removeValue(const QString &domain, const QString &key)
{
    std::lock_guard lock(m_mutex);
    m_values[domain].remove(key);
}

void Phone::setBattery(int percent, bool charging)
{
    std::lock_guard lock(m_mutex);
    QVariantMap &battery = m_values[QStringLiteral("com.apple.mobile.battery")];
    battery.insert(QStringLiteral("BatteryCurrentCapacity"), percent);
    battery.insert(QStringLiteral("BatteryIsCharging"), charging);
    battery.insert(QStringLiteral("ExternalConnected"), charging);
    battery.insert(QStringLiteral("FullyCharged"), percent >= 100);
}

void Phone::setStorage(qint64 totalBytes, qint64 availableBytes)
{
    std::lock_guard lock(m_mutex);
    for (const QString &name : {QStringLiteral("com.apple.disk_usage"), QStringLiteral("com.apple.disk_usage.factory")}) {
        QVariantMap &usage = m_values[name];
        const qint64 system = usage.value(QStringLiteral("TotalSystemCapacity")).toLongLong();
        usage.insert(QStringLiteral("TotalDiskCapacity"), totalBytes);
        usage.insert(QStringLiteral("TotalDataCapacity"), totalBytes - system);
        usage.insert(QStringLiteral("TotalDataAvailable"), availableBytes);
        usage.insert(QStringLiteral("AmountDataAvailable"), availableBytes);
    }
}

// --- faults and records ---

void Phone::failAfterBytes(const QString &service, qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_faults[service].dropAfterBytes = bytes;
}

void Phone::stall(const QString &service)
{
    std::lock_guard lock(m_mutex);
    m_faults[service].stall = true;
}

void Phone::unstall(const QString &service)
{
    std::lock_guard lock(m_mutex);
    m_faults[service].stall = false;
    m_changed.notify_all();
}

void Phone::answerError(const QString &service, const QString &errorText)
{
    std::lock_guard lock(m_mutex);
    m_faults[service].error = errorText;
}

void Phone::setDiskFull(bool full)
{
    std::lock_guard lock(m_mutex);
    for (const char *service : {Services::Afc, Services::HouseArrest, Services::CrashCopy})
        m_faults[QLatin1String(service)].diskFull = full;
}

void Phone::listExtraNames(const QString &service, const QList<QByteArray> &names)
{
    std::lock_guard lock(m_mutex);
    m_faults[service].extraNames = names;
}

void Phone::refuseService(const QString &service, const QString &errorText)
{
    std::lock_guard lock(m_mutex);
    m_refused[service] = errorText;
}

void Phone::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
    m_refused.clear();
    m_changed.notify_all();
}

ServiceFaults Phone::faults(const QString &service) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_faults.find(service);
    return it == m_faults.end() ? ServiceFaults() : it->second;
}

void Phone::record(const QString &service, const QString &command, const QVariant &message)
{
    std::lock_guard lock(m_mutex);
    m_received.append({service, command, message});
    m_changed.notify_all();
}

QList<Received> Phone::received(const QString &service) const
{
    std::lock_guard lock(m_mutex);
    if (service.isEmpty())
        return m_received;
    QList<Received> list;
    for (const Received &r : m_received) {
        if (r.service == service)
            list.append(r);
    }
    return list;
}

QStringList Phone::commands(const QString &service) const
{
    QStringList list;
    for (const Received &r : received(service))
        list.append(r.command);
    return list;
}

void Phone::clearReceived()
{
    std::lock_guard lock(m_mutex);
    m_received.clear();
}

bool Phone::waitForRequest(const QString &service, const QString &command, int count)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        const int seen = int(std::count_if(m_received.cbegin(), m_received.cend(), [&](const Received &r) {
            return r.service == service && r.command == command;
        }));
        return m_stopping || seen >= count;
    });
    return !m_stopping;
}

bool Phone::passStall(const QString &service, const Channel &channel)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        const auto it = m_faults.find(service);
        return m_stopping || channel.isClosed() || it == m_faults.end() || !it->second.stall;
    });
    return !m_stopping && !channel.isClosed();
}

void Phone::registerChannel(Channel &channel, Transport via)
{
    std::lock_guard lock(m_mutex);
    m_channels.push_back({&channel, via});
    if (m_stopping || !m_attached.count(via))
        channel.shutdown();
}

void Phone::unregisterChannel(Channel &channel)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_channels, [&](const Registration &r) { return r.channel == &channel; });
    m_observers.erase(&channel);
}

// --- apps ---

const App *Phone::app(const QString &bundleId) const
{
    for (const App &app : m_profile.apps) {
        if (app.bundleId() == bundleId)
            return &app;
    }
    return nullptr;
}

QList<App> Phone::apps() const
{
    return m_profile.apps;
}

std::optional<QString> Phone::appFolder(const QString &bundleId) const
{
    if (!app(bundleId))
        return std::nullopt;
    return containerFolder(bundleId);
}

// --- ports ---

bool Phone::hasPort(quint16 port) const
{
    std::lock_guard lock(m_mutex);
    return port == LockdownPort || m_ports.count(port) > 0;
}

std::optional<quint16> Phone::startService(const QString &service, Transport via, QString *error)
{
    quint16 port = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto refused = m_refused.find(service);
        if (refused != m_refused.end()) {
            *error = refused->second;
            return std::nullopt;
        }
        if (via == Transport::Usb) {
            port = m_nextPort++;
            m_ports[port] = service;
            return port;
        }
    }
    const int fd = listenTcp(networkAddress(), 0, &port);
    if (fd < 0) {
        *error = QStringLiteral("ServiceLimit");
        return std::nullopt;
    }
    {
        std::lock_guard lock(m_mutex);
        m_ports[port] = service;
        m_networkListeners.push_back(fd);
    }
    acceptOn(m_daemon, this, fd, port);
    return port;
}

void Phone::servePort(quint16 port, Channel &channel, Transport via)
{
    registerChannel(channel, via);
    if (port == LockdownPort) {
        channel.setByteBudget(faults(QLatin1String(Services::Lockdown)).dropAfterBytes);
        serveLockdown(channel, via);
    } else {
        QString service;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_ports.find(port);
            if (it != m_ports.end())
                service = it->second;
        }
        if (!service.isEmpty()) {
            channel.setByteBudget(faults(service).dropAfterBytes);
            serveService(service, channel, via);
        }
    }
    unregisterChannel(channel);
}

} // namespace VirtualPhone
