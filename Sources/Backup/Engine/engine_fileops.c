// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * Safe paths and the local file operations behind the phone's requests.
 *
 * Every name the phone sends is hostile: engine_safe_backup_path keeps it inside the
 * backup directory (no absolute names, no "." or "..", no backslash, no empty
 * component, no symbolic link anywhere on the way). Files are written under a
 * hidden temporary name beside their target and renamed onto it when they are
 * complete, so no half-written file ever carries a real name and a target that
 * is a hard link of an earlier backup's file is replaced, never changed in
 * place. Errors travel as errno values.
 */
#include "engine_internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* The longest part of a target's name kept in its temporary name, so that the
 * prefix and suffix still fit in NAME_MAX. */
#define TEMPORARY_BASENAME_MAX 200

static int error_or(int fallback)
{
    return errno != 0 ? errno : fallback;
}

char *engine_safe_backup_path(const char *root, const char *name)
{
    if (!root || !name || name[0] == '\0' || name[0] == '/' || strchr(name, '\\')) {
        errno = EINVAL;
        return NULL;
    }
    char *resolved_root = realpath(root, NULL);
    if (!resolved_root)
        return NULL;

    size_t root_length = strlen(resolved_root);
    size_t name_length = strlen(name);
    char *path = malloc(root_length + 1 + name_length + 1);
    if (!path) {
        free(resolved_root);
        errno = ENOMEM;
        return NULL;
    }
    memcpy(path, resolved_root, root_length + 1);
    free(resolved_root);
    size_t length = root_length;

    const char *component = name;
    for (;;) {
        const char *slash = strchr(component, '/');
        size_t component_length = slash ? (size_t)(slash - component) : strlen(component);
        if (component_length == 0) {
            if (*component == '\0')
                return path; /* the name ended in "/" */
            free(path);
            errno = EINVAL;
            return NULL;
        }
        if ((component_length == 1 && component[0] == '.')
            || (component_length == 2 && component[0] == '.' && component[1] == '.')) {
            free(path);
            errno = EINVAL;
            return NULL;
        }
        path[length++] = '/';
        memcpy(path + length, component, component_length);
        length += component_length;
        path[length] = '\0';

        int last = (slash == NULL);
        struct stat status;
        if (lstat(path, &status) != 0) {
            if (errno != ENOENT) {
                int error = errno;
                free(path);
                errno = error;
                return NULL;
            }
            if (last)
                return path;
            /* Missing folders on the way are fine: the request may create them. */
        } else if (S_ISLNK(status.st_mode)) {
            free(path);
            errno = ELOOP;
            return NULL;
        } else if (last) {
            return path;
        } else if (!S_ISDIR(status.st_mode)) {
            free(path);
            errno = ENOTDIR;
            return NULL;
        }
        component = slash + 1;
    }
}

/* Opens one folder below parent without following a link; a link there is
 * ELOOP (O_NOFOLLOW with O_DIRECTORY may say ENOTDIR for it). */
int engine_open_folder_at(int parent, const char *component)
{
    int fd = openat(parent, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
        int error = errno;
        struct stat status;
        errno
            = fstatat(parent, component, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode) ? ELOOP : error;
    }
    return fd;
}

/* A component the guard accepts: not empty, not "." or "..". */
static int is_plain_component(const char *component)
{
    return component[0] != '\0' && strcmp(component, ".") != 0 && strcmp(component, "..") != 0;
}

/* The walk of engine_open_backup_parent, from the root or from the
 * descriptor of the root's first folder that start holds. */
