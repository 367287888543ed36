/*
 * The device-link message loop: once a command has sent its request, the
 * phone drives the exchange and asks for files, sends files, asks for free
 * space, listings, folders, moves, removals and copies. Every handler answers
 * with a status response; every error raises the cancel flag so the run ends
 * after the message that failed.
 *
 * Raw file framing (all lengths big-endian 32-bit): a file name is its length
 * and its bytes; a length of 0 ends a file list; a block is a length N >= 1,
 * one code byte and N - 1 bytes of payload.
 *
 * Everything the phone sends is hostile: each path goes through
 * engine_phone_backup_path, each length is bounded, and file contents are never
 * logged.
 */
#include "engine_internal.h"

#include "DeviceServices/PlistCheck.h"

#include <libimobiledevice/property_list_service.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

/* One heap buffer per run carries all file data in both directions. */
#define TRANSFER_BUFFER_SIZE (256u * 1024u)
/* The phone takes blocks of at most this much payload. */
#define SEND_BLOCK_PAYLOAD_MAX 32768u
#define BLOCK_HEADER_SIZE 5u
#define FILENAME_LENGTH_MAX 4096u
/* Received bytes between two progress lines within one file. */
#define PROGRESS_PRINT_BYTES (1024u * 1024u)
/* libimobiledevice 1.3.0 answers a raw receive with success and no bytes
 * both when a quiet phone let its receive timeout (30 s) pass and, at once,
 * when the phone has closed the connection. An empty answer sooner than this
 * is no timeout, so it is the end of the connection. */
#define QUIET_RECEIVE_MIN_MS 1000u
/* Seconds between 1 January 1970 and 1 January 2001, the epoch of plist dates. */
#define PLIST_DATE_EPOCH_OFFSET 978307200

enum block_code {
    BLOCK_SUCCESS = 0x00,
    BLOCK_LOCAL_ERROR = 0x06,
    BLOCK_REMOTE_ERROR = 0x0B,
    BLOCK_FILE_DATA = 0x0C,
};

struct loop_context
{
    mobilebackup2_client_t client;
    const char *directory;
    char *buffer;
    uint32_t buffer_size;
};

static int cancel_raised(void)
{
    return atomic_load(&engine_cancel_flag) > 0;
}

static void raise_cancel(void)
{
    atomic_store(&engine_cancel_flag, 1);
}

static int error_or(int fallback)
{
    return errno != 0 ? errno : fallback;
}

static void put_be32(char *out, uint32_t value)
{
    uint32_t big = htonl(value);
    memcpy(out, &big, 4);
}

static uint32_t get_be32(const char *in)
{
    uint32_t big;
    memcpy(&big, in, 4);
    return ntohl(big);
}

static int is_phone_folder_name(const char *name)
{
    return (engine_target_udid && engine_target_udid[0] && strcmp(name, engine_target_udid) == 0)
        || (engine_source_udid && engine_source_udid[0] && strcmp(name, engine_source_udid) == 0)
        || strcmp(name, "_unback_") == 0;
}

/* Item index of a message, or NULL. */
static plist_t message_item(plist_t message, uint32_t index)
{
    if (!message || plist_get_node_type(message) != PLIST_ARRAY || plist_array_get_size(message) <= index)
        return NULL;
    return plist_array_get_item(message, index);
}

static int message_has_items(plist_t message, uint32_t count)
{
    return message && plist_get_node_type(message) == PLIST_ARRAY && plist_array_get_size(message) >= count;
}

/* A heap copy of a string node's text, or NULL when it is not a string. */
static char *string_of(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return NULL;
    return qivo_plist_string_copy(node);
}

/* libimobiledevice 1.3.0's mobilebackup2_receive_message reads the message's
 * name with plist_get_string_val, which aborts the process on a name holding
 * U+0000, before any code of ours runs, and the library exports no
 * device-link receive without that read. Its mobilebackup2 client holds the
 * device-link client first, which holds the property-list client first
 * (mobilebackup2.h and device_link_service.h of 1.3.0), so the message is
 * received through that public client, checked whole, and its name read with
 * its length. The wait is the library's own (30 s), so a quiet phone still
 * reads as a timeout. */
#define MESSAGE_RECEIVE_TIMEOUT_MS 30000u

struct mobilebackup2_client_layout
{
    struct device_link_client_layout *parent;
};

struct device_link_client_layout
{
    property_list_service_client_t parent;
};

