// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The engine's entry points and one run from its request: the connection
 * set-up every command shares, the sync lock and the teardown. Every other
 * file of the engine lies below this one, each calling only files below it.
 * The command line is parsed in engine_args.c,
 * the commands are in engine_commands.c, the device-link loop in
 * engine_loop.c, the shared session and the notifications in
 * engine_session.c; the run's state in engine_state.c.
 */
#include "engine_internal.h"

#include "DeviceServices/ServiceSockets.h"

#include <libimobiledevice/notification_proxy.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Stands in as the folder for the password and cloud commands, which read no stored backup.
// take_request sets it without checking that it exists.
#define NOT_A_FOLDER ".this_folder_is_not_present_on_purpose"
// With the pause below, 50 attempts 200 ms apart make about 10 seconds of waiting before the lock
// is given up.
#define LOCK_ATTEMPTS 50
#define LOCK_RETRY_MS 200

// True for a file or a folder, with links followed. Any failure of stat, not only a missing file,
// counts as absent.
static int file_exists(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0;
}

static int is_directory(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Replaces an owned string with a copy of value, wiping the old text first. explicit_bzero is used
// because a plain memset just before free may be optimised away. value must not point into the old
// string, which is gone before the copy is made; NULL empties the slot.
static void replace_string(char **slot, const char *value)
{
    if (*slot) {
        explicit_bzero(*slot, strlen(*slot));
        free(*slot);
    }
    *slot = value ? strdup(value) : NULL;
}

static void free_secret(char **slot)
{
    replace_string(slot, NULL);
}

// The run wipes and frees its strings, which must not happen to the environment's own storage,
// hence the copy. An unset variable gives NULL, an empty one an empty string.
static char *environment_copy(const char *name)
{
    const char *value = getenv(name);
    return value ? strdup(value) : NULL;
}

// Asks lockdown to start a service. On success *service is the caller's to free; on failure it is
// freed here and set to NULL, so that the teardown cannot free it twice.
static int start_service(const struct engine_state *state, lockdownd_client_t lockdown, const char *name,
    lockdownd_service_descriptor_t *service, int with_escrow_bag)
{
    lockdownd_error_t error = with_escrow_bag ? lockdownd_start_service_with_escrow_bag(lockdown, name, service)
                                              : lockdownd_start_service(lockdown, name, service);
    // A service without a port cannot be connected to, so a port of 0 counts as a failure even
    // when the call reported success.
    if (error != LOCKDOWN_E_SUCCESS || !*service || (*service)->port == 0) {
        engine_print(state, "ERROR: Could not start service %s: %s\n", name, lockdownd_strerror(error));
        if (*service) {
            lockdownd_service_descriptor_free(*service);
            *service = NULL;
        }
        return -1;
    }
    return 0;
}

// Returns 0 with the lock held, 1 when the phone has no lock file to open, and -1 when the lock
// could not be had. *lock_file is non-zero only with 0, and close_session relies on that to know
// whether there is something to unlock.
int engine_take_sync_lock(
    struct engine_state *state, struct engine_lockdown *lockdown, afc_client_t afc, uint64_t *lock_file)
{
    engine_post_notification(state, lockdown, "com.apple.itunes-mobdev.syncWillStart");
    *lock_file = 0;
    /* The lock file is never created: a phone without one has no lock to take. */
    if (afc_file_open(afc, "/com.apple.itunes.lock_sync", AFC_FOPEN_RW, lock_file) != AFC_E_SUCCESS
        || *lock_file == 0) {
        *lock_file = 0;
        return 1;
    }
    // The posts go out in a fixed order: syncWillStart before the file is opened, syncLockRequest
    // before the first attempt, and syncDidStart only once the lock is held.
    engine_post_notification(state, lockdown, "com.apple.itunes-mobdev.syncLockRequest");
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; attempt++) {
        afc_error_t error = afc_file_lock(afc, *lock_file, AFC_LOCK_EX);
        if (error == AFC_E_SUCCESS) {
            engine_post_notification(state, lockdown, "com.apple.itunes-mobdev.syncDidStart");
            return 0;
        }
        // Only a lock held by someone else is worth waiting for; any other error ends the attempts
        // at once.
        if (error != AFC_E_OP_WOULD_BLOCK) {
            engine_error(state, "ERROR: could not lock file! error code: %d\n", error);
            break;
        }
        /* A cancel need not sit out the rest of the wait. */
        if (engine_cancelled(state)) {
            engine_info(state, "Aborting as requested by user...\n");
            break;
        }
        engine_sleep_ms(state, LOCK_RETRY_MS);
        // True only on attempt 49, the last of the 50, so the timeout is printed once and not
        // after another error or a cancel.
        if (attempt + 1 == LOCK_ATTEMPTS)
            engine_error(state, "ERROR: timeout while locking for sync\n");
    }
    // Each way out of the loop without the lock ends here. The file is closed and the handle set
    // to 0, so the teardown does not try to unlock it.
    afc_file_close(afc, *lock_file);
    *lock_file = 0;
    return -1;
}

