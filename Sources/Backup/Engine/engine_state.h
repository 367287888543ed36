// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The state of one run, its hooks and its output: what every step of a run
 * is handed, so no engine file keeps a run's state of its own. Depends on no
 * other file of the engine.
 */
#ifndef QIVO_BACKUP_ENGINE_STATE_H
#define QIVO_BACKUP_ENGINE_STATE_H

#include "backup_engine.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#ifdef __cplusplus
// The tests include this header from C++, which has no <stdatomic.h> before
// C++23; std::atomic of these types has the same layout as C11's.
#include <atomic>
typedef std::atomic<int> atomic_int;
typedef std::atomic<unsigned char> atomic_uchar;
#else
#include <stdatomic.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What other threads reach while a run is in progress, through the public
 * calls that take no run: the hooks the caller registers (before a run or
 * during one), the cancel it asks for, and the passcode prompt the phone's
 * notification thread sees. The public API allows one run per process, so
 * there is one of these; a run reaches it only through its state. */
struct engine_shared
{
    /* The hooks, the output stream and the sleep function live under one
     * recursive lock: a caller that clears a hook never races a call in
     * progress, and a callback may itself replace a hook. */
    pthread_mutex_t hook_lock;
    backup_engine_progress_cb progress_callback;
    void *progress_context;
    backup_engine_file_cb file_callback;
    void *file_context;
    backup_engine_passcode_cb passcode_callback;
    void *passcode_context;
    FILE *output; /* NULL: stdout and stderr */
    backup_engine_sleep_fn sleep_function; /* NULL: nanosleep */

    atomic_int cancel_flag; /* non-zero: the run must stop */
    /* The caller's cancel, told apart from the engine's own stop on an error. */
    atomic_int cancel_requested;
    atomic_uchar passcode_requested; /* written by the notification thread */
    /* Wakes the wait for the owner's passcode: the prompt went away or the
     * run was cancelled. */
    pthread_mutex_t passcode_lock;
    pthread_cond_t passcode_changed;
};

/* The process's one block. */
struct engine_shared *engine_shared(void);

/* One run's state: made by the run (engine_state_init) and handed down to
 * every step; only the run's thread touches it. */
struct engine_state
{
    struct engine_shared *shared;
    int quiet; /* informational lines are dropped */
    double overall_progress;
    uint32_t files_sent;
    uint32_t files_received;
    /* The phone folders the run may touch below DIRECTORY besides "_unback_":
     * the target UDID's and the source UDID's (NULL: none). */
    const char *target_udid;
    const char *source_udid;
    /* What the run met, for its result. The first host error is kept and
     * logged once; the phone's code is the one its final message gave. */
    int host_error;
    int host_read_error;
    /* Files the phone asked for that could not be read here; in a restore
     * each is answered with its error and the phone goes on without it. */
    uint32_t files_not_sent;
    int restoring;
    int phone_code;
    int connection_lost;
    int unreadable_reply;
    int reply_verdict; /* the gate's verdict on the first unreadable reply */
    struct backup_engine_times times;
};

/* The monotonic clock in seconds, for the run's times. */
double engine_seconds_now(void);
/* A part of the run's time: begun, then ended into *part less the sessions
 * opened meanwhile, which count apart. */
struct engine_span
{
    double started;
    double sessions;
};
struct engine_span engine_span_begin(const struct engine_state *state);
void engine_span_end(struct engine_state *state, struct engine_span span, double *part);

/* An empty state on the process's shared block; the passcode flag is cleared. */
void engine_state_init(struct engine_state *state);
/* The outcome of a run that returned status. */
void engine_state_result(const struct engine_state *state, int status, struct backup_engine_result *result);

void engine_note_host_error(struct engine_state *state, int error);
void engine_note_phone_code(struct engine_state *state, int code);
void engine_note_connection_lost(struct engine_state *state);
/* The phone sent a message or reply that could not be read (a text holding
 * U+0000 among them). */
void engine_note_unreadable_reply(struct engine_state *state);
/* A file of the backup that a restore sends could not be opened or read here;
 * the first is kept and logged once. */
void engine_note_host_read_error(struct engine_state *state, int error);

/* The cancel flag: raised by the caller, the phone and the engine's own
 * stop on an error. */
int engine_cancelled(const struct engine_state *state);
void engine_raise_cancel(struct engine_state *state);
/* Raised by the phone (its cancel request), waking the passcode wait. */
void engine_phone_cancelled(struct engine_state *state);

int engine_passcode_shown(const struct engine_state *state);
/* The notification thread: the prompt came up (1) or went (0, waking the wait). */
void engine_set_passcode_shown(struct engine_state *state, int shown);
/* While the prompt shows: waits until the phone takes it down (0), or the run
 * is cancelled or present() says the phone went away (-1), waking at once on
 * either, and tells the passcode callback. present is asked once a second. */
int engine_await_passcode_dismissal(struct engine_state *state, int (*present)(void *), void *context);

/* Call the registered hooks (under the hook lock; no-ops when none). */
void engine_report_progress(struct engine_state *state, double percent);
void engine_report_file(struct engine_state *state, const char *path, uint32_t count);

/* ---- Output: every line goes to the registered stream ---- */
void engine_info(const struct engine_state *state, const char *format, ...)
    __attribute__((format(printf, 2, 3))); /* stdout unless quiet */
void engine_print(const struct engine_state *state, const char *format, ...)
    __attribute__((format(printf, 2, 3))); /* stdout, also when quiet */
void engine_error(const struct engine_state *state, const char *format, ...)
    __attribute__((format(printf, 2, 3))); /* stderr */
FILE *engine_stdout(const struct engine_state *state);
FILE *engine_stderr(const struct engine_state *state);
/* The run's waits go through the registered sleep function. */
void engine_sleep_ms(const struct engine_state *state, unsigned milliseconds);

#ifdef __cplusplus
}
#endif

#endif
