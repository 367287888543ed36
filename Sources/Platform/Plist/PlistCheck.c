// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Plist/PlistCheck.h"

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

/* The marker's count: in its low nibble, or (0xF) as an integer object of
 * 1 to 8 bytes after it. *start is moved past the marker and the count.
 * 0 when the count runs past `end` or is no integer. */
static int object_count(const uint8_t *bytes, uint64_t *start, uint64_t end, uint64_t *count)
{
    const uint8_t marker = bytes[*start];
    uint64_t at = *start + 1;
    *count = marker & 0x0f;
    if (*count == 0x0f) {
        if (at >= end || (bytes[at] & 0xf0) != 0x10 || (bytes[at] & 0x0f) > 3)
            return 0;
        const unsigned size = 1u << (bytes[at] & 0x0f);
        if (end - at - 1 < size)
            return 0;
        *count = read_be(bytes + at + 1, size);
        at += 1 + size;
    }
    *start = at;
    return 1;
}

/* Whether the UTF-16 (big-endian) text of `units` code units holds only
 * paired surrogates and no U+0000. */
static qivo_plist_verdict utf16_verdict(const uint8_t *text, uint64_t units)
{
    for (uint64_t i = 0; i < units; i++) {
        const unsigned unit = (unsigned)text[2 * i] << 8 | text[2 * i + 1];
        if (unit == 0)
            return QIVO_PLIST_HOLDS_NUL;
        if (unit >= 0xdc00 && unit <= 0xdfff)
            return QIVO_PLIST_NOT_UTF8;
        if (unit >= 0xd800 && unit <= 0xdbff) {
            if (i + 1 >= units)
                return QIVO_PLIST_NOT_UTF8;
            const unsigned low = (unsigned)text[2 * i + 2] << 8 | text[2 * i + 3];
            if (low < 0xdc00 || low > 0xdfff)
                return QIVO_PLIST_NOT_UTF8;
            i++;
        }
    }
    return QIVO_PLIST_SOUND;
}

static int utf8_sequence(const uint8_t *at, uint64_t left, unsigned *size);

/* The verdict on a UTF-8 text of `size` bytes: valid, and no U+0000. */
static qivo_plist_verdict utf8_verdict(const uint8_t *text, uint64_t size)
{
    for (uint64_t i = 0; i < size;) {
        if (text[i] == 0)
            return QIVO_PLIST_HOLDS_NUL;
        unsigned length = 0;
        if (!utf8_sequence(text + i, size - i, &length))
            return QIVO_PLIST_NOT_UTF8;
        i += length;
    }
    return QIVO_PLIST_SOUND;
}

/* The layout of a binary list: its bytes, the trailer's sizes and tables. */
struct binary_list
{
    const uint8_t *bytes;
    uint64_t table; /* where the offset table starts: objects end there */
    unsigned offset_size;
    unsigned ref_size;
    uint64_t count;
    uint64_t top;
    int texts; /* 0: the bounds only, texts not looked at */
    uint64_t max_held; /* the bytes of texts and data the tree may hold */
};

/* What a list of `length` bytes may hold in texts and data. */
static uint64_t max_tree_bytes(uint64_t length)
{
    uint64_t bound = length * QIVO_PLIST_TREE_BYTES_PER_BYTE;
    if (bound < QIVO_PLIST_MIN_TREE_BYTES)
        bound = QIVO_PLIST_MIN_TREE_BYTES;
    return bound < QIVO_PLIST_MAX_TREE_BYTES ? bound : QIVO_PLIST_MAX_TREE_BYTES;
}

static uint64_t object_offset(const struct binary_list *list, uint64_t index)
{
    return read_be(list->bytes + list->table + index * list->offset_size, list->offset_size);
}

/* The object at table index `index`: its type and, for a container, where
 * its references start and how many there are (a dictionary's keys and
 * values together). */
struct binary_object
{
    unsigned type;
    uint64_t refs;
    uint64_t ref_count;
    uint64_t payload; /* the bytes of text or data a node of it holds */
};

