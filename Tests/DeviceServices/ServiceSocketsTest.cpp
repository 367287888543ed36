// SPDX-License-Identifier: GPL-3.0-or-later
// Which of the process's sockets a service's creation is taken to have
// opened, over every kind of socket it could meet: only a TCP socket opened
// since the snapshot, to the service's port, that is non-blocking, is made
// blocking; everything else stays as it was.
#include "DeviceServices/ServiceSockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Listener is a TCP socket too, but one without a remote end, so it must never be taken for a
// connection to the service.
enum class Kind { Tcp4, Tcp6, Udp4, Unix, Listener };

const char *name(Kind kind)
{
    // With no default branch, a compiler can warn when a new kind is added without a name here.
    // The return after the switch is for values outside the enumeration.
    switch (kind) {
    case Kind::Tcp4:
        return "tcp4";
    case Kind::Tcp6:
        return "tcp6";
    case Kind::Udp4:
        return "udp4";
    case Kind::Unix:
        return "unix";
    case Kind::Listener:
        return "listener";
    }
    return "?";
}

bool isNonBlocking(int fd)
{
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

unsigned int unacknowledgedTimeout(int fd)
{
    unsigned int value = 0;
    socklen_t length = sizeof value;
    // A failed query reads as 0, the same value as on a socket where the option was never set.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &value, &length) != 0)
        return 0;
    return value;
}

void setNonBlocking(int fd, bool on)
{
    // The current flags are read first so that O_NONBLOCK alone changes and the other status flags
    // are kept.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// A loopback listener (127.0.0.1 unless told, or ::1) on the port given or a free one.
struct Listener
{
    int fd = -1;
    uint16_t port = 0;
    sockaddr_storage address {};
    socklen_t length = 0;

    // Port 0 lets the kernel pick a free port. The returned struct does not close its descriptor
    // when destroyed, so whoever receives it has to.
    static std::optional<Listener> open(int family, uint16_t port = 0, in_addr_t v4 = INADDR_LOOPBACK)
    {
        Listener listener;
        listener.fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (family == AF_INET) {
            auto *in = reinterpret_cast<sockaddr_in *>(&listener.address);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(v4);
            in->sin_port = htons(port);
            listener.length = sizeof *in;
        } else {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&listener.address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            in6->sin6_port = htons(port);
            listener.length = sizeof *in6;
        }
        // The calls depend on each other in this order. getsockname comes last because it replaces
        // the requested address with the bound one, including the port the kernel chose, and
        // clients later connect to that address.
        if (listener.fd < 0
            || ::bind(listener.fd, reinterpret_cast<sockaddr *>(&listener.address), listener.length) != 0
            || ::listen(listener.fd, 64) != 0
            || ::getsockname(listener.fd, reinterpret_cast<sockaddr *>(&listener.address), &listener.length) != 0) {
            if (listener.fd >= 0)
                ::close(listener.fd);
            return std::nullopt;
        }
        listener.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&listener.address)->sin_port
                                                : reinterpret_cast<sockaddr_in6 *>(&listener.address)->sin6_port);
        return listener;
    }
};

struct Case
{
    Kind kind;
    bool toServicePort;
    bool openedSince;
    bool nonBlocking;
    // Both descriptors stay -1 until Sockets::open() fills them in; peer remains -1 for kinds
    // without a second end.
    int fd = -1;
    int peer = -1;

    // The rule the tests expect, written independently of the code under test: all four conditions
    // must hold. A blocking socket needs no change and is not counted.
    bool shouldBlock() const
    {
        return openedSince && nonBlocking && toServicePort && (kind == Kind::Tcp4 || kind == Kind::Tcp6);
    }
    std::string label() const
    {
        return std::string(name(kind)) + (toServicePort ? " to the service port" : " to another port")
            + (openedSince ? ", opened since" : ", held before") + (nonBlocking ? ", non-blocking" : ", blocking");
    }
};

// Owns the listeners and every descriptor that open() records, and closes them together at the
// end. Sockets of earlier cases therefore stay open while later ones are tested, and their numbers
// are not reused.
class Sockets
{
public:
    Sockets()
    {
        // The service's port is one number for both families, as a phone's is.
        m_service[0] = Listener::open(AF_INET);
        m_other[0] = Listener::open(AF_INET);
        if (m_service[0]) {
            // The IPv6 listener reuses the port number the IPv4 one was given. Where IPv6 is
            // absent or that port is taken, the optional stays empty, and the tests skip their
            // Tcp6 cases.
            m_service[1] = Listener::open(AF_INET6, m_service[0]->port);
            m_other[1] = Listener::open(AF_INET6);
        }
    }
    ~Sockets()
    {
        for (int fd : m_fds)
            ::close(fd);
        for (const std::optional<Listener> &listener : { m_service[0], m_service[1], m_other[0], m_other[1] }) {
            if (listener)
                ::close(listener->fd);
        }
    }

