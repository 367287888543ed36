// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * Small helpers the installed libraries do not offer: path joining, size
 * texts and upper-casing (no glue library on the build systems), property
 * list files (libplist 2.2), the phone's system version and a phone file's
 * size (libimobiledevice 1.3.0).
 */
#include "engine_internal.h"

#include "DeviceServices/AfcInfo.h"
#include "Platform/Plist/PlistCheck.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Property-list files the engine reads are small; anything larger is not one of ours. */
#define PLIST_FILE_MAX QIVO_PLIST_MAX_BYTES

char *engine_string_build_path(const char *element, ...)
{
    if (!element)
        return NULL;
    size_t length = strlen(element) + 1;
    va_list arguments;
    va_start(arguments, element);
    for (const char *next = va_arg(arguments, const char *); next; next = va_arg(arguments, const char *))
        length += strlen(next) + 1;
    va_end(arguments);

    char *path = malloc(length);
    if (!path)
        return NULL;
    strcpy(path, element);
    size_t used = strlen(path);
    va_start(arguments, element);
    for (const char *next = va_arg(arguments, const char *); next; next = va_arg(arguments, const char *)) {
        if (used == 0 || path[used - 1] != '/')
            path[used++] = '/';
        size_t part = strlen(next);
        memcpy(path + used, next, part);
        used += part;
        path[used] = '\0';
    }
    va_end(arguments);
    return path;
}

void engine_string_format_size_into(char *out, size_t out_size, uint64_t size)
{
    static const char *const units[] = { "kB", "MB", "GB", "TB", "PB", "EB" };
    if (size < 1000) {
        snprintf(out, out_size, "%u Bytes", (unsigned)size);
        return;
    }
    double value = (double)size / 1000.0;
    size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1000.0;
        unit++;
    }
    snprintf(out, out_size, "%.1f %s", value, units[unit]);
}

char *engine_string_format_size(uint64_t size)
{
    char text[32];
    engine_string_format_size_into(text, sizeof text, size);
    return strdup(text);
}

char *engine_string_toupper(const char *text)
{
    if (!text)
        return NULL;
    char *copy = strdup(text);
    if (!copy)
        return NULL;
    for (char *c = copy; *c; c++)
        *c = (char)toupper((unsigned char)*c);
    return copy;
}

int engine_compat_plist_read_from_file(const char *path, plist_t *plist)
{
    *plist = NULL;
    /* The files lie in folders the phone writes into: a link is never followed. */
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0
        || (uint64_t)info.st_size > PLIST_FILE_MAX) {
        close(fd);
        return -1;
    }
    size_t size = (size_t)info.st_size;
    char *data = malloc(size);
    if (!data) {
        close(fd);
        return -1;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += (size_t)got;
    }
    close(fd);
    if (done == size)
        *plist = qivo_plist_parse(data, size);
    free(data);
    return *plist ? 0 : -1;
}

static int write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t wrote = write(fd, data, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return -1;
        data += wrote;
        size -= (size_t)wrote;
    }
    return 0;
}

int engine_permission_change_refused(int error)
{
    return error == ENOSYS || error == EPERM || error == EOPNOTSUPP || error == EINVAL;
}

int engine_compat_plist_write_xml_to_file(plist_t plist, const char *path)
{
    char *xml = NULL;
    uint32_t length = 0;
    /* Only what the engine's own reader takes again is written: a list the
     * check of the bytes would refuse fails the write with its cause (too
     * large, a text not UTF-8 or holding U+0000), the old file kept. */
    const qivo_plist_verdict verdict = qivo_plist_to_xml_checked(plist, &xml, &length);
    if (verdict != QIVO_PLIST_SOUND) {
        errno = verdict == QIVO_PLIST_TOO_LARGE                                 ? EFBIG
            : verdict == QIVO_PLIST_NOT_UTF8 || verdict == QIVO_PLIST_HOLDS_NUL ? EILSEQ
                                                                                : EINVAL;
        return -1;
    }
    size_t path_length = strlen(path);
    char *temporary = malloc(path_length + sizeof ".XXXXXX");
    if (!temporary) {
        plist_to_xml_free(xml);
        errno = ENOMEM;
        return -1;
    }
    memcpy(temporary, path, path_length);
    memcpy(temporary + path_length, ".XXXXXX", sizeof ".XXXXXX");

    int saved_errno = 0;
    int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0) {
        saved_errno = errno;
    } else {
        /* The old file stays in place until the new one is complete on disk.
         * A drive without owners' rights (FAT through fusefat answers ENOSYS,
         * others EPERM) refuses the narrowing: that is no failed write, the
         * file is as private as that drive can make it. */
        if (fchmod(fd, 0600) != 0 && !engine_permission_change_refused(errno))
            saved_errno = errno;
        errno = 0;
        if (!saved_errno && (write_all(fd, xml, length) != 0 || fsync(fd) != 0))
            saved_errno = errno ? errno : EIO;
        if (close(fd) != 0 && !saved_errno)
            saved_errno = errno;
        if (!saved_errno && rename(temporary, path) != 0)
            saved_errno = errno;
        if (saved_errno)
            unlink(temporary);
    }
    free(temporary);
    plist_to_xml_free(xml);
    if (saved_errno) {
        errno = saved_errno;
        return -1;
    }
    return 0;
}

int engine_compat_plist_dict_get_uint(plist_t dict, const char *key, uint64_t *value)
{
    if (!dict || plist_get_node_type(dict) != PLIST_DICT)
        return -1;
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_UINT)
        return -1;
    plist_get_uint_val(node, value);
    return 0;
}

unsigned int engine_compat_device_version(lockdownd_client_t lockdown)
{
    plist_t node = NULL;
    if (lockdownd_get_value(lockdown, NULL, "ProductVersion", &node) != LOCKDOWN_E_SUCCESS || !node)
        return 0;
    unsigned int packed = 0;
    if (plist_get_node_type(node) == PLIST_STRING) {
        char *text = qivo_plist_string_copy(node);
        unsigned int parts[3] = { 0, 0, 0 };
        const char *cursor = text;
        for (int i = 0; cursor && i < 3; i++) {
            char *end = NULL;
            unsigned long part = strtoul(cursor, &end, 10);
            if (end == cursor)
                break;
            parts[i] = part > 255 ? 255 : (unsigned int)part;
            cursor = *end == '.' ? end + 1 : NULL;
        }
        packed = parts[0] << 16 | parts[1] << 8 | parts[2];
        free(text);
    }
    plist_free(node);
    return packed;
}

uint64_t engine_compat_afc_file_size(afc_client_t afc, const char *path)
{
    char **info = NULL;
    if (!afc || afc_info_read(afc, path, &info) != AFC_E_SUCCESS)
        return 0;
    const int64_t size = afc_info_size(info);
    afc_dictionary_free(info);
    return size < 0 ? 0 : (uint64_t)size;
}