static int is_container(unsigned type)
{
    /* Arrays, the two kinds of set and dictionaries. */
    return type == 0xa || type == 0xb || type == 0xc || type == 0xd;
}

/* Reads and checks the object at `index`: it lies whole below the offset
 * table, a text is valid (an ASCII one 7-bit, a UTF-16 one with paired
 * surrogates, a UTF-8 one valid) and holds no U+0000, and a container's
 * references name objects of the table. The bytes of texts and reference
 * lists are added to *scanned. */
static qivo_plist_verdict read_object(
    const struct binary_list *list, uint64_t index, struct binary_object *object, uint64_t *scanned)
{
    const uint8_t *bytes = list->bytes;
    const uint64_t end = list->table;
    const uint64_t offset = object_offset(list, index);
    if (offset < 8 || offset >= end)
        return QIVO_PLIST_MALFORMED;
    const uint8_t marker = bytes[offset];
    object->type = marker >> 4;
    object->refs = 0;
    object->ref_count = 0;
    object->payload = 0;
    uint64_t start = offset;
    uint64_t count = 0;
    uint64_t size = 0;
    switch (object->type) {
    case 0x0:
        return QIVO_PLIST_SOUND;
    case 0x1:
    case 0x2:
        if ((marker & 0x0f) > 4)
            return QIVO_PLIST_MALFORMED;
        size = 1u << (marker & 0x0f);
        return end - offset - 1 < size ? QIVO_PLIST_MALFORMED : QIVO_PLIST_SOUND;
    case 0x3:
        return end - offset - 1 < 8 ? QIVO_PLIST_MALFORMED : QIVO_PLIST_SOUND;
    case 0x8:
        size = (uint64_t)(marker & 0x0f) + 1;
        return end - offset - 1 < size ? QIVO_PLIST_MALFORMED : QIVO_PLIST_SOUND;
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7:
    case 0xa:
    case 0xb:
    case 0xc:
    case 0xd:
        break;
    default:
        /* No object libplist reads: it refuses the list itself. */
        return QIVO_PLIST_SOUND;
    }
    if (!object_count(bytes, &start, end, &count))
        return QIVO_PLIST_MALFORMED;
    if (count > end) /* no list holds more units than bytes */
        return QIVO_PLIST_MALFORMED;
    if (object->type == 0x6)
        size = count * 2;
    else if (object->type == 0xd)
        size = count * 2 * list->ref_size;
    else if (is_container(object->type))
        size = count * list->ref_size;
    else
        size = count;
    if (start > end || end - start < size)
        return QIVO_PLIST_MALFORMED;
    const uint8_t *at = bytes + start;
    if (!is_container(object->type)) /* UTF-16 takes up to 3 bytes a unit as UTF-8 */
        object->payload = object->type == 0x6 ? count * 3 : size;
    if (object->type == 0x4)
        return QIVO_PLIST_SOUND;
    /* Objects of a list never overlap, so the texts and reference lists
     * scanned add up to no more than the list: an offset table that names
     * one long text over and over would otherwise make the scan quadratic. */
    *scanned += size;
    if (*scanned > end)
        return QIVO_PLIST_MALFORMED;
    if (!list->texts && !is_container(object->type))
        return QIVO_PLIST_SOUND;
    switch (object->type) {
    case 0x5:
        for (uint64_t i = 0; i < size; i++) {
            if (at[i] == 0)
                return QIVO_PLIST_HOLDS_NUL;
            if (at[i] >= 0x80)
                return QIVO_PLIST_NOT_UTF8;
        }
        return QIVO_PLIST_SOUND;
    case 0x6:
        return utf16_verdict(at, count);
    case 0x7:
        return utf8_verdict(at, size);
    default:
        break;
    }
    object->refs = start;
    object->ref_count = object->type == 0xd ? count * 2 : count;
    for (uint64_t i = 0; i < object->ref_count; i++) {
        if (read_be(at + i * list->ref_size, list->ref_size) >= list->count)
            return QIVO_PLIST_MALFORMED;
    }
    return QIVO_PLIST_SOUND;
}