// Only a boolean true gives 1. A failed query, a missing value or another type all read as 0, so
// the caller cannot tell "off" from "unknown".
static unsigned int read_will_encrypt(lockdownd_client_t lockdown)
{
    plist_t node = NULL;
    uint8_t value = 0;
    if (lockdownd_get_value(lockdown, "com.apple.mobile.backup", "WillEncrypt", &node) == LOCKDOWN_E_SUCCESS && node
        && plist_get_node_type(node) == PLIST_BOOLEAN)
        plist_get_bool_val(node, &value);
    if (node)
        plist_free(node);
    return value ? 1 : 0;
}

/* Lockdown's "PasswordProtected": 1 or 0, -1 when the phone does not say. */
static int read_passcode_set(lockdownd_client_t lockdown)
{
    plist_t node = NULL;
    // Starts as unknown and changes only when a boolean arrives, so a phone that does not answer
    // is kept apart from one without a passcode.
    int set = -1;
    if (lockdownd_get_value(lockdown, NULL, "PasswordProtected", &node) == LOCKDOWN_E_SUCCESS && node
        && plist_get_node_type(node) == PLIST_BOOLEAN) {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        set = value ? 1 : 0;
    }
    if (node)
        plist_free(node);
    return set;
}

/* What the set-up holds beside the run, freed in reverse order at teardown. */
struct engine_session
{
    // Open only while the services are started. open_services frees it and sets it to NULL as soon
    // as the backup service was asked for.
    lockdownd_client_t lockdown;
    struct engine_observer *observer;
    // One slot used in turn for each service being started. It is freed and cleared after each
    // use, before the next start writes to it.
    lockdownd_service_descriptor_t service;
    // The open lock file on the phone; 0 means that no lock is held.
    uint64_t lock_file;
};

/* Whether a run may start: -1 when the cancel flag is already raised
 * (nothing is touched), else 0. */
