// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/AfcInfo.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* Decimal digits, a sign allowed in front. */
static int is_number(const char *text)
{
    if (!text)
        return 0;
    if (*text == '-')
        text++;
    if (!*text)
        return 0;
    for (; *text; text++) {
        if (*text < '0' || *text > '9')
            return 0;
    }
    return 1;
}

const char *afc_info_value(char *const *info, const char *key)
{
    if (!info)
        return NULL;
    for (size_t i = 0; info[i] && info[i + 1]; i += 2) {
        if (strcmp(info[i], key) == 0)
            return info[i + 1];
    }
    return NULL;
}

int afc_info_is_whole(char *const *info)
{
    static const char *const numbers[] = { "st_size", "st_blocks", "st_nlink", "st_birthtime" };
    static const char *const types[] = { "S_IFREG", "S_IFDIR", "S_IFLNK", "S_IFCHR", "S_IFBLK", "S_IFIFO", "S_IFSOCK" };
    if (!info)
        return 0;
    size_t texts = 0;
    while (info[texts])
        texts++;
    if (texts % 2 != 0)
        return 0;
    for (size_t i = 0; i < sizeof numbers / sizeof numbers[0]; i++) {
        if (!is_number(afc_info_value(info, numbers[i])))
            return 0;
    }
    const char *mtime = afc_info_value(info, "st_mtime");
    if (mtime && !is_number(mtime))
        return 0;
    const char *type = afc_info_value(info, "st_ifmt");
    int known = 0;
    for (size_t i = 0; type && i < sizeof types / sizeof types[0]; i++)
        known |= strcmp(type, types[i]) == 0;
    /* A link's "LinkTarget" is not asked for: a link described without
     * one is still a link, and a cut that dropped it is found by the
     * request that confirms the reply. */
    return known;
}

/* The codes by which the library tells that no answer of the phone came:
 * nothing arrived, too little, or a header that is not the answer to this
 * request (after a cut the library may look at its last header again). */
static int is_lost(afc_error_t code)
{
    return code == AFC_E_MUX_ERROR || code == AFC_E_NOT_ENOUGH_DATA || code == AFC_E_SERVICE_NOT_CONNECTED
        || code == AFC_E_OP_TIMEOUT || code == AFC_E_OP_HEADER_INVALID || code == AFC_E_NO_MEM;
}

afc_error_t afc_info_read_unconfirmed(afc_client_t client, const char *path, char ***info)
{
    *info = NULL;
    char **list = NULL;
    const afc_error_t code = afc_get_file_info(client, path, &list);
    if (code != AFC_E_SUCCESS) {
        if (list)
            afc_dictionary_free(list);
        return code;
    }
    if (!afc_info_is_whole(list)) {
        if (list)
            afc_dictionary_free(list);
        return AFC_E_NOT_ENOUGH_DATA;
    }
    *info = list;
    return AFC_E_SUCCESS;
}

afc_error_t afc_info_confirm(afc_client_t client)
{
    /* A cut inside the reply can still read as whole: the texts after the
     * cut are whatever the library's buffer held before (often an earlier
     * reply of the same length, for another file). The phone answers
     * requests in order on one connection, so an answer to one more request
     * proves that every byte of this reply arrived; a connection that was
     * cut answers nothing. The smallest request there is: the position of a
     * handle that is never opened, answered by a status alone (the library
     * refuses handle 0 itself, without asking). */
    uint64_t position = 0;
    const afc_error_t probe = afc_file_tell(client, UINT64_MAX, &position);
    if (is_lost(probe))
        return probe == AFC_E_OP_TIMEOUT ? probe : AFC_E_NOT_ENOUGH_DATA;
    return AFC_E_SUCCESS;
}

afc_error_t afc_info_read(afc_client_t client, const char *path, char ***info)
{
    const afc_error_t code = afc_info_read_unconfirmed(client, path, info);
    if (code != AFC_E_SUCCESS)
        return code;
    const afc_error_t confirmed = afc_info_confirm(client);
    if (confirmed != AFC_E_SUCCESS) {
        afc_dictionary_free(*info);
        *info = NULL;
    }
    return confirmed;
}

int64_t afc_info_size(char *const *info)
{
    const char *text = afc_info_value(info, "st_size");
    if (!text)
        return -1;
    errno = 0;
    char *end = NULL;
    const long long value = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end || value < 0)
        return -1;
    return (int64_t)value;
}
