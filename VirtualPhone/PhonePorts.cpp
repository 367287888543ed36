#include "Phone.h"

#include "Channel.h"
#include "Daemon.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The phone's ports: lockdown and the services it started, reached through
// the daemon's tunnel (cable) or by TCP on the phone's own loopback address
// (network).
namespace VirtualPhone {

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
        // A service that asked for TLS closes at once: the phone speaks none.
        if (!service.isEmpty() && !faults(service).askTls) {
            channel.setByteBudget(faults(service).dropAfterBytes);
            serveService(service, channel, via);
        }
    }
    unregisterChannel(channel);
}

} // namespace VirtualPhone
