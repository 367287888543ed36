// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef QIVO_SERVICE_SOCKETS_H
#define QIVO_SERVICE_SOCKETS_H

/* libimobiledevice 1.3 opens a network phone's connections itself, over TCP
 * straight to the phone, and leaves each socket non-blocking after its
 * connect; a send then takes what the socket's buffer has room for and the
 * library gives up on the rest, so anything larger than the buffer sent to a
 * phone over Wi-Fi (an upload, a restore's files, the manifest a backup hands
 * back) failed as a lost connection. A cable phone's connections, Unix
 * sockets to the daemon, are non-blocking too but are left as they are: only
 * a TCP socket to the service's port is changed. The library hands out no
 * connection of a client it made, so the sockets a client's creation opened
 * are found among the process's own: taken before, compared after. Plain C,
 * so the backup engine's connections are mended as the application's are. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct service_sockets service_sockets;

/* The sockets this process holds now; NULL when they cannot be listed (then
 * service_sockets_block_new does nothing). */
service_sockets *service_sockets_now(void);

/* Makes blocking every TCP socket opened since `before` was taken whose peer
 * port is `port` (the service just connected), and frees `before`. Sockets
 * of other ports, Unix sockets (a cable phone's, through the daemon) and
 * sockets held before are left as they are. Each one changed also gives up
 * on data the phone leaves unacknowledged for SERVICE_SOCKETS_UNACKNOWLEDGED_MS.
 * Returns how many it changed. */
int service_sockets_block_new(service_sockets *before, uint16_t port);

/* A duplicate (close-on-exec) of the one connected stream socket opened since
 * `before` was taken that leads to a phone: a Unix socket with a name (a
 * tunnel through the daemon) or TCP to `port`. -1 when there is none, or more
 * than one (another thread connected meanwhile, so neither can be told to be
 * the caller's); one socket held under several descriptors is one. `before`
 * stays the caller's. */
int service_sockets_find_new_connection(const service_sockets *before, uint16_t port);

void service_sockets_free(service_sockets *sockets);

/* How long data sent on a socket made blocking may stay unacknowledged before
 * the connection is given up (TCP_USER_TIMEOUT). */
#define SERVICE_SOCKETS_UNACKNOWLEDGED_MS 60000u

#ifdef __cplusplus
}
#endif

#endif
