// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The backup engine: a mobilebackup2 device-link client compiled into the
 * application and run in-process, from a typed request (the application) or
 * a command line (the engine driven as a tool). Only one run may be in
 * progress in a process (its hooks and cancel flag are process-wide);
 * callers serialise their runs.
 */
#ifndef QIVO_BACKUP_ENGINE_H
#define QIVO_BACKUP_ENGINE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*backup_engine_progress_cb)(void *context, double percent);
typedef void (*backup_engine_file_cb)(const char *path, uint32_t count, void *context);
typedef void (*backup_engine_sleep_fn)(unsigned milliseconds);
/* waiting 1: the phone shows its passcode prompt and the run waits for its
 * owner; 0: the wait ended. */
typedef void (*backup_engine_passcode_cb)(int waiting, void *context);

/* Hooks; callable from any thread at any time. A null callback switches the report off. */
void backup_engine_set_progress_callback(backup_engine_progress_cb callback, void *context);
void backup_engine_set_file_callback(backup_engine_file_cb callback, void *context);
void backup_engine_set_passcode_callback(backup_engine_passcode_cb callback, void *context);
void backup_engine_reset_cancel(void);
void backup_engine_request_cancel(void);

/* Every line the engine prints goes to this stream (stdout and stderr when
 * null, the default), so a runner captures only the engine's own lines. */
void backup_engine_set_output(FILE *stream);

/* The engine's waits (sync lock retries, passcode prompt) go through this
 * function; null restores the real sleep. Tests replace it. */
void backup_engine_set_sleep_function(backup_engine_sleep_fn sleep_fn);

/* Why a run ended. The first host failure wins over what the phone answers
 * after it (the phone aborts a backup the host could not store). */
enum backup_engine_cause {
    BACKUP_ENGINE_SUCCEEDED = 0,
    BACKUP_ENGINE_BAD_ARGUMENTS, /* the request or command line was refused; nothing was asked */
    BACKUP_ENGINE_PHONE_ERROR, /* the phone ended the run with its error code */
    BACKUP_ENGINE_HOST_DISK_FULL, /* a write on this computer met ENOSPC or EDQUOT */
    BACKUP_ENGINE_HOST_WRITE_ERROR, /* a write on this computer failed otherwise */
    BACKUP_ENGINE_CANCELLED, /* backup_engine_request_cancel stopped the run */
    BACKUP_ENGINE_CONNECTION_LOST, /* the phone went away or its session broke */
    BACKUP_ENGINE_FAILED, /* any other failure */
    BACKUP_ENGINE_HOST_READ_ERROR, /* a file of the backup could not be read on this computer */
    BACKUP_ENGINE_UNREADABLE_REPLY /* the phone sent a message or reply that could not be read */
};

/* Where a run spent its time, in seconds of the run's thread, each part
 * apart from the others (a session opened inside a step counts only under
 * sessions). What the phone spends answering is inside loop_waiting and,
 * for the files it streams, inside loop_files. */
struct backup_engine_times
{
    double total;
    double sessions; /* the lockdown sessions' starts (each TLS start of the library) */
    unsigned sessions_opened;
    double services; /* the set-up's reads, service starts and version exchange */
    double notifications; /* the sync lock and its posts */
    double info_plist; /* a backup's Info.plist */
    double loop_waiting; /* the device-link loop waiting for the phone's next message */
    double loop_files; /* its messages of files sent and received */
    double loop_status; /* its other messages: listings, folders, moves, removals, free space */
    double teardown; /* the closing post and the release of every client */
};

struct backup_engine_result
{
    int status; /* what backup_engine_main returns */
    enum backup_engine_cause cause;
    int phone_code; /* the phone's ErrorCode; 0 when it gave none */
    int host_error; /* the errno of the host failure (a write's, else a read's); 0 when none */
    unsigned files_not_sent; /* files a restore could not read here; the phone went on without them */
    /* For BACKUP_ENGINE_UNREADABLE_REPLY: why the property-list gate refused
     * the reply (a qivo_plist_verdict of Platform/Plist/PlistCheck.h); 0 when
     * it was no refusal of the gate's. */
    int reply_verdict;
    struct backup_engine_times times;
};

enum backup_engine_command {
    BACKUP_ENGINE_BACKUP,
    BACKUP_ENGINE_RESTORE,
    BACKUP_ENGINE_INFO, /* quiet */
    BACKUP_ENGINE_LIST, /* quiet */
    BACKUP_ENGINE_UNBACK,
    BACKUP_ENGINE_ENCRYPTION_ON, /* new_password: the password to set */
    BACKUP_ENGINE_ENCRYPTION_OFF, /* password: the current one */
    BACKUP_ENGINE_CHANGE_PASSWORD, /* password and new_password */
    BACKUP_ENGINE_CLOUD_ON,
    BACKUP_ENGINE_CLOUD_OFF
};

enum backup_engine_option {
    BACKUP_ENGINE_FULL_BACKUP = 1 << 0,
    BACKUP_ENGINE_RESTORE_SYSTEM_FILES = 1 << 1,
    BACKUP_ENGINE_RESTORE_NO_REBOOT = 1 << 2,
    BACKUP_ENGINE_RESTORE_COPY_BACKUP = 1 << 3,
    BACKUP_ENGINE_RESTORE_SETTINGS = 1 << 4,
    BACKUP_ENGINE_RESTORE_REMOVE_ITEMS = 1 << 5,
    BACKUP_ENGINE_RESTORE_SKIP_APPS = 1 << 6
};

/* One run's request. The texts are the caller's and are only read during
 * the run; the engine keeps its own copies of the passwords and wipes them. */
struct backup_engine_request
{
    enum backup_engine_command command;
    unsigned options; /* enum backup_engine_option */
    const char *directory; /* the backup folder of backup, restore, info, list and unback; must exist */
    const char *udid; /* the phone (16 to 64 hex digits and "-"); NULL: the first one found */
    const char *source; /* the folder read below directory; NULL: the phone's UDID */
    /* NULL: BACKUP_PASSWORD / BACKUP_PASSWORD_NEW, then (interactive only) a prompt. */
    const char *password;
    const char *new_password;
    int network; /* look the phone up on the network only */
    int interactive; /* passwords left out may be asked on the terminal */
};

/* Runs one request; the outcome goes to *result (may be null). Returns
 * result->status: 0 success, 2 a refused request (a bad UDID or source:
 * nothing was asked), minus the phone's error code, -1 any other failure. */
int backup_engine_run_request(const struct backup_engine_request *request, struct backup_engine_result *result);

/* The engine as a command-line tool: parses argv into a request (argv[0]
 * is the program name of the usage text) and runs it as
 * backup_engine_run_request does. */
int backup_engine_run(int argc, char *argv[], struct backup_engine_result *result);

/* backup_engine_run without the outcome. */
int backup_engine_main(int argc, char *argv[]);

#ifdef __cplusplus
}
#endif

#endif
