#include "DeviceServices/PlistCheck.h"

#include <stdlib.h>
#include <string.h>

/* A big-endian unsigned integer of 1 to 8 bytes. */
static uint64_t read_be(const uint8_t *bytes, unsigned size)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < size; i++)
        value = value << 8 | bytes[i];
    return value;
}

/* Whether the string object at `offset` (below `end`) holds no U+0000; other
 * objects pass. 0 when the object runs past `end`. */
static int object_is_sound(const uint8_t *bytes, uint64_t offset, uint64_t end)
{
    const uint8_t marker = bytes[offset];
    const unsigned type = marker >> 4;
    if (type != 0x5 && type != 0x6)
        return 1;
    uint64_t count = marker & 0x0f;
    uint64_t start = offset + 1;
    if (count == 0x0f) {
        /* The count follows as an integer object: 0x1n, then 2^n bytes. */
        if (start >= end || (bytes[start] & 0xf0) != 0x10 || (bytes[start] & 0x0f) > 3)
            return 0;
        const unsigned size = 1u << (bytes[start] & 0x0f);
        if (end - start - 1 < size)
            return 0;
        count = read_be(bytes + start + 1, size);
        start += 1 + size;
    }
    if (type == 0x6 && count > UINT64_MAX / 2)
        return 0;
    const uint64_t size = type == 0x6 ? count * 2 : count;
    if (start > end || end - start < size)
        return 0;
    const uint8_t *text = bytes + start;
    if (type == 0x5)
        return memchr(text, 0, size) == NULL;
    for (uint64_t i = 0; i < size; i += 2) {
        if (text[i] == 0 && text[i + 1] == 0)
            return 0;
    }
    return 1;
}

int qivo_plist_binary_is_sound(const uint8_t *bytes, uint64_t length)
{
    /* "bplist00", the objects, the offset table, a 32-byte trailer. */
    if (!bytes || length < 8 + 32 || memcmp(bytes, "bplist00", 8) != 0)
        return 0;
    const uint8_t *trailer = bytes + length - 32;
    const unsigned offset_size = trailer[6];
    const uint64_t count = read_be(trailer + 8, 8);
    const uint64_t table = read_be(trailer + 24, 8);
    const uint64_t end = length - 32;
    if (offset_size < 1 || offset_size > 8 || table < 8 || table > end || count > (end - table) / offset_size)
        return 0;
    for (uint64_t i = 0; i < count; i++) {
        const uint64_t offset = read_be(bytes + table + i * offset_size, offset_size);
        if (offset < 8 || offset >= table || !object_is_sound(bytes, offset, table))
            return 0;
    }
    return 1;
}

int qivo_plist_is_sound(plist_t node)
{
    if (!node)
        return 0;
    char *binary = NULL;
    uint32_t length = 0;
    plist_to_bin(node, &binary, &length);
    if (!binary)
        return 0;
    const int sound = qivo_plist_binary_is_sound((const uint8_t *)binary, length);
    free(binary); /* libplist 2.2 allocates it with malloc */
    return sound;
}

plist_t qivo_plist_parse(const char *bytes, uint64_t length)
{
    if (!bytes || length == 0 || length > UINT32_MAX)
        return NULL;
    plist_t node = NULL;
    plist_from_memory(bytes, (uint32_t)length, &node);
    if (node && !qivo_plist_is_sound(node)) {
        plist_free(node);
        node = NULL;
    }
    return node;
}

const char *qivo_plist_string_ptr(plist_t node, uint64_t *length)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return NULL;
    uint64_t size = 0;
    const char *text = plist_get_string_ptr(node, &size);
    if (!text || memchr(text, 0, size) != NULL)
        return NULL;
    if (length)
        *length = size;
    return text;
}

char *qivo_plist_string_copy(plist_t node)
{
    uint64_t length = 0;
    const char *text = qivo_plist_string_ptr(node, &length);
    if (!text || length >= SIZE_MAX)
        return NULL;
    char *copy = malloc(length + 1);
    if (!copy)
        return NULL;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void qivo_plist_to_xml(plist_t node, char **xml, uint32_t *length)
{
    *xml = NULL;
    *length = 0;
    if (qivo_plist_is_sound(node))
        plist_to_xml(node, xml, length);
}
