// SPDX-License-Identifier: GPL-3.0-or-later
#include "Phone.h"

#include "Channel.h"
#include "Daemon.h"
#include "DeviceKey.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The phone's ports: lockdown and the services it started, reached through
// the daemon's tunnel (cable) or by TCP on the phone's own loopback address
// (network).
namespace VirtualPhone {

// Where a network phone listens: its loopback IPv4 address, or its IPv6
// address with the interface as the scope.
struct ListenAddress
{
    sockaddr_storage storage {};
    socklen_t length = 0;
};

static ListenAddress listenAddress(quint32 ipv4, const std::optional<Phone::Ipv6Address> &ipv6)
{
    ListenAddress out;
    if (ipv6) {
        auto *sa = reinterpret_cast<sockaddr_in6 *>(&out.storage);
        sa->sin6_family = AF_INET6;
        sa->sin6_scope_id = uint32_t(ipv6->interfaceIndex);
        if (::inet_pton(AF_INET6, ipv6->address.toLatin1().constData(), &sa->sin6_addr) == 1)
            out.length = sizeof(sockaddr_in6);
        return out;
    }
    auto *sa = reinterpret_cast<sockaddr_in *>(&out.storage);
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = htonl(ipv4);
    out.length = sizeof(sockaddr_in);
    return out;
}

static int listenTcp(ListenAddress address, quint16 port, quint16 *bound)
{
    if (address.length == 0)
        return -1;
    const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    auto *sa = reinterpret_cast<sockaddr *>(&address.storage);
    // The port sits at the same offset in both families.
    reinterpret_cast<sockaddr_in *>(sa)->sin_port = htons(port);
    socklen_t len = address.length;
    if (::bind(fd, sa, address.length) != 0 || ::listen(fd, 16) != 0 || ::getsockname(fd, sa, &len) != 0) {
        ::close(fd);
        return -1;
    }
    if (bound)
        *bound = ntohs(reinterpret_cast<sockaddr_in *>(sa)->sin_port);
    return fd;
}

void Phone::acceptOn(int fd, quint16 port)
{
    m_daemon->spawn([this, fd, port] {
        for (;;) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                break;
            }
            const auto service = claimPort(port, Transport::Network);
            const bool once = port != lockdownPort;
            // A service's listener closes before its one connection is
            // served, so that no later connection finds it.
            if (once || !service)
                closeListener(fd);
            if (!service) {
                ::close(client);
                return;
            }
            m_daemon->spawn([this, client, service = *service] {
                Channel channel(client);
                serve(service, channel, Transport::Network);
            });
            if (once)
                return;
        }
        closeListener(fd);
    });
}

void Phone::closeListener(int fd)
{
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_networkListeners, fd);
    }
    ::close(fd);
}

bool Phone::openNetwork()
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        const quint32 address = m_daemon->nextNetworkAddress();
        const int fd = listenTcp(listenAddress(address, ipv6Address()), lockdownPort, nullptr);
        if (fd < 0)
            continue;
        {
            std::lock_guard lock(m_mutex);
            m_address = address;
            m_networkListeners.push_back(fd);
        }
        acceptOn(fd, lockdownPort);
        return true;
    }
    return false;
}

void Phone::closeNetwork()
{
    std::lock_guard lock(m_mutex);
    // The accept threads close these descriptors; forget them so that a
    // later call never touches a number the process has reused.
    for (int fd : m_networkListeners)
        ::shutdown(fd, SHUT_RDWR);
    m_networkListeners.clear();
}

int Phone::connectOverNetwork(quint16 port) const
{
    if (!isAttached(Transport::Network))
        return -1;
    ListenAddress address = listenAddress(networkAddress(), ipv6Address());
    if (address.length == 0)
        return -1;
    reinterpret_cast<sockaddr_in *>(&address.storage)->sin_port = htons(port);
    const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address.storage), address.length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// --- ports ---