static int open_backup_parent(const struct engine_state *state, struct engine_walk_start *start, const char *root,
    const char *name, int make_folders, char **leaf)
{
    *leaf = NULL;
    /* The guard's rules on the name itself; links are met by the walk. */
    if (!root || !name || name[0] == '\0' || name[0] == '/' || strchr(name, '\\')) {
        errno = EINVAL;
        return -1;
    }
    char *copy = strdup(name);
    if (!copy) {
        errno = ENOMEM;
        return -1;
    }
    size_t length = strlen(copy);
    if (copy[length - 1] == '/') /* one trailing "/" names the folder itself */
        copy[length - 1] = '\0';

    char *component = copy;
    char *slash = strchr(component, '/');
    /* folder is the walk's own descriptor, closed as the walk moves on; the
     * start's descriptor is only read from. */
    int folder = -1;
    int from = -1;
    if (start && slash && start->fd >= 0 && start->name && (size_t)(slash - copy) == strlen(start->name)
        && strncmp(copy, start->name, (size_t)(slash - copy)) == 0) {
        from = start->fd;
        component = slash + 1;
    } else {
        /* The root is the user's own choice and may be reached through a
         * link; everything below it is walked one folder at a time from its
         * descriptor, so a link swapped in after the name check is still met. */
        folder = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            int error = errno;
            free(copy);
            errno = error;
            return -1;
        }
        from = folder;
    }
    int first = from == folder;
    for (;;) {
        slash = strchr(component, '/');
        if (slash)
            *slash = '\0';
        if (!is_plain_component(component)) {
            if (folder >= 0)
                close(folder);
            free(copy);
            errno = EINVAL;
            return -1;
        }
        if (!slash)
            break;
        int next = engine_open_folder_at(from, component);
        if (next < 0 && errno == ENOENT && make_folders) {
            if (mkdirat(from, component, 0700) == 0 || errno == EEXIST)
                next = engine_open_folder_at(from, component);
        }
        int error = errno;
        if (next >= 0 && start && first && start->fd < 0) {
            /* The first folder below the root starts the next walks. */
            char *kept = strdup(component);
            int again = kept ? dup(next) : -1;
            if (again >= 0) {
                start->fd = again;
                start->name = kept;
            } else {
                free(kept);
            }
        }
        first = 0;
        if (folder >= 0)
            close(folder);
        if (next < 0) {
            if (error == ELOOP)
                engine_print(state, "ERROR: Refused a symbolic link in the backup path '%s'\n", name);
            free(copy);
            errno = error;
            return -1;
        }
        folder = from = next;
        component = slash + 1;
    }
    if (folder < 0) {
        /* The leaf lies in the start's folder itself: a descriptor of the
         * caller's own. */
        folder = dup(from);
        if (folder < 0) {
            int error = errno;
            free(copy);
            errno = error;
            return -1;
        }
    }
    *leaf = strdup(component);
    free(copy);
    if (!*leaf) {
        close(folder);
        errno = ENOMEM;
        return -1;
    }
    return folder;
}

int engine_open_backup_parent(
    const struct engine_state *state, const char *root, const char *name, int make_folders, char **leaf)
{
    return open_backup_parent(state, NULL, root, name, make_folders, leaf);
}

int engine_open_backup_leaf(
    const struct engine_state *state, const char *root, const char *name, int *folder, char **leaf, struct stat *status)
{
    *leaf = NULL;
    errno = 0;
    *folder = engine_open_backup_parent(state, root, name, 0, leaf);
    if (*folder < 0)
        return error_or(EINVAL);
    errno = 0;
    if (fstatat(*folder, *leaf, status, AT_SYMLINK_NOFOLLOW) == 0)
        return 0;
    int error = error_or(EIO);
    close(*folder);
    *folder = -1;
    free(*leaf);
    *leaf = NULL;
    return error;
}

int engine_open_backup_parent_from(const struct engine_state *state, struct engine_walk_start *start, const char *root,
    const char *name, int make_folders, char **leaf)
{
    return open_backup_parent(state, start, root, name, make_folders, leaf);
}

void engine_walk_start_clear(struct engine_walk_start *start)
{
    if (start->fd >= 0)
        close(start->fd);
    start->fd = -1;
    free(start->name);
    start->name = NULL;
}