/* One container on the path from the top object down. */
struct path_step
{
    uint64_t index;
    uint64_t refs;
    uint64_t ref_count;
    uint64_t next;
    uint64_t nodes; /* the nodes of the tree libplist makes of it, so far */
    uint64_t held; /* the bytes of texts and data those nodes hold */
    unsigned below; /* the most containers nested in one child found so far */
};

enum { unvisited = 0, on_path = 1, done = 2 };

/* The depth, the number of nodes and the bytes of texts and data of the tree
 * libplist would make of the list, walked from the top object without
 * recursion. libplist makes a node
 * for every reference, so an object named twice counts twice: each
 * container's count of nodes and its height (the containers nested in it,
 * itself included) are kept once found, so a list of shared references is
 * walked once, whatever tree it stands for, and a container named again
 * deeper down still counts its whole height there. A reference back to a
 * container on the path is a cycle, a list nested without end. */
static qivo_plist_verdict walk_binary(const struct binary_list *checked)
{
    /* Every object was checked whole before the walk: it reads only types
     * and references, and each object once (a text named a million times is
     * not read a million times). */
    struct binary_list shape = *checked;
    shape.texts = 0;
    const struct binary_list *list = &shape;
    uint8_t *state = calloc((size_t)list->count, 1);
    uint64_t *nodes = calloc((size_t)list->count, sizeof *nodes);
    uint16_t *heights = calloc((size_t)list->count, sizeof *heights);
    uint64_t *held = calloc((size_t)list->count, sizeof *held);
    struct path_step path[QIVO_PLIST_MAX_DEPTH];
    qivo_plist_verdict verdict = QIVO_PLIST_SOUND;
    uint64_t unused = 0;
    unsigned depth = 0;
    if (!state || !nodes || !heights || !held) {
        verdict = QIVO_PLIST_TOO_LARGE;
        goto out;
    }
    struct binary_object object;
    verdict = read_object(list, list->top, &object, &unused);
    if (verdict != QIVO_PLIST_SOUND || !is_container(object.type))
        goto out;
    path[0] = (struct path_step) { list->top, object.refs, object.ref_count, 0, 1, 0, 0 };
    state[list->top] = on_path;
    depth = 1;
    while (depth > 0) {
        struct path_step *step = &path[depth - 1];
        if (step->next == step->ref_count) {
            const uint64_t finished = step->nodes;
            const uint64_t holds = step->held;
            const unsigned height = step->below + 1;
            state[step->index] = done;
            nodes[step->index] = finished;
            held[step->index] = holds;
            heights[step->index] = (uint16_t)height;
            depth--;
            if (depth > 0) {
                if (height > path[depth - 1].below)
                    path[depth - 1].below = height;
                path[depth - 1].nodes += finished;
                path[depth - 1].held += holds;
                if (path[depth - 1].nodes > QIVO_PLIST_MAX_OBJECTS || path[depth - 1].held > list->max_held) {
                    verdict = QIVO_PLIST_TOO_LARGE;
                    goto out;
                }
            }
            continue;
        }
        const uint64_t child = read_be(list->bytes + step->refs + step->next * list->ref_size, list->ref_size);
        step->next++;
        if (state[child] == on_path) {
            verdict = QIVO_PLIST_TOO_DEEP;
            goto out;
        }
        if (state[child] == done) {
            if (depth + heights[child] > QIVO_PLIST_MAX_DEPTH) {
                verdict = QIVO_PLIST_TOO_DEEP;
                goto out;
            }
            if (heights[child] > step->below)
                step->below = heights[child];
            step->nodes += nodes[child];
            step->held += held[child];
        } else {
            unused = 0;
            verdict = read_object(list, child, &object, &unused);
            if (verdict != QIVO_PLIST_SOUND)
                goto out;
            if (!is_container(object.type)) {
                state[child] = done;
                nodes[child] = 1;
                held[child] = object.payload;
                step->nodes += 1;
                step->held += object.payload;
            } else {
                if (depth == QIVO_PLIST_MAX_DEPTH) {
                    verdict = QIVO_PLIST_TOO_DEEP;
                    goto out;
                }
                path[depth++] = (struct path_step) { child, object.refs, object.ref_count, 0, 1, 0, 0 };
                state[child] = on_path;
            }
        }
        if (step->nodes > QIVO_PLIST_MAX_OBJECTS || step->held > list->max_held) {
            verdict = QIVO_PLIST_TOO_LARGE;
            goto out;
        }
    }
out:
    free(state);
    free(nodes);
    free(heights);
    free(held);
    return verdict;
}

