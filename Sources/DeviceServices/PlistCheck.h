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
 *    libplist parses them: qivo_plist_parse() (binary: every string object of
 *    the object table, ASCII and UTF-16; XML: no raw NUL, no character
 *    reference to U+0000, valid UTF-8).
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
 *    it was found sound (qivo_plist_to_xml() checks first).
 * Plain C, so the backup engine follows the same rule as the application. */

#include <plist/plist.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Trees nested deeper than this are refused as not sound. */
#define QIVO_PLIST_MAX_DEPTH 256

/* 1 when no key or string anywhere in the tree holds U+0000 and the tree is
 * no deeper than QIVO_PLIST_MAX_DEPTH, so every libplist reader may walk it,
 * copy it and write it; 0 for such a tree and for a null node. Safe on any
 * tree, copies included. */
int qivo_plist_is_sound(plist_t node);

/* 1 when the bytes of a binary property list hold no string object with
 * U+0000: 0 also when the bytes are not one (a table or object outside
 * them). */
int qivo_plist_binary_is_sound(const uint8_t *bytes, uint64_t length);

/* 1 when the bytes of an XML property list hold no NUL byte and no
 * character reference to U+0000 (or one libplist cannot decode), and are
 * valid UTF-8. */
int qivo_plist_xml_is_sound(const uint8_t *bytes, uint64_t length);

/* The check of the bytes qivo_plist_parse() runs: binary or XML by the
 * leading "bplist00". */
int qivo_plist_bytes_are_sound(const uint8_t *bytes, uint64_t length);

/* An XML or binary property list parsed into a new tree the caller frees
 * (plist_free), or NULL when the bytes are neither or fail
 * qivo_plist_bytes_are_sound() or the tree qivo_plist_is_sound(). */
plist_t qivo_plist_parse(const char *bytes, uint64_t length);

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
 * tree is not sound or libplist cannot write it. */
void qivo_plist_to_xml(plist_t node, char **xml, uint32_t *length);

#ifdef __cplusplus
}
#endif

#endif
