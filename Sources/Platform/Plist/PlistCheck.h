// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef QIVO_PLIST_CHECK_H
#define QIVO_PLIST_CHECK_H

/* libplist 2.2 keeps a key or string with its length, but reads and compares
 * it as a C string:
 * - plist_get_key_val, plist_get_string_val, plist_dict_next_item (asked for
 *   the key) and plist_dict_get_item_key assert that the length is the
 *   C-string length, so a text holding U+0000 (a UTF-16 string of a binary
 *   list can hold one, so can an XML one as a raw byte) aborts the process;
 * - plist_copy copies a text with strdup but keeps its length, so every later
 *   reader of the length (plist_to_bin, plist_to_xml, plist_get_string_ptr
 *   used with its length) reads past the copy's end;
 * - plist_to_bin merges texts that strcmp finds equal, so "Cafe" and a later
 *   "Cafe" + U+0000 + "xy" are written as one, and a check of what it wrote
 *   sees no U+0000.
 *
 * The rule every reader of outside property lists follows:
 * 1. Bytes we hold (a file, a reply read raw) are checked as bytes before
 *    libplist parses them: qivo_plist_parse_checked(), through the one check
 *    qivo_plist_check_bytes(): the size, the nesting depth and the number of
 *    objects counted in the bytes (binary: offsets and references inside the
 *    list, no reference cycle; XML: element nesting), and every text valid
 *    UTF-8 without U+0000 (binary: every string object of the table, ASCII
 *    ones 7-bit, UTF-16 ones with paired surrogates; XML: raw bytes and
 *    character references alike).
 * 2. Bytes a library receives are checked the same way before it parses
 *    them: this library defines plist_from_bin and plist_from_xml, so every
 *    library of a program that links it (libimobiledevice, libusbmuxd, libplist
 *    itself) binds to these, which refuse such bytes (a NULL tree, which the
 *    libraries report as a property-list error) and hand the rest to
 *    libplist's own. The libraries read a reply's texts with the asserting
 *    getters before our code sees it (lockdown's "Request", "Result" and
 *    "Error", the installation proxy's "Status", a device-link message's
 *    name), so only this keeps those from aborting the process.
 *    qivo_plist_gate_is_active() says whether the program's binding holds.
 * 3. A tree libimobiledevice parsed (lockdown values, service replies,
 *    device-link messages; often a plist_copy of the phone's node) is checked
 *    by qivo_plist_is_sound() before anything else reads it. The check walks
 *    the tree and reads every key and string with its stored length, bounded
 *    by strnlen, which stops inside a strdup'd copy: it never asserts, never
 *    over-reads and never writes the tree.
 * 4. Keys and strings are read only through qivo_plist_dict_next(),
 *    qivo_plist_key_ptr(), qivo_plist_string_ptr() and
 *    qivo_plist_string_copy(), which refuse a text holding U+0000 even in a
 *    tree nobody checked; plist_get_key_val, plist_get_string_val,
 *    plist_dict_next_item with a key and plist_dict_get_item_key are not
 *    called on outside trees.
 * 5. plist_copy, plist_to_bin and plist_to_xml take an outside tree only once
 *    it was found sound (qivo_plist_to_xml() checks first), and every list
 *    the process writes to be read again is written by
 *    qivo_plist_to_xml_checked(), which puts what it wrote through the
 *    check of rule 1: nothing is written that its own reader refuses.
 * Plain C, so the backup engine follows the same rule as the application. */

#include <plist/plist.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The bounds of every property list the process reads, checked in its
 * bytes before libplist sees them (libplist's binary reader recurses once a
 * level and plist_free of a deep tree does too; its parsers grow quadratic
 * with depth): far above anything a phone or a backup holds. The depth
 * counts containers (arrays and dictionaries) from the top one, 1; the
 * objects are the nodes libplist would build (keys included: a binary
 * object named twice counts twice, as libplist makes it twice). */
#define QIVO_PLIST_MAX_DEPTH 256
#define QIVO_PLIST_MAX_BYTES (64u * 1024u * 1024u)
#define QIVO_PLIST_MAX_OBJECTS 1000000u
/* The bytes of texts and data the tree holds: a binary list's text named a
 * thousand times is held a thousand times. Besides the absolute bound, a
 * list may hold at most QIVO_PLIST_TREE_BYTES_PER_BYTE times its own size
 * (or QIVO_PLIST_MIN_TREE_BYTES, for a small list): a writer that merges
 * equal texts names a key or a value a few times over, never one text of a
 * megabyte hundreds of times. XML names nothing twice, so only binary lists
 * come near it. */
#define QIVO_PLIST_MAX_TREE_BYTES (256u * 1024u * 1024u)
#define QIVO_PLIST_TREE_BYTES_PER_BYTE 16u
#define QIVO_PLIST_MIN_TREE_BYTES (4u * 1024u * 1024u)

