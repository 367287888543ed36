// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The engine's commands: what each prepares, the request it sends to the
 * phone's backup service, and the closing report after the message loop.
 * The Info.plist a backup writes and the phone files it reads are in
 * engine_info_plist.c.
 */
#include "engine_internal.h"

#include <libimobiledevice/diagnostics_relay.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Packs a version into one number so that versions compare as plain integers: 16.1.0 becomes 16 *
// 65536 + 1 * 256 = 1048832. The order holds as long as minor and patch stay below 256.
#define VERSION(major, minor, patch) ((unsigned)(major) << 16 | (unsigned)(minor) << 8 | (unsigned)(patch))
// A path on the phone, reached through the AFC client, not on this computer.
#define RESTORE_FOLDER "/iTunesRestore"
// Adjacent string literals are joined, giving "/iTunesRestore/RestoreApplications.plist".
#define RESTORE_APPLICATIONS RESTORE_FOLDER "/RestoreApplications.plist"

// Any non-zero value counts as yes, so callers can pass a masked flag as it is.
static const char *yes_no(int value)
{
    return value ? "Yes" : "No";
}

/* ---- Commands ---- */
static int run_loop(struct engine_run *run, uint32_t *received)
{
    *received = 0;
    // The count is zeroed before the loop starts, so callers can report it even when the loop
    // fails early.
    return backup_engine_message_loop(run->state, run->mobilebackup2, run->directory, received);
}

/* The folders directly inside the phone's folder (the two-digit ones that
 * hold its files), where an earlier version left them open to others, are
 * narrowed to the owner; a link there is left alone. A folder that cannot be
 * narrowed does not stop the backup. */
