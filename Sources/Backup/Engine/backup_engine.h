/*
 * The backup engine: a mobilebackup2 device-link client compiled into the
 * application and run in-process through a command-line style entry point.
 * Only one run may be in progress in a process (its state is process-wide);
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

/* Hooks; callable from any thread at any time. A null callback switches the report off. */
void backup_engine_set_progress_callback(backup_engine_progress_cb callback, void *context);
void backup_engine_set_file_callback(backup_engine_file_cb callback, void *context);
void backup_engine_reset_cancel(void);
void backup_engine_request_cancel(void);

/* Every line the engine prints goes to this stream (stdout and stderr when
 * null, the default), so a runner captures only the engine's own lines. */
void backup_engine_set_output(FILE *stream);

/* The engine's waits (sync lock retries, passcode prompt) go through this
 * function; null restores the real sleep. Tests replace it. */
void backup_engine_set_sleep_function(backup_engine_sleep_fn sleep_fn);

/* Runs one command; argv[0] is the program name of the usage text.
 * 0 success, 2 argument error, minus the phone's error code, -1 any other failure. */
int backup_engine_main(int argc, char *argv[]);

#ifdef __cplusplus
}
#endif

#endif
