// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The device-link message loop: once a command has sent its request, the
 * phone drives the exchange and asks for files, sends files, asks for free
 * space, listings, folders, moves, removals and copies. Every handler answers
 * with a status response; every error raises the cancel flag so the run ends
 * after the message that failed.
 * The files themselves move in engine_send.c and engine_receive.c; what
 * the loop and they share (a message's items, the raw sends, the status
 * replies) is in engine_link.c, below all three.
 *
 * Everything the phone sends is hostile: each path goes through
 * engine_phone_backup_path, each length is bounded, and file contents are never
 * logged.
 */
#include "engine_transfers.h"

#include "Platform/Plist/PlistCheck.h"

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

/* Seconds between 1 January 1970 and 1 January 2001, the epoch of plist dates. */
#define PLIST_DATE_EPOCH_OFFSET 978307200

// A UDID that is missing or empty in the state is skipped, so strcmp never sees NULL. The state's
// UDIDs are set by the run before its command starts, and the top-level listing depends on them.
static int is_phone_folder_name(const struct engine_state *state, const char *name)
{
    return (state->target_udid && state->target_udid[0] && strcmp(name, state->target_udid) == 0)
        || (state->source_udid && state->source_udid[0] && strcmp(name, state->source_udid) == 0)
        || strcmp(name, "_unback_") == 0;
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

// An overlay for a pointer the library allocated: only the first field is declared, and no object
// of this type is made here. Its size says nothing about the real object, so it must not be copied
// or allocated.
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
    // Two hops lead from the backup client to the property-list client. A missing client or link
    // gives NULL, which receive_message reports as an invalid argument.
    return backup && backup->parent ? backup->parent->parent : NULL;
}

/* The name of a device-link message ("DL…", at least 9 bytes as the library
 * asks, the array's first item)
 * as a heap copy, or NULL when the message is none or holds a text with
 * U+0000 anywhere. */
char *engine_message_name(plist_t message)
{
    // The type and size tests come first so that item 0 exists. The soundness check then covers
    // the whole message and not just its name, so the handlers are only given messages that passed
    // it.
    if (!message || plist_get_node_type(message) != PLIST_ARRAY || plist_array_get_size(message) < 1
        || !qivo_plist_is_sound(message))
        return NULL;
    uint64_t length = 0;
    const char *name = qivo_plist_string_ptr(plist_array_get_item(message, 0), &length);
    // Only the prefix and the length are tested; whether the name is a known one is decided in
    // handle_message. "DLMessage" with its 9 bytes passes here, "DLFiles" with 7 does not.
    if (!name || length < 9 || strncmp(name, "DL", 2) != 0)
        return NULL;
    return qivo_plist_string_copy(plist_array_get_item(message, 0));
}

// Receives one message and its name. On success both belong to the caller. When the name is
// refused, *message is still set although the result is an error, so the caller has to free both
// whatever the result.
static mobilebackup2_error_t receive_message(mobilebackup2_client_t client, plist_t *message, char **name)
{
    *message = NULL;
    *name = NULL;
    property_list_service_client_t channel = message_channel(client);
    if (!channel)
        return MOBILEBACKUP2_E_INVALID_ARG;
    // The statuses are folded into the three outcomes the loop tells apart: a timeout, which is no
    // failure, an unreadable plist, and everything else as a lost connection. There is no default,
    // so a status not listed goes on to the checks below.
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
    // A success without a plist is treated as a broken connection, not as an unreadable message.
    if (!*message)
        return MOBILEBACKUP2_E_MUX_ERROR;
    *name = engine_message_name(*message);
    return *name ? MOBILEBACKUP2_E_SUCCESS : MOBILEBACKUP2_E_PLIST_ERROR;
}

// The text begins with a carriage return, so each bar overwrites the one before it on the terminal
// line. For values up to 999 it takes 58 characters and a terminator, which fits the 80 bytes.
void engine_print_progress_bar(const struct engine_state *state, double percent)
{
    if (state->quiet)
        return;
    char text[80];
    engine_format_progress_bar(text, sizeof text, percent);
    engine_info(state, "%s", text);
}