static property_list_service_client_t message_channel(mobilebackup2_client_t client)
{
    const struct mobilebackup2_client_layout *backup = (const struct mobilebackup2_client_layout *)client;
    return backup && backup->parent ? backup->parent->parent : NULL;
}

/* The name of a device-link message ("DL…", at least 9 bytes as the library
 * asks, the array's first item)
 * as a heap copy, or NULL when the message is none or holds a text with
 * U+0000 anywhere. */
char *engine_message_name(plist_t message)
{
    if (!message || plist_get_node_type(message) != PLIST_ARRAY || plist_array_get_size(message) < 1
        || !qivo_plist_is_sound(message))
        return NULL;
    uint64_t length = 0;
    const char *name = qivo_plist_string_ptr(plist_array_get_item(message, 0), &length);
    if (!name || length < 9 || strncmp(name, "DL", 2) != 0)
        return NULL;
    return qivo_plist_string_copy(plist_array_get_item(message, 0));
}

static mobilebackup2_error_t receive_message(mobilebackup2_client_t client, plist_t *message, char **name)
{
    *message = NULL;
    *name = NULL;
    property_list_service_client_t channel = message_channel(client);
    if (!channel)
        return MOBILEBACKUP2_E_INVALID_ARG;
    switch (property_list_service_receive_plist_with_timeout(channel, message, MESSAGE_RECEIVE_TIMEOUT_MS)) {
    case PROPERTY_LIST_SERVICE_E_SUCCESS:
        break;
    case PROPERTY_LIST_SERVICE_E_RECEIVE_TIMEOUT:
        return MOBILEBACKUP2_E_RECEIVE_TIMEOUT;
    case PROPERTY_LIST_SERVICE_E_PLIST_ERROR:
        return MOBILEBACKUP2_E_PLIST_ERROR;
    case PROPERTY_LIST_SERVICE_E_INVALID_ARG:
    case PROPERTY_LIST_SERVICE_E_MUX_ERROR:
    case PROPERTY_LIST_SERVICE_E_SSL_ERROR:
    case PROPERTY_LIST_SERVICE_E_NOT_ENOUGH_DATA:
    case PROPERTY_LIST_SERVICE_E_UNKNOWN_ERROR:
        return MOBILEBACKUP2_E_MUX_ERROR;
    }
    if (!*message)
        return MOBILEBACKUP2_E_MUX_ERROR;
    *name = engine_message_name(*message);
    return *name ? MOBILEBACKUP2_E_SUCCESS : MOBILEBACKUP2_E_PLIST_ERROR;
}

/* Sends length bytes; the phone's library may take them in several calls.
 * 0 when all went out, -1 on a send error, -2 when it stopped short (the
 * count sent is in *sent). */
static int send_all(mobilebackup2_client_t client, const char *data, uint32_t length, uint32_t *sent)
{
    uint32_t total = 0;
    while (total < length) {
        uint32_t count = 0;
        if (mobilebackup2_send_raw(client, data + total, length - total, &count) != MOBILEBACKUP2_E_SUCCESS) {
            if (sent)
                *sent = total;
            engine_note_connection_lost();
            return -1;
        }
        if (count == 0 || count > length - total)
            break;
        total += count;
    }
    if (sent)
        *sent = total;
    return total == length ? 0 : -2;
}

/* A reply that cannot be sent is a device link that broke under it. */
static mobilebackup2_error_t send_status(struct loop_context *context, int code, const char *text, plist_t value)
{
    mobilebackup2_error_t result = mobilebackup2_send_status_response(context->client, code, text, value);
    if (result != MOBILEBACKUP2_E_SUCCESS)
        engine_note_connection_lost();
    return result;
}

/* Sends (code, text, empty dictionary); raises the cancel flag when the code
 * is an error or the reply cannot be sent. */
static void reply_with_empty_dict(struct loop_context *context, int code, const char *text, int print_failure)
{
    plist_t empty = plist_new_dict();
    mobilebackup2_error_t result = send_status(context, code, text, empty);
    plist_free(empty);
    if (result != MOBILEBACKUP2_E_SUCCESS && print_failure)
        engine_print("Could not send status response, error %d\n", result);
    if (code != 0 || result != MOBILEBACKUP2_E_SUCCESS)
        raise_cancel();
}

/* The bar's text: "\r[" then 50 characters and "] %3.0f%%". */
static void format_progress_bar(char *out, size_t size, double percent)
{
    char bar[51];
    for (int i = 0; i < 50; i++)
        bar[i] = percent / 2.0 > i ? '=' : ' ';
    bar[50] = '\0';
    snprintf(out, size, "\r[%s] %3.0f%%", bar, percent);
}

