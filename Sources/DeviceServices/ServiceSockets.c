// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/ServiceSockets.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

struct service_sockets
{
    size_t count;
    size_t capacity;
    ino_t *inodes;
};

/* A socket's inode is unique while it is open, so it tells a socket opened
 * since from one held before even when its number was reused. */
static int socket_inode(int fd, ino_t *inode)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
        return 0;
    *inode = info.st_ino;
    return 1;
}

static int held_before(const service_sockets *before, ino_t inode)
{
    for (size_t i = 0; i < before->count; i++) {
        if (before->inodes[i] == inode)
            return 1;
    }
    return 0;
}

/* Calls `visit` with each open descriptor of this process but the listing's own. */
static int each_descriptor(int (*visit)(int fd, void *context), void *context)
{
    DIR *folder = opendir("/proc/self/fd");
    if (!folder)
        return 0;
    const int own = dirfd(folder);
    int ok = 1;
    for (struct dirent *entry = readdir(folder); entry && ok; entry = readdir(folder)) {
        char *end = NULL;
        const long fd = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd < 0 || fd == own)
            continue;
        ok = visit((int)fd, context);
    }
    closedir(folder);
    return ok;
}

static int remember(int fd, void *context)
{
    service_sockets *sockets = context;
    ino_t inode = 0;
    if (!socket_inode(fd, &inode))
        return 1;
    if (sockets->count == sockets->capacity) {
        const size_t capacity = sockets->capacity ? sockets->capacity * 2 : 64;
        ino_t *grown = realloc(sockets->inodes, capacity * sizeof *grown);
        if (!grown)
            return 0;
        sockets->inodes = grown;
        sockets->capacity = capacity;
    }
    sockets->inodes[sockets->count++] = inode;
    return 1;
}

service_sockets *service_sockets_now(void)
{
    service_sockets *sockets = calloc(1, sizeof *sockets);
    if (sockets && each_descriptor(remember, sockets))
        return sockets;
    if (sockets)
        free(sockets->inodes);
    free(sockets);
    return NULL;
}

/* The peer of a connected stream socket and its address's length; 0 when it
 * is none. */
static socklen_t stream_peer(int fd, struct sockaddr_storage *peer)
{
    int type = 0;
    socklen_t type_length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM)
        return 0;
    socklen_t length = sizeof *peer;
    return getpeername(fd, (struct sockaddr *)peer, &length) == 0 ? length : 0;
}

/* A Unix peer with a name (the daemon's socket), not one end of a socketpair. */
static int named_unix_peer(const struct sockaddr_storage *peer, socklen_t length)
{
    return peer->ss_family == AF_UNIX && length > offsetof(struct sockaddr_un, sun_path) + 1;
}

static uint16_t tcp_peer_port(int fd)
{
    struct sockaddr_storage peer;
    if (!stream_peer(fd, &peer))
        return 0;
    if (peer.ss_family == AF_INET)
        return ntohs(((const struct sockaddr_in *)&peer)->sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(((const struct sockaddr_in6 *)&peer)->sin6_port);
    return 0;
}

struct blocking
{
    const service_sockets *before;
    uint16_t port;
    int changed;
};

/* A duplicate of the descriptor when it is a socket not held `before`, else
 * -1. Another thread may close the number and open something else under it
 * meanwhile: everything is read again and changed through the duplicate,
 * which holds whatever socket it was made of. */
static int duplicate_if_new(int fd, const service_sockets *before)
{
    ino_t inode = 0;
    if (!socket_inode(fd, &inode) || held_before(before, inode))
        return -1;
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return -1;
    if (!socket_inode(own, &inode) || held_before(before, inode)) {
        close(own);
        return -1;
    }
    return own;
}

static int block_if_new(int fd, void *context)
{
    struct blocking *blocking = context;
    const int own = duplicate_if_new(fd, blocking->before);
    if (own < 0)
        return 1;
    if (tcp_peer_port(own) == blocking->port) {
        const int flags = fcntl(own, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) && fcntl(own, F_SETFL, flags & ~O_NONBLOCK) == 0) {
            /* A blocking send to a phone that left the network would wait for
             * TCP's own retries, a quarter of an hour; data the phone has not
             * taken for a minute ends the connection instead, as a lost one. */
            const unsigned int unacknowledged_ms = SERVICE_SOCKETS_UNACKNOWLEDGED_MS;
            setsockopt(own, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged_ms, sizeof unacknowledged_ms);
            blocking->changed++;
        }
    }
    close(own);
    return 1;
}

int service_sockets_block_new(service_sockets *before, uint16_t port)
{
    if (!before)
        return 0;
    struct blocking blocking = { before, port, 0 };
    if (port != 0)
        each_descriptor(block_if_new, &blocking);
    service_sockets_free(before);
    return blocking.changed;
}

void service_sockets_free(service_sockets *sockets)
{
    if (sockets)
        free(sockets->inodes);
    free(sockets);
}

struct connection_search
{
    const service_sockets *before;
    uint16_t port;
    int found; /* a duplicate, or -1 */
    ino_t found_inode;
    int count;
};

static int find_if_new(int fd, void *context)
{
    struct connection_search *search = context;
    const int own = duplicate_if_new(fd, search->before);
    if (own < 0)
        return 1;
    /* One socket under several numbers is one connection: the duplicate made
     * of the one found can itself turn up later in the listing, and the
     * owner may hold more than one descriptor of it. */
    ino_t inode = 0;
    if (search->found >= 0 && socket_inode(own, &inode) && inode == search->found_inode) {
        close(own);
        return 1;
    }
    struct sockaddr_storage peer;
    const socklen_t length = stream_peer(own, &peer);
    if (length > 0
        && (named_unix_peer(&peer, length)
            || ((peer.ss_family == AF_INET || peer.ss_family == AF_INET6) && tcp_peer_port(own) == search->port))) {
        search->count++;
        if (search->found < 0 && socket_inode(own, &search->found_inode)) {
            search->found = own;
            return 1;
        }
    }
    close(own);
    return 1;
}

int service_sockets_find_new_connection(const service_sockets *before, uint16_t port)
{
    if (!before)
        return -1;
    struct connection_search search = { before, port, -1, 0, 0 };
    each_descriptor(find_if_new, &search);
    if (search.count == 1)
        return search.found;
    if (search.found >= 0)
        close(search.found);
    return -1;
}