// Takes the phone's own percentage out of a message, stores it in the state and reports it. The
// caller runs it before the handler does its work, so the report precedes the transfer or the file
// operation.
static void backup_engine_update_progress(struct engine_state *state, plist_t message, const char *name)
{
    uint32_t index;
    // The percentage sits at a different place by message: item 2 for an upload, item 3 for
    // downloads, moves and removals. Other names carry none and leave the progress alone.
    if (strcmp(name, "DLMessageUploadFiles") == 0)
        index = 2;
    else if (strcmp(name, "DLMessageDownloadFiles") == 0 || strcmp(name, "DLMessageMoveFiles") == 0
        || strcmp(name, "DLMessageMoveItems") == 0 || strcmp(name, "DLMessageRemoveFiles") == 0
        || strcmp(name, "DLMessageRemoveItems") == 0)
        index = 3;
    else
        return;
    plist_t node = engine_message_item(message, index);
    if (!node)
        return;
    double value = 0.0;
    // Only a real number is read; a node of another type leaves value at 0.0.
    if (plist_get_node_type(node) == PLIST_REAL)
        plist_get_real_val(node, &value);
    // Zero and negative values do not replace the stored progress. After 42.0, a message with 0.0
    // leaves it at 42.0, and 42.0 is reported again.
    if (value > 0.0)
        state->overall_progress = value;
    engine_report_progress(state, state->overall_progress);
}

/* ---- Folders ---- */

static void backup_engine_list_directory(struct loop_context *context, plist_t message)
{
    if (!engine_message_has_items(message, 2) || !context->directory)
        return;
    char *relative = engine_string_of(plist_array_get_item(message, 1));
    if (!relative) {
        engine_print(context->state, "ERROR: Malformed DLContentsOfDirectory message\n");
        engine_send_status(context, -1, "Invalid directory request", NULL);
        engine_raise_cancel(context->state);
        return;
    }
    // An empty name asks for the backup folder itself. It is resolved with realpath and its
    // entries are filtered, while any other name has to pass engine_phone_backup_path.
    int top_level = relative[0] == '\0';
    // errno is cleared first so that error_or can tell a failure that set no errno from an old
    // value: still 0, it yields the fallback, here EINVAL.
    errno = 0;
    char *path = top_level ? realpath(context->directory, NULL)
                           : engine_phone_backup_path(context->state, context->directory, relative);
    /* The folder listed is the one walked to without following a link. */
    int listed = -1;
    int open_error = 0;
    if (path) {
        errno = 0;
        // For a deeper folder, path only shows that the name was accepted; the open walks relative
        // again from the backup folder. Only the top level is opened through path itself.
        listed = top_level
            ? open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
            : engine_open_backup_file(context->state, context->directory, relative, O_RDONLY | O_DIRECTORY);
        // Saved at once, because the free below and later calls may change errno before the reply
        // is built.
        if (listed < 0)
            open_error = error_or(EIO);
    }
    free(relative);
    // Without a path there is nothing to list, so the error goes out with no listing. The top
    // level reports the system's text; a refused name gets a fixed one.
    if (!path) {
        int error = error_or(EINVAL);
        if (top_level)
            engine_send_status(context, engine_device_error_from_errno(error), strerror(error), NULL);
        else
            engine_send_status(context, engine_device_error_from_errno(error), "Invalid backup path", NULL);
        engine_raise_cancel(context->state);
        return;
    }

    plist_t listing = plist_new_dict();
    int error = 0;
    // On success the stream takes over the descriptor and closedir closes it. Only when fdopendir
    // fails does this function close listed itself; closing it in both cases would be a double
    // close.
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
            if (top_level && !is_phone_folder_name(context->state, entry->d_name))
                continue;
            struct stat status;
            // The status is taken of the entry itself, not of a link's target, so a symbolic link
            // is reported as DLFileTypeUnknown with its own size and date.
            if (fstatat(dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                error = error_or(EIO);
                // One entry that cannot be examined ends the walk. The entries gathered so far
                // still go out, together with the error.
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
            // The date counts seconds from 2001, so the offset is subtracted from the Unix time:
            // 978307260 becomes 60, and an earlier time becomes negative.
            plist_dict_set_item(info, "DLFileModificationDate",
                plist_new_date((int32_t)(status.st_mtime - PLIST_DATE_EPOCH_OFFSET), 0));
            // The listing takes ownership of info, as info did of its values, so freeing the
            // listing below releases them all.
            plist_dict_set_item(listing, entry->d_name, info);
        }
        errno = 0;
        // An error met during the walk has priority; a failed close is reported only when nothing
        // failed before it.
        if (closedir(folder) != 0 && error == 0)
            error = error_or(EIO);
    }
    free(path);

    mobilebackup2_error_t result = error != 0
        ? engine_send_status(context, engine_device_error_from_errno(error), strerror(error), listing)
        : engine_send_status(context, 0, NULL, listing);
    plist_free(listing);
    if (result != MOBILEBACKUP2_E_SUCCESS)
        engine_print(context->state, "Could not send status response, error %d\n", result);
    if (error != 0 || result != MOBILEBACKUP2_E_SUCCESS)
        engine_raise_cancel(context->state);
}

