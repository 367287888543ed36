// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/PlistCheck.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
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
 * objects pass. 0 when the object runs past `end`. The string's bytes are
 * added to *scanned. */
static int object_is_sound(const uint8_t *bytes, uint64_t offset, uint64_t end, uint64_t *scanned)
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
    *scanned += size;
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
    /* Objects of a list never overlap, so the objects scanned add up to no
     * more than the list: an offset table that names one long text over and
     * over would otherwise make the scan quadratic. */
    uint64_t scanned = 0;
    for (uint64_t i = 0; i < count; i++) {
        const uint64_t offset = read_be(bytes + table + i * offset_size, offset_size);
        if (offset < 8 || offset >= table || !object_is_sound(bytes, offset, table, &scanned) || scanned > table)
            return 0;
    }
    return 1;
}

/* Whether the bytes from `at` start a valid UTF-8 sequence (no overlong
 * form, surrogate or value past U+10FFFF); its length in *size. */
static int utf8_sequence(const uint8_t *at, uint64_t left, unsigned *size)
{
    const uint8_t lead = at[0];
    unsigned count;
    uint32_t value;
    if (lead < 0x80) {
        *size = 1;
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        count = 2;
        value = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        count = 3;
        value = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        count = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (left < count)
        return 0;
    for (unsigned i = 1; i < count; i++) {
        if ((at[i] & 0xc0) != 0x80)
            return 0;
        value = value << 6 | (at[i] & 0x3f);
    }
    if ((count == 3 && value < 0x800) || (count == 4 && (value < 0x10000 || value > 0x10ffff))
        || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    *size = count;
    return 1;
}

/* Whether the character reference after "&#" at `at` names a character other
 * than U+0000 that libplist decodes; 0 also for one that is cut or malformed
 * (libplist refuses those, and a value that wraps could name U+0000). */
static int reference_is_sound(const uint8_t *at, uint64_t left)
{
    uint64_t i = 0;
    int hex = 0;
    if (i < left && (at[i] == 'x' || at[i] == 'X')) {
        hex = 1;
        i++;
    }
    uint64_t value = 0;
    uint64_t digits = 0;
    for (; i < left && at[i] != ';'; i++, digits++) {
        const uint8_t c = at[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10ffff)
            return 0;
    }
    return i < left && digits > 0 && value != 0;
}

int qivo_plist_xml_is_sound(const uint8_t *bytes, uint64_t length)
{
    if (!bytes || memchr(bytes, 0, length) != NULL)
        return 0;
    for (uint64_t i = 0; i < length;) {
        if (bytes[i] == '&' && i + 1 < length && bytes[i + 1] == '#'
            && !reference_is_sound(bytes + i + 2, length - i - 2))
            return 0;
        unsigned size = 0;
        if (!utf8_sequence(bytes + i, length - i, &size))
            return 0;
        i += size;
    }
    return 1;
}

int qivo_plist_bytes_are_sound(const uint8_t *bytes, uint64_t length)
{
    if (!bytes)
        return 0;
    if (length >= 8 && memcmp(bytes, "bplist00", 8) == 0)
        return qivo_plist_binary_is_sound(bytes, length);
    return qivo_plist_xml_is_sound(bytes, length);
}

/* libplist 2.2 has no public reader of a key's stored length: a node is
 * libcnary's node_t, whose data after the two sibling links and the child
 * count is the plist_data_s (text or value, length, type). Both layouts are
 * checked once against the public getters on nodes of our own; with any other
 * layout no key reads, so every dictionary is refused rather than misread. */
struct libcnary_node
{
    void *next;
    void *prev;
    unsigned int count;
    void *data;
};

struct libplist_data
{
    char *text;
    uint64_t length;
    plist_type type;
};

static const struct libplist_data *node_data(plist_t node)
{
    return (const struct libplist_data *)((const struct libcnary_node *)node)->data;
}

static int layout_matches(void)
{
    static const char key[] = "qivo-layout";
    static const char text[] = "checked";
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, key, plist_new_string(text));
    plist_t value = plist_dict_get_item(dict, key);
    plist_t key_node = value ? plist_dict_item_get_key(value) : NULL;
    int matches = 0;
    if (key_node && plist_get_node_type(key_node) == PLIST_KEY && plist_key_val_compare(key_node, key) == 0) {
        const struct libplist_data *k = node_data(key_node);
        const struct libplist_data *v = node_data(value);
        uint64_t length = 0;
        const char *ptr = plist_get_string_ptr(value, &length);
        matches = k && v && k->type == PLIST_KEY && k->length == sizeof key - 1 && k->text
            && memcmp(k->text, key, sizeof key) == 0 && v->type == PLIST_STRING && v->text == ptr && v->length == length
            && length == sizeof text - 1;
    }
    plist_free(dict);
    return matches;
}

static int layout_is_known(void)
{
    /* 0 unknown, 1 known, -1 another layout; racing first calls agree. */
    static atomic_int state = 0;
    int known = atomic_load_explicit(&state, memory_order_relaxed);
    if (known == 0) {
        known = layout_matches() ? 1 : -1;
        atomic_store_explicit(&state, known, memory_order_relaxed);
    }
    return known == 1;
}

/* A text of `length` bytes with no NUL among them. strnlen stops at the first
 * NUL, which a strdup'd copy (plist_copy) ends at, so it never reads past the
 * copy's end even where the length kept says more. */
static int text_is_whole(const char *text, uint64_t length)
{
    return text && length < SIZE_MAX && strnlen(text, (size_t)length) == length;
}

const char *qivo_plist_key_ptr(plist_t node, uint64_t *length)
{
    if (!node || plist_get_node_type(node) != PLIST_KEY || !layout_is_known())
        return NULL;
    const struct libplist_data *data = node_data(node);
    if (!data || !text_is_whole(data->text, data->length))
        return NULL;
    if (length)
        *length = data->length;
    return data->text;
}

int qivo_plist_dict_next(plist_t dict, plist_dict_iter iterator, const char **key, uint64_t *key_length, plist_t *value)
{
    plist_t item = NULL;
    *value = NULL;
    if (!dict || !iterator)
        return 0;
    plist_dict_next_item(dict, iterator, NULL, &item);
    if (!item)
        return 0;
    uint64_t length = 0;
    const char *text = qivo_plist_key_ptr(plist_dict_item_get_key(item), &length);
    if (!text)
        return 0;
    if (key)
        *key = text;
    if (key_length)
        *key_length = length;
    *value = item;
    return 1;
}

static int node_is_sound(plist_t node, unsigned depth)
{
    if (!node || depth > QIVO_PLIST_MAX_DEPTH)
        return 0;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
        return qivo_plist_string_ptr(node, NULL) != NULL;
    case PLIST_KEY:
        return qivo_plist_key_ptr(node, NULL) != NULL;
    case PLIST_ARRAY: {
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; i++) {
            if (!node_is_sound(plist_array_get_item(node, i), depth + 1))
                return 0;
        }
        return 1;
    }
    case PLIST_DICT: {
        plist_dict_iter iterator = NULL;
        plist_dict_new_iter(node, &iterator);
        if (!iterator)
            return 0;
        const uint32_t size = plist_dict_get_size(node);
        uint32_t seen = 0;
        int sound = 1;
        plist_t value = NULL;
        while (sound && qivo_plist_dict_next(node, iterator, NULL, NULL, &value)) {
            seen++;
            sound = node_is_sound(value, depth + 1);
        }
        free(iterator);
        return sound && seen == size;
    }
    default:
        return 1;
    }
}

