// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The copies the phone asks for inside the backup: a file, or a folder with
 * everything in it read level by level through descriptors, both ends walked
 * from the backup's descriptor and never through a link. A file lands
 * through a temporary beside its target.
 */
#include "engine_internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* One copy moves data through a buffer of this size. */
#define FILEOPS_COPY_BUFFER_SIZE (256 * 1024)

static int error_or(int fallback)
{
    return errno != 0 ? errno : fallback;
}

/* Writes all of length bytes; 0 or an errno value. */
static int write_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return error_or(EIO);
        }
        if (written == 0)
            return EIO;
        data += written;
        length -= (size_t)written;
    }
    return 0;
}

/* One copy the phone asked for: its buffer and the two names it gave, which
 * a refused link is reported under. */
struct copy_job
{
    const struct engine_state *state;
    char *buffer;
    size_t buffer_size;
    const char *source_name;
    const char *destination_name;
};

static int refused_link(const struct engine_state *state, const char *name)
{
    engine_print(state, "ERROR: Refused a symbolic link in the backup path '%s'\n", name);
    return ELOOP;
}

/* Copies the regular file source_leaf of source_folder onto destination_leaf
 * of destination_folder through a temporary beside it, never through a link
 * at either end. 0 or errno. */
static int copy_file_at(int source_folder, const char *source_leaf, int destination_folder,
    const char *destination_leaf, struct copy_job *job)
{
    int input = openat(source_folder, source_leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (input < 0)
        return errno == ELOOP ? refused_link(job->state, job->source_name) : error_or(EIO);
    struct stat source_status;
    if (fstat(input, &source_status) != 0 || !S_ISREG(source_status.st_mode)) {
        close(input);
        return EINVAL;
    }
    struct stat destination_status;
    if (fstatat(destination_folder, destination_leaf, &destination_status, AT_SYMLINK_NOFOLLOW) == 0) {
        int refused = 0;
        if (S_ISLNK(destination_status.st_mode))
            refused = refused_link(job->state, job->destination_name);
        else if (!S_ISREG(destination_status.st_mode)
            || (destination_status.st_dev == source_status.st_dev && destination_status.st_ino == source_status.st_ino))
            refused = EINVAL;
        if (refused != 0) {
            close(input);
            return refused;
        }
    } else if (errno != ENOENT) {
        int error = error_or(EIO);
        close(input);
        return error;
    }

    char *temporary = NULL;
    int output = engine_open_temporary_at(destination_folder, destination_leaf, &temporary);
    if (output < 0) {
        int error = error_or(EIO);
        close(input);
        return error;
    }
    int error = 0;
    for (;;) {
        ssize_t count = read(input, job->buffer, job->buffer_size);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            error = error_or(EIO);
            break;
        }
        if (count == 0)
            break;
        error = write_all(output, job->buffer, (size_t)count);
        if (error != 0)
            break;
    }
    close(input);
    errno = 0;
    if (close(output) != 0 && error == 0)
        error = error_or(EIO);
    if (error == 0) {
        errno = 0;
        if (renameat(destination_folder, temporary, destination_folder, destination_leaf) != 0)
            error = error_or(EIO);
    }
    if (error != 0)
        unlinkat(destination_folder, temporary, 0);
    free(temporary);
    return error;
}

/* Copies the folder source_leaf of source_folder into destination_leaf of
 * destination_folder (made 0700 when missing), every level opened from its
 * parent's descriptor; a link anywhere in the source is refused. 0 or errno. */
static int copy_folder_at(int source_folder, const char *source_leaf, int destination_folder,
    const char *destination_leaf, struct copy_job *job)
{
    int source = engine_open_folder_at(source_folder, source_leaf);
    if (source < 0)
        return errno == ELOOP ? refused_link(job->state, job->source_name) : error_or(EIO);
    if (mkdirat(destination_folder, destination_leaf, 0700) != 0 && errno != EEXIST) {
        int error = error_or(EIO);
        close(source);
        return error;
    }
    int destination = engine_open_folder_at(destination_folder, destination_leaf);
    if (destination < 0) {
        int error = errno == ELOOP ? refused_link(job->state, job->destination_name) : error_or(EIO);
        close(source);
        return error;
    }
    DIR *listing = fdopendir(source);
    if (!listing) {
        int error = error_or(EIO);
        close(source);
        close(destination);
        return error;
    }
    int error = 0;
    struct dirent *entry;
    while (error == 0 && (entry = readdir(listing)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat child;
        if (fstatat(source, entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0)
            error = error_or(EIO);
        else if (S_ISDIR(child.st_mode))
            error = copy_folder_at(source, entry->d_name, destination, entry->d_name, job);
        else if (S_ISREG(child.st_mode))
            error = copy_file_at(source, entry->d_name, destination, entry->d_name, job);
        else
            error = S_ISLNK(child.st_mode) ? refused_link(job->state, job->source_name) : EINVAL;
    }
    closedir(listing);
    close(destination);
    return error;
}

/* The name without one trailing "/", malloc'd. */
static char *without_trailing_slash(const char *name)
{
    char *copy = strdup(name);
    size_t length = copy ? strlen(copy) : 0;
    if (length > 1 && copy[length - 1] == '/')
        copy[length - 1] = '\0';
    return copy;
}

static int engine_copy_backup_item_error(
    const struct engine_state *state, const char *root, const char *source_name, const char *destination_name)
{
    if (!root || !source_name || !destination_name)
        return EINVAL;
    /* A folder copied into itself would never end. */
    char *source_text = without_trailing_slash(source_name);
    char *destination_text = without_trailing_slash(destination_name);
    if (!source_text || !destination_text) {
        free(source_text);
        free(destination_text);
        return ENOMEM;
    }
    size_t source_length = strlen(source_text);
    int nested = strncmp(destination_text, source_text, source_length) == 0
        && (destination_text[source_length] == '\0' || destination_text[source_length] == '/');
    free(source_text);
    free(destination_text);
    if (nested)
        return EINVAL;

    int source_folder = -1;
    char *source_leaf = NULL;
    struct stat status;
    int error = engine_open_backup_leaf(state, root, source_name, &source_folder, &source_leaf, &status);
    if (error != 0)
        return error;
    if (S_ISLNK(status.st_mode))
        error = refused_link(state, source_name);
    else if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
        error = EINVAL;
    char *destination_leaf = NULL;
    int destination_folder = -1;
    if (error == 0) {
        /* A folder's copy may need the folders above it; a file's may not. */
        errno = 0;
        destination_folder
            = engine_open_backup_parent(state, root, destination_name, S_ISDIR(status.st_mode), &destination_leaf);
        if (destination_folder < 0)
            error = error_or(EINVAL);
    }
    struct copy_job job = { state, NULL, FILEOPS_COPY_BUFFER_SIZE, source_name, destination_name };
    if (error == 0 && !(job.buffer = malloc(job.buffer_size)))
        error = ENOMEM;
    if (error == 0) {
        if (S_ISDIR(status.st_mode))
            error = copy_folder_at(source_folder, source_leaf, destination_folder, destination_leaf, &job);
        else
            error = copy_file_at(source_folder, source_leaf, destination_folder, destination_leaf, &job);
    }
    free(job.buffer);
    if (destination_folder >= 0)
        close(destination_folder);
    free(destination_leaf);
    close(source_folder);
    free(source_leaf);
    return error;
}

int engine_copy_backup_item(
    const struct engine_state *state, const char *root, const char *source_name, const char *destination_name)
{
    int error = engine_copy_backup_item_error(state, root, source_name, destination_name);
    if (error == 0)
        return 0;
    errno = error;
    return -1;
}
