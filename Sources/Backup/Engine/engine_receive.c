// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The phone sends files into the backup: pairs of names, then each file's
 * blocks. Every file grows under a hidden name in a folder walked without
 * following links and takes its own name only when complete.
 */
#include "engine_transfers.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#define FILENAME_LENGTH_MAX 4096u
/* Received bytes between two progress lines within one file. */
#define PROGRESS_PRINT_BYTES (1024u * 1024u)
/* libimobiledevice 1.3.0 answers a raw receive with success and no bytes
 * both when a quiet phone let its receive timeout (30 s) pass and, at once,
 * when the phone has closed the connection. An empty answer sooner than this
 * is no timeout, so it is the end of the connection. */
#define QUIET_RECEIVE_MIN_MS 1000u

static uint64_t monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

/* The upload stream reads every part together with the bytes the framing
 * guarantees to come right after it, in one receive loop: the block header
 * after a data block's payload, the second name's length after the first
 * name, the first block header after the second name. Nothing beyond that:
 * after the end of the list the phone waits for our reply, and a receive
 * may wait until all the bytes it asked for arrive. When the bytes ahead do
 * not come (a quiet phone, a closed stream) the part itself still counts and
 * the next read meets the failure where it would have without the
 * lookahead. */
struct upload_stream
{
    struct engine_state *state;
    mobilebackup2_client_t client;
    char ahead[LOOKAHEAD_MAX];
    uint32_t ahead_start;
    uint32_t ahead_end;
};

enum stream_read_mode {
    READ_PLAIN = 0,
    /* A quiet phone (a timeout, or success with no bytes) before the first
     * byte is waited through until the cancel flag is raised. */
    READ_WAIT_QUIET = 1,
    /* A raised cancel flag after any receive ends the read. */
    READ_CHECK_CANCEL = 2,
};

enum stream_read_result {
    STREAM_OK = 0,
    STREAM_SHORT = -1, /* the stream stopped before the part was complete */
    STREAM_CANCELLED = -2,
};

/* Hands out length bytes into data, which has room for length + next bytes,
 * and keeps up to next further bytes for the following read. */
static int stream_read(struct upload_stream *stream, char *data, uint32_t length, uint32_t next, int mode)
{
    /* The part first takes the bytes already read ahead; when they cover it
     * the rest of them stay ahead, in order, and nothing is received. */
    uint32_t total = stream->ahead_end - stream->ahead_start;
    if (total > length)
        total = length;
    memcpy(data, stream->ahead + stream->ahead_start, total);
    stream->ahead_start += total;
    if (stream->ahead_start < stream->ahead_end)
        return STREAM_OK;
    stream->ahead_start = stream->ahead_end = 0;
    if (total == length && next == 0)
        return STREAM_OK;

    uint32_t wanted = length + next;
    while (total < wanted) {
        uint32_t count = 0;
        uint64_t asked = monotonic_ms();
        mobilebackup2_error_t result = mobilebackup2_receive_raw(stream->client, data + total, wanted - total, &count);
        int quiet = (result == MOBILEBACKUP2_E_SUCCESS && count == 0) || result == MOBILEBACKUP2_E_RECEIVE_TIMEOUT;
        /* An empty success sooner than a receive timeout is a closed
         * connection: waiting on would spin for ever. */
        if (result == MOBILEBACKUP2_E_SUCCESS && count == 0 && monotonic_ms() - asked < QUIET_RECEIVE_MIN_MS)
            quiet = 0;
        if (result != MOBILEBACKUP2_E_SUCCESS || count == 0 || count > wanted - total) {
            if (total >= length)
                break; /* the part is complete; the bytes ahead wait for the next read */
            if (quiet && total == 0 && (mode & READ_WAIT_QUIET)) {
                if (engine_cancelled(stream->state))
                    return STREAM_CANCELLED;
                continue;
            }
            /* The phone's stream ended inside a part it announced: the link broke. */
            engine_note_connection_lost(stream->state);
            return STREAM_SHORT;
        }
        total += count;
        if ((mode & READ_CHECK_CANCEL) && engine_cancelled(stream->state))
            return STREAM_CANCELLED;
    }
    if (total > length) {
        memcpy(stream->ahead + stream->ahead_end, data + length, total - length);
        stream->ahead_end += total - length;
    }
    return STREAM_OK;
}

/* Reads one file name of the stream into *name (malloc'd), with the next
 * bytes of the stream that follow a name (next). Returns its length; 0 at
 * the end of the list or on failure (failure raises the cancel flag). Waits
 * through receive timeouts until the cancel flag is raised. */