static void narrow_file_folders(const struct engine_state *state, int phone_folder)
{
    // closedir also closes the descriptor handed to fdopendir. Listing through a duplicate leaves
    // phone_folder open for the calls below and for the caller, who closes it.
    int listed = dup(phone_folder);
    DIR *listing = listed >= 0 ? fdopendir(listed) : NULL;
    if (!listing) {
        // The duplicate belongs to the listing only once fdopendir has succeeded; after a failure
        // it still has to be closed here.
        if (listed >= 0)
            close(listed);
        return;
    }
    struct dirent *entry;
    while ((entry = readdir(listing)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status;
        // Looks at the entry itself and not at a link's target. The mask 077 selects the rights of
        // group and others: 0755 leaves 055 and goes on to be narrowed, 0700 leaves 0 and is
        // skipped.
        if (fstatat(phone_folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode)
            || (status.st_mode & 077) == 0)
            continue;
        // The entry may have been replaced since it was looked at, so the open again insists on a
        // real directory that is not a link. The change of mode then applies to exactly what was
        // opened.
        int fd = openat(phone_folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            // A warning is enough: the function returns nothing, and the caller goes on with the
            // backup.
            if (fchmod(fd, 0700) != 0)
                engine_print(state, "WARNING: Could not make the backup folder '%s' private: %s\n", entry->d_name,
                    strerror(errno));
            close(fd);
        }
    }
    closedir(listing);
}

/* The phone's folder, private to the owner whatever the umask; one made
 * before with wider rights is narrowed, and so are its file folders (never
 * through a symbolic link). */
static int make_folder(const struct engine_state *state, const char *directory, const char *udid)
{
    // A NULL ends the list of path parts. The result is on the heap and is freed below on success
    // and failure alike.
    char *path = engine_string_build_path(directory, udid, NULL);
    if (!path)
        return -1;
    // An existing entry is accepted at this point whatever it is; the open that follows fails
    // unless it is a real directory.
    int ok = mkdir(path, 0700) == 0 || errno == EEXIST;
    if (ok) {
        // O_NOFOLLOW covers the last component only, so DIRECTORY itself may still be reached
        // through a link.
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status;
        ok = fd >= 0 && fstat(fd, &status) == 0;
        int refused = 0;
        // The mode is changed only when group or others have rights. A folder just made with 0700
        // has none, since a umask can remove bits but not add them.
        if (ok && (status.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
            /* A drive without owners' rights keeps its own modes: the
             * backup is written all the same. */
            refused = engine_permission_change_refused(errno);
            ok = refused;
            if (refused)
                engine_print(state, "WARNING: This drive cannot make the backup folder private: %s\n", strerror(errno));
        }
        // Narrowing the file folders and closing the descriptor may both overwrite errno, while
        // callers build their message from it after a failure.
        int error = errno;
        // Where the drive refused the change for the phone's own folder, the folders inside are
        // not tried.
        if (ok && !refused)
            narrow_file_folders(state, fd);
        if (fd >= 0)
            close(fd);
        errno = error;
    }
    free(path);
    return ok ? 0 : -1;
}

/* Makes the changes of a finished backup durable in one call for the whole
 * volume, instead of one flush per received file. */
static int flush_backup_volume(const char *directory)
{
    // syncfs works on the file system that holds the open descriptor, so any directory on the
    // backup volume serves.
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int result = syncfs(fd);
    // The caller reports errno when the flush failed, and close could replace it.
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return result;
}

// Returns 1 when the phone's passcode prompt is up and the caller should wait for it, 0 when the
// message loop can start directly. Versions below 16.1 and phones known to have no passcode return
// at once; any other value of passcode_set takes part in the waiting.
int engine_wait_for_passcode(struct engine_state *state, unsigned int device_version, int passcode_set)
{
    if (device_version < VERSION(16, 1, 0) || passcode_set == 0)
        return 0;
    // The prompt may appear a little after the request. Up to 20 looks with 100 ms between them
    // give it about two seconds, and the loop ends early once it shows.
    for (int look = 0; look < 20 && !engine_passcode_shown(state); look++)
        engine_sleep_ms(state, 100);
    // The loop ends both when the prompt appeared and when the looks ran out, so the state is
    // asked once more to tell the two apart.
    if (!engine_passcode_shown(state))
        return 0;
    engine_print(state, "*** Waiting for passcode to be entered on the device ***\n");
    return 1;
}

// Prepares the folders and Info.plist first, because the phone is asked for the backup only once
// this computer can hold it. Then it waits for a passcode if one is wanted, runs the message loop,
// checks the snapshot state and flushes the volume. The result is 0 only when all of these
// succeeded and nobody cancelled. An early return leaves reached_report as it was.
static int run_backup(struct engine_run *run)
{
    engine_info(run->state, "Starting backup...\n");

    if (make_folder(run->state, run->directory, run->source_udid) != 0) {
        // Saved first, because printing may change errno before the error is noted in the state.
        int error = errno;
        engine_print(
            run->state, "ERROR: Could not create the backup folder for %s: %s\n", run->source_udid, strerror(error));
        engine_note_host_error(run->state, error);
        return -1;
    }
    // With another phone's folder as the source, the target needs a folder of its own, and
    // Info.plist is written there. When both are the same, the info_path already in run is used.
    if (strcmp(run->source_udid, run->target_udid) != 0) {
        if (make_folder(run->state, run->directory, run->target_udid) != 0) {
            int error = errno;
            engine_print(run->state, "ERROR: Could not create the backup folder for %s: %s\n", run->target_udid,
                strerror(error));
            engine_note_host_error(run->state, error);
            return -1;
        }
        // The old path is freed before the new one is stored. Should building fail, info_path is
        // NULL and not a pointer to freed memory.
        free(run->info_path);
        run->info_path = engine_string_build_path(run->directory, run->target_udid, "Info.plist", NULL);
        if (!run->info_path)
            return -1;
    }

    // The loaded Info.plist is about to be outdated by the new one. Clearing the pointer keeps
    // later code from using or freeing it again.
    if (run->info_plist) {
        plist_free(run->info_plist);
        run->info_plist = NULL;
    }
    // The span covers only the making of the plist. It ends before the result is tested, so a
    // failed attempt is timed too.
    struct engine_span span = engine_span_begin(run->state);
    plist_t info = backup_engine_make_info_plist(run->state, run->target_udid, &run->lockdown, run->afc);
    engine_span_end(run->state, span, &run->state->times.info_plist);
    if (!info) {
        engine_error(run->state, "Failed to generate Info.plist - aborting\n");
        return -1;
    }
    /* Replaced atomically: a failed write keeps the previous Info.plist. */
    int written = engine_compat_plist_write_xml_to_file(info, run->info_path);
    // Kept because freeing the plist comes before the test and may change errno.
    int write_errno = errno;
    plist_free(info);
    if (written != 0) {
        engine_error(run->state, "ERROR: Could not write Info.plist: %s\n", strerror(write_errno));
        engine_note_host_error(run->state, write_errno);
        return -1;
    }

    // Stays NULL unless a full backup is forced; the request is then sent without options, and
    // there is nothing to free afterwards.
    plist_t options = NULL;
    if (run->flags & ENGINE_FLAG_FORCE_FULL_BACKUP) {
        engine_info(run->state, "Enforcing full backup from device.\n");
        options = plist_new_dict();
        plist_dict_set_item(options, "ForceFullBackup", plist_new_bool(1));
    }
    engine_info(run->state, run->will_encrypt ? "Backup will be encrypted.\n" : "Backup will be unencrypted.\n");
    engine_info(run->state, "Requesting backup from device...\n");

    mobilebackup2_error_t error
        = mobilebackup2_send_request(run->mobilebackup2, "Backup", run->target_udid, run->source_udid, options);
    if (options)
        plist_free(options);
    // The two known refusals get their own wording, and any other code falls into the general
    // message. None of them enters the message loop.
    if (error != MOBILEBACKUP2_E_SUCCESS) {
        if (error == MOBILEBACKUP2_E_REPLY_NOT_OK)
            engine_print(
                run->state, "ERROR: Could not start backup process: device refused to start the backup process.\n");
        else if (error == MOBILEBACKUP2_E_BAD_VERSION)
            engine_print(run->state, "ERROR: Could not start backup process: backup protocol version mismatch!\n");
        else
            engine_print(run->state, "ERROR: Could not start backup process: unspecified error occurred\n");
        return -1;
    }

    // Only reports what was determined earlier; the choice of mode sent to the phone is the
    // ForceFullBackup option above.
    engine_info(run->state, run->full_backup_expected ? "Full backup mode.\n" : "Incremental backup mode.\n");

    uint32_t received = 0;
    // Starts as a failure, so that a passcode wait that does not end with 0 counts as one without
    // the message loop having run.
    int result = -1;
    /* The library's receive blocks for seconds: while the owner types, the
     * engine waits on the prompt and the cancel instead, and reads on after. */
    if (!engine_wait_for_passcode(run->state, run->device_version, run->passcode_set)
        || engine_await_passcode_entry(run->state, run->target_udid, run->network) == 0)
        result = run_loop(run, &received);
    // Set whatever the outcome, also when the passcode wait failed: from here on the closing
    // report is printed by this function.
    run->reached_report = 1;

    engine_info(run->state, "Received %u files from device.\n", received);
    // A finished loop alone is not a success. The snapshot state is checked before the flush, and
    // the success line comes last, when the data has been handed to the disk.
    if (result == 0 && !engine_cancelled(run->state)) {
        if (!engine_mb2_status_check_snapshot_state(run->state, run->directory, run->target_udid)) {
            result = -1;
        } else if (flush_backup_volume(run->directory) != 0) {
            // Printing may change errno, and the same value is needed for the message and for the
            // note in the state.
            int error = errno;
            engine_print(run->state, "ERROR: Could not flush the backup to disk: %s\n", strerror(error));
            engine_note_host_error(run->state, error);
            result = -1;
        } else {
            engine_info(run->state, "Backup Successful.\n");
        }
    } else if (result == 0) {
        result = -1;
    }
    // A cancelled run whose loop returned 0 has been turned into -1 above, so it is reported here
    // as aborted. The sign is flipped for display: a result of -1 prints as error code 1.
    if (result != 0) {
        if (engine_cancelled(run->state))
            engine_info(run->state, "Backup Aborted.\n");
        else
            engine_info(run->state, "Backup Failed (Error Code %d).\n", -result);
    }
    return result;
}

// Checks the source backup, builds the options, places the application list on the phone and only
// then sends the request, so the list is there when the restore begins. Files that could not be
// read on this computer do not make the result a failure; they only change the closing message.
static int run_restore(struct engine_run *run)
{
    // The source folder is checked, not the target's, since that is where the restored data is
    // read from. Nothing has been sent to the phone yet if this fails.
    if (!engine_mb2_status_check_snapshot_state(run->state, run->directory, run->source_udid)) {
        engine_print(run->state, "ERROR: Cannot ensure we restore from a successful backup. Aborting.\n");
        return -1;
    }

    engine_info(run->state, "Starting Restore...\n");
    unsigned flags = run->flags;
    plist_t options = plist_new_dict();
    // The comparison reduces the masked flag to 0 or 1. plist_new_bool takes an 8-bit value, so a
    // flag at bit 8 or above would otherwise be cut down to 0.
    plist_dict_set_item(options, "RestoreSystemFiles", plist_new_bool((flags & ENGINE_FLAG_RESTORE_SYSTEM_FILES) != 0));
    engine_info(run->state, "Restoring system files: %s\n", yes_no(flags & ENGINE_FLAG_RESTORE_SYSTEM_FILES));
    // Sent only to switch the reboot off; without the flag the key is left out and the phone's own
    // default applies.
    if (flags & ENGINE_FLAG_RESTORE_NO_REBOOT)
        plist_dict_set_item(options, "RestoreShouldReboot", plist_new_bool(0));
    engine_info(run->state, "Rebooting after restore: %s\n", yes_no(!(flags & ENGINE_FLAG_RESTORE_NO_REBOOT)));
    // The option is the negative of the flag: without --copy the phone is told not to copy the
    // backup first.
    if (!(flags & ENGINE_FLAG_RESTORE_COPY_BACKUP))
        plist_dict_set_item(options, "RestoreDontCopyBackup", plist_new_bool(1));
    engine_info(run->state, "Don't copy backup: %s\n", yes_no(!(flags & ENGINE_FLAG_RESTORE_COPY_BACKUP)));
    // Inverted as well: asking for the settings from the backup means not preserving those on the
    // phone.
    plist_dict_set_item(options, "RestorePreserveSettings", plist_new_bool(!(flags & ENGINE_FLAG_RESTORE_SETTINGS)));
    engine_info(run->state, "Preserve settings of device: %s\n", yes_no(!(flags & ENGINE_FLAG_RESTORE_SETTINGS)));
    plist_dict_set_item(
        options, "RemoveItemsNotRestored", plist_new_bool((flags & ENGINE_FLAG_RESTORE_REMOVE_ITEMS) != 0));
    engine_info(
        run->state, "Remove items that are not restored: %s\n", yes_no(flags & ENGINE_FLAG_RESTORE_REMOVE_ITEMS));
    // The key is left out when there is no password.
    if (run->backup_password)
        plist_dict_set_item(options, "Password", plist_new_string(run->backup_password));
    /* Only whether a password exists, never the password. */
    engine_info(run->state, "Backup password: %s\n", yes_no(run->backup_password != NULL));

    // A failure here ends the run before the restore is requested. The options are not yet handed
    // over at that point and must be freed on this way out.
    if (!(flags & ENGINE_FLAG_RESTORE_SKIP_APPS)) {
        if (engine_write_restore_applications(run->state, run->info_plist, run->afc) < 0) {
            plist_free(options);
            return -1;
        }
        engine_info(run->state, "Wrote RestoreApplications.plist\n");
    } else {
        engine_info(
            run->state, "Not writing RestoreApplications.plist - apps will not be re-installed after restore\n");
    }

    mobilebackup2_error_t error
        = mobilebackup2_send_request(run->mobilebackup2, "Restore", run->target_udid, run->source_udid, options);
    plist_free(options);
    if (error != MOBILEBACKUP2_E_SUCCESS) {
        if (error == MOBILEBACKUP2_E_REPLY_NOT_OK)
            engine_print(
                run->state, "ERROR: Could not start restore process: device refused to start the restore process.\n");
        else if (error == MOBILEBACKUP2_E_BAD_VERSION)
            engine_print(run->state, "ERROR: Could not start restore process: backup protocol version mismatch!\n");
        else
            engine_print(run->state, "ERROR: Could not start restore process: unspecified error occurred\n");
        return -1;
    }

    uint32_t received = 0;
    // Set after the phone accepted the request and before the loop, so that code reached from the
    // loop can tell a restore from other commands through the shared state.
    run->state->restoring = 1;
    int result = run_loop(run, &received);
    run->reached_report = 1;
    if (result != 0) {
        /* A failed restore leaves no application list behind on the phone. */
        if (run->afc) {
            // The file goes first because AFC removes a directory by this call only when it is
            // empty. The results are not checked, as the restore has already failed and its result
            // stays the one returned.
            afc_remove_path(run->afc, RESTORE_APPLICATIONS);
            afc_remove_path(run->afc, RESTORE_FOLDER);
        }
        if (engine_cancelled(run->state))
            engine_info(run->state, "Restore Aborted.\n");
        else
            engine_info(run->state, "Restore Failed (Error Code %d).\n", -result);
    } else {
        if (!(flags & ENGINE_FLAG_RESTORE_NO_REBOOT))
            engine_info(run->state, "The device should reboot now.\n");
        // Still a successful result, but the message gives the number of files left out: 1 prints
        // "1 file", 3 prints "3 files".
        if (run->state->files_not_sent > 0)
            engine_print(run->state, "Restore finished without %u file%s that could not be read on this computer.\n",
                (unsigned)run->state->files_not_sent, run->state->files_not_sent == 1 ? "" : "s");
        else
            engine_info(run->state, "Restore Successful.\n");
    }
    return result;
}

// The two commands differ only in the request name and the texts. There is no closing message of
// their own; the result of the loop is passed on.
static int run_info_or_list(struct engine_run *run)
{
    int is_info = run->command == ENGINE_CMD_INFO;
    engine_info(
        run->state, is_info ? "Requesting backup info from device...\n" : "Requesting backup list from device...\n");
    mobilebackup2_error_t error = mobilebackup2_send_request(
        run->mobilebackup2, is_info ? "Info" : "List", run->target_udid, run->source_udid, NULL);
    if (error != MOBILEBACKUP2_E_SUCCESS) {
        if (is_info)
            engine_print(run->state, "Error requesting backup info from device, error code %d\n", error);
        else
            engine_print(run->state, "Error requesting backup list from device, error code %d\n", error);
        return -1;
    }
    uint32_t received = 0;
    int result = run_loop(run, &received);
    run->reached_report = 1;
    return result;
}

// Asks the phone to unpack the backup, with the password added only when there is one. The phone
// drives the work through the message loop, as in the other commands.
static int run_unback(struct engine_run *run)
{
    engine_info(run->state, "Starting to unpack backup...\n");
    plist_t options = NULL;
    if (run->backup_password) {
        options = plist_new_dict();
        plist_dict_set_item(options, "Password", plist_new_string(run->backup_password));
    }
    engine_info(run->state, "Backup password: %s\n", yes_no(run->backup_password != NULL));
    mobilebackup2_error_t error
        = mobilebackup2_send_request(run->mobilebackup2, "Unback", run->target_udid, run->source_udid, options);
    if (options)
        plist_free(options);
    if (error != MOBILEBACKUP2_E_SUCCESS) {
        engine_print(run->state, "Error requesting unback operation from device, error code %d\n", error);
        return -1;
    }
    uint32_t received = 0;
    int result = run_loop(run, &received);
    run->reached_report = 1;
    // Cancellation is tested before the result, so a cancelled run does not print the success
    // lines even if the loop ended with 0.
    if (engine_cancelled(run->state)) {
        engine_info(run->state, "Unback Aborted.\n");
    } else if (result == 0) {
        engine_info(run->state, "The files can now be found in the \"_unback_\" directory.\n");
        engine_info(run->state, "Unback Successful.\n");
    } else {
        engine_info(run->state, "Unback Failed (Error Code %d).\n", -result);
    }
    return result;
}

/* Whether the phone has a passcode, through the diagnostics relay; any failure counts as none. */
static int phone_has_passcode(idevice_t device)
{
    // Starts as NULL and is tested together with the return code, so the calls below have a client
    // to work with.
    diagnostics_relay_client_t relay = NULL;
    if (diagnostics_relay_client_start_service(device, &relay, ENGINE_LABEL) != DIAGNOSTICS_RELAY_E_SUCCESS || !relay)
        return 0;
    plist_t keys = plist_new_array();
    plist_array_append_item(keys, plist_new_string("PasswordConfigured"));
    plist_t answer = NULL;
    // Starts at 0 so that a failed query, a missing key or a value that is not a boolean all read
    // as no passcode.
    uint8_t configured = 0;
    if (diagnostics_relay_query_mobilegestalt(relay, keys, &answer) == DIAGNOSTICS_RELAY_E_SUCCESS && answer) {
        // The 2 is the number of keys that follow, one for each level. The node found belongs to
        // answer and is released with it, so it is not freed on its own.
        plist_t node = plist_access_path(answer, 2, "MobileGestalt", "PasswordConfigured");
        if (node && plist_get_node_type(node) == PLIST_BOOLEAN)
            plist_get_bool_val(node, &configured);
    }
    if (answer)
        plist_free(answer);
    plist_free(keys);
    // Ends the session with the relay while the client still exists; the next call frees it.
    diagnostics_relay_goodbye(relay);
    diagnostics_relay_client_free(relay);
    return configured != 0;
}

// Takes the address of the pointer so that it can be cleared too. A second call on the same slot,
// or a call on one that was never filled, does nothing.
static void drop_secret(char **slot)
{
    if (*slot) {
        // Wiped before it is freed, since free leaves the bytes in memory. The length is measured
        // with strlen, so the secret must be a terminated string.
        explicit_bzero(*slot, strlen(*slot));
        free(*slot);
        *slot = NULL;
    }
}

// The string from getenv belongs to the environment, while the passwords in run are wiped and
// freed by drop_secret; hence the copy.
static char *environment_password(const char *name)
{
    const char *value = getenv(name);
    return value ? strdup(value) : NULL;
}

/* The terminal is only asked in interactive mode: in the application nothing
 * answers on standard input. */
static char *prompt_password(struct engine_run *run, const char *prompt, int repeat)
{
    // NULL stands for "not asked" as well as for a failed entry, and callers treat both as no
    // password given.
    return run->interactive ? engine_read_password(run->state, prompt, repeat) : NULL;
}

// Serves switching encryption on, switching it off and changing the password, told apart by the
// flags. Each branch first compares will_encrypt with what is asked, so an impossible request ends
// before anyone is prompted. The passwords are then collected, sent in one message, and the
// phone's answer is read in the message loop.
static int run_change_password(struct engine_run *run)
{
    unsigned flags = run->flags;
    if (flags & ENGINE_FLAG_ENCRYPTION_ENABLE) {
        // The password is wiped right away, because it will not be sent.
        if (run->will_encrypt) {
            engine_print(run->state, "ERROR: Backup encryption is already enabled. Aborting.\n");
            drop_secret(&run->new_password);
            return -1;
        }
        // Sources are tried in a fixed order: a password already given, then the environment, then
        // the terminal. Each step runs only while the slot is still NULL.
        if (!run->new_password)
            run->new_password = environment_password("BACKUP_PASSWORD");
        if (!run->new_password)
            run->new_password = prompt_password(run, "Enter new backup password", 1);
        if (!run->new_password) {
            engine_print(run->state, "No backup password given. Aborting.\n");
            return -1;
        }
    } else if (flags & ENGINE_FLAG_ENCRYPTION_DISABLE) {
        if (!run->will_encrypt) {
            engine_print(run->state, "ERROR: Backup encryption is not enabled. Aborting.\n");
            drop_secret(&run->backup_password);
            return -1;
        }
        // The same variable as for switching on, but here it holds the current password, so it
        // fills the other field.
        if (!run->backup_password)
            run->backup_password = environment_password("BACKUP_PASSWORD");
        if (!run->backup_password)
            run->backup_password = prompt_password(run, "Enter current backup password", 0);
    } else if (flags & ENGINE_FLAG_ENCRYPTION_CHANGEPW) {
        if (!run->will_encrypt) {
            engine_print(run->state, "ERROR: Backup encryption is not enabled so can't change password. Aborting.\n");
            drop_secret(&run->backup_password);
            drop_secret(&run->new_password);
            return -1;
        }
        // The old password is asked for once, as the phone will check it, and the new one twice,
        // as a typing mistake would otherwise go unnoticed.
        if (!run->backup_password) {
            run->backup_password = prompt_password(run, "Enter old backup password", 0);
            if (!run->new_password)
                run->new_password = prompt_password(run, "Enter new backup password", 1);
        }
    }

    // The branches that switch off or change do not stop by themselves when no password was
    // obtained. With neither one present, nothing is sent.
    if (!run->new_password && !run->backup_password)
        return -1;
    // Carries just the passwords held: typically the new one alone for switching on, the old one
    // alone for switching off, and both for a change.
    plist_t options = plist_new_dict();
    plist_dict_set_item(options, "TargetIdentifier", plist_new_string(run->target_udid));
    if (run->new_password)
        plist_dict_set_item(options, "NewPassword", plist_new_string(run->new_password));
    if (run->backup_password)
        plist_dict_set_item(options, "OldPassword", plist_new_string(run->backup_password));
    /* The outcome arrives in the phone's process message. */
    mobilebackup2_send_message(run->mobilebackup2, "ChangePassword", options);
    plist_free(options);

    // The version is tested first, so older phones are spared the extra connection to the
    // diagnostics relay. The answer only decides whether the hint is printed; the loop below runs
    // either way.
    if (run->device_version >= VERSION(13, 0, 0) && phone_has_passcode(run->device)) {
        if (flags & ENGINE_FLAG_ENCRYPTION_CHANGEPW)
            engine_info(
                run->state, "Please confirm changing the backup password by entering the passcode on the device.\n");
        else if (flags & ENGINE_FLAG_ENCRYPTION_ENABLE)
            engine_info(
                run->state, "Please confirm enabling the backup encryption by entering the passcode on the device.\n");
        else
            engine_info(
                run->state, "Please confirm disabling the backup encryption by entering the passcode on the device.\n");
    }

    uint32_t received = 0;
    int result = run_loop(run, &received);
    run->reached_report = 1;
    // The wording follows the loop's result, which is also what the caller gets; no state is
    // changed here.
    if (flags & ENGINE_FLAG_ENCRYPTION_ENABLE)
        engine_info(run->state,
            result != 0 ? "Could not enable backup encryption.\n"
                        : "Backup encryption has been enabled successfully.\n");
    else if (flags & ENGINE_FLAG_ENCRYPTION_DISABLE)
        engine_info(run->state,
            result != 0 ? "Could not disable backup encryption.\n"
                        : "Backup encryption has been disabled successfully.\n");
    else
        engine_info(run->state,
            result != 0 ? "Could not change backup encryption password.\n"
                        : "Backup encryption password has been changed successfully.\n");
    return result;
}

// Switches cloud backup on the phone. Both directions send the same request and differ only in the
// boolean it carries.
static int run_cloud(struct engine_run *run)
{
    // One flag is enough: when it is not set, the request switches cloud backup off.
    int enable = (run->flags & ENGINE_FLAG_CLOUD_ENABLE) != 0;
    plist_t options = plist_new_dict();
    plist_dict_set_item(options, "CloudBackupState", plist_new_bool(enable));
    mobilebackup2_error_t error = mobilebackup2_send_request(
        run->mobilebackup2, "EnableCloudBackup", run->target_udid, run->source_udid, options);
    plist_free(options);
    if (error != MOBILEBACKUP2_E_SUCCESS) {
        engine_print(run->state, "Error setting cloud backup state on device, error code %d\n", error);
        return -1;
    }
    uint32_t received = 0;
    int result = run_loop(run, &received);
    run->reached_report = 1;
    if (enable)
        engine_info(run->state,
            result != 0 ? "Could not enable cloud backup.\n" : "Cloud backup has been enabled successfully.\n");
    else
        engine_info(run->state,
            result != 0 ? "Could not disable cloud backup.\n" : "Cloud backup has been disabled successfully.\n");
    return result;
}

// Runs one command and returns its result, 0 for success. run must already hold the connections,
// the UDIDs, the flags and the passwords the command uses. A failure before the message loop
// leaves reached_report unset by the command, which lets the caller tell it from a failure that
// was already reported at the end.
int engine_run_command(struct engine_run *run)
{
    switch (run->command) {
    case ENGINE_CMD_BACKUP:
        return run_backup(run);
    case ENGINE_CMD_RESTORE:
        return run_restore(run);
    case ENGINE_CMD_INFO:
    case ENGINE_CMD_LIST:
        return run_info_or_list(run);
    case ENGINE_CMD_UNBACK:
        return run_unback(run);
    case ENGINE_CMD_CHANGEPW:
        return run_change_password(run);
    case ENGINE_CMD_CLOUD:
        return run_cloud(run);
    // Nothing is sent to the phone for this value; like a value without a case, it ends in the -1
    // below.
    case ENGINE_CMD_LEAVE:
        break;
    }
    return -1;
}
