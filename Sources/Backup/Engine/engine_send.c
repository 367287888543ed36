// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The phone asks for files of the backup (a restore, and a backup's own
 * earlier files): each is sent as its name, its blocks and a closing block,
 * or an error block. Only the backup's own regular files are sent, opened
 * through the walked folders.
 */
#include "engine_transfers.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

/* The phone takes blocks of at most this much payload. */
#define SEND_BLOCK_PAYLOAD_MAX 32768u

/* Records the file's error in the multi-status reply and sends its error
 * block; 0, or -1 when the block could not be sent. */
static int send_file_error(struct loop_context *context, const char *phone_path, int error, plist_t *errors)
{
    const char *text = strerror(error);
    if (!*errors)
        *errors = plist_new_dict();
    plist_t entry = plist_new_dict();
    plist_dict_set_item(entry, "DLFileErrorString", plist_new_string(text));
    plist_dict_set_item(
        entry, "DLFileErrorCode", plist_new_uint((uint64_t)(int64_t)engine_device_error_from_errno(error)));
    plist_dict_set_item(*errors, phone_path, entry);

    size_t text_length = strlen(text);
    if (text_length > context->buffer_size - BLOCK_HEADER_SIZE)
        text_length = context->buffer_size - BLOCK_HEADER_SIZE;
    put_be32(context->buffer, (uint32_t)text_length + 1);
    context->buffer[4] = BLOCK_LOCAL_ERROR;
    memcpy(context->buffer + BLOCK_HEADER_SIZE, text, text_length);
    uint32_t total = BLOCK_HEADER_SIZE + (uint32_t)text_length;
    uint32_t sent = 0;
    int result = engine_send_all(context, context->buffer, total, &sent);
    if (result == -1)
        engine_print(context->state, "could not send message\n");
    else if (result == -2)
        engine_print(context->state, "could only send %d from %d\n", (int)sent, (int)total);
    return result == 0 ? 0 : -1;
}

/* Reads exactly length bytes from fd; 0 or an errno value (EIO for a file
 * that ends early). */
static int read_exact(int fd, char *data, uint32_t length)
{
    uint32_t total = 0;
    while (total < length) {
        errno = 0;
        ssize_t count = read(fd, data + total, length - total);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return error_or(EIO);
        total += (uint32_t)count;
    }
    return 0;
}

/* Streams one file's data as blocks. Returns 0, an errno value for a file
 * error, or -1 for a protocol failure. Each batch of blocks is read before
 * any of it is sent, so a read error never leaves a half-announced block. */
static int send_file_blocks(struct loop_context *context, int fd, uint64_t size)
{
    const uint32_t frame = BLOCK_HEADER_SIZE + SEND_BLOCK_PAYLOAD_MAX;
    const uint32_t frames_per_batch = context->buffer_size / frame;
    uint64_t remaining = size;
    int outcome = 0;
    while (remaining > 0 && outcome == 0) {
        uint32_t batch = 0;
        for (uint32_t i = 0; i < frames_per_batch && remaining > 0; i++) {
            uint32_t chunk = remaining < SEND_BLOCK_PAYLOAD_MAX ? (uint32_t)remaining : SEND_BLOCK_PAYLOAD_MAX;
            char *slot = context->buffer + batch;
            int error = read_exact(fd, slot + BLOCK_HEADER_SIZE, chunk);
            if (error != 0) {
                engine_print(context->state, "%s: read error\n", "mb2_handle_send_file");
                outcome = error;
                break;
            }
            put_be32(slot, chunk + 1);
            slot[4] = BLOCK_FILE_DATA;
            batch += BLOCK_HEADER_SIZE + chunk;
            remaining -= chunk;
        }
        if (outcome != 0)
            break;
        uint32_t sent = 0;
        int result = engine_send_all(context, context->buffer, batch, &sent);
        if (result == -2)
            engine_print(context->state, "Error: sent only %d of %d bytes\n", (int)sent, (int)batch);
        if (result != 0)
            outcome = -1;
    }
    return outcome;
}

/* Sends one requested file: its name, its blocks and the closing block, or an
 * error block. 0 when sent; 1 when a restore's file could not be read here
 * and its error block went (the phone goes on without it and decides how the
 * restore ends); -1 when the run must end (a refused name, a file error
 * outside a restore, or a protocol error). */