static uint32_t mb2_receive_filename(struct upload_stream *stream, char **name, uint32_t next)
{
    *name = NULL;
    char header[4];
    int result = stream_read(stream, header, 4, 0, READ_WAIT_QUIET);
    if (result == STREAM_CANCELLED)
        return 0;
    if (result != STREAM_OK) {
        engine_raise_cancel(stream->state);
        return 0;
    }
    uint32_t length = get_be32(header);
    if (length == 0)
        return 0;
    if (length > FILENAME_LENGTH_MAX) {
        engine_print(
            stream->state, "ERROR: %s: too large filename length (%d)!\n", "mb2_receive_filename", (int)length);
        engine_raise_cancel(stream->state);
        return 0;
    }
    char *text = malloc(length + next + 1);
    if (!text) {
        engine_raise_cancel(stream->state);
        return 0;
    }
    if (stream_read(stream, text, length, next, READ_PLAIN) != STREAM_OK) {
        engine_print(stream->state, "ERROR: %s: could not read filename\n", "mb2_receive_filename");
        free(text);
        engine_raise_cancel(stream->state);
        return 0;
    }
    text[length] = '\0';
    *name = text;
    return length;
}

/* Printed as each file ends and, within a long file, once per
 * PROGRESS_PRINT_BYTES, so every file's progress is in the log without a
 * line (and a flushed write) per 32 KiB block. Built on the stack (no
 * allocation), it leaves in one write: the bar, both sizes and, when the
 * file list is complete, the line end. The total's text is the same for
 * every line of a transfer and is formatted once by the caller. */
static void print_receive_progress(
    const struct engine_state *state, uint64_t received_bytes, uint64_t total_size, const char *total_text)
{
    if (total_size == 0 || state->quiet)
        return;
    double percent = (double)received_bytes / (double)total_size * 100.0;
    if (percent < 0.0)
        return;
    if (percent > 100.0)
        percent = 100.0;
    char line[160];
    engine_format_progress_bar(line, 80, percent);
    size_t used = strlen(line);
    memcpy(line + used, " (", 2);
    used += 2;
    engine_string_format_size_into(line + used, sizeof line - used, received_bytes);
    used += strlen(line + used);
    snprintf(line + used, sizeof line - used, "/%s)     %s", total_text, percent == 100.0 ? "\n" : "");
    engine_info(state, "%s", line);
}

/* Writes all of length bytes; 0 or an errno value (EIO when errno is 0). */
static int write_all(struct engine_state *state, int fd, const char *data, uint32_t length)
{
    while (length > 0) {
        errno = 0;
        ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            int error = error_or(EIO);
            engine_note_host_error(state, error);
            return error;
        }
        data += written;
        length -= (uint32_t)written;
    }
    return 0;
}

/* Reads the blocks of one file into fd. The data gathers in the transfer
 * buffer and is written when the next payload does not fit and when the
 * file ends. 0 when the file is complete, else an errno value. */
static int receive_file_blocks(struct loop_context *context, struct upload_stream *stream, int fd, uint64_t total_size,
    const char *total_text, uint64_t *received_bytes)
{
    int had_data = 0;
    uint64_t printed_at = *received_bytes;
    uint32_t filled = 0; /* file data in the buffer, not yet written */
    for (;;) {
        char header[BLOCK_HEADER_SIZE + LOOKAHEAD_MAX];
        if (stream_read(stream, header, 4, 1, READ_PLAIN) != STREAM_OK)
            return EIO;
        if (engine_cancelled(context->state))
            return ECANCELED;
        uint32_t length = get_be32(header);
        if (length == 0)
            return EIO;
        if (stream_read(stream, header + 4, 1, 0, READ_PLAIN) != STREAM_OK)
            return EIO;
        if (engine_cancelled(context->state))
            return ECANCELED;
        unsigned char code = (unsigned char)header[4];

        /* Only a data block is sure to be followed by another block. */
        uint32_t next = code == BLOCK_FILE_DATA ? BLOCK_HEADER_SIZE : 0;
        uint32_t remaining = length - 1;
        while (remaining > 0) {
            /* A payload that does not fit behind the gathered data sends
             * that data to the file first. The buffer has LOOKAHEAD_MAX
             * bytes beyond its size for the bytes read ahead. */
            if (filled > 0 && context->buffer_size - filled < remaining) {
                int error = write_all(context->state, fd, context->buffer, filled);
                if (error != 0)
                    return error;
                filled = 0;
            }
            uint32_t room = context->buffer_size - filled;
            uint32_t wanted = remaining < room ? remaining : room;
            int result = stream_read(
                stream, context->buffer + filled, wanted, wanted == remaining ? next : 0, READ_CHECK_CANCEL);
            if (result == STREAM_CANCELLED)
                return ECANCELED;
            if (result != STREAM_OK)
                return EIO;
            if (code == BLOCK_FILE_DATA) {
                filled += wanted;
                *received_bytes += wanted;
            }
            remaining -= wanted;
        }
        if (code != BLOCK_FILE_DATA || *received_bytes - printed_at >= PROGRESS_PRINT_BYTES) {
            print_receive_progress(context->state, *received_bytes, total_size, total_text);
            printed_at = *received_bytes;
        }

        if (code == BLOCK_FILE_DATA) {
            had_data = 1;
            continue;
        }
        /* The phone ends a file with a success block, or with its error code
         * right after the data. */
        if (code == BLOCK_SUCCESS || (code == BLOCK_REMOTE_ERROR && had_data))
            return write_all(context->state, fd, context->buffer, filled);
        return EIO;
    }
}