    bool ready() const { return m_service[0] && m_other[0]; }
    bool hasIpv6() const { return m_service[1] && m_other[1]; }
    // Requires ready() to have returned true, since the optional is dereferenced without a check.
    uint16_t servicePort() const { return m_service[0]->port; }

    // Opens the case's socket (and keeps its other end open).
    bool open(Case &c)
    {
        const bool v6 = c.kind == Kind::Tcp6;
        // The bool serves as the array index: 0 for IPv4, 1 for IPv6. Kinds other than Tcp6 use
        // the IPv4 listener.
        const std::optional<Listener> &target = c.toServicePort ? m_service[v6] : m_other[v6];
        switch (c.kind) {
        case Kind::Tcp4:
        case Kind::Tcp6:
            c.fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The kernel completes the connection from the listener's backlog, so connecting and
            // then accepting works on a single thread.
            if (::connect(c.fd, reinterpret_cast<const sockaddr *>(&target->address), target->length) != 0)
                return false;
            // The accepted end is in this process as well, but it has the service's port as its
            // local port, not its remote one. It must not be mistaken for a connection to the
            // service.
            c.peer = ::accept4(target->fd, nullptr, nullptr, SOCK_CLOEXEC);
            break;
        case Kind::Udp4:
            c.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // Connecting a datagram socket merely records the remote address and sends nothing.
            // The socket then points at the service's port number without being TCP.
            if (::connect(c.fd, reinterpret_cast<const sockaddr *>(&target->address), target->length) != 0)
                return false;
            break;
        // A socketpair has no path on either end, which sets it apart from a connection to a
        // daemon's named socket.
        case Kind::Unix: {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
                return false;
            c.fd = pair[0];
            c.peer = pair[1];
            break;
        }
        case Kind::Listener: {
            // On a loopback address of its own, so it takes none of the service's connections.
            auto listener
                = Listener::open(AF_INET, c.toServicePort ? servicePort() : 0, INADDR_LOOPBACK + ++m_listeners);
            if (!listener)
                return false;
            c.fd = listener->fd;
            break;
        }
        }
        m_fds.push_back(c.fd);
        if (c.peer >= 0)
            m_fds.push_back(c.peer);
        // Done after connecting, because connect() on a non-blocking TCP socket may return before
        // the connection is complete.
        setNonBlocking(c.fd, c.nonBlocking);
        return c.fd >= 0;
    }

private:
    // In both arrays index 0 is the IPv4 listener and index 1 the IPv6 one.
    std::optional<Listener> m_service[2];
    std::optional<Listener> m_other[2];
    std::vector<int> m_fds;
    in_addr_t m_listeners = 0;
};

} // namespace

TEST(ServiceSockets, OnlyNonBlockingTcpSocketsOpenedSinceToTheServicePortBecomeBlocking)
{
    Sockets sockets;
    ASSERT_TRUE(sockets.ready());
    // Five kinds with three yes-or-no properties give 5 * 8 = 40 cases, or 32 without IPv6.
    std::vector<Case> cases;
    for (Kind kind : { Kind::Tcp4, Kind::Tcp6, Kind::Udp4, Kind::Unix, Kind::Listener }) {
        if (kind == Kind::Tcp6 && !sockets.hasIpv6())
            continue;
        for (bool toServicePort : { true, false }) {
            for (bool openedSince : { true, false }) {
                for (bool nonBlocking : { true, false })
                    cases.push_back({ kind, toServicePort, openedSince, nonBlocking });
            }
        }
    }
    // The order matters: sockets that count as held before are opened first, then the snapshot is
    // taken, then the rest are opened. All of them are open together when the call under test
    // runs.
    for (Case &c : cases) {
        if (!c.openedSince) {
            ASSERT_TRUE(sockets.open(c)) << c.label();
        }
    }
    service_sockets *before = service_sockets_now();
    ASSERT_NE(before, nullptr);
    int expected = 0;
    for (Case &c : cases) {
        if (c.openedSince) {
            ASSERT_TRUE(sockets.open(c)) << c.label();
        }
        expected += c.shouldBlock() ? 1 : 0;
    }

    // The return value is the number of sockets changed: 2 with IPv6, one for each TCP family, and
    // 1 without.
    EXPECT_EQ(service_sockets_block_new(before, sockets.servicePort()), expected);
    for (const Case &c : cases) {
        // This covers the untouched sockets as well: one that was non-blocking and does not
        // qualify must still be so, and a blocking one must not have become non-blocking.
        EXPECT_EQ(isNonBlocking(c.fd), c.nonBlocking && !c.shouldBlock()) << c.label();
        // A send that now waits must not wait for ever on a phone that went.
        if (c.shouldBlock()) {
            EXPECT_EQ(unacknowledgedTimeout(c.fd), SERVICE_SOCKETS_UNACKNOWLEDGED_MS) << c.label();
        } else if (c.kind == Kind::Tcp4 || c.kind == Kind::Tcp6) {
            // The timeout must not be set on TCP sockets that were left alone, where it still
            // reads as 0.
            EXPECT_EQ(unacknowledgedTimeout(c.fd), 0u) << c.label();
        }
    }
}