void engine_print_progress_bar(double percent)
{
    if (engine_quiet_mode)
        return;
    char text[80];
    format_progress_bar(text, sizeof text, percent);
    engine_info("%s", text);
}

static void backup_engine_update_progress(plist_t message, const char *name)
{
    uint32_t index;
    if (strcmp(name, "DLMessageUploadFiles") == 0)
        index = 2;
    else if (strcmp(name, "DLMessageDownloadFiles") == 0 || strcmp(name, "DLMessageMoveFiles") == 0
        || strcmp(name, "DLMessageMoveItems") == 0 || strcmp(name, "DLMessageRemoveFiles") == 0
        || strcmp(name, "DLMessageRemoveItems") == 0)
        index = 3;
    else
        return;
    plist_t node = message_item(message, index);
    if (!node)
        return;
    double value = 0.0;
    if (plist_get_node_type(node) == PLIST_REAL)
        plist_get_real_val(node, &value);
    if (value > 0.0)
        engine_overall_progress = value;
    engine_report_progress(engine_overall_progress);
}

/* ---- Download: the phone asks for files of the backup folder ---- */

/* Records the file's error in the multi-status reply and sends its error
 * block. */
static void send_file_error(struct loop_context *context, const char *phone_path, int error, plist_t *errors)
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
    int result = send_all(context->client, context->buffer, total, &sent);
    if (result == -1)
        engine_print("could not send message\n");
    else if (result == -2)
        engine_print("could only send %d from %d\n", (int)sent, (int)total);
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
                engine_print("%s: read error\n", "mb2_handle_send_file");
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
        int result = send_all(context->client, context->buffer, batch, &sent);
        if (result == -2)
            engine_print("Error: sent only %d of %d bytes\n", (int)sent, (int)batch);
        if (result != 0)
            outcome = -1;
    }
    return outcome;
}

/* Sends one requested file: its name, its blocks and the closing block, or an
 * error block. 0 when sent; -1 when the run must end (file or protocol
 * error). */
