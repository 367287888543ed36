// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef QIVO_AFC_VFS_H
#define QIVO_AFC_VFS_H

/* A read-only SQLite file system ("qivo-afc") over an open AFC client: a
 * phone database and its write-ahead log are read in place, in chunks that
 * stay cached while the file is open. Nothing is ever written or removed. */

#include <libimobiledevice/afc.h>
#include <sqlite3.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AFC_VFS_NAME "qivo-afc"

/* Opens the phone database at `path` (a full phone path beginning with "/")
 * read-only through `afc`. Returns a SQLite result code: SQLITE_CANTOPEN for
 * a path without a leading "/" or a file that cannot be opened,
 * SQLITE_NOMEM, or the code of SQLite's own open or of setting the
 * exclusive locking mode that reading a log without shared memory needs.
 * As with sqlite3_open_v2, *db may be set even on an error: close it with
 * sqlite3_close in both cases, and before freeing the AFC client. */
int afc_vfs_open(afc_client_t afc, const char *path, sqlite3 **db);

/* The calls the file system makes, so they can be served by something other
 * than a real AFC client. Each returns 0 on success. */
typedef struct afc_vfs_io
{
    /* The "st_size" of a phone path, or -1 when it cannot be read. */
    int64_t (*remote_size)(void *ctx, const char *path);
    int (*open)(void *ctx, const char *path, uint64_t *handle);
    int (*seek)(void *ctx, uint64_t handle, int64_t offset);
    int (*read)(void *ctx, uint64_t handle, char *data, uint32_t length, uint32_t *bytes_read);
    void (*close)(void *ctx, uint64_t handle);
} afc_vfs_io;

/* afc_vfs_open over any set of calls; `ctx` is handed to each of them and
 * must outlive the connection. */
int afc_vfs_open_io(const afc_vfs_io *io, void *ctx, const char *path, sqlite3 **db);

/* Registers the file system once per process (never as the default). */
int afc_vfs_register(void);

/* Splits a file name "/afc-<id>/<phone path>" into its registry id and the
 * phone path. Returns 1 when it parses. Parsing alone grants nothing: an id
 * is only honoured while the registry holds it. */
int afc_vfs_parse_name(const char *name, uint64_t *id, const char **path);

/* Number of connections the registry currently serves. */
int afc_vfs_live_clients(void);

#ifdef __cplusplus
}
#endif

#endif