int qivo_plist_is_sound(plist_t node)
{
    return node_is_sound(node, 0);
}

plist_t qivo_plist_parse(const char *bytes, uint64_t length)
{
    if (!bytes || length == 0 || length > UINT32_MAX || !qivo_plist_bytes_are_sound((const uint8_t *)bytes, length))
        return NULL;
    plist_t node = qivo_plist_parse_unchecked(bytes, length);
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
    if (!text_is_whole(text, size))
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

/* The gate. libimobiledevice and libusbmuxd turn every reply they receive
 * into a tree with libplist's plist_from_bin or plist_from_xml (through the
 * dynamic linker: they are libplist's exports), then read its texts with the
 * asserting getters before any code of ours sees it: a lockdown reply's
 * "Request", "Result" and "Error", the installation proxy's "Status", a
 * device-link message's name. Defined here, in the program, the two calls
 * are the ones every library of the process binds to, so no such tree is
 * ever made: the bytes are checked first and a refused reply parses as
 * nothing, which the libraries report as a property-list error. libplist's
 * own two, found past the program's, do the parsing. */
typedef void (*parser_fn)(const char *, uint32_t, plist_t *);

static parser_fn library_from_bin;
static parser_fn library_from_xml;
static pthread_once_t library_parsers_once = PTHREAD_ONCE_INIT;

static void find_library_parsers(void)
{
    /* POSIX's way to take a function from dlsym's object pointer. */
    *(void **)&library_from_bin = dlsym(RTLD_NEXT, "plist_from_bin");
    *(void **)&library_from_xml = dlsym(RTLD_NEXT, "plist_from_xml");
}

static parser_fn library_parser(int binary)
{
    pthread_once(&library_parsers_once, find_library_parsers);
    return binary ? library_from_bin : library_from_xml;
}

plist_t qivo_plist_parse_unchecked(const char *bytes, uint64_t length)
{
    if (!bytes || length > UINT32_MAX)
        return NULL;
    const int binary = length >= 8 && memcmp(bytes, "bplist00", 8) == 0;
    parser_fn parse = library_parser(binary);
    plist_t node = NULL;
    if (parse)
        parse(bytes, (uint32_t)length, &node);
    return node;
}

static void gated_parse(int binary, const char *bytes, uint32_t length, plist_t *plist)
{
    if (!plist)
        return;
    *plist = NULL;
    if (!bytes)
        return;
    /* Some writers count the C string's terminator in an XML list's
     * length; after the document it is no text. */
    uint32_t used = length;
    if (!binary) {
        while (used > 0 && bytes[used - 1] == '\0')
            used--;
    }
    if (used == 0 || !qivo_plist_bytes_are_sound((const uint8_t *)bytes, used))
        return;
    parser_fn parse = library_parser(binary);
    if (parse)
        parse(bytes, used, plist);
}

__attribute__((visibility("default"))) void plist_from_bin(const char *bytes, uint32_t length, plist_t *plist)
{
    gated_parse(1, bytes, length, plist);
}

__attribute__((visibility("default"))) void plist_from_xml(const char *bytes, uint32_t length, plist_t *plist)
{
    gated_parse(0, bytes, length, plist);
}

int qivo_plist_gate_is_active(void)
{
    /* What a library of the process binds to when it asks for the name. */
    parser_fn bound_bin = NULL;
    parser_fn bound_xml = NULL;
    *(void **)&bound_bin = dlsym(RTLD_DEFAULT, "plist_from_bin");
    *(void **)&bound_xml = dlsym(RTLD_DEFAULT, "plist_from_xml");
    return bound_bin == plist_from_bin && bound_xml == plist_from_xml && library_parser(1) && library_parser(0);
}
