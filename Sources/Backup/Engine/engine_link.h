// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * What the device-link loop and the handlers that move files share, below
 * both: the context of one message, the raw framing and the status replies
 * (engine_link.c).
 *
 * Raw file framing (all lengths big-endian 32-bit): a file name is its length
 * and its bytes; a length of 0 ends a file list; a block is a length N >= 1,
 * one code byte and N - 1 bytes of payload.
 */
#ifndef QIVO_BACKUP_ENGINE_LINK_H
#define QIVO_BACKUP_ENGINE_LINK_H

#include "engine_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>

/* One heap buffer per run carries all file data in both directions. */
#define TRANSFER_BUFFER_SIZE (256u * 1024u)
#define BLOCK_HEADER_SIZE 5u
/* The upload reads up to this many bytes past the buffer's size: the bytes
 * the framing guarantees right after a part (engine_receive.c). */
#define LOOKAHEAD_MAX 8u

enum block_code {
    BLOCK_SUCCESS = 0x00,
    BLOCK_LOCAL_ERROR = 0x06,
    BLOCK_REMOTE_ERROR = 0x0B,
    BLOCK_FILE_DATA = 0x0C,
};

/* What a handler of one message works with. */
struct loop_context
{
    struct engine_state *state;
    mobilebackup2_client_t client;
    const char *directory;
    char *buffer; /* TRANSFER_BUFFER_SIZE + LOOKAHEAD_MAX bytes */
    uint32_t buffer_size;
};

static inline int error_or(int fallback)
{
    return errno != 0 ? errno : fallback;
}

static inline void put_be32(char *out, uint32_t value)
{
    uint32_t big = htonl(value);
    memcpy(out, &big, 4);
}

static inline uint32_t get_be32(const char *in)
{
    uint32_t big;
    memcpy(&big, in, 4);
    return ntohl(big);
}

/* Item index of a message, or NULL. */
plist_t engine_message_item(plist_t message, uint32_t index);
int engine_message_has_items(plist_t message, uint32_t count);
/* A heap copy of a string node's text, or NULL when it is not a string. */
char *engine_string_of(plist_t node);

/* Sends length bytes; the phone's library may take them in several calls.
 * 0 when all went out, -1 on a send error (a lost connection), -2 when it
 * stopped short (the count sent is in *sent, which may be NULL). */
int engine_send_all(struct loop_context *context, const char *data, uint32_t length, uint32_t *sent);
/* A reply that cannot be sent is a device link that broke under it. */
mobilebackup2_error_t engine_send_status(struct loop_context *context, int code, const char *text, plist_t value);
/* Sends (code, text, empty dictionary); raises the cancel flag when the code
 * is an error or the reply cannot be sent. */
void engine_reply_with_empty_dict(struct loop_context *context, int code, const char *text, int print_failure);
/* The bar's text: "\r[" then 50 characters and "] %3.0f%%". */
void engine_format_progress_bar(char *out, size_t size, double percent);

#endif