static int mb2_handle_send_file(struct loop_context *context, const char *phone_path, plist_t *errors)
{
    errno = 0;
    char *local_path = engine_phone_backup_path(context->state, context->directory, phone_path);

    size_t name_length = strlen(phone_path);
    if (name_length > UINT32_MAX - 8) {
        free(local_path);
        return -1;
    }
    char header[4];
    put_be32(header, (uint32_t)name_length);
    if (engine_send_all(context, header, 4, NULL) != 0
        || (name_length > 0 && engine_send_all(context, phone_path, (uint32_t)name_length, NULL) != 0)) {
        free(local_path);
        return -1;
    }

    /* The file is opened through the walked folders, never through a link,
     * and judged by what was opened, so what is sent is what was checked.
     * O_NONBLOCK keeps a planted fifo from stalling the open. */
    int error = 0;
    int fd = -1;
    struct stat status;
    if (local_path) {
        errno = 0;
        fd = engine_open_backup_file(context->state, context->directory, phone_path, O_RDONLY | O_NONBLOCK);
    }
    int local_path_refused = !local_path;
    if (!local_path) {
        error = EINVAL;
    } else if (fd < 0 || fstat(fd, &status) != 0) {
        error = error_or(EIO);
        if (error != ENOENT)
            engine_print(
                context->state, "%s: Error opening local file '%s': %d\n", "mb2_handle_send_file", local_path, error);
    } else if (!S_ISREG(status.st_mode)) {
        /* Only the backup's own regular files are ever sent. */
        error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    } else {
        if (!context->state->quiet) {
            char *size_text = engine_string_format_size((uint64_t)status.st_size);
            engine_info(context->state, "Sending '%s' (%s)\n", phone_path, size_text ? size_text : "?");
            free(size_text);
        }
        if (status.st_size > 0) {
            int result = send_file_blocks(context, fd, (uint64_t)status.st_size);
            if (result < 0) {
                close(fd);
                free(local_path);
                return -1;
            }
            error = result;
        }
    }
    if (fd >= 0)
        close(fd);
    free(local_path);

    if (error != 0) {
        /* A name the guard refused is the phone's fault; anything else the
         * backup on this computer could not give. */
        if (local_path_refused == 0)
            engine_note_host_read_error(context->state, error);
        if (send_file_error(context, phone_path, error, errors) != 0)
            return -1;
        if (local_path_refused || !context->state->restoring)
            return -1;
        context->state->files_not_sent++;
        return 1;
    }
    char done[BLOCK_HEADER_SIZE];
    put_be32(done, 1);
    done[4] = BLOCK_SUCCESS;
    if (engine_send_all(context, done, BLOCK_HEADER_SIZE, NULL) != 0)
        return -1;
    context->state->files_sent++;
    engine_report_file(context->state, phone_path, context->state->files_sent);
    return 0;
}

void engine_send_files(struct loop_context *context, plist_t message)
{
    if (!engine_message_has_items(message, 2) || !context->directory)
        return;
    plist_t paths = plist_array_get_item(message, 1);
    uint32_t count = paths && plist_get_node_type(paths) == PLIST_ARRAY ? plist_array_get_size(paths) : 0;
    plist_t errors = NULL;
    int stop = 0;
    for (uint32_t i = 0; i < count; i++) {
        char *phone_path = engine_string_of(plist_array_get_item(paths, i));
        if (!phone_path)
            continue;
        int result = mb2_handle_send_file(context, phone_path, &errors);
        free(phone_path);
        /* A restore's file that could not be read stops neither the files
         * after it nor the restore: leaving the phone mid-restore would tell
         * it nothing and the user no more than a guess. */
        if (result < 0) {
            stop = 1;
            engine_raise_cancel(context->state);
            break;
        }
    }

    char end[4] = { 0, 0, 0, 0 };
    if (engine_send_all(context, end, 4, NULL) != 0)
        engine_raise_cancel(context->state);
    if (!errors) {
        engine_reply_with_empty_dict(context, 0, NULL, 0);
    } else {
        engine_send_status(context, -13, "Multi status", errors);
        plist_free(errors);
        if (stop || !context->state->restoring)
            engine_raise_cancel(context->state);
    }
}