// Answers a request for a new folder. The name must first pass engine_phone_backup_path; the
// folder is then made from relative by engine_make_backup_folder, and path is freed unused beyond
// that check.
static void backup_engine_make_directory(struct loop_context *context, plist_t message)
{
    if (!engine_message_has_items(message, 2) || !context->directory)
        return;
    char *relative = engine_string_of(plist_array_get_item(message, 1));
    int error = 0;
    errno = 0;
    char *path = relative ? engine_phone_backup_path(context->state, context->directory, relative) : NULL;
    if (!path) {
        // A name that is not a string never reached a system call, so errno has nothing to say and
        // EINVAL is set directly.
        error = relative ? error_or(EINVAL) : EINVAL;
    } else {
        // Cleared again, since building the path may have left a value in errno even though it
        // succeeded.
        errno = 0;
        if (engine_make_backup_folder(context->state, context->directory, relative) != 0)
            error = error_or(EIO);
    }
    free(relative);
    free(path);

    int code = 0;
    const char *text = NULL;
    if (error != 0) {
        text = strerror(error);
        code = engine_device_error_from_errno(error);
        // A folder that already exists is still answered with an error code and still raises the
        // cancel flag below. It is only kept out of the printed errors and the host-error note.
        if (error != EEXIST) {
            engine_print(context->state, "mkdir: %s (%d)\n", text, error);
            engine_note_host_error(context->state, error);
        }
    }
    mobilebackup2_error_t result = engine_send_status(context, code, text, NULL);
    if (result != MOBILEBACKUP2_E_SUCCESS)
        engine_print(context->state, "Could not send status response, error %d\n", result);
    if (error != 0 || result != MOBILEBACKUP2_E_SUCCESS)
        engine_raise_cancel(context->state);
}

/* ---- Moves, removals and copies ---- */

