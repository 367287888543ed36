// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * What the engine's files share: the run (its state in engine_state.h), the
 * phone sessions, the commands, the local file operations, the message loop
 * and the small stand-ins for library functions the installed libraries
 * lack.
 */
#ifndef QIVO_BACKUP_ENGINE_INTERNAL_H
#define QIVO_BACKUP_ENGINE_INTERNAL_H

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/mobilebackup2.h>
#include <plist/plist.h>

#include "engine_state.h"

#include <stdint.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One convention for failures: a function returning int gives 0 (or a
 * descriptor, where it opens one) on success and -1 on failure, the file
 * operations with errno set; one returning a pointer gives NULL, with errno
 * where it touches files. A function that answers more than yes or no says
 * what its values mean. */

/* Whether a failed chmod/fchmod with `error` is the drive refusing owners'
 * rights altogether (FAT, exFAT, NTFS through FUSE), rather than a failure
 * of the file: such a drive keeps its own modes for every file. */
int engine_permission_change_refused(int error);

/* Every lockdown session and service start of a run carries this label. */
#define ENGINE_LABEL "qivo-backup"

/* ---- Phone sessions and notifications (engine_session.c) ---- */
/* A lockdown session that several steps of a run share, opened on first use:
 * the library sleeps about 0.1 s in every session's TLS start. client is NULL
 * while none is open. */
struct engine_lockdown
{
    idevice_t device;
    lockdownd_client_t client;
    struct backup_engine_times *times; /* the run's: every session opened is counted there */
};
/* One lockdown session with its TLS start, timed into times->sessions. */
lockdownd_error_t engine_lockdown_handshake(
    idevice_t device, lockdownd_client_t *client, struct backup_engine_times *times);
/* The open session, opened first when none is; NULL when it cannot be. */
lockdownd_client_t engine_lockdown_open(struct engine_lockdown *shared);
void engine_lockdown_close(struct engine_lockdown *shared);
/* A service start and a value read on the shared session: the library's
 * code. A held session that the phone dropped meanwhile is replaced once. */
lockdownd_error_t engine_lockdown_start_service(
    struct engine_lockdown *shared, const char *name, lockdownd_service_descriptor_t *service);
lockdownd_error_t engine_lockdown_get_value(
    struct engine_lockdown *shared, const char *domain, const char *key, plist_t *value);
/* Posts one notification through a notification-proxy client of its own,
 * started on the shared session. No session: nothing is posted; a service
 * that does not start is printed and nothing is posted. */
void engine_post_notification(struct engine_state *state, struct engine_lockdown *shared, const char *name);

/* The client that observes the phone's cancel, suspend and resume requests,
 * its backup domain and its passcode prompt. */
struct engine_observer;
/* Observes through a started notification-proxy service; NULL when no client
 * could be made. */
struct engine_observer *engine_observe(
    struct engine_state *state, idevice_t device, lockdownd_service_descriptor_t service);
/* Disarms the handler at once (no later notification reaches any run), then
 * frees the client and after it the device on a worker, so the run does not
 * wait while the library joins its notification thread (up to 1.5 s). The
 * device is the worker's from here on; without an observer it is freed here. */
void engine_release_observer(struct engine_observer *observer, idevice_t device);
/* Waits until every released observer is freed; the process waits at exit. */
void engine_wait_for_released_observers(void);
/* Tests: called on the worker before it frees; NULL (the default) for none. */
extern void (*engine_before_observer_free)(void);

/* ---- One run, shared by the entry point and the commands ---- */
enum engine_command {
    ENGINE_CMD_BACKUP,
    ENGINE_CMD_RESTORE,
    ENGINE_CMD_INFO,
    ENGINE_CMD_LIST,
    ENGINE_CMD_UNBACK,
    ENGINE_CMD_CHANGEPW,
    ENGINE_CMD_LEAVE,
    ENGINE_CMD_CLOUD
};

