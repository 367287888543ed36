/*
 * STAND-IN ONLY, so that this branch links: the safe paths and local file
 * operations are written separately and replace this file on merge. Every
 * operation but remove_file refuses.
 */
#include "engine_internal.h"

#include <errno.h>
#include <stdio.h>

char *safe_backup_path(const char *root, const char *name)
{
    (void)root;
    (void)name;
    errno = ENOSYS;
    return NULL;
}

char *phone_backup_path(const char *root, const char *name)
{
    (void)root;
    (void)name;
    errno = ENOSYS;
    return NULL;
}

int mkdir_with_parents(const char *path)
{
    (void)path;
    errno = ENOSYS;
    return -1;
}

int remove_tree(const char *path)
{
    (void)path;
    return ENOSYS;
}

int copy_tree(const char *source, const char *destination)
{
    (void)source;
    (void)destination;
    return ENOSYS;
}

int copy_file(const char *source, const char *destination)
{
    (void)source;
    (void)destination;
    return ENOSYS;
}

int remove_file(const char *path)
{
    return remove(path) == 0 ? 0 : errno;
}

int device_error_from_errno(int error)
{
    (void)error;
    return -1;
}
