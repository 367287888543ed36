// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef QIVO_AFC_INFO_H
#define QIVO_AFC_INFO_H

/* One path's key/value list as AFC's FileGetInfo answers it, read so that a
 * reply the connection cut short is a lost connection. libimobiledevice 1.3
 * hands back such a reply as if it were whole, split at the NULs that
 * arrived: a cut leaves a key without its value or drops the fields after
 * it, which must never read as a file of another kind. A phone names every
 * entry's type, size, blocks, links and birth time, each number in digits;
 * a reply missing one was cut (a link's "LinkTarget" is not among them: a
 * link may come without it). The library copies the
 * last text of such a reply past the bytes that arrived; 1.3.0 hands out no
 * raw reply to walk instead (docs/device-services.md). Plain C, so the SQLite
 * file layer and the backup engine read file info as the application does. */

#include <libimobiledevice/afc.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when `info` (a NULL-ended list of key, value, key, value…) is a whole
 * FileGetInfo reply as described above; 0 for any other list and for NULL. */
int afc_info_is_whole(char *const *info);

/* afc_get_file_info(), with a reply that is not whole (or no list at all)
 * given as AFC_E_NOT_ENOUGH_DATA, the code the callers read as a lost
 * connection. A reply that looks whole counts only once the phone answers one
 * more request on the connection (one round trip more): a cut one may carry
 * any texts after the cut. On success `*info` is the caller's to free with
 * afc_dictionary_free(); on any error it is NULL. */
afc_error_t afc_info_read(afc_client_t client, const char *path, char ***info);

/* afc_info_read() without the request that confirms the reply, for a caller
 * whose next request on the connection confirms it instead (an open of the
 * same file): nothing of the reply may be acted on where it cannot be undone
 * before that request is answered, or afc_info_confirm() is. */
afc_error_t afc_info_read_unconfirmed(afc_client_t client, const char *path, char ***info);

/* The phone's answer to one more request: AFC_E_SUCCESS when it came (every
 * reply before it arrived whole), the lost-connection code otherwise. */
afc_error_t afc_info_confirm(afc_client_t client);

/* The value of `key` in a list afc_info_read() returned, borrowed from it;
 * NULL when absent. */
const char *afc_info_value(char *const *info, const char *key);

/* The size in bytes of a whole reply's st_size; -1 when it does not parse. */
int64_t afc_info_size(char *const *info);

#ifdef __cplusplus
}
#endif

#endif