/* Why a list is refused, or that it is not. */
typedef enum {
    QIVO_PLIST_SOUND = 0,
    /* Not a list the gate can bound: a table, offset or reference outside
     * the bytes, an end tag without its start, a malformed character
     * reference. */
    QIVO_PLIST_MALFORMED,
    /* Nested deeper than QIVO_PLIST_MAX_DEPTH; a binary list's reference
     * cycle nests without end and counts as too deep. */
    QIVO_PLIST_TOO_DEEP,
    /* More than QIVO_PLIST_MAX_BYTES bytes, QIVO_PLIST_MAX_OBJECTS objects
     * or more held than the tree bytes allow (QIVO_PLIST_MAX_TREE_BYTES, and
     * the multiple of the list's size). */
    QIVO_PLIST_TOO_LARGE,
    /* A text that is not UTF-8 (an overlong form, a surrogate, a value past
     * U+10FFFF, a cut sequence; in XML raw or as a character reference), an
     * ASCII object of a binary list with a byte past 7 bits, a UTF-16 one
     * with an unpaired surrogate. */
    QIVO_PLIST_NOT_UTF8,
    /* A key or text holding U+0000. */
    QIVO_PLIST_HOLDS_NUL,
} qivo_plist_verdict;

/* A few words for a log line ("nested too deeply"). */
const char *qivo_plist_verdict_text(qivo_plist_verdict verdict);

/* The one check of a list's bytes, binary or XML by the leading
 * "bplist00"; every parse of the process runs it first. */
qivo_plist_verdict qivo_plist_check_bytes(const uint8_t *bytes, uint64_t length);
qivo_plist_verdict qivo_plist_check_binary(const uint8_t *bytes, uint64_t length);
qivo_plist_verdict qivo_plist_check_xml(const uint8_t *bytes, uint64_t length);
/* The same check without looking at texts: depth, size, objects and
 * references only. For the fuzzing of the tree readers, which hand libplist
 * texts the gate refuses (qivo_plist_parse_unchecked) but never a list it
 * would recurse over without end. */
qivo_plist_verdict qivo_plist_check_bounds(const uint8_t *bytes, uint64_t length);

/* The verdict on a tree in memory: depth, and every key and string valid
 * UTF-8 without U+0000, read with its stored length (a copy's too). */
qivo_plist_verdict qivo_plist_check_tree(plist_t node);

/* 1 when qivo_plist_check_tree() finds the tree sound, so every libplist
 * reader may walk it, copy it and write it; 0 for any other tree and for a
 * null node. */
int qivo_plist_is_sound(plist_t node);

/* The checks of bytes above as 1 (sound) or 0. */
int qivo_plist_binary_is_sound(const uint8_t *bytes, uint64_t length);
int qivo_plist_xml_is_sound(const uint8_t *bytes, uint64_t length);
int qivo_plist_bytes_are_sound(const uint8_t *bytes, uint64_t length);

/* An XML or binary property list parsed into a new tree the caller frees
 * (plist_free), or NULL when the bytes are neither or fail
 * qivo_plist_check_bytes() or the tree qivo_plist_check_tree(); *why (when
 * not NULL) says which. */
plist_t qivo_plist_parse_checked(const char *bytes, uint64_t length, qivo_plist_verdict *why);
plist_t qivo_plist_parse(const char *bytes, uint64_t length);

/* What the gate (rule 2) found in the last bytes a library handed it on
 * this thread: a library reports a refused reply only as a property-list
 * error, so the layer that maps that error asks here for the cause. Every
 * parse through the gate sets it, a sound one back to QIVO_PLIST_SOUND. */
qivo_plist_verdict qivo_plist_gate_verdict(void);

/* libplist's own parse of the bytes (binary or XML by the leading
 * "bplist00"), past the gate of rule 2 and without any check: the tree a
 * library would have read without the gate, for the tests and fuzzing of
 * the tree readers (rule 3) only. NULL when libplist cannot parse them. */
plist_t qivo_plist_parse_unchecked(const char *bytes, uint64_t length);

/* 1 when plist_from_bin and plist_from_xml, as any library of the process
 * finds them, are the gate's (rule 2) and libplist's own were found behind
 * them. */
int qivo_plist_gate_is_active(void);

/* The text of a key node (a dictionary's, from plist_dict_item_get_key) and
 * its length in bytes, borrowed from the node; NULL when the node is not a
 * key or its text holds U+0000. */
const char *qivo_plist_key_ptr(plist_t node, uint64_t *length);

/* The next item of a dictionary iterator (plist_dict_new_iter): 1 with *value
 * and, when key is not NULL, *key (borrowed) and *key_length set; 0 at the
 * end or at a key holding U+0000 (then *value is NULL too, so a caller
 * that stops at the end also stops there; a tree checked sound has none). */
int qivo_plist_dict_next(
    plist_t dict, plist_dict_iter iterator, const char **key, uint64_t *key_length, plist_t *value);

/* The text of a string node and its length in bytes, borrowed from the node;
 * NULL when the node is not a string or its text holds U+0000. */
const char *qivo_plist_string_ptr(plist_t node, uint64_t *length);

/* A heap copy (free) of a string node's text; NULL as for
 * qivo_plist_string_ptr() or when memory runs out. */
char *qivo_plist_string_copy(plist_t node);

/* The tree as XML (plist_to_xml_free), or *xml NULL and *length 0 when the
 * tree is not sound, libplist cannot write it, or what it wrote would not
 * pass the gate (too large); the verdict says which. What is written here
 * reads back. */
qivo_plist_verdict qivo_plist_to_xml_checked(plist_t node, char **xml, uint32_t *length);
void qivo_plist_to_xml(plist_t node, char **xml, uint32_t *length);

#ifdef __cplusplus
}
#endif

#endif
