// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * One run's state, the hooks it calls and its output; the public calls that
 * register hooks and cancel a run.
 */
#include "engine_state.h"

#include "Platform/Plist/PlistCheck.h"

#include <errno.h>
#include <string.h>
#include <time.h>

/* How often the wait for the passcode looks whether the phone is still there. */
#define PASSCODE_PRESENCE_SECONDS 1

// Holds what one run learns about its failures and turns it into a single cause at the end, while
// hooks, output stream, cancel flags and passcode flag live in one block shared by the whole
// process. A run's state points at that block, so public calls that take no state still reach the
// run. Cancel and passcode flags are atomics, and a condition variable wakes the thread waiting on
// them. Hooks run with the recursive hook lock held, so a hook may itself print or register hooks
// on the same thread.
static struct engine_shared shared_block = {
    .hook_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP,
    .passcode_lock = PTHREAD_MUTEX_INITIALIZER,
    .passcode_changed = PTHREAD_COND_INITIALIZER,
};

struct engine_shared *engine_shared(void)
{
    return &shared_block;
}

// Registered hooks, the output stream and both cancel flags survive this call, so a cancel
// requested before the run starts still counts. Only a passcode prompt left over from an earlier
// run is cleared.
void engine_state_init(struct engine_state *state)
{
    memset(state, 0, sizeof *state);
    state->shared = &shared_block;
    atomic_store(&shared_block.passcode_requested, 0);
}

// The order of the checks is the ranking when several things went wrong: a full disk that also led
// to a lost connection is reported as the full disk. The final status comes first, so an error
// noted during a run that ended with 0 does not turn it into a failure.
static enum backup_engine_cause cause_of(const struct engine_state *state, int status)
{
    if (status == 0)
        return BACKUP_ENGINE_SUCCEEDED;
    if (status == 2)
        return BACKUP_ENGINE_BAD_ARGUMENTS;
    if (state->host_error == ENOSPC || state->host_error == EDQUOT)
        return BACKUP_ENGINE_HOST_DISK_FULL;
    if (state->host_error != 0)
        return BACKUP_ENGINE_HOST_WRITE_ERROR;
    if (state->host_read_error != 0)
        return BACKUP_ENGINE_HOST_READ_ERROR;
    // Tests the caller's request and not cancel_flag, which the engine also raises to stop itself
    // after an error; such a stop falls through to the causes below.
    if (atomic_load_explicit(&state->shared->cancel_requested, memory_order_acquire) != 0)
        return BACKUP_ENGINE_CANCELLED;
    if (state->connection_lost)
        return BACKUP_ENGINE_CONNECTION_LOST;
    if (state->unreadable_reply)
        return BACKUP_ENGINE_UNREADABLE_REPLY;
    if (state->phone_code != 0)
        return BACKUP_ENGINE_PHONE_ERROR;
    return BACKUP_ENGINE_FAILED;
}

void engine_state_result(const struct engine_state *state, int status, struct backup_engine_result *result)
{
    result->status = status;
    result->cause = cause_of(state, status);
    result->phone_code = state->phone_code;
    // A write error hides a read error here, matching the order in cause_of. The number is copied
    // even when the status is 0.
    result->host_error = state->host_error != 0 ? state->host_error : state->host_read_error;
    result->files_not_sent = state->files_not_sent;
    result->reply_verdict = state->reply_verdict;
    result->times = state->times;
}