/* The request's options keep their bits; the commands add theirs above them. */
enum engine_command_flag {
    ENGINE_FLAG_FORCE_FULL_BACKUP = BACKUP_ENGINE_FULL_BACKUP,
    ENGINE_FLAG_RESTORE_SYSTEM_FILES = BACKUP_ENGINE_RESTORE_SYSTEM_FILES,
    ENGINE_FLAG_RESTORE_NO_REBOOT = BACKUP_ENGINE_RESTORE_NO_REBOOT,
    ENGINE_FLAG_RESTORE_COPY_BACKUP = BACKUP_ENGINE_RESTORE_COPY_BACKUP,
    ENGINE_FLAG_RESTORE_SETTINGS = BACKUP_ENGINE_RESTORE_SETTINGS,
    ENGINE_FLAG_RESTORE_REMOVE_ITEMS = BACKUP_ENGINE_RESTORE_REMOVE_ITEMS,
    ENGINE_FLAG_RESTORE_SKIP_APPS = BACKUP_ENGINE_RESTORE_SKIP_APPS,
    ENGINE_FLAG_ENCRYPTION_ENABLE = 1 << 8,
    ENGINE_FLAG_ENCRYPTION_DISABLE = 1 << 9,
    ENGINE_FLAG_ENCRYPTION_CHANGEPW = 1 << 10,
    ENGINE_FLAG_CLOUD_ENABLE = 1 << 11,
    ENGINE_FLAG_CLOUD_DISABLE = 1 << 12
};
#define ENGINE_OPTION_FLAGS 0x7Fu

struct engine_run
{
    struct engine_state *state;
    enum engine_command command;
    unsigned flags; /* enum engine_command_flag */
    int interactive;
    int network; /* look the phone up on the network only */
    const char *directory;
    char *target_udid; /* malloc'd */
    char *source_udid; /* malloc'd */
    char *backup_password; /* malloc'd or NULL; never printed */
    char *new_password; /* malloc'd or NULL; never printed */
    char *info_path; /* DIRECTORY/source/Info.plist, malloc'd; NULL for change-password and cloud */
    plist_t info_plist; /* read during set-up, or NULL */
    int full_backup_expected; /* no readable Info.plist was found */
    int will_encrypt;
    unsigned int device_version; /* major<<16 | minor<<8 | patch */
    int passcode_set; /* backup: lockdown's "PasswordProtected", 1 or 0; -1 unknown */
    idevice_t device;
    /* The sync notifications of the set-up and the Info.plist share one
     * session: open from the first post until Info.plist is made. */
    struct engine_lockdown lockdown;
    afc_client_t afc; /* backup and restore only */
    mobilebackup2_client_t mobilebackup2;
    int reached_report; /* the closing report was printed */
};

/* Sends the command's request, runs the message loop and prints the closing
 * report (engine_commands.c). Returns the run's result. */
int engine_run_command(struct engine_run *run);

/* The command line (engine_args.c): PARSE_RUN with the request filled, or
 * PARSE_DONE with *result set when the run ends here (help, version,
 * argument error). */
enum parse_outcome { PARSE_RUN, PARSE_DONE };
enum parse_outcome engine_parse_arguments(
    const struct engine_state *state, int argc, char *argv[], struct backup_engine_request *request, int *result);
/* What the command line and a request may name (engine_args.c): a UDID, 16
 * to 64 hex digits or "-"; a source, 16 to 128 of them with at most one
 * "-auto-" marker. Each is one plain path component below DIRECTORY. */
int engine_is_valid_udid(const char *udid);
int engine_is_valid_source(const char *source);

/* Takes the phone's sync lock (exclusive, 50 tries 200 ms apart): 0 held in
 * *lock_file, 1 the phone has no lock file (nothing to hold), -1 the run must
 * end (printed). */
int engine_take_sync_lock(
    struct engine_state *state, struct engine_lockdown *lockdown, afc_client_t afc, uint64_t *lock_file);

/* From 16.1 on, gives the phone up to 2 s (20 polls, 100 ms apart) to show
 * its passcode prompt before a backup; 1 when it is showing. A phone that
 * says it has no passcode (passcode_set 0) shows none: no wait. */