static qivo_plist_verdict check_binary(const uint8_t *bytes, uint64_t length, int texts)
{
    /* "bplist00", the objects, the offset table, a 32-byte trailer. */
    if (!bytes || length < 8 + 32 || memcmp(bytes, "bplist00", 8) != 0)
        return QIVO_PLIST_MALFORMED;
    if (length > QIVO_PLIST_MAX_BYTES)
        return QIVO_PLIST_TOO_LARGE;
    const uint8_t *trailer = bytes + length - 32;
    struct binary_list list = {
        .bytes = bytes,
        .table = read_be(trailer + 24, 8),
        .offset_size = trailer[6],
        .ref_size = trailer[7],
        .count = read_be(trailer + 8, 8),
        .top = read_be(trailer + 16, 8),
        .texts = texts,
        .max_held = max_tree_bytes(length),
    };
    const uint64_t end = length - 32;
    if (list.offset_size < 1 || list.offset_size > 8 || list.ref_size < 1 || list.ref_size > 8 || list.table < 8
        || list.table > end || list.count > (end - list.table) / list.offset_size || list.top >= list.count)
        return QIVO_PLIST_MALFORMED;
    if (list.count > QIVO_PLIST_MAX_OBJECTS)
        return QIVO_PLIST_TOO_LARGE;
    /* Every object of the table, named or not, then the tree from the top. */
    uint64_t scanned = 0;
    for (uint64_t i = 0; i < list.count; i++) {
        struct binary_object object;
        const qivo_plist_verdict verdict = read_object(&list, i, &object, &scanned);
        if (verdict != QIVO_PLIST_SOUND)
            return verdict;
    }
    return walk_binary(&list);
}

qivo_plist_verdict qivo_plist_check_binary(const uint8_t *bytes, uint64_t length)
{
    return check_binary(bytes, length, 1);
}

int qivo_plist_binary_is_sound(const uint8_t *bytes, uint64_t length)
{
    return qivo_plist_check_binary(bytes, length) == QIVO_PLIST_SOUND;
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

/* The verdict on the character reference after "&#" at `at`: libplist
 * decodes it into the text, so it must name a character that is neither
 * U+0000 nor a surrogate nor past U+10FFFF; one that is cut or malformed
 * libplist refuses (and a value that wraps could name U+0000). */
static qivo_plist_verdict reference_verdict(const uint8_t *at, uint64_t left)
{
    uint64_t i = 0;
    int hex = 0;
    if (i < left && (at[i] == 'x' || at[i] == 'X')) {
        hex = 1;
        i++;
    }
    uint64_t value = 0;
    uint64_t digits = 0;
    int past = 0;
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
            return QIVO_PLIST_MALFORMED;
        if (!past)
            value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10ffff)
            past = 1;
    }
    if (i >= left || digits == 0)
        return QIVO_PLIST_MALFORMED;
    if (past || (value >= 0xd800 && value <= 0xdfff))
        return QIVO_PLIST_NOT_UTF8;
    return value == 0 ? QIVO_PLIST_HOLDS_NUL : QIVO_PLIST_SOUND;
}