static int mb2_handle_send_file(struct loop_context *context, const char *phone_path, plist_t *errors)
{
    errno = 0;
    char *local_path = engine_phone_backup_path(context->directory, phone_path);

    size_t name_length = strlen(phone_path);
    if (name_length > UINT32_MAX - 8) {
        free(local_path);
        return -1;
    }
    char header[4];
    put_be32(header, (uint32_t)name_length);
    if (send_all(context->client, header, 4, NULL) != 0
        || (name_length > 0 && send_all(context->client, phone_path, (uint32_t)name_length, NULL) != 0)) {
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
        fd = engine_open_backup_file(context->directory, phone_path, O_RDONLY | O_NONBLOCK);
    }
    int local_path_refused = !local_path;
    if (!local_path) {
        error = EINVAL;
    } else if (fd < 0 || fstat(fd, &status) != 0) {
        error = error_or(EIO);
        if (error != ENOENT)
            engine_print("%s: Error opening local file '%s': %d\n", "mb2_handle_send_file", local_path, error);
    } else if (!S_ISREG(status.st_mode)) {
        /* Only the backup's own regular files are ever sent. */
        error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    } else {
        if (!engine_quiet_mode) {
            char *size_text = engine_string_format_size((uint64_t)status.st_size);
            engine_info("Sending '%s' (%s)\n", phone_path, size_text ? size_text : "?");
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
            engine_note_host_read_error(error);
        send_file_error(context, phone_path, error, errors);
        return -1;
    }
    char done[BLOCK_HEADER_SIZE];
    put_be32(done, 1);
    done[4] = BLOCK_SUCCESS;
    if (send_all(context->client, done, BLOCK_HEADER_SIZE, NULL) != 0)
        return -1;
    engine_files_sent++;
    engine_report_file(phone_path, engine_files_sent);
    return 0;
}

static void backup_engine_send_files(struct loop_context *context, plist_t message)
{
    if (!message_has_items(message, 2) || !context->directory)
        return;
    plist_t paths = plist_array_get_item(message, 1);
    uint32_t count = paths && plist_get_node_type(paths) == PLIST_ARRAY ? plist_array_get_size(paths) : 0;
    plist_t errors = NULL;
    for (uint32_t i = 0; i < count; i++) {
        char *phone_path = string_of(plist_array_get_item(paths, i));
        if (!phone_path)
            continue;
        int result = mb2_handle_send_file(context, phone_path, &errors);
        free(phone_path);
        if (result != 0) {
            raise_cancel();
            break;
        }
    }

    char end[4] = { 0, 0, 0, 0 };
    if (send_all(context->client, end, 4, NULL) != 0)
        raise_cancel();
    if (!errors) {
        reply_with_empty_dict(context, 0, NULL, 0);
    } else {
        send_status(context, -13, "Multi status", errors);
        plist_free(errors);
        raise_cancel();
    }
}

/* ---- Upload: the phone sends files into the backup folder ---- */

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
#define LOOKAHEAD_MAX 8u

struct upload_stream
{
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
                if (cancel_raised())
                    return STREAM_CANCELLED;
                continue;
            }
            /* The phone's stream ended inside a part it announced: the link broke. */
            engine_note_connection_lost();
            return STREAM_SHORT;
        }
        total += count;
        if ((mode & READ_CHECK_CANCEL) && cancel_raised())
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
        raise_cancel();
        return 0;
    }
    uint32_t length = get_be32(header);
    if (length == 0)
        return 0;
    if (length > FILENAME_LENGTH_MAX) {
        engine_print("ERROR: %s: too large filename length (%d)!\n", "mb2_receive_filename", (int)length);
        raise_cancel();
        return 0;
    }
    char *text = malloc(length + next + 1);
    if (!text) {
        raise_cancel();
        return 0;
    }
    if (stream_read(stream, text, length, next, READ_PLAIN) != STREAM_OK) {
        engine_print("ERROR: %s: could not read filename\n", "mb2_receive_filename");
        free(text);
        raise_cancel();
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
static void print_receive_progress(uint64_t received_bytes, uint64_t total_size, const char *total_text)
{
    if (total_size == 0 || engine_quiet_mode)
        return;
    double percent = (double)received_bytes / (double)total_size * 100.0;
    if (percent < 0.0)
        return;
    if (percent > 100.0)
        percent = 100.0;
    char line[160];
    format_progress_bar(line, 80, percent);
    size_t used = strlen(line);
    memcpy(line + used, " (", 2);
    used += 2;
    engine_string_format_size_into(line + used, sizeof line - used, received_bytes);
    used += strlen(line + used);
    snprintf(line + used, sizeof line - used, "/%s)     %s", total_text, percent == 100.0 ? "\n" : "");
    engine_info("%s", line);
}

/* Writes all of length bytes; 0 or an errno value (EIO when errno is 0). */
static int write_all(int fd, const char *data, uint32_t length)
{
    while (length > 0) {
        errno = 0;
        ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            int error = error_or(EIO);
            engine_note_host_error(error);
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
        if (cancel_raised())
            return ECANCELED;
        uint32_t length = get_be32(header);
        if (length == 0)
            return EIO;
        if (stream_read(stream, header + 4, 1, 0, READ_PLAIN) != STREAM_OK)
            return EIO;
        if (cancel_raised())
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
                int error = write_all(fd, context->buffer, filled);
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
            print_receive_progress(*received_bytes, total_size, total_text);
            printed_at = *received_bytes;
        }

        if (code == BLOCK_FILE_DATA) {
            had_data = 1;
            continue;
        }
        /* The phone ends a file with a success block, or with its error code
         * right after the data. */
        if (code == BLOCK_SUCCESS || (code == BLOCK_REMOTE_ERROR && had_data))
            return write_all(fd, context->buffer, filled);
        return EIO;
    }
}