uint32_t engine_receive_files(struct loop_context *context, plist_t message)
{
    if (!engine_message_has_items(message, 4) || !context->directory)
        return 0;
    uint64_t total_size = 0;
    plist_t size_node = plist_array_get_item(message, 3);
    if (size_node && plist_get_node_type(size_node) == PLIST_UINT)
        plist_get_uint_val(size_node, &total_size);
    if (total_size > 0)
        engine_info(context->state, "Receiving files\n");
    char total_text[32];
    engine_string_format_size_into(total_text, sizeof total_text, total_size);

    uint64_t received_bytes = 0;
    uint32_t completed = 0;
    int error = 0; /* errno of a failed file */
    int invalid_path_code = 0; /* device code when a name failed the guard */
    char *phone_name = NULL;
    char *relative_name = NULL;
    char *target = NULL;
    char *temporary = NULL; /* an entry of folder */
    char *leaf = NULL; /* the target's entry in folder */
    int folder = -1;
    int fd = -1;
    struct upload_stream stream = { context->state, context->client, { 0 }, 0, 0 };
    /* The files of one message go into the phone's folder: their walks start
     * at its descriptor rather than open the root and walk down again for
     * each file. Only this message's files use it, so no move or removal
     * the phone asks for can meet it. */
    struct engine_walk_start walk_start = { -1, NULL };

    while (!engine_cancelled(context->state)) {
        free(phone_name);
        free(relative_name);
        free(target);
        phone_name = relative_name = target = NULL;
        /* The second name's length follows the first name, a block header
         * the second name. */
        if (mb2_receive_filename(&stream, &phone_name, 4) == 0)
            break;
        if (mb2_receive_filename(&stream, &relative_name, BLOCK_HEADER_SIZE) == 0) {
            error = EIO;
            break;
        }
        errno = 0;
        target = engine_phone_backup_path(context->state, context->directory, relative_name);
        if (!target) {
            invalid_path_code = engine_device_error_from_errno(error_or(EINVAL));
            break;
        }
        /* The folder is opened once, walked without following any link, and
         * the file is made and renamed inside that descriptor, so no link
         * swapped in after the check can move the write elsewhere. */
        errno = 0;
        folder
            = engine_open_backup_parent_from(context->state, &walk_start, context->directory, relative_name, 0, &leaf);
        if (folder < 0) {
            error = error_or(EIO);
            if (error == ELOOP || error == ENOTDIR || error == EINVAL) {
                invalid_path_code = engine_device_error_from_errno(error);
                error = 0;
            } else {
                engine_note_host_error(context->state, error);
            }
            break;
        }
        /* The file grows under a hidden name and takes the target's name
         * only when complete; an earlier file of that name stays untouched
         * until then and a hard link to it is replaced, not rewritten. */
        errno = 0;
        fd = engine_open_temporary_at(folder, leaf, &temporary);
        if (fd < 0) {
            error = error_or(EIO);
            engine_note_host_error(context->state, error);
            break;
        }
        error = receive_file_blocks(context, &stream, fd, total_size, total_text, &received_bytes);
        if (error != 0)
            break;
        errno = 0;
        int closed = close(fd);
        fd = -1;
        if (closed != 0) {
            error = error_or(EIO);
            engine_note_host_error(context->state, error);
            break;
        }
        errno = 0;
        if (renameat(folder, temporary, folder, leaf) != 0) {
            error = error_or(EIO);
            engine_note_host_error(context->state, error);
            break;
        }
        free(temporary);
        temporary = NULL;
        close(folder);
        folder = -1;
        free(leaf);
        leaf = NULL;
        context->state->files_received++;
        engine_report_file(context->state, phone_name, context->state->files_received);
        completed++;
    }

    if (fd >= 0)
        close(fd);
    if (temporary) {
        unlinkat(folder, temporary, 0);
        free(temporary);
    }
    if (folder >= 0)
        close(folder);
    engine_walk_start_clear(&walk_start);
    free(leaf);
    free(phone_name);
    free(relative_name);
    free(target);

    if (invalid_path_code != 0)
        engine_reply_with_empty_dict(context, invalid_path_code, "Invalid backup path", 0);
    else if (error != 0)
        engine_reply_with_empty_dict(context, engine_device_error_from_errno(error), strerror(error), 0);
    else if (engine_cancelled(context->state))
        engine_reply_with_empty_dict(context, -1, "Backup cancelled", 0);
    else
        engine_reply_with_empty_dict(context, 0, NULL, 0);
    return completed;
}