/* Both names walked from the backup's descriptor: 0, or -1 with errno. */
static int rename_inside(const struct engine_state *state, const char *directory, const char *from, const char *to)
{
    char *from_leaf = NULL;
    char *to_leaf = NULL;
    // Each call gives the descriptor of the folder holding the item, and the item's last name in
    // the leaf. The second walk runs only if the first worked, so errno belongs to the step that
    // failed.
    int from_folder = engine_open_backup_parent(state, directory, from, 0, &from_leaf);
    int to_folder = from_folder >= 0 ? engine_open_backup_parent(state, directory, to, 0, &to_leaf) : -1;
    int result = to_folder >= 0 ? renameat(from_folder, from_leaf, to_folder, to_leaf) : -1;
    // close and free may change errno, so it is saved before the clean-up and put back for the
    // caller, which turns it into the reply.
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

// Item 1 is a dictionary with the present names as keys and the new names as values. The renames
// run one by one and stop at the first failure; those already done are not undone, and the reply
// carries the failure's code and text.
static void backup_engine_move_items(struct loop_context *context, plist_t message)
{
    plist_t moves = engine_message_item(message, 1);
    // A dictionary that is not sound is treated like a missing one: the count is 0, no iterator is
    // made and the reply carries -1.
    int is_dict = moves && plist_get_node_type(moves) == PLIST_DICT && qivo_plist_is_sound(moves);
    uint32_t count = is_dict ? plist_dict_get_size(moves) : 0;
    engine_info(context->state, "Moving %d file%s\n", (int)count, count == 1 ? "" : "s");

    int code = 0;
    char text[256] = "";
    plist_dict_iter iterator = NULL;
    if (is_dict)
        plist_dict_new_iter(moves, &iterator);
    if (!iterator) {
        engine_print(context->state, "Could not create dict iterator\n");
        code = -1;
    } else {
        for (;;) {
            const char *key = NULL;
            plist_t value = NULL;
            if (!qivo_plist_dict_next(moves, iterator, &key, NULL, &value))
                break;
            char *new_relative = engine_string_of(value);
            int stop = 0;
            if (new_relative) {
                char *new_path = engine_phone_backup_path(context->state, context->directory, new_relative);
                // The old name is checked only when the new one passed. Both paths serve as that
                // check and as text for the error line; the rename itself works from the relative
                // names.
                char *old_path = new_path ? engine_phone_backup_path(context->state, context->directory, key) : NULL;
                if (!new_path || !old_path) {
                    code = -1;
                    snprintf(text, sizeof text, "%s", "Invalid backup path");
                    stop = 1;
                } else if (rename_inside(context->state, context->directory, key, new_relative) != 0) {
                    // Copied before printing, since engine_print may change errno and the same
                    // value is needed for the reply.
                    int error = errno;
                    engine_print(context->state, "Renameing '%s' to '%s' failed: %s (%d)\n", old_path, new_path,
                        strerror(error), error);
                    code = engine_device_error_from_errno(error);
                    snprintf(text, sizeof text, "%s", strerror(error));
                    stop = 1;
                }
                // All three are released on every way through the pair, success or failure. key is
                // not freed here.
                free(new_path);
                free(old_path);
                free(new_relative);
            }
            if (stop)
                break;
        }
        free(iterator);
    }
    // An empty text is sent as NULL, so a run of moves that all worked gives code 0 without a
    // text. Any other code raises the cancel flag inside this call.
    engine_reply_with_empty_dict(context, code, text[0] ? text : NULL, 1);
}

// Unlike the moves, a removal that fails does not stop the rest: later items are still tried, and
// the reply reports the last failure. Only a name refused by the path guard ends the loop early.
static void backup_engine_remove_items(struct loop_context *context, plist_t message)
{
    plist_t paths = engine_message_item(message, 1);
    // Anything but an array counts as 0 items, and the reply then carries code 0.
    uint32_t count = paths && plist_get_node_type(paths) == PLIST_ARRAY ? plist_array_get_size(paths) : 0;
    engine_info(context->state, "Removing %d file%s\n", (int)count, count == 1 ? "" : "s");

    int code = 0;
    char text[256] = "";
    for (uint32_t i = 0; i < count; i++) {
        char *relative = engine_string_of(plist_array_get_item(paths, i));
        if (!relative)
            continue;
        /* The phone removes its manifest index whether or not it exists. */
        const char *slash = strchr(relative, '/');
        // Only the part after the first slash is compared: "x/Manifest.mbdx" matches,
        // "x/y/Manifest.mbdx" does not. The flag only silences the printed line; the error still
        // reaches the reply.
        int quiet_failure = slash && strcmp(slash + 1, "Manifest.mbdx") == 0;
        char *path = engine_phone_backup_path(context->state, context->directory, relative);
        if (!path) {
            free(relative);
            code = -1;
            snprintf(text, sizeof text, "%s", "Invalid backup path");
            break;
        }
        int error = engine_remove_backup_item(context->state, context->directory, relative) == 0 ? 0 : error_or(EIO);
        free(relative);
        // ENOENT counts as done, because an item that is already absent is what the phone asked
        // for.
        if (error != 0 && error != ENOENT) {
            if (!quiet_failure)
                engine_print(context->state, "Could not remove '%s': %s (%d)\n", path, strerror(error), error);
            code = engine_device_error_from_errno(error);
            snprintf(text, sizeof text, "%s", strerror(error));
        }
        free(path);
    }
    engine_reply_with_empty_dict(context, code, text[0] ? text : NULL, 0);
}

// Item 1 names the source and item 2 the destination. engine_string_of takes the NULL of a missing
// item, so a message that is too short and one with a wrong type end in the same refusal.
static void backup_engine_copy_item(struct loop_context *context, plist_t message)
{
    char *source_relative = engine_string_of(engine_message_item(message, 1));
    char *destination_relative = engine_string_of(engine_message_item(message, 2));
    if (!source_relative || !destination_relative) {
        free(source_relative);
        free(destination_relative);
        /* A copy without its two names is a broken phone; stop the run. */
        engine_reply_with_empty_dict(context, -1, "Invalid copy request", 0);
        engine_raise_cancel(context->state);
        return;
    }
    /* The names pass the guard, then both ends are opened by the walk from
     * the backup folder's descriptor, as every other operation does. */
    char *source = engine_phone_backup_path(context->state, context->directory, source_relative);
    char *destination = engine_phone_backup_path(context->state, context->directory, destination_relative);
    engine_info(context->state, "Copying '%s' to '%s'\n", source_relative, destination_relative);
    // EINVAL stands unless both names pass the guard, so a refused name is answered with an error
    // and no copy is started.
    int error = EINVAL;
    if (source && destination)
        error = engine_copy_backup_item(context->state, context->directory, source_relative, destination_relative) == 0
            ? 0
            : error_or(EIO);
    free(source);
    free(destination);
    free(source_relative);
    free(destination_relative);
    engine_reply_with_empty_dict(
        context, error != 0 ? engine_device_error_from_errno(error) : 0, error != 0 ? strerror(error) : NULL, 0);
}

// Replies with the space left on the backup volume. When the volume cannot be queried, or there is
// no folder, the reply carries status -1 and 0 bytes, and the run is cancelled.
static void backup_engine_free_disk_space(struct loop_context *context)
{
    uint64_t free_bytes = 0;
    struct statvfs volume;
    int result = context->directory ? statvfs(context->directory, &volume) : -1;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000. Both are widened before the multiplication so that the product is
    // computed in 64 bits.
    if (result == 0)
        free_bytes = (uint64_t)volume.f_bavail * (uint64_t)volume.f_frsize;
    else
        result = -1;
    plist_t value = plist_new_uint(free_bytes);
    mobilebackup2_error_t sent = engine_send_status(context, result, NULL, value);
    plist_free(value);
    if (result != 0 || sent != MOBILEBACKUP2_E_SUCCESS)
        engine_raise_cancel(context->state);
}

/* The phone's closing message: its error code becomes the run's result. */
static int evaluate_process_message(struct engine_state *state, plist_t message)
{
    // When item 1 is not a dictionary, outcome is NULL for all lookups below, and both code and
    // result keep their starting value of -1.
    plist_t outcome = engine_message_item(message, 1);
    if (!outcome || plist_get_node_type(outcome) != PLIST_DICT) {
        engine_print(state, "Unknown message received!\n");
        outcome = NULL;
    }
    int code = -1;
    int result = -1;
    plist_t node = outcome ? plist_dict_get_item(outcome, "ErrorCode") : NULL;
    if (node && plist_get_node_type(node) == PLIST_UINT) {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // The code arrives as an unsigned number whose low 32 bits are read as signed, so
        // 4294967295 becomes -1 and the result 1, while 105 gives -105 and 0 gives 0. INT_MIN has
        // no positive counterpart in an int, so it maps to -1.
        code = (int32_t)(uint32_t)value;
        result = code == INT_MIN ? -1 : -code;
        engine_note_phone_code(state, code);
    }
    // Also true when no code could be read, as code is then still -1.
    if (code != 0) {
        char *description = engine_string_of(outcome ? plist_dict_get_item(outcome, "ErrorDescription") : NULL);
        if (description)
            engine_print(state, "ErrorCode %d: %s\n", code, description);
        else
            engine_print(state, "ErrorCode %d: (Unknown)\n", code);
        free(description);
    }
    char *content = engine_string_of(outcome ? plist_dict_get_item(outcome, "Content") : NULL);
    if (content) {
        engine_info(state, "Content:\n");
        engine_print(state, "%s", content);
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
        backup_engine_update_progress(context->state, message, name);
        engine_send_files(context, message);
    } else if (strcmp(name, "DLMessageUploadFiles") == 0) {
        backup_engine_update_progress(context->state, message, name);
        *received_total += engine_receive_files(context, message);
    } else if (strcmp(name, "DLMessageGetFreeDiskSpace") == 0) {
        backup_engine_free_disk_space(context);
    } else if (strcmp(name, "DLMessagePurgeDiskSpace") == 0) {
        plist_t empty = plist_new_dict();
        // Sent directly and not through engine_reply_with_empty_dict, which would raise the cancel
        // flag for the code -1. Refusing to purge space is an answer the run can go on after.
        engine_send_status(context, -1, "Operation not supported", empty);
        plist_free(empty);
    } else if (strcmp(name, "DLContentsOfDirectory") == 0) {
        backup_engine_list_directory(context, message);
    } else if (strcmp(name, "DLMessageCreateDirectory") == 0) {
        backup_engine_make_directory(context, message);
    } else if (strcmp(name, "DLMessageMoveFiles") == 0 || strcmp(name, "DLMessageMoveItems") == 0) {
        backup_engine_update_progress(context->state, message, name);
        backup_engine_move_items(context, message);
    } else if (strcmp(name, "DLMessageRemoveFiles") == 0 || strcmp(name, "DLMessageRemoveItems") == 0) {
        backup_engine_update_progress(context->state, message, name);
        backup_engine_remove_items(context, message);
    } else if (strcmp(name, "DLMessageCopyItem") == 0) {
        backup_engine_copy_item(context, message);
    } else if (strcmp(name, "DLMessageDisconnect") == 0) {
        // A disconnect ends the run without a result from the phone, so it is noted as a lost
        // connection and gives -1. Only the process message below can bring 0.
        engine_note_connection_lost(context->state);
        *result = -1;
        return 1;
    } else if (strcmp(name, "DLMessageProcessMessage") == 0) {
        *result = evaluate_process_message(context->state, message);
        return 1;
    } else {
        *handled = 0; /* not ours: no reply */
    }
    return 0;
}

// Handles a single message with a buffer of its own, outside the loop. Returns 1 when the message
// ends the run, 0 when it does not, and -1 when the buffer cannot be allocated; in the last two
// cases *result is left as it was. *files_received is added to, so the caller must set it
// beforehand.
int engine_handle_message(struct engine_state *state, mobilebackup2_client_t client, const char *directory,
    plist_t message, const char *name, int *result, uint32_t *files_received)
{
    struct loop_context context
        = { state, client, directory, malloc(TRANSFER_BUFFER_SIZE + LOOKAHEAD_MAX), TRANSFER_BUFFER_SIZE };
    if (!context.buffer)
        return -1;
    // handle_message needs a place for this, but the value is not passed on: the caller cannot
    // tell an unknown message from a handled one.
    int handled = 0;
    uint32_t received = 0;
    const int leave = handle_message(&context, message, name, &received, &handled, result);
    free(context.buffer);
    if (files_received)
        *files_received += received;
    return leave;
}

// Receives and handles messages until one ends the run or the cancel flag is up. Handlers do not
// return their failures; they raise the flag, which is looked at after each message. One buffer
// serves all of them, so a handler may not keep data in it for a later message. The total is added
// to the caller's counter, not stored over it.
int backup_engine_message_loop(
    struct engine_state *state, mobilebackup2_client_t client, const char *directory, uint32_t *files_received_total)
{
    /* The upload reads up to LOOKAHEAD_MAX bytes past the buffer's size. */
    struct loop_context context
        = { state, client, directory, malloc(TRANSFER_BUFFER_SIZE + LOOKAHEAD_MAX), TRANSFER_BUFFER_SIZE };
    if (!context.buffer) {
        engine_print(state, "ERROR: Out of memory\n");
        engine_raise_cancel(state);
        return -1;
    }
    uint32_t received_total = 0;
    int finished_shown = 0;
    int result = -1;

    for (;;) {
        plist_t message = NULL;
        char *name = NULL;
        // Time spent waiting for the phone is kept apart from the time spent handling messages,
        // which is measured with a span below.
        double waited = engine_seconds_now();
        mobilebackup2_error_t error = receive_message(client, &message, &name);
        state->times.loop_waiting += engine_seconds_now() - waited;
        int handled = 0;
        int leave = 0;
        // The loop goes round again after a timeout, but passes the cancel check first. With the
        // wait of 30 seconds, a cancel is noticed even if the phone stays quiet.
        if (error == MOBILEBACKUP2_E_RECEIVE_TIMEOUT) {
            /* No message yet; the phone may be busy. */
        } else if (error == MOBILEBACKUP2_E_PLIST_ERROR) {
            engine_print(state, "ERROR: The phone sent a message that could not be read\n");
            // An unreadable message is recorded differently from a lost connection, though both
            // raise the cancel flag and end the run with -1.
            engine_note_unreadable_reply(state);
            engine_raise_cancel(state);
        } else if (error != MOBILEBACKUP2_E_SUCCESS) {
            engine_print(state, "ERROR: Could not receive from mobilebackup2 (%d)\n", error);
            engine_note_connection_lost(state);
            engine_raise_cancel(state);
        } else if (message && name) {
            struct engine_span span = engine_span_begin(state);
            leave = handle_message(&context, message, name, &received_total, &handled, &result);
            // The name has to be compared before it is freed below. Uploads and downloads are
            // charged to loop_files, the remaining messages to loop_status.
            int files = strcmp(name, "DLMessageUploadFiles") == 0 || strcmp(name, "DLMessageDownloadFiles") == 0;
            engine_span_end(state, span, files ? &state->times.loop_files : &state->times.loop_status);
        }

        // The bar is drawn after a handled message once some progress is known. On reaching 100 it
        // is drawn a last time with " Finished", and finished_shown keeps later messages from
        // drawing it again.
        if (handled && !leave && state->overall_progress > 0.0 && !finished_shown) {
            if (state->overall_progress >= 100.0)
                finished_shown = 1;
            engine_print_progress_bar(state, state->overall_progress);
            if (finished_shown)
                engine_info(state, " Finished\n");
        }
        // The message may be set even when receiving failed, for example after a refused name, so
        // it is freed on each pass and not only after handling.
        if (message)
            plist_free(message);
        free(name);
        if (leave)
            break;
        // Checked after leave, so a message that ended the run keeps its own result even if the
        // flag is up by then. Otherwise a cancel gives -1.
        if (engine_cancelled(state)) {
            result = -1;
            break;
        }
    }

    free(context.buffer);
    if (files_received_total)
        *files_received_total += received_total;
    return result;
}