/* The bytes from `from` up to and past the first `mark` (of `size` bytes),
 * or `length` when there is none. */
static uint64_t skip_past(const uint8_t *bytes, uint64_t length, uint64_t from, const char *mark, unsigned size)
{
    for (uint64_t i = from; i + size <= length; i++) {
        if (memcmp(bytes + i, mark, size) == 0)
            return i + size;
    }
    return length;
}

static int is_name_end(uint8_t c)
{
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

static int names(const uint8_t *at, uint64_t left, const char *name)
{
    const uint64_t size = strlen(name);
    return left > size && memcmp(at, name, size) == 0 && is_name_end(at[size]);
}

/* The nesting and the number of elements of an XML list, counted in its
 * bytes without recursion: every start tag that is not empty opens a level
 * and every end tag closes one; a level deeper than the limit, in containers
 * (array, dict) or in elements at all (the plist element and a leaf, two
 * more), is too deep. Comments, CDATA sections, processing instructions and
 * the document type are passed over. The count can only come out higher
 * than what libplist builds, never lower. */
static qivo_plist_verdict xml_structure(const uint8_t *bytes, uint64_t length)
{
    uint64_t elements = 0;
    uint64_t depth = 0;
    uint64_t containers = 0;
    for (uint64_t i = 0; i < length;) {
        const uint8_t *lt = memchr(bytes + i, '<', length - i);
        if (!lt)
            break;
        i = (uint64_t)(lt - bytes) + 1;
        const uint64_t left = length - i;
        const uint8_t *at = bytes + i;
        if (left >= 3 && memcmp(at, "!--", 3) == 0) {
            i = skip_past(bytes, length, i + 3, "-->", 3);
            continue;
        }
        if (left >= 8 && memcmp(at, "![CDATA[", 8) == 0) {
            i = skip_past(bytes, length, i + 8, "]]>", 3);
            continue;
        }
        if (left >= 1 && at[0] == '?') {
            i = skip_past(bytes, length, i + 1, "?>", 2);
            continue;
        }
        if (left >= 1 && at[0] == '!') {
            i = skip_past(bytes, length, i + 1, ">", 1);
            continue;
        }
        const int closing = left >= 1 && at[0] == '/';
        /* The tag's end, past any quoted attribute value. */
        uint64_t j = i;
        uint8_t quote = 0;
        for (; j < length; j++) {
            if (quote) {
                if (bytes[j] == quote)
                    quote = 0;
            } else if (bytes[j] == '"' || bytes[j] == '\'') {
                quote = bytes[j];
            } else if (bytes[j] == '>') {
                break;
            }
        }
        if (j >= length)
            return QIVO_PLIST_MALFORMED;
        const int empty = bytes[j - 1] == '/';
        const uint8_t *name = at + closing;
        const uint64_t name_left = left - (uint64_t)closing;
        const int container = names(name, name_left, "array") || names(name, name_left, "dict");
        if (closing) {
            if (depth == 0)
                return QIVO_PLIST_MALFORMED;
            depth--;
            if (container && containers > 0)
                containers--;
        } else {
            if (++elements > QIVO_PLIST_MAX_OBJECTS)
                return QIVO_PLIST_TOO_LARGE;
            if (!empty) {
                depth++;
                if (container)
                    containers++;
                if (containers > QIVO_PLIST_MAX_DEPTH || depth > QIVO_PLIST_MAX_DEPTH + 2)
                    return QIVO_PLIST_TOO_DEEP;
            }
        }
        i = j + 1;
    }
    return QIVO_PLIST_SOUND;
}

static qivo_plist_verdict check_xml(const uint8_t *bytes, uint64_t length, int texts)
{
    if (!bytes)
        return QIVO_PLIST_MALFORMED;
    if (length > QIVO_PLIST_MAX_BYTES)
        return QIVO_PLIST_TOO_LARGE;
    for (uint64_t i = 0; texts && i < length;) {
        if (bytes[i] == 0)
            return QIVO_PLIST_HOLDS_NUL;
        if (bytes[i] == '&' && i + 1 < length && bytes[i + 1] == '#') {
            const qivo_plist_verdict reference = reference_verdict(bytes + i + 2, length - i - 2);
            if (reference != QIVO_PLIST_SOUND)
                return reference;
        }
        unsigned size = 0;
        if (!utf8_sequence(bytes + i, length - i, &size))
            return QIVO_PLIST_NOT_UTF8;
        i += size;
    }
    return xml_structure(bytes, length);
}

qivo_plist_verdict qivo_plist_check_xml(const uint8_t *bytes, uint64_t length)
{
    return check_xml(bytes, length, 1);
}

int qivo_plist_xml_is_sound(const uint8_t *bytes, uint64_t length)
{
    return qivo_plist_check_xml(bytes, length) == QIVO_PLIST_SOUND;
}

qivo_plist_verdict qivo_plist_check_bytes(const uint8_t *bytes, uint64_t length)
{
    if (!bytes)
        return QIVO_PLIST_MALFORMED;
    if (length >= 8 && memcmp(bytes, "bplist00", 8) == 0)
        return qivo_plist_check_binary(bytes, length);
    return qivo_plist_check_xml(bytes, length);
}

qivo_plist_verdict qivo_plist_check_bounds(const uint8_t *bytes, uint64_t length)
{
    if (!bytes)
        return QIVO_PLIST_MALFORMED;
    if (length >= 8 && memcmp(bytes, "bplist00", 8) == 0)
        return check_binary(bytes, length, 0);
    return check_xml(bytes, length, 0);
}

int qivo_plist_bytes_are_sound(const uint8_t *bytes, uint64_t length)
{
    return qivo_plist_check_bytes(bytes, length) == QIVO_PLIST_SOUND;
}

const char *qivo_plist_verdict_text(qivo_plist_verdict verdict)
{
    switch (verdict) {
    case QIVO_PLIST_SOUND:
        return "sound";
    case QIVO_PLIST_MALFORMED:
        return "not a property list";
    case QIVO_PLIST_TOO_DEEP:
        return "nested too deeply";
    case QIVO_PLIST_TOO_LARGE:
        return "too large";
    case QIVO_PLIST_NOT_UTF8:
        return "a text is not UTF-8";
    case QIVO_PLIST_HOLDS_NUL:
        return "a text holds U+0000";
    }
    return "not a property list";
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

/* The verdict on a tree: no deeper than the limit, every key and string
 * valid UTF-8 without U+0000, read with its stored length. */
static qivo_plist_verdict node_verdict(plist_t node, unsigned depth)
{
    if (!node)
        return QIVO_PLIST_MALFORMED;
    if (depth > QIVO_PLIST_MAX_DEPTH)
        return QIVO_PLIST_TOO_DEEP;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
    case PLIST_KEY: {
        const int key = plist_get_node_type(node) == PLIST_KEY;
        uint64_t length = 0;
        const char *text = key ? qivo_plist_key_ptr(node, &length) : qivo_plist_string_ptr(node, &length);
        if (!text)
            return key && !layout_is_known() ? QIVO_PLIST_MALFORMED : QIVO_PLIST_HOLDS_NUL;
        return utf8_verdict((const uint8_t *)text, length);
    }
    case PLIST_ARRAY: {
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; i++) {
            const qivo_plist_verdict verdict = node_verdict(plist_array_get_item(node, i), depth + 1);
            if (verdict != QIVO_PLIST_SOUND)
                return verdict;
        }
        return QIVO_PLIST_SOUND;
    }
    case PLIST_DICT: {
        plist_dict_iter iterator = NULL;
        plist_dict_new_iter(node, &iterator);
        if (!iterator)
            return QIVO_PLIST_MALFORMED;
        const uint32_t size = plist_dict_get_size(node);
        uint32_t seen = 0;
        qivo_plist_verdict verdict = QIVO_PLIST_SOUND;
        plist_t item = NULL;
        while (verdict == QIVO_PLIST_SOUND) {
            plist_dict_next_item(node, iterator, NULL, &item);
            if (!item)
                break;
            seen++;
            verdict = node_verdict(plist_dict_item_get_key(item), depth + 1);
            if (verdict == QIVO_PLIST_SOUND)
                verdict = node_verdict(item, depth + 1);
        }
        free(iterator);
        if (verdict == QIVO_PLIST_SOUND && seen != size)
            verdict = QIVO_PLIST_MALFORMED;
        return verdict;
    }
    default:
        return QIVO_PLIST_SOUND;
    }
}