int engine_open_backup_file(const struct engine_state *state, const char *root, const char *name, int flags)
{
    char *leaf = NULL;
    int folder = engine_open_backup_parent(state, root, name, 0, &leaf);
    if (folder < 0)
        return -1;
    int fd = openat(folder, leaf, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    int error = errno;
    struct stat status;
    /* O_CREAT|O_EXCL meets a link as an existing name; it is a link all the same. */
    if (fd < 0 && error == EEXIST && fstatat(folder, leaf, &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(status.st_mode))
        error = ELOOP;
    if (fd < 0 && error == ELOOP)
        engine_print(state, "ERROR: Refused a symbolic link in the backup path '%s'\n", name);
    close(folder);
    free(leaf);
    errno = error;
    return fd;
}

int engine_make_backup_folder(const struct engine_state *state, const char *root, const char *name)
{
    char *leaf = NULL;
    int folder = engine_open_backup_parent(state, root, name, 1, &leaf);
    if (folder < 0)
        return -1;
    int result = 0;
    if (mkdirat(folder, leaf, 0700) != 0) {
        int error = errno;
        struct stat status;
        if (error == EEXIST && fstatat(folder, leaf, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(status.st_mode)) {
                engine_print(state, "ERROR: Refused a symbolic link in the backup path '%s'\n", name);
                error = ELOOP;
            } else if (!S_ISDIR(status.st_mode)) {
                error = ENOTDIR;
            } else {
                error = 0;
            }
        }
        result = error == 0 ? 0 : -1;
        errno = error;
    }
    int error = errno;
    close(folder);
    free(leaf);
    errno = error;
    return result;
}

static int is_phone_folder(const struct engine_state *state, const char *name, size_t length)
{
    const char *allowed[] = { state->target_udid, state->source_udid, "_unback_" };
    for (size_t i = 0; i < sizeof allowed / sizeof allowed[0]; i++) {
        if (allowed[i] && allowed[i][0] != '\0' && strlen(allowed[i]) == length
            && memcmp(allowed[i], name, length) == 0)
            return 1;
    }
    return 0;
}

char *engine_phone_backup_path(const struct engine_state *state, const char *root, const char *name)
{
    if (!name) {
        errno = EINVAL;
        return NULL;
    }
    const char *slash = strchr(name, '/');
    size_t first_length = slash ? (size_t)(slash - name) : strlen(name);
    if (!is_phone_folder(state, name, first_length)) {
        errno = EINVAL;
        return NULL;
    }
    return engine_safe_backup_path(root, name);
}

/* One mkdir: an existing folder is success, anything else there ENOTDIR.
 * A backup holds a phone's private data: its folders are the owner's alone. */
static int make_folder(const char *path)
{
    if (mkdir(path, 0700) == 0)
        return 0;
    if (errno == EEXIST) {
        struct stat status;
        if (lstat(path, &status) == 0 && S_ISDIR(status.st_mode))
            return 0;
        errno = ENOTDIR;
    }
    return -1;
}

int engine_mkdir_with_parents(const char *path)
{
    if (!path || path[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    if (make_folder(path) == 0)
        return 0;
    if (errno != ENOENT)
        return -1;

    char *parent = strdup(path);
    if (!parent) {
        errno = ENOMEM;
        return -1;
    }
    /* The folder part: drop trailing slashes, the last component, and the
     * slashes before it. */
    size_t length = strlen(parent);
    while (length > 1 && parent[length - 1] == '/')
        parent[--length] = '\0';
    char *slash = strrchr(parent, '/');
    if (!slash) {
        free(parent);
        errno = ENOENT;
        return -1;
    }
    if (slash == parent) {
        parent[1] = '\0';
    } else {
        while (slash > parent && *slash == '/')
            *slash-- = '\0';
    }
    int result = engine_mkdir_with_parents(parent);
    free(parent);
    if (result != 0)
        return -1;
    return make_folder(path);
}

/* A growable list of heap paths. */
struct path_list
{
    char **items;
    size_t count;
    size_t capacity;
};

static int path_list_push(struct path_list *list, char *path)
{
    if (list->count == list->capacity) {
        size_t capacity = list->capacity ? list->capacity * 2 : 16;
        char **items = realloc(list->items, capacity * sizeof *items);
        if (!items)
            return -1;
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = path;
    return 0;
}

static void path_list_free(struct path_list *list)
{
    for (size_t i = 0; i < list->count; i++)
        free(list->items[i]);
    free(list->items);
}

static int engine_remove_tree_error(const char *path)
{
    if (!path)
        return EINVAL;
    struct path_list folders = { 0 };
    struct path_list files = { 0 };
    char *root = strdup(path);
    if (!root || path_list_push(&folders, root) != 0) {
        free(root);
        return ENOMEM;
    }

    /* Collect first, remove afterwards: the walk never reads a folder it is
     * emptying. Folders are walked in the order they were found, so the list
     * grows while it is read; nothing that lstat calls a link is followed. */
    int error = 0;
    for (size_t next = 0; next < folders.count && error == 0; next++) {
        DIR *folder = opendir(folders.items[next]);
        if (!folder)
            continue;
        struct dirent *entry;
        while ((entry = readdir(folder)) != NULL) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
                continue;
            char *child = engine_string_build_path(folders.items[next], entry->d_name, NULL);
            if (!child) {
                error = ENOMEM;
                break;
            }
            struct stat status;
            if (lstat(child, &status) != 0) {
                free(child);
                continue;
            }
            struct path_list *list = S_ISDIR(status.st_mode) ? &folders : &files;
            if (path_list_push(list, child) != 0) {
                free(child);
                error = ENOMEM;
                break;
            }
        }
        closedir(folder);
    }
    if (error != 0) {
        path_list_free(&folders);
        path_list_free(&files);
        return error;
    }

    int result = 0;
    for (size_t i = 0; i < files.count; i++)
        result = remove(files.items[i]) == 0 ? 0 : errno;
    /* Every folder was listed after its parent, so the reverse order removes
     * the deepest first and the root last. */
    for (size_t i = folders.count; i > 0; i--)
        result = remove(folders.items[i - 1]) == 0 ? 0 : errno;
    path_list_free(&folders);
    path_list_free(&files);
    return result;
}

/* A hidden, unique file in folder (a descriptor, or AT_FDCWD for a target
 * given as a path) beside target. */
static int open_temporary(int folder, const char *target, char **temporary_path)
{
    static atomic_uint counter;
    *temporary_path = NULL;
    if (!target || target[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    const char *slash = strrchr(target, '/');
    size_t folder_length = slash ? (size_t)(slash - target + 1) : 0;
    const char *base = target + folder_length;
    size_t base_length = strlen(base);
    if (base_length == 0) {
        errno = EISDIR;
        return -1;
    }
    if (base_length > TEMPORARY_BASENAME_MAX)
        base_length = TEMPORARY_BASENAME_MAX;

    size_t size = folder_length + 1 + base_length + 64;
    char *path = malloc(size);
    if (!path) {
        errno = ENOMEM;
        return -1;
    }
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned serial = atomic_fetch_add(&counter, 1);
        snprintf(path, size, "%.*s.%.*s.qivo-%ld-%u", (int)folder_length, target, (int)base_length, base,
            (long)getpid(), serial);
        int fd = openat(folder, path, O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *temporary_path = path;
            return fd;
        }
        if (errno != EEXIST) {
            int error = errno;
            free(path);
            errno = error;
            return -1;
        }
    }
    free(path);
    errno = EEXIST;
    return -1;
}

/* Empties and removes folder's entry leaf, a folder, without following any
 * link: every level is opened from its parent's descriptor. 0 or errno. */
static int remove_folder_at(int folder, const char *leaf)
{
    int fd = engine_open_folder_at(folder, leaf);
    if (fd < 0)
        return error_or(EIO);
    DIR *listing = fdopendir(fd);
    if (!listing) {
        int error = error_or(EIO);
        close(fd);
        return error;
    }
    int result = 0;
    struct dirent *entry;
    /* Entries removed while the folder is read are never listed again; the
     * listing restarts until a pass removes nothing, so none is skipped. */
    for (int removed = 1; removed && result == 0;) {
        removed = 0;
        rewinddir(listing);
        while (result == 0 && (entry = readdir(listing)) != NULL) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
                continue;
            struct stat status;
            if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    result = error_or(EIO);
                continue;
            }
            if (S_ISDIR(status.st_mode))
                result = remove_folder_at(fd, entry->d_name);
            else if (unlinkat(fd, entry->d_name, 0) != 0)
                result = error_or(EIO);
            removed = 1;
        }
    }
    closedir(listing);
    if (result == 0 && unlinkat(folder, leaf, AT_REMOVEDIR) != 0)
        result = error_or(EIO);
    return result;
}

static int engine_remove_backup_item_error(const struct engine_state *state, const char *root, const char *name)
{
    int folder = -1;
    char *leaf = NULL;
    struct stat status;
    int result = engine_open_backup_leaf(state, root, name, &folder, &leaf, &status);
    if (result != 0)
        return result;
    if (S_ISDIR(status.st_mode))
        result = remove_folder_at(folder, leaf);
    else if (unlinkat(folder, leaf, 0) != 0)
        result = error_or(EIO);
    close(folder);
    free(leaf);
    return result;
}

int engine_open_temporary_beside(const char *target, char **temporary_path)
{
    return open_temporary(AT_FDCWD, target, temporary_path);
}

int engine_open_temporary_at(int folder, const char *leaf, char **temporary_name)
{
    if (leaf && strchr(leaf, '/')) {
        *temporary_name = NULL;
        errno = EINVAL;
        return -1;
    }
    return open_temporary(folder, leaf, temporary_name);
}

int engine_remove_file(const char *path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    return remove(path) == 0 ? 0 : -1;
}

/* The header's one convention: 0, or -1 with errno set. */
static int status_of(int error)
{
    if (error == 0)
        return 0;
    errno = error;
    return -1;
}

int engine_remove_tree(const char *path)
{
    return status_of(engine_remove_tree_error(path));
}

int engine_remove_backup_item(const struct engine_state *state, const char *root, const char *name)
{
    return status_of(engine_remove_backup_item_error(state, root, name));
}

int engine_device_error_from_errno(int error)
{
    switch (error) {
    case ENOENT:
        return -6;
    case EIO:
        return -11;
    case EEXIST:
        return -7;
    case ENOTDIR:
        return -8;
    case EISDIR:
        return -9;
    case ENOSPC:
        return -15;
    case ELOOP:
        return -10;
    default:
        return -1;
    }
}