std::optional<QString> Phone::claimPort(quint16 port, Transport via)
{
    if (port == lockdownPort)
        return QString::fromLatin1(Services::lockdown);
    std::lock_guard lock(m_mutex);
    const auto it = m_ports.find({ via, port });
    if (it == m_ports.end())
        return std::nullopt;
    const QString service = it->second;
    m_ports.erase(it);
    // Open from its start to its close: counted as served from here on, in
    // the same step that ends its count as a port.
    ++m_serving[service];
    ++m_made[service];
    m_changed.notify_all();
    return service;
}

void Phone::releaseClaim(const QString &service)
{
    if (service == QLatin1String(Services::lockdown))
        return;
    std::lock_guard lock(m_mutex);
    --m_serving[service];
    m_changed.notify_all();
}

// A phone stops the services nobody connected to when the host goes away.
void Phone::retirePorts(Transport via)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_ports, [via](const auto &entry) { return entry.first.first == via; });
}

static bool isDeveloperService(const QString &service)
{
    return service == QLatin1String(Services::screenshot);
}

std::optional<Phone::Started> Phone::startService(const QString &service, Transport via, QString *error)
{
    Started started { 0, false };
    {
        std::lock_guard lock(m_mutex);
        const auto refused = m_refused.find(service);
        if (refused != m_refused.end()) {
            *error = refused->second;
            return std::nullopt;
        }
        const auto limit = m_connectionLimits.find(service);
        if (limit != m_connectionLimits.end() && openConnectionsLocked(service) >= limit->second) {
            *error = QStringLiteral("ServiceLimit");
            return std::nullopt;
        }
        // From 17 on a phone serves its developer services only with the
        // developer disk image mounted, and answers as for a service it does
        // not know.
        const int major = m_values[QString()]
                              .value(QStringLiteral("ProductVersion"))
                              .toString()
                              .section(QLatin1Char('.'), 0, 0)
                              .toInt();
        if (isDeveloperService(service) && major >= 17 && !m_developerImage) {
            *error = QStringLiteral("InvalidService");
            return std::nullopt;
        }
        const auto faults = m_faults.find(service);
        started.tls = m_tlsServices.contains(service) || (faults != m_faults.end() && faults->second.askTls);
        if (via == Transport::Usb) {
            // Ports come from the dynamic range and wrap within it.
            do {
                started.port = m_nextPort;
                m_nextPort = m_nextPort == 65535 ? 49152 : m_nextPort + 1;
            } while (m_ports.count({ via, started.port }));
            m_ports[{ via, started.port }] = service;
            return started;
        }
    }
    const int fd = listenTcp(listenAddress(networkAddress(), ipv6Address()), 0, &started.port);
    if (fd < 0) {
        *error = QStringLiteral("ServiceLimit");
        return std::nullopt;
    }
    {
        std::lock_guard lock(m_mutex);
        m_ports[{ via, started.port }] = service;
        m_networkListeners.push_back(fd);
    }
    acceptOn(fd, started.port);
    return started;
}

void Phone::serve(const QString &service, Channel &channel, Transport via)
{
    registerChannel(channel, via);
    channel.setLink(&m_link);
    if (service == QLatin1String(Services::lockdown)) {
        channel.setByteBudget(faults(service).dropAfterBytes);
        serveLockdown(channel, via);
    } else {
        const ServiceFaults f = faults(service);
        bool tls;
        {
            std::lock_guard lock(m_mutex);
            tls = m_tlsServices.contains(service);
        }
        // A service that asked for TLS without serving it closes at once.
        if (!f.askTls && (!tls || acceptTls(service, channel))) {
            const std::optional<qint64> once = takeNextConnectionBudget(service);
            channel.setByteBudget(once ? once : f.dropAfterBytes);
            channel.setReceiveBudget(f.dropAfterBytesReceived);
            serveService(service, channel, via);
        }
        releaseClaim(service);
    }
    unregisterChannel(channel);
}

} // namespace VirtualPhone