static uint32_t backup_engine_receive_files(struct loop_context *context, plist_t message)
{
    if (!message_has_items(message, 4) || !context->directory)
        return 0;
    uint64_t total_size = 0;
    plist_t size_node = plist_array_get_item(message, 3);
    if (size_node && plist_get_node_type(size_node) == PLIST_UINT)
        plist_get_uint_val(size_node, &total_size);
    if (total_size > 0)
        engine_info("Receiving files\n");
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
    struct upload_stream stream = { context->client, { 0 }, 0, 0 };
    /* The files of one message go into the phone's folder: their walks start
     * at its descriptor rather than open the root and walk down again for
     * each file. Only this message's files use it, so no move or removal
     * the phone asks for can meet it. */
    struct engine_walk_start walk_start = { -1, NULL };

    while (!cancel_raised()) {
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
        target = engine_phone_backup_path(context->directory, relative_name);
        if (!target) {
            invalid_path_code = engine_device_error_from_errno(error_or(EINVAL));
            break;
        }
        /* The folder is opened once, walked without following any link, and
         * the file is made and renamed inside that descriptor, so no link
         * swapped in after the check can move the write elsewhere. */
        errno = 0;
        folder = engine_open_backup_parent_from(&walk_start, context->directory, relative_name, 0, &leaf);
        if (folder < 0) {
            error = error_or(EIO);
            if (error == ELOOP || error == ENOTDIR || error == EINVAL) {
                invalid_path_code = engine_device_error_from_errno(error);
                error = 0;
            } else {
                engine_note_host_error(error);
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
            engine_note_host_error(error);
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
            engine_note_host_error(error);
            break;
        }
        errno = 0;
        if (renameat(folder, temporary, folder, leaf) != 0) {
            error = error_or(EIO);
            engine_note_host_error(error);
            break;
        }
        free(temporary);
        temporary = NULL;
        close(folder);
        folder = -1;
        free(leaf);
        leaf = NULL;
        engine_files_received++;
        engine_report_file(phone_name, engine_files_received);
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
        reply_with_empty_dict(context, invalid_path_code, "Invalid backup path", 0);
    else if (error != 0)
        reply_with_empty_dict(context, engine_device_error_from_errno(error), strerror(error), 0);
    else if (cancel_raised())
        reply_with_empty_dict(context, -1, "Backup cancelled", 0);
    else
        reply_with_empty_dict(context, 0, NULL, 0);
    return completed;
}

/* ---- Folders ---- */

static void backup_engine_list_directory(struct loop_context *context, plist_t message)
{
    if (!message_has_items(message, 2) || !context->directory)
        return;
    char *relative = string_of(plist_array_get_item(message, 1));
    if (!relative) {
        engine_print("ERROR: Malformed DLContentsOfDirectory message\n");
        send_status(context, -1, "Invalid directory request", NULL);
        raise_cancel();
        return;
    }
    int top_level = relative[0] == '\0';
    errno = 0;
    char *path
        = top_level ? realpath(context->directory, NULL) : engine_phone_backup_path(context->directory, relative);
    /* The folder listed is the one walked to without following a link. */
    int listed = -1;
    int open_error = 0;
    if (path) {
        errno = 0;
        listed = top_level ? open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : engine_open_backup_file(context->directory, relative, O_RDONLY | O_DIRECTORY);
        if (listed < 0)
            open_error = error_or(EIO);
    }
    free(relative);
    if (!path) {
        int error = error_or(EINVAL);
        if (top_level)
            send_status(context, engine_device_error_from_errno(error), strerror(error), NULL);
        else
            send_status(context, engine_device_error_from_errno(error), "Invalid backup path", NULL);
        raise_cancel();
        return;
    }

    plist_t listing = plist_new_dict();
    int error = 0;
    DIR *folder = listed >= 0 ? fdopendir(listed) : NULL;
    if (!folder) {
        error = listed >= 0 ? error_or(EIO) : open_error;
        if (listed >= 0)
            close(listed);
    } else {
        struct dirent *entry;
        while ((entry = readdir(folder)) != NULL) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
                continue;
            /* The backup folder itself shows only this run's phone folders. */
            if (top_level && !is_phone_folder_name(entry->d_name))
                continue;
            struct stat status;
            if (fstatat(dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                error = error_or(EIO);
                break;
            }
            const char *type = "DLFileTypeUnknown";
            if (S_ISDIR(status.st_mode))
                type = "DLFileTypeDirectory";
            else if (S_ISREG(status.st_mode))
                type = "DLFileTypeRegular";
            plist_t info = plist_new_dict();
            plist_dict_set_item(info, "DLFileType", plist_new_string(type));
            plist_dict_set_item(info, "DLFileSize", plist_new_uint((uint64_t)status.st_size));
            plist_dict_set_item(info, "DLFileModificationDate",
                plist_new_date((int32_t)(status.st_mtime - PLIST_DATE_EPOCH_OFFSET), 0));
            plist_dict_set_item(listing, entry->d_name, info);
        }
        errno = 0;
        if (closedir(folder) != 0 && error == 0)
            error = error_or(EIO);
    }
    free(path);

    mobilebackup2_error_t result = error != 0
        ? send_status(context, engine_device_error_from_errno(error), strerror(error), listing)
        : send_status(context, 0, NULL, listing);
    plist_free(listing);
    if (result != MOBILEBACKUP2_E_SUCCESS)
        engine_print("Could not send status response, error %d\n", result);
    if (error != 0 || result != MOBILEBACKUP2_E_SUCCESS)
        raise_cancel();
}

static void backup_engine_make_directory(struct loop_context *context, plist_t message)
{
    if (!message_has_items(message, 2) || !context->directory)
        return;
    char *relative = string_of(plist_array_get_item(message, 1));
    int error = 0;
    errno = 0;
    char *path = relative ? engine_phone_backup_path(context->directory, relative) : NULL;
    if (!path) {
        error = relative ? error_or(EINVAL) : EINVAL;
    } else {
        errno = 0;
        if (engine_make_backup_folder(context->directory, relative) != 0)
            error = error_or(EIO);
    }
    free(relative);
    free(path);

    int code = 0;
    const char *text = NULL;
    if (error != 0) {
        text = strerror(error);
        code = engine_device_error_from_errno(error);
        if (error != EEXIST) {
            engine_print("mkdir: %s (%d)\n", text, error);
            engine_note_host_error(error);
        }
    }
    mobilebackup2_error_t result = send_status(context, code, text, NULL);
    if (result != MOBILEBACKUP2_E_SUCCESS)
        engine_print("Could not send status response, error %d\n", result);
    if (error != 0 || result != MOBILEBACKUP2_E_SUCCESS)
        raise_cancel();
}

/* ---- Moves, removals and copies ---- */

/* Both names walked from the backup's descriptor: 0, or -1 with errno. */
static int rename_inside(const char *directory, const char *from, const char *to)
{
    char *from_leaf = NULL;
    char *to_leaf = NULL;
    int from_folder = engine_open_backup_parent(directory, from, 0, &from_leaf);
    int to_folder = from_folder >= 0 ? engine_open_backup_parent(directory, to, 0, &to_leaf) : -1;
    int result = to_folder >= 0 ? renameat(from_folder, from_leaf, to_folder, to_leaf) : -1;
    int error = errno;
    if (to_folder >= 0)
        close(to_folder);
    if (from_folder >= 0)
        close(from_folder);
    free(to_leaf);
    free(from_leaf);
    errno = error;
    return result;
}

static void backup_engine_move_items(struct loop_context *context, plist_t message)
{
    plist_t moves = message_item(message, 1);
    int is_dict = moves && plist_get_node_type(moves) == PLIST_DICT && qivo_plist_is_sound(moves);
    uint32_t count = is_dict ? plist_dict_get_size(moves) : 0;
    engine_info("Moving %d file%s\n", (int)count, count == 1 ? "" : "s");

    int code = 0;
    char text[256] = "";
    plist_dict_iter iterator = NULL;
    if (is_dict)
        plist_dict_new_iter(moves, &iterator);
    if (!iterator) {
        engine_print("Could not create dict iterator\n");
        code = -1;
    } else {
        for (;;) {
            const char *key = NULL;
            plist_t value = NULL;
            if (!qivo_plist_dict_next(moves, iterator, &key, NULL, &value))
                break;
            char *new_relative = string_of(value);
            int stop = 0;
            if (new_relative) {
                char *new_path = engine_phone_backup_path(context->directory, new_relative);
                char *old_path = new_path ? engine_phone_backup_path(context->directory, key) : NULL;
                if (!new_path || !old_path) {
                    code = -1;
                    snprintf(text, sizeof text, "%s", "Invalid backup path");
                    stop = 1;
                } else if (rename_inside(context->directory, key, new_relative) != 0) {
                    int error = errno;
                    engine_print(
                        "Renameing '%s' to '%s' failed: %s (%d)\n", old_path, new_path, strerror(error), error);
                    code = engine_device_error_from_errno(error);
                    snprintf(text, sizeof text, "%s", strerror(error));
                    stop = 1;
                }
                free(new_path);
                free(old_path);
                free(new_relative);
            }
            if (stop)
                break;
        }
        free(iterator);
    }
    reply_with_empty_dict(context, code, text[0] ? text : NULL, 1);
}

static void backup_engine_remove_items(struct loop_context *context, plist_t message)
{
    plist_t paths = message_item(message, 1);
    uint32_t count = paths && plist_get_node_type(paths) == PLIST_ARRAY ? plist_array_get_size(paths) : 0;
    engine_info("Removing %d file%s\n", (int)count, count == 1 ? "" : "s");

    int code = 0;
    char text[256] = "";
    for (uint32_t i = 0; i < count; i++) {
        char *relative = string_of(plist_array_get_item(paths, i));
        if (!relative)
            continue;
        /* The phone removes its manifest index whether or not it exists. */
        const char *slash = strchr(relative, '/');
        int quiet_failure = slash && strcmp(slash + 1, "Manifest.mbdx") == 0;
        char *path = engine_phone_backup_path(context->directory, relative);
        if (!path) {
            free(relative);
            code = -1;
            snprintf(text, sizeof text, "%s", "Invalid backup path");
            break;
        }
        int error = engine_remove_backup_item(context->directory, relative) == 0 ? 0 : error_or(EIO);
        free(relative);
        if (error != 0 && error != ENOENT) {
            if (!quiet_failure)
                engine_print("Could not remove '%s': %s (%d)\n", path, strerror(error), error);
            code = engine_device_error_from_errno(error);
            snprintf(text, sizeof text, "%s", strerror(error));
        }
        free(path);
    }
    reply_with_empty_dict(context, code, text[0] ? text : NULL, 0);
}

static void backup_engine_copy_item(struct loop_context *context, plist_t message)
{
    char *source_relative = string_of(message_item(message, 1));
    char *destination_relative = string_of(message_item(message, 2));
    if (!source_relative || !destination_relative) {
        free(source_relative);
        free(destination_relative);
        /* A copy without its two names is a broken phone; stop the run. */
        reply_with_empty_dict(context, -1, "Invalid copy request", 0);
        raise_cancel();
        return;
    }
    /* The names pass the guard, then both ends are opened by the walk from
     * the backup folder's descriptor, as every other operation does. */
    char *source = engine_phone_backup_path(context->directory, source_relative);
    char *destination = engine_phone_backup_path(context->directory, destination_relative);
    engine_info("Copying '%s' to '%s'\n", source_relative, destination_relative);
    int error = EINVAL;
    if (source && destination)
        error = engine_copy_backup_item(context->directory, source_relative, destination_relative) == 0 ? 0
                                                                                                        : error_or(EIO);
    free(source);
    free(destination);
    free(source_relative);
    free(destination_relative);
    reply_with_empty_dict(
        context, error != 0 ? engine_device_error_from_errno(error) : 0, error != 0 ? strerror(error) : NULL, 0);
}

static void backup_engine_free_disk_space(struct loop_context *context)
{
    uint64_t free_bytes = 0;
    struct statvfs volume;
    int result = context->directory ? statvfs(context->directory, &volume) : -1;
    if (result == 0)
        free_bytes = (uint64_t)volume.f_bavail * (uint64_t)volume.f_frsize;
    else
        result = -1;
    plist_t value = plist_new_uint(free_bytes);
    mobilebackup2_error_t sent = send_status(context, result, NULL, value);
    plist_free(value);
    if (result != 0 || sent != MOBILEBACKUP2_E_SUCCESS)
        raise_cancel();
}

/* The phone's closing message: its error code becomes the run's result. */
static int evaluate_process_message(plist_t message)
{
    plist_t outcome = message_item(message, 1);
    if (!outcome || plist_get_node_type(outcome) != PLIST_DICT) {
        engine_print("Unknown message received!\n");
        outcome = NULL;
    }
    int code = -1;
    int result = -1;
    plist_t node = outcome ? plist_dict_get_item(outcome, "ErrorCode") : NULL;
    if (node && plist_get_node_type(node) == PLIST_UINT) {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        code = (int32_t)(uint32_t)value;
        result = code == INT_MIN ? -1 : -code;
        engine_note_phone_code(code);
    }
    if (code != 0) {
        char *description = string_of(outcome ? plist_dict_get_item(outcome, "ErrorDescription") : NULL);
        if (description)
            engine_print("ErrorCode %d: %s\n", code, description);
        else
            engine_print("ErrorCode %d: (Unknown)\n", code);
        free(description);
    }
    char *content = string_of(outcome ? plist_dict_get_item(outcome, "Content") : NULL);
    if (content) {
        engine_info("Content:\n");
        engine_print("%s", content);
        free(content);
    }
    return result;
}

/* One message as the loop handles it. Returns 1 when it ends the run, with
 * *result set; *handled is 0 for a message that is not ours. */
static int handle_message(struct loop_context *context, plist_t message, const char *name, uint32_t *received_total,
    int *handled, int *result)
{
    *handled = 1;
    if (strcmp(name, "DLMessageDownloadFiles") == 0) {
        backup_engine_update_progress(message, name);
        backup_engine_send_files(context, message);
    } else if (strcmp(name, "DLMessageUploadFiles") == 0) {
        backup_engine_update_progress(message, name);
        *received_total += backup_engine_receive_files(context, message);
    } else if (strcmp(name, "DLMessageGetFreeDiskSpace") == 0) {
        backup_engine_free_disk_space(context);
    } else if (strcmp(name, "DLMessagePurgeDiskSpace") == 0) {
        plist_t empty = plist_new_dict();
        send_status(context, -1, "Operation not supported", empty);
        plist_free(empty);
    } else if (strcmp(name, "DLContentsOfDirectory") == 0) {
        backup_engine_list_directory(context, message);
    } else if (strcmp(name, "DLMessageCreateDirectory") == 0) {
        backup_engine_make_directory(context, message);
    } else if (strcmp(name, "DLMessageMoveFiles") == 0 || strcmp(name, "DLMessageMoveItems") == 0) {
        backup_engine_update_progress(message, name);
        backup_engine_move_items(context, message);
    } else if (strcmp(name, "DLMessageRemoveFiles") == 0 || strcmp(name, "DLMessageRemoveItems") == 0) {
        backup_engine_update_progress(message, name);
        backup_engine_remove_items(context, message);
    } else if (strcmp(name, "DLMessageCopyItem") == 0) {
        backup_engine_copy_item(context, message);
    } else if (strcmp(name, "DLMessageDisconnect") == 0) {
        engine_note_connection_lost();
        *result = -1;
        return 1;
    } else if (strcmp(name, "DLMessageProcessMessage") == 0) {
        *result = evaluate_process_message(message);
        return 1;
    } else {
        *handled = 0; /* not ours: no reply */
    }
    return 0;
}

int engine_handle_message(mobilebackup2_client_t client, const char *directory, plist_t message, const char *name,
    int *result, uint32_t *files_received)
{
    struct loop_context context
        = { client, directory, malloc(TRANSFER_BUFFER_SIZE + LOOKAHEAD_MAX), TRANSFER_BUFFER_SIZE };
    if (!context.buffer)
        return -1;
    int handled = 0;
    uint32_t received = 0;
    const int leave = handle_message(&context, message, name, &received, &handled, result);
    free(context.buffer);
    if (files_received)
        *files_received += received;
    return leave;
}

int backup_engine_message_loop(mobilebackup2_client_t client, const char *directory, uint32_t *files_received_total)
{
    /* The upload reads up to LOOKAHEAD_MAX bytes past the buffer's size. */
    struct loop_context context
        = { client, directory, malloc(TRANSFER_BUFFER_SIZE + LOOKAHEAD_MAX), TRANSFER_BUFFER_SIZE };
    if (!context.buffer) {
        engine_print("ERROR: Out of memory\n");
        raise_cancel();
        return -1;
    }
    uint32_t received_total = 0;
    int finished_shown = 0;
    int result = -1;

    for (;;) {
        plist_t message = NULL;
        char *name = NULL;
        mobilebackup2_error_t error = receive_message(client, &message, &name);
        int handled = 0;
        int leave = 0;
        if (error == MOBILEBACKUP2_E_RECEIVE_TIMEOUT) {
            /* No message yet; the phone may be busy. */
        } else if (error == MOBILEBACKUP2_E_PLIST_ERROR) {
            engine_print("ERROR: The phone sent a message that could not be read\n");
            engine_note_unreadable_reply();
            atomic_fetch_add(&engine_cancel_flag, 1);
        } else if (error != MOBILEBACKUP2_E_SUCCESS) {
            engine_print("ERROR: Could not receive from mobilebackup2 (%d)\n", error);
            engine_note_connection_lost();
            atomic_fetch_add(&engine_cancel_flag, 1);
        } else if (message && name) {
            leave = handle_message(&context, message, name, &received_total, &handled, &result);
        }

        if (handled && !leave && engine_overall_progress > 0.0 && !finished_shown) {
            if (engine_overall_progress >= 100.0)
                finished_shown = 1;
            engine_print_progress_bar(engine_overall_progress);
            if (finished_shown)
                engine_info(" Finished\n");
        }
        if (message)
            plist_free(message);
        free(name);
        if (leave)
            break;
        if (cancel_raised()) {
            result = -1;
            break;
        }
    }

    free(context.buffer);
    if (files_received_total)
        *files_received_total += received_total;
    return result;
}