int engine_wait_for_passcode(struct engine_state *state, unsigned int device_version, int passcode_set);
/* While the prompt shows: waits until the phone takes it down (0), or the run
 * is cancelled or the phone goes away (-1), waking at once on either, and
 * tells the passcode callback. Nothing is read from the phone meanwhile
 * (engine_session.c). */
int engine_await_passcode_entry(struct engine_state *state, const char *udid, int network);

/* Asks on the terminal; malloc'd entry, NULL when the entries differ (engine_args.c). */
char *engine_read_password(const struct engine_state *state, const char *prompt, int repeat);

/* The Info.plist a backup writes, NULL when no lockdown session could be
 * opened. Its reads and service starts go through the shared session. */
plist_t backup_engine_make_info_plist(
    struct engine_state *state, const char *udid, struct engine_lockdown *lockdown, afc_client_t afc);
/* True when DIRECTORY/UDID/Status.plist says the snapshot is finished. */
int engine_mb2_status_check_snapshot_state(const struct engine_state *state, const char *directory, const char *udid);
/* Places the stored Info.plist's "Applications" on the phone: 0 or -1. */
int engine_write_restore_applications(const struct engine_state *state, plist_t info_plist, afc_client_t afc);
/* A whole phone file: 0 with *data malloc'd and *size set, or -1. */
int engine_afc_read_whole_file(afc_client_t afc, const char *path, char **data, uint64_t *size);

/* ---- Safe paths and local file operations (engine_fileops.c, the copy in engine_copy.c) ---- */
char *engine_safe_backup_path(const char *root, const char *name); /* malloc'd, or NULL with errno */
/* engine_safe_backup_path, and the first component must be one of the run's phone
 * folders (the state's target_udid and source_udid, and "_unback_"). */
char *engine_phone_backup_path(const struct engine_state *state, const char *root, const char *name);
/* The guard's rules on the name, then a walk from root's descriptor that opens every
 * folder of name but the last component with O_NOFOLLOW|O_DIRECTORY (and,
 * with make_folders, makes missing ones 0700), so a link anywhere on the way,
 * even one swapped in after the check, is ELOOP with one printed line.
 * Returns the folder's descriptor with the last component malloc'd in *leaf,
 * or -1 with errno. */
int engine_open_backup_parent(
    const struct engine_state *state, const char *root, const char *name, int make_folders, char **leaf);
/* engine_open_backup_parent without making folders, then the status of the
 * last component itself (a link is reported as a link, never followed).
 * Returns 0 with the folder's descriptor in *folder, the last component
 * malloc'd in *leaf and its status in *status; or an errno value (the walk's,
 * EINVAL when it gave none; the status's, EIO when it gave none) with nothing
 * left open or allocated. */
int engine_open_backup_leaf(const struct engine_state *state, const char *root, const char *name, int *folder,
    char **leaf, struct stat *status);
/* The descriptor of the first folder below the root (a phone's folder) that
 * a walk opened, and its name: the next walks into that folder start there
 * instead of at the root. Held only while nothing else can move or remove
 * that folder (the files of one upload message); fd -1 when empty. */
struct engine_walk_start
{
    int fd;
    char *name;
};
/* engine_open_backup_parent, starting at start's folder when name lies in
 * it, and filling an empty start with the first folder walked. */
int engine_open_backup_parent_from(const struct engine_state *state, struct engine_walk_start *start, const char *root,
    const char *name, int make_folders, char **leaf);
/* Opens one folder below parent without following a link: fd, or -1 with
 * errno (ELOOP for a link). */
int engine_open_folder_at(int parent, const char *component);
/* Closes start's descriptor and empties it. */
void engine_walk_start_clear(struct engine_walk_start *start);
/* openat on engine_open_backup_parent's result with flags | O_NOFOLLOW (mode
 * 0600 when created): fd, or -1 with errno (ELOOP for a link). */
