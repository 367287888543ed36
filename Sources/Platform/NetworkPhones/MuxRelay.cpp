// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/MuxFront.h"

#include "Platform/NetworkPhones/NetworkLog.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The tunnel of a connection. A client of this process (the application's
// own phone library) is handed the daemon's connection, so a cable phone's
// transfers and backups cost the front nothing at all: no hop, no wake-up of
// ours between request and answer. For a client of another process bytes
// move socket → pipe → socket inside the kernel (splice), no copy through
// our memory and no buffer of ours.
namespace Qivo::NetworkPhones {

namespace {

// The inode of the other end of a UNIX socket, asked of the kernel's socket
// diagnostics; none where they are not available.
std::optional<ino_t> unixPeerInode(ino_t inode)
{
    const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0)
        return std::nullopt;
    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_ino = __u32(inode);
    message.request.udiag_show = UDIAG_SHOW_PEER;
    message.request.udiag_cookie[0] = message.request.udiag_cookie[1] = ~0u; // any socket of that inode
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    std::optional<ino_t> peer;
    alignas(nlmsghdr) char reply[1024];
    if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel)
        == ssize_t(sizeof message)) {
        ssize_t n;
        do
            n = ::recv(netlink, reply, sizeof reply, 0);
        while (n < 0 && errno == EINTR);
        auto *header = reinterpret_cast<nlmsghdr *>(reply);
        if (n > 0 && NLMSG_OK(header, size_t(n)) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY
            && header->nlmsg_len >= NLMSG_LENGTH(sizeof(unix_diag_msg))) {
            auto *diag = static_cast<unix_diag_msg *>(NLMSG_DATA(header));
            if (diag->udiag_ino == message.request.udiag_ino) {
                int left = int(header->nlmsg_len - NLMSG_LENGTH(sizeof *diag));
                for (auto *item = reinterpret_cast<rtattr *>(diag + 1); RTA_OK(item, left);
                     item = RTA_NEXT(item, left)) {
                    if (item->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(item) >= sizeof(__u32))
                        peer = *static_cast<const __u32 *>(RTA_DATA(item));
                }
            }
        }
    }
    ::close(netlink);
    return peer;
}

bool sameSocket(int fd, const struct stat &socket)
{
    struct stat info
    {
    };
    return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == socket.st_dev
        && info.st_ino == socket.st_ino;
}

// The descriptor in this process of the other end of a UNIX stream socket,
// with what identifies that end; -1 when it is another process's or cannot
// be told.
int peerDescriptor(int socket, struct stat *peer)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    struct stat own
    {
    };
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid != ::getpid()
        || ::fstat(socket, &own) != 0)
        return -1;
    const std::optional<ino_t> inode = unixPeerInode(own.st_ino);
    if (!inode) {
        static std::once_flag told;
        std::call_once(told, [] {
            qCInfo(lcNetwork) << "the kernel's UNIX socket diagnostics do not answer: a cable phone's connections"
                                 " through the front are relayed";
        });
        return -1;
    }
    *peer = own;
    peer->st_ino = *inode;
    DIR *descriptors = ::opendir("/proc/self/fd");
    if (!descriptors)
        return -1;
    int found = -1;
    while (const dirent *entry = ::readdir(descriptors)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(descriptors))
            continue;
        if (sameSocket(int(fd), *peer)) {
            found = int(fd);
            break;
        }
    }
    ::closedir(descriptors);
    return found;
}

// The socket options a client's connection had that bear on its bytes.
void takeOptions(int from, int to)
{
    for (const int option : { SO_SNDBUF, SO_RCVBUF }) {
        int theirs = 0, ours = 0;
        socklen_t length = sizeof theirs;
        if (::getsockopt(from, SOL_SOCKET, option, &theirs, &length) != 0)
            continue;
        length = sizeof ours;
        // The kernel reports twice what was asked for.
        if (::getsockopt(to, SOL_SOCKET, option, &ours, &length) == 0 && ours != theirs) {
            const int asked = theirs / 2;
            ::setsockopt(to, SOL_SOCKET, option, &asked, sizeof asked);
        }
    }
    for (const int option : { SO_RCVTIMEO, SO_SNDTIMEO }) {
        timeval timeout {};
        socklen_t length = sizeof timeout;
        if (::getsockopt(from, SOL_SOCKET, option, &timeout, &length) == 0)
            ::setsockopt(to, SOL_SOCKET, option, &timeout, sizeof timeout);
    }
}

constexpr size_t spliceChunkBytes = 1 << 20;

void copyOneWay(int from, int to)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        size_t sent = 0;
        while (sent < size_t(n)) {
            const ssize_t m = ::send(to, buffer + sent, size_t(n) - sent, MSG_NOSIGNAL);
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0)
                return;
            sent += size_t(m);
        }
    }
}

// Moves everything `from` sends to `to` until `from` ends or `to` fails.
void spliceOneWay(int from, int to)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        copyOneWay(from, to);
        return;
    }
    // A larger pipe moves a whole backup block per call; refused above the
    // system's limit, which leaves the default.
    ::fcntl(pipe[1], F_SETPIPE_SZ, int(spliceChunkBytes));
    bool first = true;
    for (;;) {
        ssize_t n = ::splice(from, nullptr, pipe[1], nullptr, spliceChunkBytes, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && first && errno == EINVAL) {
            copyOneWay(from, to);
            break;
        }
        first = false;
        if (n <= 0)
            break;
        bool failed = false;
        while (n > 0) {
            const ssize_t m = ::splice(pipe[0], nullptr, to, nullptr, size_t(n), SPLICE_F_MOVE);
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0) {
                failed = true;
                break;
            }
            n -= m;
        }
        if (failed)
            break;
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
}

} // namespace

bool MuxFront::handOver(int client, int &upstream)
{
    struct stat peer
    {
    };
    const int theirs = peerDescriptor(client, &peer);
    if (theirs < 0)
        return false;
    const int status = ::fcntl(theirs, F_GETFL);
    const int descriptorFlags = ::fcntl(theirs, F_GETFD);
    if (status < 0 || descriptorFlags < 0 || ::fcntl(upstream, F_SETFL, status) != 0)
        return false;
    takeOptions(theirs, upstream);
    // The client waits for the answer to its Connect and closes nothing
    // meanwhile; looked at again right before the swap, a descriptor its
    // timeout closed (and perhaps another socket took) is left alone. A client
    // already waiting in poll or select keeps waiting on the old connection:
    // the front's closing its end wakes it, it looks again at the number and
    // finds the daemon's answer there. Hence the answer must lie in the
    // daemon's socket before the swap: looking again adds no wait on the new
    // connection, and an answer still to come would never wake it.
    if (!sameSocket(theirs, peer) || ::dup3(upstream, theirs, (descriptorFlags & FD_CLOEXEC) ? O_CLOEXEC : 0) < 0)
        return false;
    closeTracked(upstream);
    upstream = -1;
    return true;
}

void MuxFront::relay(int a, int b)
{
    std::thread back([a, b] {
        spliceOneWay(b, a);
        ::shutdown(a, SHUT_WR);
    });
    spliceOneWay(a, b);
    ::shutdown(b, SHUT_WR);
    back.join();
}

} // namespace Qivo::NetworkPhones