static int engine_begin_run(struct engine_state *state)
{
    if (atomic_load_explicit(&state->shared->cancel_flag, memory_order_acquire) != 0)
        return -1;
    // Writing to a connection the phone has closed would raise SIGPIPE, which ends the process by
    // default. Ignored, the write fails with an error instead. The setting holds for the whole
    // process and is not put back here.
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

/* The command of a request and the flags it implies. */
static void take_command(struct engine_run *run, enum backup_engine_command command)
{
    // Indexed by the request's command, so the value must be checked before it gets here, as
    // take_request does. The password commands share one engine command and so do the cloud
    // commands; the flag tells them apart.
    static const struct
    {
        enum engine_command command;
        unsigned flags;
    } commands[] = {
        [BACKUP_ENGINE_BACKUP] = { ENGINE_CMD_BACKUP, 0 },
        [BACKUP_ENGINE_RESTORE] = { ENGINE_CMD_RESTORE, 0 },
        [BACKUP_ENGINE_INFO] = { ENGINE_CMD_INFO, 0 },
        [BACKUP_ENGINE_LIST] = { ENGINE_CMD_LIST, 0 },
        [BACKUP_ENGINE_UNBACK] = { ENGINE_CMD_UNBACK, 0 },
        [BACKUP_ENGINE_ENCRYPTION_ON] = { ENGINE_CMD_CHANGEPW, ENGINE_FLAG_ENCRYPTION_ENABLE },
        [BACKUP_ENGINE_ENCRYPTION_OFF] = { ENGINE_CMD_CHANGEPW, ENGINE_FLAG_ENCRYPTION_DISABLE },
        [BACKUP_ENGINE_CHANGE_PASSWORD] = { ENGINE_CMD_CHANGEPW, ENGINE_FLAG_ENCRYPTION_CHANGEPW },
        [BACKUP_ENGINE_CLOUD_ON] = { ENGINE_CMD_CLOUD, ENGINE_FLAG_CLOUD_ENABLE },
        [BACKUP_ENGINE_CLOUD_OFF] = { ENGINE_CMD_CLOUD, ENGINE_FLAG_CLOUD_DISABLE },
    };
    run->command = commands[command].command;
    run->flags |= commands[command].flags;
}

/* The request into the run: 0, 2 for a refused UDID, source or command, -1
 * for a missing backup folder (printed). */
static int take_request(struct engine_run *run, const struct backup_engine_request *request)
{
    // The cast also catches negative values, since -1 becomes the largest unsigned number. A
    // command numbered after BACKUP_ENGINE_CLOUD_OFF needs this bound moved and a row in the table
    // of take_command.
    if ((unsigned)request->command > BACKUP_ENGINE_CLOUD_OFF) {
        engine_error(run->state, "ERROR: Unsupported command %d.\n", (int)request->command);
        return 2;
    }
    // A missing UDID is accepted here; open_phone then asks the phone for it. A missing source
    // later becomes the target UDID.
    if (request->udid && !engine_is_valid_udid(request->udid)) {
        engine_error(run->state, "ERROR: Invalid UDID argument '%s'.\n", request->udid);
        return 2;
    }
    if (request->source && !engine_is_valid_source(request->source)) {
        engine_error(run->state, "ERROR: Invalid SOURCE argument '%s'.\n", request->source);
        return 2;
    }
    take_command(run, request->command);
    // Only the bits in ENGINE_OPTION_FLAGS are taken from the request. They are added to the flag
    // that take_command has already set.
    run->flags |= request->options & ENGINE_OPTION_FLAGS;
    run->interactive = request->interactive;
    run->network = request->network;
    // The run holds copies, so free_run can wipe the passwords and free the strings without
    // touching the caller's request.
    replace_string(&run->target_udid, request->udid);
    replace_string(&run->source_udid, request->source);
    replace_string(&run->backup_password, request->password);
    replace_string(&run->new_password, request->new_password);
    // Among other things, quiet keeps engine_print_progress_bar from drawing.
    if (run->command == ENGINE_CMD_INFO || run->command == ENGINE_CMD_LIST)
        run->state->quiet = 1;
    if (run->command == ENGINE_CMD_CHANGEPW || run->command == ENGINE_CMD_CLOUD) {
        run->directory = NOT_A_FOLDER;
        return 0;
    }
    // Borrowed and not copied: the request's string must outlive the run, and free_run does not
    // free it.
    run->directory = request->directory;
    if (!run->directory || !is_directory(run->directory)) {
        engine_error(
            run->state, "ERROR: Backup directory \"%s\" does not exist!\n", run->directory ? run->directory : "");
        return -1;
    }
    return 0;
}

/* The phone, and its UDID when none was given: 0, or -1 (printed). */
static int open_phone(struct engine_run *run)
{
    // Just one way of connecting is searched, so a phone reachable only by the other one is
    // reported as not found.
    enum idevice_options lookup = run->network ? IDEVICE_LOOKUP_NETWORK : IDEVICE_LOOKUP_USBMUX;
    if (idevice_new_with_options(&run->device, run->target_udid, lookup) != IDEVICE_E_SUCCESS) {
        run->device = NULL;
        if (run->target_udid)
            engine_print(run->state, "No device found with udid %s.\n", run->target_udid);
        else
            engine_print(run->state, "No device found.\n");
        engine_note_connection_lost(run->state);
        return -1;
    }
    if (!run->target_udid) {
        char *udid = NULL;
        idevice_get_udid(run->device, &udid);
        /* The phone's answer names a folder: it must look like a UDID. */
        if (!engine_is_valid_udid(udid)) {
            free(udid);
            engine_print(run->state, "ERROR: The device reported an invalid UDID.\n");
            return -1;
        }
        // The run takes over the string and frees it in free_run.
        run->target_udid = udid;
    }
    // Without a source, the backup read is the phone's own. This must be settled before
    // read_stored_backup, which builds its paths from source_udid.
    if (!run->source_udid)
        run->source_udid = strdup(run->target_udid);
    return run->source_udid ? 0 : -1;
}

/* The passwords of the change-password command without a terminal: 0 or -1. */
static int take_change_passwords(struct engine_run *run)
{
    if (run->command != ENGINE_CMD_CHANGEPW || run->interactive)
        return 0;
    // A password in the request wins; the environment only fills a gap.
    if (!run->new_password)
        run->new_password = environment_copy("BACKUP_PASSWORD_NEW");
    if (!run->backup_password)
        run->backup_password = environment_copy("BACKUP_PASSWORD");
    // Refused only when both are missing. Whether the one that is present suits the requested
    // change is not judged here.
    if (!run->new_password && !run->backup_password) {
        engine_print(run->state,
            "ERROR: Can't get password input in non-interactive mode. Either pass password(s) on the "
            "command line, or enable interactive mode with -i or --interactive.\n");
        return -1;
    }
    return 0;
}

/* The stored backup a command reads, and the password of an encrypted one:
 * 0 or -1 (printed). */
static int read_stored_backup(struct engine_run *run)
{
    // These commands have no real backup folder. info_path stays NULL for them, and
    // read_stored_info uses that to skip them too.
    if (run->command == ENGINE_CMD_CHANGEPW || run->command == ENGINE_CMD_CLOUD)
        return 0;
    int is_encrypted = 0;
    run->info_path = engine_string_build_path(run->directory, run->source_udid, "Info.plist", NULL);
    if (!run->info_path)
        return -1;
    // Only restore and unback need a complete stored backup. The other commands go on from here
    // without looking for either file.
    if (run->command == ENGINE_CMD_RESTORE || run->command == ENGINE_CMD_UNBACK) {
        if (!file_exists(run->info_path)) {
            engine_print(run->state, "ERROR: Backup directory \"%s\" is invalid. No Info.plist found for UDID %s.\n",
                run->directory, run->source_udid);
            return -1;
        }
        char *manifest_path = engine_string_build_path(run->directory, run->source_udid, "Manifest.plist", NULL);
        plist_t manifest = NULL;
        // A manifest that is missing and one that cannot be parsed are treated alike, and both end
        // the set-up.
        int readable = manifest_path && engine_compat_plist_read_from_file(manifest_path, &manifest) == 0;
        free(manifest_path);
        if (!readable) {
            engine_print(run->state,
                "ERROR: Backup directory \"%s\" is invalid. No Manifest.plist found for UDID %s.\n", run->directory,
                run->source_udid);
            return -1;
        }
        plist_t encrypted = plist_dict_get_item(manifest, "IsEncrypted");
        // Without a boolean IsEncrypted the backup is taken as not encrypted, and no password is
        // asked for.
        if (encrypted && plist_get_node_type(encrypted) == PLIST_BOOLEAN) {
            uint8_t value = 0;
            plist_get_bool_val(encrypted, &value);
            is_encrypted = value != 0;
        }
        plist_free(manifest);
    }
    engine_info(run->state, "Backup directory is \"%s\"\n", run->directory);
    if (!is_encrypted)
        return 0;

    engine_info(run->state, "This is an encrypted backup.\n");
    // The password comes from the request, then from the environment, and only then from a prompt,
    // which needs an interactive run.
    if (!run->backup_password)
        run->backup_password = environment_copy("BACKUP_PASSWORD");
    if (!run->backup_password && run->interactive) {
        run->backup_password = engine_read_password(run->state, "Enter backup password", 0);
        // An empty answer to the prompt counts as no password, so it leads to the error below.
        if (run->backup_password && run->backup_password[0] == '\0')
            free_secret(&run->backup_password);
    }
    if (!run->backup_password) {
        if (run->command == ENGINE_CMD_RESTORE)
            engine_print(run->state,
                "ERROR: a backup password is required to restore an encrypted backup. Cannot "
                "continue.\n");
        else
            engine_print(run->state,
                "ERROR: a backup password is required to unback an encrypted backup. Cannot "
                "continue.\n");
        return -1;
    }
    return 0;
}

/* Lockdown, the notifications, the file service and the backup service with
 * its protocol version: 0 or -1 (printed). The lockdown session is closed
 * once the backup service is started. */
static int open_services(struct engine_run *run, struct engine_session *session)
{
    lockdownd_error_t lockdown_error = engine_lockdown_handshake(run->device, &session->lockdown, &run->state->times);
    if (lockdown_error != LOCKDOWN_E_SUCCESS) {
        session->lockdown = NULL;
        engine_print(run->state, "ERROR: Could not connect to lockdownd, error code %d\n", lockdown_error);
        return -1;
    }
    /* What the phone says about encryption and its system version. */
    run->will_encrypt = (int)read_will_encrypt(session->lockdown);
    run->device_version = engine_compat_device_version(session->lockdown);
    // Asked only for a backup. Other commands keep the 0 from the cleared run, which therefore
    // does not mean that the phone has no passcode.
    if (run->command == ENGINE_CMD_BACKUP)
        run->passcode_set = read_passcode_set(session->lockdown);

    if (start_service(run->state, session->lockdown, NP_SERVICE_NAME, &session->service, 0) != 0)
        return -1;
    session->observer = engine_observe(run->state, run->device, session->service);
    lockdownd_service_descriptor_free(session->service);
    session->service = NULL;

    // Backup and restore are the commands that take the sync lock, and the lock file is reached
    // through this file service.
    if (run->command == ENGINE_CMD_BACKUP || run->command == ENGINE_CMD_RESTORE) {
        if (start_service(run->state, session->lockdown, AFC_SERVICE_NAME, &session->service, 0) != 0)
            return -1;
        // The snapshot has to be taken before the client connects, since it stands for the sockets
        // that existed until then. The port is read from the descriptor, so the descriptor may be
        // freed only after the call that takes both.
        service_sockets *before = service_sockets_now();
        afc_client_new(run->device, session->service, &run->afc);
        service_sockets_block_new(before, session->service->port);
        lockdownd_service_descriptor_free(session->service);
        session->service = NULL;
    }

    // The result is looked at only after lockdown is closed, so the session is released whether or
    // not the service started. This is the one service here that is started with the escrow bag.
    int started = start_service(run->state, session->lockdown, MOBILEBACKUP2_SERVICE_NAME, &session->service, 1);
    lockdownd_client_free(session->lockdown);
    session->lockdown = NULL;
    if (started != 0)
        return -1;
    engine_info(run->state, "Started \"%s\" service on port %d.\n", MOBILEBACKUP2_SERVICE_NAME, session->service->port);
    service_sockets *before = service_sockets_now();
    mobilebackup2_client_new(run->device, session->service, &run->mobilebackup2);
    service_sockets_block_new(before, session->service->port);
    lockdownd_service_descriptor_free(session->service);
    session->service = NULL;
    // The status of the call above is not kept; a client that is still NULL is the sign that the
    // connection failed.
    if (!run->mobilebackup2)
        return -1;

    // The versions offered to the phone. The one agreed on comes back in remote_version and is
    // only printed here.
    double local_versions[2] = { 2.0, 2.1 };
    double remote_version = 0.0;
    mobilebackup2_error_t mb2_error
        = mobilebackup2_version_exchange(run->mobilebackup2, local_versions, 2, &remote_version);
    if (mb2_error != MOBILEBACKUP2_E_SUCCESS) {
        if (mb2_error == MOBILEBACKUP2_E_PLIST_ERROR)
            engine_note_unreadable_reply(run->state);
        engine_print(run->state, "Could not perform backup protocol version exchange, error code %d\n", mb2_error);
        return -1;
    }
    engine_info(run->state, "Negotiated Protocol Version %.1f\n", remote_version);
    return 0;
}

/* The stored Info.plist decides between full and incremental; a restore
 * without one leaves at once. */
static void read_stored_info(struct engine_run *run)
{
    if (!run->info_path)
        return;
    if (file_exists(run->info_path)) {
        engine_info(run->state, "Reading Info.plist from backup.\n");
        // An Info.plist that exists but cannot be read does not stop the run, not even a restore.
        // The run goes on without it and expects a full backup.
        if (engine_compat_plist_read_from_file(run->info_path, &run->info_plist) != 0) {
            run->info_plist = NULL;
            engine_print(run->state, "Could not read Info.plist\n");
            run->full_backup_expected = 1;
        }
    } else if (run->command == ENGINE_CMD_RESTORE) {
        engine_print(run->state, "Aborting restore. Info.plist is missing.\n");
        // With the command changed, engine_run_request neither takes the sync lock nor runs a
        // command, and the result stays -1.
        run->command = ENGINE_CMD_LEAVE;
    } else {
        run->full_backup_expected = 1;
    }
}

/* Frees what the set-up holds, the sync lock first. */
static void close_session(struct engine_run *run, struct engine_session *session)
{
    // Unlocking needs the file service, so it comes before afc_client_free. The closing post needs
    // the shared lockdown session, so it comes before engine_lockdown_close.
    if (session->lock_file) {
        afc_file_lock(run->afc, session->lock_file, AFC_LOCK_UN);
        afc_file_close(run->afc, session->lock_file);
        // The end of the sync is announced only when the lock was held and the run got as far as
        // its report; a run that stopped earlier just unlocks.
        if ((run->command == ENGINE_CMD_BACKUP || run->command == ENGINE_CMD_RESTORE) && run->reached_report)
            engine_post_notification(run->state, &run->lockdown, "com.apple.itunes-mobdev.syncDidFinish");
    }
    engine_lockdown_close(&run->lockdown);
    if (session->service)
        lockdownd_service_descriptor_free(session->service);
    // Still set only when the set-up stopped before the backup service was asked for.
    if (session->lockdown)
        lockdownd_client_free(session->lockdown);
    if (run->mobilebackup2)
        mobilebackup2_client_free(run->mobilebackup2);
    if (run->afc)
        afc_client_free(run->afc);
    /* The notification client and the phone handle go on a worker: the run
     * does not wait while the library joins the client's thread. */
    engine_release_observer(session->observer, run->device);
    session->observer = NULL;
    run->device = NULL;
}

static void free_run(struct engine_run *run)
{
    if (run->info_plist)
        plist_free(run->info_plist);
    free(run->info_path);
    // The passwords are overwritten before they are freed; the other strings are simply freed.
    free_secret(&run->backup_password);
    free_secret(&run->new_password);
    free(run->target_udid);
    free(run->source_udid);
}

/* One request from set-up to teardown; the run's status. */
static int engine_run_request(struct engine_state *state, const struct backup_engine_request *request)
{
    double started = engine_seconds_now();
    struct engine_run run;
    memset(&run, 0, sizeof run);
    run.state = state;
    int result = take_request(&run, request);
    // Nothing is open yet when the request is refused, so only the run's copies are freed, and 2
    // or -1 is returned as it came.
    if (result != 0) {
        free_run(&run);
        return result;
    }

    struct engine_session session;
    memset(&session, 0, sizeof session);
    // Stays -1 unless a command runs, so a failed set-up, a cancel and a lock not obtained all
    // report failure.
    result = -1;
    struct engine_span span = engine_span_begin(state);
    run.lockdown.times = &state->times;
    // The steps run in this order and the first failure skips the rest. The phone comes first
    // because it may supply the UDID in the backup's path, and the password is settled before any
    // service is started.
    int opened = open_phone(&run) == 0 && take_change_passwords(&run) == 0 && read_stored_backup(&run) == 0
        && open_services(&run, &session) == 0;
    engine_span_end(state, span, &state->times.services);
    if (opened) {
        if (engine_cancelled(state)) {
            /* A cancel raised during the set-up. */
            engine_info(state, "Aborting as requested by user...\n");
        } else {
            read_stored_info(&run);
            /* The sync lock of backup and restore. */
            run.lockdown.device = run.device;
            span = engine_span_begin(state);
            // Commands that need no lock count as 0, which lets them through the check below.
            int locked = (run.command == ENGINE_CMD_BACKUP || run.command == ENGINE_CMD_RESTORE)
                ? engine_take_sync_lock(state, &run.lockdown, run.afc, &session.lock_file)
                : 0;
            engine_span_end(state, span, &state->times.notifications);
            /* The shared session stays open across the loop for the closing
             * post; one the phone dropped meanwhile is replaced then. */
            /* The loop's path guard confines the phone to these folders. */
            state->target_udid = run.target_udid;
            // Both strings still belong to the run, so the state may use them only until free_run.
            state->source_udid = run.source_udid;
            // 1 passes as well: a phone without a lock file is backed up or restored without the
            // lock. Only -1 stops the run.
            if (locked >= 0 && run.command != ENGINE_CMD_LEAVE)
                result = engine_run_command(&run);
        }
    }
    span = engine_span_begin(state);
    // Runs after a failed set-up too. The session and the run were zeroed at the start, so
    // whatever was not opened is 0 or NULL.
    close_session(&run, &session);
    engine_span_end(state, span, &state->times.teardown);
    free_run(&run);
    state->times.total = engine_seconds_now() - started;
    return result;
}

// Gives -1 for a raised cancel flag and 2 for a missing request; otherwise the status of the run.
// result may be NULL; if given, it is filled even when the run was refused.
int backup_engine_run_request(const struct backup_engine_request *request, struct backup_engine_result *result)
{
    struct engine_state state;
    engine_state_init(&state);
    int status = -1;
    /* A raised cancel flag refuses the run before anything is touched. */
    if (engine_begin_run(&state) == 0)
        status = request ? engine_run_request(&state, request) : 2;
    if (result)
        engine_state_result(&state, status, result);
    return status;
}

int backup_engine_main(int argc, char *argv[])
{
    return backup_engine_run(argc, argv, NULL);
}

// The command-line form of the same run: the arguments are parsed into a cleared request, which
// then goes through engine_run_request. If the parser does not ask for a run, the status it stored
// is returned.
int backup_engine_run(int argc, char *argv[], struct backup_engine_result *result)
{
    struct engine_state state;
    engine_state_init(&state);
    int status = -1;
    /* A raised cancel flag refuses the run before anything is touched. */
    if (engine_begin_run(&state) == 0) {
        struct backup_engine_request request;
        memset(&request, 0, sizeof request);
        if (engine_parse_arguments(&state, argc, argv, &request, &status) == PARSE_RUN)
            status = engine_run_request(&state, &request);
    }
    if (result)
        engine_state_result(&state, status, result);
    return status;
}