int engine_open_backup_file(const struct engine_state *state, const char *root, const char *name, int flags);
/* Makes root/name and its missing parents (0700), walked as above; an
 * existing folder is success. 0, or -1 with errno. */
int engine_make_backup_folder(const struct engine_state *state, const char *root, const char *name);
/* Removes root/name, a file or a whole folder, walked as above and never
 * through a link. */
int engine_remove_backup_item(const struct engine_state *state, const char *root, const char *name);
int engine_mkdir_with_parents(const char *path); /* 0, or -1 with errno */
int engine_remove_tree(const char *path);
/* Copies root/source_name (a file, or a folder with everything in it) to
 * root/destination_name, both walked as above and never through a link
 * (ELOOP with one printed line); a file lands through a temporary beside its
 * target, a folder's missing parents are made 0700. */
int engine_copy_backup_item(
    const struct engine_state *state, const char *root, const char *source_name, const char *destination_name);
int engine_remove_file(const char *path);
/* Creates a hidden, unique file beside target (O_CREAT|O_EXCL|O_NOFOLLOW,
 * mode 0600) for writing; its malloc'd name goes to *temporary_path. The
 * caller renames it onto target when complete, or unlinks it. fd, or -1
 * with errno. */
int engine_open_temporary_beside(const char *target, char **temporary_path);
/* The same inside an open folder for its entry leaf; *temporary_name is the
 * new entry's name in that folder. */
int engine_open_temporary_at(int folder, const char *leaf, char **temporary_name);
int engine_device_error_from_errno(int error);

/* ---- Device-link message loop (engine_loop.c) ---- */
/* Serves the phone's messages until its process message, a disconnect or a
 * raised cancel flag. Returns 0, minus the phone's error code, or -1; adds
 * the files received to *files_received_total. */
int backup_engine_message_loop(
    struct engine_state *state, mobilebackup2_client_t client, const char *directory, uint32_t *files_received_total);
/* One device-link message (its name and the whole message array) handled as
 * the loop handles it, replies sent to `client`; with a NULL client none can
 * be sent and every reply fails as on a lost connection (the fuzz harness
 * drives the handlers so). Returns 1 when the message ends the run, with
 * *result set, 0 otherwise, -1 when memory runs out. */
int engine_handle_message(struct engine_state *state, mobilebackup2_client_t client, const char *directory,
    plist_t message, const char *name, int *result, uint32_t *files_received);
/* The name of a device-link message (a heap copy), read only once the whole
 * message was found sound (Platform/Plist/PlistCheck.h); NULL for a message
 * that is not an array starting with a "DL…" text of 9 bytes or more, or that holds a
 * text with U+0000 anywhere. */
char *engine_message_name(plist_t message);
void engine_print_progress_bar(const struct engine_state *state, double percent);

/* ---- Stand-ins for what libimobiledevice 1.3.0, libplist 2.2 and the
 * missing glue library do not have (engine_shims.c) ---- */
char *engine_string_build_path(const char *element, ...) __attribute__((sentinel)); /* malloc'd */
char *engine_string_format_size(uint64_t size); /* malloc'd, "1.2 MB" */
/* The text of engine_string_format_size into out (32 bytes are always enough). */
void engine_string_format_size_into(char *out, size_t out_size, uint64_t size);
char *engine_string_toupper(const char *text); /* malloc'd */
int engine_compat_plist_read_from_file(const char *path, plist_t *plist); /* 0 or -1 */
/* Written to a temporary name beside the target, synced, renamed: 0 or -1 with errno. */
int engine_compat_plist_write_xml_to_file(plist_t plist, const char *path);
int engine_compat_plist_dict_get_uint(
    plist_t dict, const char *key, uint64_t *value); /* 0, or -1 when absent or not an integer */
/* ProductVersion packed as major<<16 | minor<<8 | patch; 0 when unknown. */
unsigned int engine_compat_device_version(lockdownd_client_t lockdown);
/* st_size of a phone file; 0 when missing. */
uint64_t engine_compat_afc_file_size(afc_client_t afc, const char *path);

#ifdef __cplusplus
}
#endif

#endif
