/*
 * MINIMAL STAND-IN so the message loop and the file operations build and link
 * on their own branch. The full entry point, hooks and output helpers replace
 * this file on merge; nothing here is meant to survive.
 */
#include "engine_internal.h"

#include <stdio.h>
#include <unistd.h>

atomic_int cancel_flag;
atomic_uchar passcode_requested;
uint8_t quiet_mode;
double overall_progress;
uint32_t files_sent;
uint32_t files_received;
const char *engine_target_udid;
const char *engine_source_udid;

void engine_report_progress(double percent)
{
    (void)percent;
}
void engine_report_file(const char *path, uint32_t count)
{
    (void)path;
    (void)count;
}

FILE *engine_stdout(void)
{
    return stdout;
}
FILE *engine_stderr(void)
{
    return stderr;
}
void engine_sleep_ms(unsigned milliseconds)
{
    usleep(milliseconds * 1000u);
}

void engine_info(const char *format, ...)
{
    if (quiet_mode)
        return;
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stdout, format, arguments);
    va_end(arguments);
}

void engine_print(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stdout, format, arguments);
    va_end(arguments);
}

void engine_error(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
}
