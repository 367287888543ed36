/*
 * MINIMAL STAND-IN for the two helpers the message loop and the file
 * operations need; the full shims replace this file on merge.
 */
#include "engine_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

char *string_build_path(const char *element, ...)
{
    size_t length = 0;
    va_list arguments;
    va_start(arguments, element);
    for (const char *part = element; part; part = va_arg(arguments, const char *))
        length += strlen(part) + 1;
    va_end(arguments);
    char *path = malloc(length + 1);
    if (!path)
        return NULL;
    path[0] = '\0';
    va_start(arguments, element);
    for (const char *part = element; part; part = va_arg(arguments, const char *)) {
        if (part != element)
            strcat(path, "/");
        strcat(path, part);
    }
    va_end(arguments);
    return path;
}

char *string_format_size(uint64_t size)
{
    char *text = malloc(32);
    if (text)
        snprintf(text, 32, "%llu bytes", (unsigned long long)size);
    return text;
}