TEST(ServiceSockets, ASocketUnderTheNumberOfOneHeldBeforeCountsAsOpenedSince)
{
    auto listener = Listener::open(AF_INET);
    ASSERT_TRUE(listener);
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    service_sockets *before = service_sockets_now();
    ASSERT_NE(before, nullptr);
    ::close(held);
    // POSIX hands out the lowest free descriptor number, so the new socket takes the one just
    // closed. The next check makes sure of it, as the test proves nothing otherwise.
    const int reused = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(reused, held) << "the lowest free number is given again";
    ASSERT_EQ(::connect(reused, reinterpret_cast<const sockaddr *>(&listener->address), listener->length), 0);
    const int peer = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
    setNonBlocking(reused, true);

    // The number was already in the snapshot, so a comparison by descriptor number alone would
    // miss this socket and return 0.
    EXPECT_EQ(service_sockets_block_new(before, listener->port), 1);
    EXPECT_FALSE(isNonBlocking(reused));
    ::close(peer);
    ::close(reused);
    ::close(listener->fd);
}

TEST(ServiceSockets, WithoutASnapshotOrAPortNothingChanges)
{
    auto listener = Listener::open(AF_INET);
    ASSERT_TRUE(listener);
    service_sockets *before = service_sockets_now();
    ASSERT_NE(before, nullptr);
    // This socket would qualify in every respect: TCP, opened since, to the listener's port and
    // non-blocking. The missing snapshot or port is therefore the sole reason for leaving it
    // alone.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&listener->address), listener->length), 0);
    const int peer = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
    setNonBlocking(fd, true);

    EXPECT_EQ(service_sockets_block_new(nullptr, listener->port), 0);
    EXPECT_EQ(service_sockets_block_new(before, 0), 0);
    EXPECT_TRUE(isNonBlocking(fd));
    ::close(peer);
    ::close(fd);
    ::close(listener->fd);
}

namespace {

// A listener on a named Unix socket, as the daemon's, with one connection
// made to it on demand.
struct NamedUnixListener
{
    std::string folder;
    sockaddr_un address {};
    int fd = -1;

    NamedUnixListener()
    {
        // A writable array is required, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/qivo-service-sockets-XXXXXX";
        // On failure fd keeps its -1, which the test asserts against, and the empty folder name
        // makes the destructor skip rmdir.
        if (!::mkdtemp(pattern))
            return;
        folder = pattern;
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/daemon", pattern);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~NamedUnixListener()
    {
        if (fd >= 0)
            ::close(fd);
        ::unlink(address.sun_path);
        // The socket file has to be unlinked first, since rmdir removes only empty directories.
        if (!folder.empty())
            ::rmdir(folder.c_str());
    }
    // A connected client socket and the listener's end of it.
    std::pair<int, int> connect() const
    {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(client);
            return { -1, -1 };
        }
        // The caller owns both descriptors and must close them; the destructor closes just the
        // listening socket.
        return { client, ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) };
    }
};

bool sameSocket(int a, int b)
{
    // Duplicated descriptors have different numbers but the same inode and device, so this
    // recognises a socket through whichever descriptor it is reached.
    struct stat x, y;
    return ::fstat(a, &x) == 0 && ::fstat(b, &y) == 0 && x.st_ino == y.st_ino && x.st_dev == y.st_dev;
}

} // namespace

// Extra descriptors of the socket `fd`, one at a low number and the rest
// far above every other (where the finder's own duplicate of a socket may
// land after the listing passed it), as many as `count`.
std::vector<int> moreDescriptorsOf(int fd, int count)
{
    std::vector<int> copies;
    // For a count of 3 the copies land on the lowest free number, then at 901 or above and at 902
    // or above. A failed duplication is stored as -1, for instance when the descriptor limit is
    // too low, so callers check each entry.
    for (int i = 0; i < count; ++i)
        copies.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, i == 0 ? 0 : 900 + i));
    return copies;
}

