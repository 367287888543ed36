#ifndef QIVO_PLIST_CHECK_H
#define QIVO_PLIST_CHECK_H

/* libplist 2.2 keeps a text with its length but reads keys and copies of
 * strings as C strings, asserting that the two agree: a key or string that
 * holds U+0000 (a UTF-16 string in a binary property list can) aborts the
 * process in plist_dict_next_item, plist_get_key_val and
 * plist_get_string_val, and its XML writer reads past such a text. No call of
 * 2.2 reads a key without that assertion, so a tree from outside is checked
 * whole before anything walks it, and strings are read with their length.
 * Plain C, so the backup engine calls the same checks as the application. */

#include <plist/plist.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when no key or string anywhere in the tree holds U+0000, so every
 * libplist reader may walk it; 0 for such a tree and for a null node. The
 * tree is written in the binary format (which keeps a text's length) and that
 * output scanned, so this costs one serialisation of the tree. */
int qivo_plist_is_sound(plist_t node);

/* Like qivo_plist_is_sound() over the bytes of a binary property list:
 * 0 also when the bytes are not one (a table or object outside them). */
int qivo_plist_binary_is_sound(const uint8_t *bytes, uint64_t length);

/* An XML or binary property list parsed into a new tree the caller frees
 * (plist_free), or NULL when the bytes are neither or a text in them holds
 * U+0000. */
plist_t qivo_plist_parse(const char *bytes, uint64_t length);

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