qivo_plist_verdict qivo_plist_check_tree(plist_t node)
{
    return node_verdict(node, 0);
}

int qivo_plist_is_sound(plist_t node)
{
    return node_verdict(node, 0) == QIVO_PLIST_SOUND;
}

plist_t qivo_plist_parse_checked(const char *bytes, uint64_t length, qivo_plist_verdict *why)
{
    qivo_plist_verdict verdict = QIVO_PLIST_MALFORMED;
    plist_t node = NULL;
    if (bytes && length > QIVO_PLIST_MAX_BYTES)
        verdict = QIVO_PLIST_TOO_LARGE;
    else if (bytes && length > 0)
        verdict = qivo_plist_check_bytes((const uint8_t *)bytes, length);
    if (verdict == QIVO_PLIST_SOUND) {
        node = qivo_plist_parse_unchecked(bytes, length);
        verdict = node ? qivo_plist_check_tree(node) : QIVO_PLIST_MALFORMED;
        if (node && verdict != QIVO_PLIST_SOUND) {
            /* Within the depth bound, so freeing it recurses boundedly. */
            plist_free(node);
            node = NULL;
        }
    }
    if (why)
        *why = verdict;
    return node;
}

plist_t qivo_plist_parse(const char *bytes, uint64_t length)
{
    return qivo_plist_parse_checked(bytes, length, NULL);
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

qivo_plist_verdict qivo_plist_to_xml_checked(plist_t node, char **xml, uint32_t *length)
{
    *xml = NULL;
    *length = 0;
    qivo_plist_verdict verdict = qivo_plist_check_tree(node);
    if (verdict != QIVO_PLIST_SOUND)
        return verdict;
    char *written = NULL;
    uint32_t size = 0;
    plist_to_xml(node, &written, &size);
    if (!written || size == 0) {
        free(written);
        return QIVO_PLIST_MALFORMED;
    }
    /* What is written must pass the gate it will be read through: a tree
     * within every bound can still write more bytes or elements than a list
     * may have. */
    verdict = qivo_plist_check_xml((const uint8_t *)written, size);
    if (verdict != QIVO_PLIST_SOUND) {
        free(written);
        return verdict;
    }
    *xml = written;
    *length = size;
    return QIVO_PLIST_SOUND;
}

void qivo_plist_to_xml(plist_t node, char **xml, uint32_t *length)
{
    qivo_plist_to_xml_checked(node, xml, length);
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

/* The verdict of the gate's last look at bytes on this thread. */
static _Thread_local qivo_plist_verdict last_verdict = QIVO_PLIST_SOUND;

qivo_plist_verdict qivo_plist_gate_verdict(void)
{
    return last_verdict;
}

static void gated_parse(int binary, const char *bytes, uint32_t length, plist_t *plist)
{
    if (!plist)
        return;
    *plist = NULL;
    last_verdict = QIVO_PLIST_MALFORMED;
    if (!bytes)
        return;
    /* Some writers count the C string's terminator in an XML list's
     * length; after the document it is no text. */
    uint32_t used = length;
    if (!binary) {
        while (used > 0 && bytes[used - 1] == '\0')
            used--;
    }
    if (used == 0)
        return;
    last_verdict = qivo_plist_check_bytes((const uint8_t *)bytes, used);
    if (last_verdict != QIVO_PLIST_SOUND)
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