// A session's connection is found among every kind of socket a process
// holds: only the one stream socket opened since, to a named Unix socket (the
// daemon's tunnel) or over TCP to the port asked for, however many
// descriptors of it the process holds; one held before, or two that would
// fit, give none.
TEST(ServiceSockets, TheOneNewConnectionToAPhoneIsFoundAndNoOtherSocket)
{
    Sockets sockets;
    ASSERT_TRUE(sockets.ready());
    NamedUnixListener daemon;
    ASSERT_GE(daemon.fd, 0);
    std::vector<Case> cases;
    for (Kind kind : { Kind::Tcp4, Kind::Tcp6, Kind::Udp4, Kind::Unix, Kind::Listener }) {
        if (kind == Kind::Tcp6 && !sockets.hasIpv6())
            continue;
        for (bool toServicePort : { true, false })
            cases.push_back({ kind, toServicePort, true, true });
    }
    for (Case &c : cases) {
        // A fresh snapshot for each case makes the sockets of earlier cases count as held before,
        // so just the current one is new.
        service_sockets *before = service_sockets_now();
        ASSERT_NE(before, nullptr);
        ASSERT_TRUE(sockets.open(c)) << c.label();
        // The Unix pair does not fit although it is a new stream socket, because it is not
        // connected to a named socket.
        const bool fits = c.toServicePort && (c.kind == Kind::Tcp4 || c.kind == Kind::Tcp6);
        // Several descriptors of one socket must still count as a single connection, not as two
        // that would fit.
        for (int extra : { 0, 1, 3 }) {
            SCOPED_TRACE(extra);
            const std::vector<int> copies = moreDescriptorsOf(c.fd, extra);
            for (int copy : copies)
                ASSERT_GE(copy, 0) << c.label();
            const int found = service_sockets_find_new_connection(before, sockets.servicePort());
            if (fits) {
                EXPECT_TRUE(found >= 0 && sameSocket(found, c.fd)) << c.label();
                // Found as it was: non-blocking still.
                EXPECT_TRUE(isNonBlocking(c.fd)) << c.label();
            } else {
                EXPECT_EQ(found, -1) << c.label();
            }
            // The descriptor found is the caller's to close. It is separate from c.fd, which is
            // used again in the next round and must stay open.
            if (found >= 0)
                ::close(found);
            for (int copy : copies)
                ::close(copy);
        }
        service_sockets_free(before);
    }

    // Taken after all the cases, so their sockets are held before and the daemon connection is the
    // only new candidate.
    service_sockets *before = service_sockets_now();
    ASSERT_NE(before, nullptr);
    // Both ends are in this process and both are new. The client end alone has a named peer, so
    // the accepted end must not make the result ambiguous.
    const auto [tunnel, daemonEnd] = daemon.connect();
    ASSERT_GE(tunnel, 0);
    for (int extra : { 0, 1, 3 }) {
        const std::vector<int> copies = moreDescriptorsOf(tunnel, extra);
        for (int copy : copies)
            ASSERT_GE(copy, 0);
        // The same snapshot serves every round, as a search does not use it up. The port plays no
        // part in matching a Unix connection.
        const int found = service_sockets_find_new_connection(before, sockets.servicePort());
        EXPECT_TRUE(found >= 0 && sameSocket(found, tunnel)) << "a tunnel through the daemon, " << extra << " copies";
        if (found >= 0)
            ::close(found);
        for (int copy : copies)
            ::close(copy);
    }
    // Held before, it is not new.
    service_sockets *after = service_sockets_now();
    // This snapshot was taken while the tunnel was already open, so there is nothing new to find.
    EXPECT_EQ(service_sockets_find_new_connection(after, sockets.servicePort()), -1);
    service_sockets_free(after);
    // Two that fit: neither can be told to be the caller's.
    const auto [second, secondEnd] = daemon.connect();
    ASSERT_GE(second, 0);
    // Measured against the older snapshot, both the tunnel and the second connection are new, and
    // the answer is -1 rather than either of them.
    EXPECT_EQ(service_sockets_find_new_connection(before, sockets.servicePort()), -1);
    EXPECT_EQ(service_sockets_find_new_connection(nullptr, sockets.servicePort()), -1);
    service_sockets_free(before);
    for (int fd : { tunnel, daemonEnd, second, secondEnd })
        ::close(fd);
}