double engine_seconds_now(void)
{
    struct timespec now;
    // The monotonic clock keeps a change of the system time out of the measured durations.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

struct engine_span engine_span_begin(const struct engine_state *state)
{
    struct engine_span span = { engine_seconds_now(), state->times.sessions };
    return span;
}

void engine_span_end(struct engine_state *state, struct engine_span span, double *part)
{
    *part += engine_seconds_now() - span.started - (state->times.sessions - span.sessions);
}

void engine_note_host_error(struct engine_state *state, int error)
{
    // The first error stays, as later ones are often its consequences: ENOSPC followed by EIO
    // still ends as a full disk. Zero is ignored.
    if (state->host_error != 0 || error == 0)
        return;
    state->host_error = error;
    engine_print(state, "ERROR: Could not write the backup on this computer: %s (%d)\n", strerror(error), error);
}

// Unlike the host errors, the latest code replaces the earlier one, and a 0 clears it.
void engine_note_phone_code(struct engine_state *state, int code)
{
    state->phone_code = code;
}

void engine_note_host_read_error(struct engine_state *state, int error)
{
    if (state->host_read_error != 0 || error == 0)
        return;
    state->host_read_error = error;
    engine_print(state, "ERROR: Could not read the backup on this computer: %s (%d)\n", strerror(error), error);
}

void engine_note_connection_lost(struct engine_state *state)
{
    state->connection_lost = 1;
}

void engine_note_unreadable_reply(struct engine_state *state)
{
    /* Noted on the thread that received the reply, right after: the gate's
     * last verdict there is that reply's. */
    if (!state->unreadable_reply)
        state->reply_verdict = (int)qivo_plist_gate_verdict();
    // Set after the test above, so the verdict kept is that of the first unreadable reply.
    state->unreadable_reply = 1;
}

/* ---- Cancel and the passcode prompt ---- */
static void wake_passcode_wait(struct engine_shared *shared)
{
    // The waiter holds this lock from its look at the flags until it sleeps. Taking it here keeps
    // the broadcast from falling into that gap and being missed; callers therefore change their
    // flag first.
    pthread_mutex_lock(&shared->passcode_lock);
    pthread_cond_broadcast(&shared->passcode_changed);
    pthread_mutex_unlock(&shared->passcode_lock);
}

void backup_engine_reset_cancel(void)
{
    atomic_store_explicit(&shared_block.cancel_requested, 0, memory_order_release);
    atomic_store_explicit(&shared_block.cancel_flag, 0, memory_order_release);
}

void backup_engine_request_cancel(void)
{
    // Stored before the flag is raised, so a run that stops because of this request also finds it
    // when the cause is worked out. The hook lock is not taken, so a running hook does not hold up
    // a cancel.
    atomic_store_explicit(&shared_block.cancel_requested, 1, memory_order_release);
    atomic_fetch_add_explicit(&shared_block.cancel_flag, 1, memory_order_acq_rel);
    wake_passcode_wait(&shared_block);
}

int engine_cancelled(const struct engine_state *state)
{
    return atomic_load(&state->shared->cancel_flag) > 0;
}

// Wakes nobody: a passcode wait notices it at its next timed look.
void engine_raise_cancel(struct engine_state *state)
{
    atomic_fetch_add(&state->shared->cancel_flag, 1);
}

// Raises only cancel_flag, so a cancel made on the phone is not reported as the caller's own.
void engine_phone_cancelled(struct engine_state *state)
{
    atomic_fetch_add(&state->shared->cancel_flag, 1);
    wake_passcode_wait(state->shared);
}

int engine_passcode_shown(const struct engine_state *state)
{
    return atomic_load(&state->shared->passcode_requested) != 0;
}

void engine_set_passcode_shown(struct engine_state *state, int shown)
{
    atomic_store(&state->shared->passcode_requested, shown ? 1 : 0);
    // Only a dismissal can end the wait, so showing the prompt needs no wake.
    if (!shown)
        wake_passcode_wait(state->shared);
}

static void report_passcode_wait(struct engine_state *state, int waiting)
{
    struct engine_shared *shared = state->shared;
    pthread_mutex_lock(&shared->hook_lock);
    if (shared->passcode_callback)
        shared->passcode_callback(waiting, shared->passcode_context);
    pthread_mutex_unlock(&shared->hook_lock);
}

// Returns 0 once the prompt is gone, at once if none is shown, and -1 on a cancel or a vanished
// phone. The hook hears 1 and then 0 on each of these paths.
int engine_await_passcode_dismissal(struct engine_state *state, int (*present)(void *), void *context)
{
    struct engine_shared *shared = state->shared;
    report_passcode_wait(state, 1);
    int result = 0;
    pthread_mutex_lock(&shared->passcode_lock);
    while (atomic_load(&shared->passcode_requested)) {
        if (atomic_load(&shared->cancel_flag) > 0) {
            result = -1;
            break;
        }
        struct timespec until;
        // The condition variable is statically initialised and so measures its absolute deadline
        // on the realtime clock; a monotonic time would not fit.
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += PASSCODE_PRESENCE_SECONDS;
        // A wake proves nothing by itself, as it may be spurious, so the loop tests the flags
        // again.
        if (pthread_cond_timedwait(&shared->passcode_changed, &shared->passcode_lock, &until) != ETIMEDOUT)
            continue;
        /* Nothing is read from the phone meanwhile, so an unplug shows only here. */
        pthread_mutex_unlock(&shared->passcode_lock);
        // The lookup can take a while, so it runs without the lock; a dismissal or cancel arriving
        // meanwhile is not blocked and is seen when the loop tests its flags.
        int still_there = present(context);
        pthread_mutex_lock(&shared->passcode_lock);
        if (!still_there) {
            engine_print(state, "ERROR: The device went away while it waited for its passcode.\n");
            engine_note_connection_lost(state);
            result = -1;
            break;
        }
    }
    pthread_mutex_unlock(&shared->passcode_lock);
    report_passcode_wait(state, 0);
    return result;
}

/* ---- Hooks ---- */
void backup_engine_set_progress_callback(backup_engine_progress_cb callback, void *context)
{
    // A hook running on another thread finishes before this returns, so the old context is no
    // longer in use by then. The same holds for the file and passcode hooks.
    pthread_mutex_lock(&shared_block.hook_lock);
    shared_block.progress_callback = callback;
    shared_block.progress_context = callback ? context : NULL;
    pthread_mutex_unlock(&shared_block.hook_lock);
}

void backup_engine_set_file_callback(backup_engine_file_cb callback, void *context)
{
    pthread_mutex_lock(&shared_block.hook_lock);
    shared_block.file_callback = callback;
    shared_block.file_context = callback ? context : NULL;
    pthread_mutex_unlock(&shared_block.hook_lock);
}

void backup_engine_set_passcode_callback(backup_engine_passcode_cb callback, void *context)
{
    pthread_mutex_lock(&shared_block.hook_lock);
    shared_block.passcode_callback = callback;
    shared_block.passcode_context = callback ? context : NULL;
    pthread_mutex_unlock(&shared_block.hook_lock);
}

void backup_engine_set_output(FILE *stream)
{
    pthread_mutex_lock(&shared_block.hook_lock);
    shared_block.output = stream;
    pthread_mutex_unlock(&shared_block.hook_lock);
}

void backup_engine_set_sleep_function(backup_engine_sleep_fn sleep_fn)
{
    pthread_mutex_lock(&shared_block.hook_lock);
    shared_block.sleep_function = sleep_fn;
    pthread_mutex_unlock(&shared_block.hook_lock);
}

void engine_report_progress(struct engine_state *state, double percent)
{
    struct engine_shared *shared = state->shared;
    pthread_mutex_lock(&shared->hook_lock);
    if (shared->progress_callback)
        shared->progress_callback(shared->progress_context, percent);
    pthread_mutex_unlock(&shared->hook_lock);
}

void engine_report_file(struct engine_state *state, const char *path, uint32_t count)
{
    struct engine_shared *shared = state->shared;
    pthread_mutex_lock(&shared->hook_lock);
    if (shared->file_callback)
        shared->file_callback(path, count, shared->file_context);
    pthread_mutex_unlock(&shared->hook_lock);
}

/* ---- Output ---- */
static FILE *output_or(const struct engine_state *state, FILE *fallback)
{
    struct engine_shared *shared = state->shared;
    pthread_mutex_lock(&shared->hook_lock);
    // One registered stream takes both normal and error output. It is written to after the lock is
    // released, so it must stay open while a run can still print.
    FILE *stream = shared->output ? shared->output : fallback;
    pthread_mutex_unlock(&shared->hook_lock);
    return stream;
}

FILE *engine_stdout(const struct engine_state *state)
{
    return output_or(state, stdout);
}

FILE *engine_stderr(const struct engine_state *state)
{
    return output_or(state, stderr);
}

static void engine_vprint(FILE *stream, const char *format, va_list arguments)
{
    vfprintf(stream, format, arguments);
    // Flushed per message, so a reader on a pipe sees each one at once.
    fflush(stream);
}

void engine_info(const struct engine_state *state, const char *format, ...)
{
    if (state->quiet)
        return;
    va_list arguments;
    va_start(arguments, format);
    engine_vprint(engine_stdout(state), format, arguments);
    va_end(arguments);
}

void engine_print(const struct engine_state *state, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    engine_vprint(engine_stdout(state), format, arguments);
    va_end(arguments);
}

void engine_error(const struct engine_state *state, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    engine_vprint(engine_stderr(state), format, arguments);
    va_end(arguments);
}

void engine_sleep_ms(const struct engine_state *state, unsigned milliseconds)
{
    struct engine_shared *shared = state->shared;
    pthread_mutex_lock(&shared->hook_lock);
    backup_engine_sleep_fn sleeper = shared->sleep_function;
    // Released before sleeping, so a long pause does not hold up hooks or their registration.
    pthread_mutex_unlock(&shared->hook_lock);
    if (sleeper) {
        sleeper(milliseconds);
        return;
    }
    // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps tv_nsec below one second.
    struct timespec remaining = { .tv_sec = milliseconds / 1000, .tv_nsec = (long)(milliseconds % 1000) * 1000000L };
    // An interrupted sleep goes on with the time left, which nanosleep writes back. A cancel does
    // not shorten it.
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) { }
}
