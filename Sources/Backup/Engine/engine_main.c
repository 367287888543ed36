/*
 * The engine's entry point: the process-wide run state, the hooks, the
 * argument grammar, the connection set-up every command shares and the
 * teardown. The commands themselves are in engine_commands.c, the
 * device-link loop in engine_loop.c, the shared session and the
 * notifications in engine_session.c.
 */
#include "engine_internal.h"

#include <libimobiledevice/notification_proxy.h>

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define ENGINE_HOMEPAGE "https://qivo.app/backup-engine"
#define ENGINE_BUGS "https://qivo.app/issues"
#define NOT_A_FOLDER ".this_folder_is_not_present_on_purpose"
#define LOCK_ATTEMPTS 50
#define LOCK_RETRY_MS 200
#define PASSWORD_MAX 255
/* How often the wait for the passcode looks whether the phone is still there. */
#define PASSCODE_PRESENCE_SECONDS 1

/* ---- Process-wide state ---- */
atomic_int engine_cancel_flag;
atomic_uchar engine_passcode_requested;
uint8_t engine_quiet_mode;
double engine_overall_progress;
uint32_t engine_files_sent;
uint32_t engine_files_received;
const char *engine_target_udid;
const char *engine_source_udid;

/* What the run met; reset at the start of each run. The cancel the caller
 * asked for is told apart from the engine's own stop on an error. */
static atomic_int cancel_requested;
static int run_host_error;
static int run_host_read_error;
static int run_phone_code;
static int run_connection_lost;
static int run_unreadable_reply;

/* Hooks, output stream and sleep function live under one recursive lock: a
 * caller that clears a hook never races a call in progress, and a callback
 * may itself replace a hook. */
static pthread_mutex_t hook_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static backup_engine_progress_cb progress_callback;
static void *progress_context;
static backup_engine_file_cb file_callback;
static void *file_context;
static FILE *output_stream;
static backup_engine_sleep_fn sleep_function;
static backup_engine_passcode_cb passcode_callback;
static void *passcode_context;

/* Wakes the wait for the owner's passcode: the prompt went away or the run
 * was cancelled (the notification thread and the caller's cancel). */
static pthread_mutex_t passcode_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t passcode_changed = PTHREAD_COND_INITIALIZER;

void engine_wake_passcode_wait(void)
{
    pthread_mutex_lock(&passcode_lock);
    pthread_cond_broadcast(&passcode_changed);
    pthread_mutex_unlock(&passcode_lock);
}

/* ---- Hooks ---- */
void backup_engine_set_progress_callback(backup_engine_progress_cb callback, void *context)
{
    pthread_mutex_lock(&hook_lock);
    progress_callback = callback;
    progress_context = callback ? context : NULL;
    pthread_mutex_unlock(&hook_lock);
}

void backup_engine_set_file_callback(backup_engine_file_cb callback, void *context)
{
    pthread_mutex_lock(&hook_lock);
    file_callback = callback;
    file_context = callback ? context : NULL;
    pthread_mutex_unlock(&hook_lock);
}

void backup_engine_set_passcode_callback(backup_engine_passcode_cb callback, void *context)
{
    pthread_mutex_lock(&hook_lock);
    passcode_callback = callback;
    passcode_context = callback ? context : NULL;
    pthread_mutex_unlock(&hook_lock);
}

void backup_engine_reset_cancel(void)
{
    atomic_store_explicit(&cancel_requested, 0, memory_order_release);
    atomic_store_explicit(&engine_cancel_flag, 0, memory_order_release);
}

void backup_engine_request_cancel(void)
{
    atomic_store_explicit(&cancel_requested, 1, memory_order_release);
    atomic_fetch_add_explicit(&engine_cancel_flag, 1, memory_order_acq_rel);
    engine_wake_passcode_wait();
}

void engine_note_host_error(int error)
{
    if (run_host_error != 0 || error == 0)
        return;
    run_host_error = error;
    engine_print("ERROR: Could not write the backup on this computer: %s (%d)\n", strerror(error), error);
}

void engine_note_phone_code(int code)
{
    run_phone_code = code;
}

void engine_note_host_read_error(int error)
{
    if (run_host_read_error != 0 || error == 0)
        return;
    run_host_read_error = error;
    engine_print("ERROR: Could not read the backup on this computer: %s (%d)\n", strerror(error), error);
}

void engine_note_connection_lost(void)
{
    run_connection_lost = 1;
}

void engine_note_unreadable_reply(void)
{
    run_unreadable_reply = 1;
}

static enum backup_engine_cause cause_of(int status)
{
    if (status == 0)
        return BACKUP_ENGINE_SUCCEEDED;
    if (status == 2)
        return BACKUP_ENGINE_BAD_ARGUMENTS;
    if (run_host_error == ENOSPC || run_host_error == EDQUOT)
        return BACKUP_ENGINE_HOST_DISK_FULL;
    if (run_host_error != 0)
        return BACKUP_ENGINE_HOST_WRITE_ERROR;
    if (run_host_read_error != 0)
        return BACKUP_ENGINE_HOST_READ_ERROR;
    if (atomic_load_explicit(&cancel_requested, memory_order_acquire) != 0)
        return BACKUP_ENGINE_CANCELLED;
    if (run_connection_lost)
        return BACKUP_ENGINE_CONNECTION_LOST;
    if (run_unreadable_reply)
        return BACKUP_ENGINE_UNREADABLE_REPLY;
    if (run_phone_code != 0)
        return BACKUP_ENGINE_PHONE_ERROR;
    return BACKUP_ENGINE_FAILED;
}

void backup_engine_set_output(FILE *stream)
{
    pthread_mutex_lock(&hook_lock);
    output_stream = stream;
    pthread_mutex_unlock(&hook_lock);
}

void backup_engine_set_sleep_function(backup_engine_sleep_fn sleep_fn)
{
    pthread_mutex_lock(&hook_lock);
    sleep_function = sleep_fn;
    pthread_mutex_unlock(&hook_lock);
}

void engine_report_progress(double percent)
{
    pthread_mutex_lock(&hook_lock);
    if (progress_callback)
        progress_callback(progress_context, percent);
    pthread_mutex_unlock(&hook_lock);
}

void engine_report_file(const char *path, uint32_t count)
{
    pthread_mutex_lock(&hook_lock);
    if (file_callback)
        file_callback(path, count, file_context);
    pthread_mutex_unlock(&hook_lock);
}

static void report_passcode_wait(int waiting)
{
    pthread_mutex_lock(&hook_lock);
    if (passcode_callback)
        passcode_callback(waiting, passcode_context);
    pthread_mutex_unlock(&hook_lock);
}

/* Whether the phone still answers usbmuxd (or the network) under its UDID. */
static int phone_still_there(const char *udid, int network)
{
    idevice_t probe = NULL;
    if (idevice_new_with_options(&probe, udid, network ? IDEVICE_LOOKUP_NETWORK : IDEVICE_LOOKUP_USBMUX)
        != IDEVICE_E_SUCCESS)
        return 0;
    idevice_free(probe);
    return 1;
}

int engine_await_passcode_entry(const char *udid, int network)
{
    report_passcode_wait(1);
    int result = 0;
    pthread_mutex_lock(&passcode_lock);
    while (atomic_load(&engine_passcode_requested)) {
        if (atomic_load(&engine_cancel_flag) > 0) {
            result = -1;
            break;
        }
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += PASSCODE_PRESENCE_SECONDS;
        if (pthread_cond_timedwait(&passcode_changed, &passcode_lock, &until) != ETIMEDOUT)
            continue;
        /* Nothing is read from the phone meanwhile, so an unplug shows only here. */
        pthread_mutex_unlock(&passcode_lock);
        int present = phone_still_there(udid, network);
        pthread_mutex_lock(&passcode_lock);
        if (!present) {
            engine_print("ERROR: The device went away while it waited for its passcode.\n");
            engine_note_connection_lost();
            result = -1;
            break;
        }
    }
    pthread_mutex_unlock(&passcode_lock);
    report_passcode_wait(0);
    return result;
}

/* ---- Output ---- */
FILE *engine_stdout(void)
{
    pthread_mutex_lock(&hook_lock);
    FILE *stream = output_stream ? output_stream : stdout;
    pthread_mutex_unlock(&hook_lock);
    return stream;
}

FILE *engine_stderr(void)
{
    pthread_mutex_lock(&hook_lock);
    FILE *stream = output_stream ? output_stream : stderr;
    pthread_mutex_unlock(&hook_lock);
    return stream;
}

static void engine_vprint(FILE *stream, const char *format, va_list arguments)
{
    vfprintf(stream, format, arguments);
    fflush(stream);
}

void engine_info(const char *format, ...)
{
    if (engine_quiet_mode)
        return;
    va_list arguments;
    va_start(arguments, format);
    engine_vprint(engine_stdout(), format, arguments);
    va_end(arguments);
}

void engine_print(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    engine_vprint(engine_stdout(), format, arguments);
    va_end(arguments);
}

void engine_error(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    engine_vprint(engine_stderr(), format, arguments);
    va_end(arguments);
}

void engine_sleep_ms(unsigned milliseconds)
{
    pthread_mutex_lock(&hook_lock);
    backup_engine_sleep_fn sleeper = sleep_function;
    pthread_mutex_unlock(&hook_lock);
    if (sleeper) {
        sleeper(milliseconds);
        return;
    }
    struct timespec remaining = { .tv_sec = milliseconds / 1000, .tv_nsec = (long)(milliseconds % 1000) * 1000000L };
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) { }
}

/* ---- Usage ---- */
static void print_usage(const char *program, FILE *stream)
{
    const char *name = strrchr(program, '/');
    name = name ? name + 1 : program;
    fprintf(stream, "Usage: %s [OPTIONS] CMD [CMDOPTIONS] DIRECTORY\n", name);
    fprintf(stream,
        "\n"
        "Create or restore a backup of a phone's data in DIRECTORY.\n"
        "\n"
        "CMD:\n"
        "  backup\tcreate a backup of the phone\n"
        "    --full\t\tforce a full backup from the phone\n"
        "  restore\trestore the last backup to the phone\n"
        "    --system\t\trestore system files, too\n"
        "    --no-reboot\t\tdo not reboot the phone when done (default: yes)\n"
        "    --copy\t\tcopy the backup before restoring it\n"
        "    --settings\t\trestore the phone's settings from the backup\n"
        "    --remove\t\tremove items on the phone that are not restored\n"
        "    --skip-apps\t\tdo not re-install the apps\n"
        "    --password PWD\tthe password of an encrypted backup\n"
        "  info\t\tshow details about the last completed backup of the phone\n"
        "  list\t\tlist the files of the last completed backup in CSV form\n"
        "  unback\tunpack a complete backup into DIRECTORY/_unback_/\n"
        "  encryption on|off [PWD]\tswitch backup encryption on or off\n"
        "  changepw [OLD NEW]\tchange the backup password of the phone\n"
        "  cloud on|off\tswitch cloud backup on or off\n"
        "\n"
        "Passwords left out are asked for in interactive mode (-i), or can be\n"
        "passed in the environment variables BACKUP_PASSWORD and BACKUP_PASSWORD_NEW.\n"
        "\n"
        "OPTIONS:\n"
        "  -u, --udid UDID\ttarget the phone with this UDID\n"
        "  -s, --source UDID\tuse the backup of the phone with this UDID\n"
        "  -n, --network\t\tlook the phone up on the network\n"
        "  -i, --interactive\tallow asking for passwords on the terminal\n"
        "  -d, --debug\t\tprint the library's debug messages\n"
        "  -h, --help\t\tprint this help\n"
        "  -v, --version\t\tprint the version\n"
        "\n"
        "Homepage:    <" ENGINE_HOMEPAGE ">\n"
        "Bug Reports: <" ENGINE_BUGS ">\n");
    fflush(stream);
}

/* ---- Password prompt ---- */
static int read_terminal_character(void)
{
    struct termios saved;
    int have_terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (have_terminal) {
        struct termios raw = saved;
        raw.c_lflag &= (tcflag_t) ~(ECHO | ICANON);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    int c = getchar();
    if (have_terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return c;
}

static void read_one_entry(char *entry)
{
    size_t length = 0;
    FILE *echo = engine_stderr();
    for (;;) {
        int c = read_terminal_character();
        if (c == EOF || c == '\0' || c == '\n' || c == '\r')
            break;
        if (c == 127) {
            if (length > 0) {
                entry[--length] = '\0';
                fputs("\b \b", echo);
                fflush(echo);
            }
            continue;
        }
        if (isprint(c)) {
            if (length < PASSWORD_MAX)
                entry[length++] = (char)c;
            fputc('*', echo);
            fflush(echo);
        }
    }
    entry[length] = '\0';
}

char *engine_read_password(const char *prompt, int repeat)
{
    char first[PASSWORD_MAX + 1];
    char second[PASSWORD_MAX + 1];
    engine_error("%s: ", prompt);
    read_one_entry(first);
    engine_error("\n");
    if (repeat) {
        engine_error("%s (repeat): ", prompt);
        read_one_entry(second);
        engine_error("\n");
        int same = strcmp(first, second) == 0;
        explicit_bzero(second, sizeof second);
        if (!same) {
            explicit_bzero(first, sizeof first);
            engine_print("ERROR: passwords don't match\n");
            return NULL;
        }
    }
    char *copy = strdup(first);
    explicit_bzero(first, sizeof first);
    return copy;
}

/* ---- Argument checks ---- */

/* A UDID names a folder below DIRECTORY: only 16 to 64 hex digits or "-". */
static int is_valid_udid(const char *udid)
{
    size_t length = udid ? strlen(udid) : 0;
    if (length < 16 || length > 64)
        return 0;
    for (size_t i = 0; i < length; i++) {
        if (!isxdigit((unsigned char)udid[i]) && udid[i] != '-')
            return 0;
    }
    return 1;
}

/* A source names the backup folder to read: a phone's UDID, or a copy of one
 * kept beside it ("<UDID>-yyyyMMdd-HHmmss-XXXXXXXX", "<UDID>-auto-..."), so
 * hex digits and "-" with at most one "-auto-" marker, 16 to 128 bytes. Like
 * a UDID it is one plain path component. */
static int is_valid_source(const char *source)
{
    size_t length = source ? strlen(source) : 0;
    if (length < 16 || length > 128)
        return 0;
    const char *marker = strstr(source, "-auto-");
    for (size_t i = 0; i < length; i++) {
        if (marker && source + i > marker && source + i < marker + 5)
            continue; /* the letters of the marker */
        if (!isxdigit((unsigned char)source[i]) && source[i] != '-')
            return 0;
    }
    return 1;
}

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

/* ---- Entry ---- */
enum parse_outcome { PARSE_RUN, PARSE_DONE };

/* Parses options from argv[1] on until getopt stops (optind is then the
 * first argument left); PARSE_DONE with *result set when the run ends here. */
static enum parse_outcome parse_options(
    int argc, char *argv[], const char *optstring, const char *program, struct engine_run *run, int *result)
{
    static const struct option longopts[] = {
        { "debug", no_argument, NULL, 'd' },
        { "help", no_argument, NULL, 'h' },
        { "udid", required_argument, NULL, 'u' },
        { "source", required_argument, NULL, 's' },
        { "interactive", no_argument, NULL, 'i' },
        { "network", no_argument, NULL, 'n' },
        { "version", no_argument, NULL, 'v' },
        { "system", no_argument, NULL, 0 },
        { "reboot", no_argument, NULL, 1 },
        { "no-reboot", no_argument, NULL, 2 },
        { "copy", no_argument, NULL, 3 },
        { "settings", no_argument, NULL, 4 },
        { "remove", no_argument, NULL, 5 },
        { "skip-apps", no_argument, NULL, 6 },
        { "password", required_argument, NULL, 7 },
        { "full", no_argument, NULL, 8 },
        { NULL, 0, NULL, 0 },
    };
    int c;
    optind = 0; /* glibc re-initialises getopt completely, permutation mode included */
    while ((c = getopt_long(argc, argv, optstring, longopts, NULL)) != -1) {
        switch (c) {
        case 'd':
            idevice_set_debug_level(1);
            break;
        case 'h':
            print_usage(program, engine_stdout());
            *result = 0;
            return PARSE_DONE;
        case 'u':
            if (!optarg[0]) {
                engine_error("ERROR: UDID argument must not be empty!\n");
                print_usage(program, engine_stderr());
                *result = 2;
                return PARSE_DONE;
            }
            if (!is_valid_udid(optarg)) {
                engine_error("ERROR: Invalid UDID argument '%s'.\n", optarg);
                print_usage(program, engine_stderr());
                *result = 2;
                return PARSE_DONE;
            }
            replace_string(&run->target_udid, optarg);
            break;
        case 's':
            if (!optarg[0]) {
                engine_error("ERROR: SOURCE argument must not be empty!\n");
                print_usage(program, engine_stderr());
                *result = 2;
                return PARSE_DONE;
            }
            if (!is_valid_source(optarg)) {
                engine_error("ERROR: Invalid SOURCE argument '%s'.\n", optarg);
                print_usage(program, engine_stderr());
                *result = 2;
                return PARSE_DONE;
            }
            replace_string(&run->source_udid, optarg);
            break;
        case 'i':
            run->interactive = 1;
            break;
        case 'n':
            run->network = 1;
            break;
        case 'v':
            engine_print("%s %s\n", ENGINE_LABEL, "qivo");
            *result = 0;
            return PARSE_DONE;
        case 0:
            run->flags |= ENGINE_FLAG_RESTORE_SYSTEM_FILES;
            break;
        case 1:
            run->flags &= ~(unsigned)ENGINE_FLAG_RESTORE_NO_REBOOT;
            break;
        case 2:
            run->flags |= ENGINE_FLAG_RESTORE_NO_REBOOT;
            break;
        case 3:
            run->flags |= ENGINE_FLAG_RESTORE_COPY_BACKUP;
            break;
        case 4:
            run->flags |= ENGINE_FLAG_RESTORE_SETTINGS;
            break;
        case 5:
            run->flags |= ENGINE_FLAG_RESTORE_REMOVE_ITEMS;
            break;
        case 6:
            run->flags |= ENGINE_FLAG_RESTORE_SKIP_APPS;
            break;
        case 7:
            replace_string(&run->backup_password, optarg);
            break;
        case 8:
            run->flags |= ENGINE_FLAG_FORCE_FULL_BACKUP;
            break;
        default:
            print_usage(program, engine_stderr());
            *result = 2;
            return PARSE_DONE;
        }
    }
    return PARSE_RUN;
}

/* Parses the argument vector into the run; PARSE_DONE with *result set when
 * the run ends here (help, version, argument error). */
static enum parse_outcome parse_arguments(int argc, char *argv[], struct engine_run *run, int *result)
{
    const char *program = argc > 0 && argv[0] ? argv[0] : ENGINE_LABEL;
    /* Options before the command word, stopping at it: what follows the
     * password commands are passwords, and a password that starts with "-"
     * must never be taken for an option (it could be echoed, switch on the
     * library's debug log, or turn the run into a "successful" -h). */
    if (parse_options(argc, argv, "+dhu:s:inv", program, run, result) == PARSE_DONE)
        return PARSE_DONE;
    argc -= optind;
    argv += optind;

    if (argc < 1) {
        engine_error("ERROR: No command specified.\n");
        print_usage(program, engine_stderr());
        *result = 2;
        return PARSE_DONE;
    }

    const char *word = argv[0];
    int needs_directory = 1;
    if (strcmp(word, "backup") == 0) {
        run->command = ENGINE_CMD_BACKUP;
    } else if (strcmp(word, "restore") == 0) {
        run->command = ENGINE_CMD_RESTORE;
    } else if (strcmp(word, "info") == 0) {
        run->command = ENGINE_CMD_INFO;
        engine_quiet_mode = 1;
    } else if (strcmp(word, "list") == 0) {
        run->command = ENGINE_CMD_LIST;
        engine_quiet_mode = 1;
    } else if (strcmp(word, "unback") == 0) {
        run->command = ENGINE_CMD_UNBACK;
    } else if (strcmp(word, "encryption") == 0) {
        run->command = ENGINE_CMD_CHANGEPW;
        needs_directory = 0;
        if (argc < 2) {
            engine_error("ERROR: No argument given for encryption command; requires either 'on' or 'off'.\n");
            print_usage(program, engine_stderr());
            *result = 2;
            return PARSE_DONE;
        }
        if (strcmp(argv[1], "on") == 0) {
            run->flags |= ENGINE_FLAG_ENCRYPTION_ENABLE;
            if (argc > 2)
                replace_string(&run->new_password, argv[2]);
        } else if (strcmp(argv[1], "off") == 0) {
            run->flags |= ENGINE_FLAG_ENCRYPTION_DISABLE;
            if (argc > 2)
                replace_string(&run->backup_password, argv[2]);
        } else {
            engine_error(
                "ERROR: Invalid argument '%s' for encryption command; must be either 'on' or 'off'.\n", argv[1]);
            print_usage(program, engine_stderr());
            *result = 2;
            return PARSE_DONE;
        }
    } else if (strcmp(word, "changepw") == 0) {
        run->command = ENGINE_CMD_CHANGEPW;
        run->flags |= ENGINE_FLAG_ENCRYPTION_CHANGEPW;
        needs_directory = 0;
        if (argc == 2) {
            engine_error("ERROR: Old and new passwords have to be passed as arguments for the changepw command\n");
            print_usage(program, engine_stderr());
            *result = 2;
            return PARSE_DONE;
        }
        if (argc >= 3) {
            replace_string(&run->backup_password, argv[1]);
            replace_string(&run->new_password, argv[2]);
        }
    } else if (strcmp(word, "cloud") == 0) {
        run->command = ENGINE_CMD_CLOUD;
        needs_directory = 0;
        if (argc < 2) {
            engine_error("ERROR: No argument given for cloud command; requires either 'on' or 'off'.\n");
            print_usage(program, engine_stderr());
            *result = 2;
            return PARSE_DONE;
        }
        if (strcmp(argv[1], "on") == 0) {
            run->flags |= ENGINE_FLAG_CLOUD_ENABLE;
        } else if (strcmp(argv[1], "off") == 0) {
            run->flags |= ENGINE_FLAG_CLOUD_DISABLE;
        } else {
            engine_error("ERROR: Invalid argument '%s' for cloud command; must be either 'on' or 'off'.\n", argv[1]);
            print_usage(program, engine_stderr());
            *result = 2;
            return PARSE_DONE;
        }
    } else {
        engine_error("ERROR: Unsupported command '%s'.\n", word);
        print_usage(program, engine_stderr());
        *result = 2;
        return PARSE_DONE;
    }

    if (needs_directory) {
        /* The directory commands take options after the word, too ("backup --full DIR"). */
        if (parse_options(argc, argv, "dhu:s:inv", program, run, result) == PARSE_DONE)
            return PARSE_DONE;
        argc -= optind - 1;
        argv += optind - 1;
        if (argc < 2) {
            engine_error("ERROR: No target backup directory specified.\n");
            print_usage(program, engine_stderr());
            *result = 2;
            return PARSE_DONE;
        }
        run->directory = argv[1];
        if (!is_directory(run->directory)) {
            engine_error("ERROR: Backup directory \"%s\" does not exist!\n", run->directory);
            *result = -1;
            return PARSE_DONE;
        }
    } else {
        run->directory = NOT_A_FOLDER;
    }
    return PARSE_RUN;
}

static char *environment_copy(const char *name)
{
    const char *value = getenv(name);
    return value ? strdup(value) : NULL;
}

static int start_service(
    lockdownd_client_t lockdown, const char *name, lockdownd_service_descriptor_t *service, int with_escrow_bag)
{
    lockdownd_error_t error = with_escrow_bag ? lockdownd_start_service_with_escrow_bag(lockdown, name, service)
                                              : lockdownd_start_service(lockdown, name, service);
    if (error != LOCKDOWN_E_SUCCESS || !*service || (*service)->port == 0) {
        engine_print("ERROR: Could not start service %s: %s\n", name, lockdownd_strerror(error));
        if (*service) {
            lockdownd_service_descriptor_free(*service);
            *service = NULL;
        }
        return -1;
    }
    return 0;
}

int engine_take_sync_lock(struct engine_lockdown *lockdown, afc_client_t afc, uint64_t *lock_file)
{
    engine_post_notification(lockdown, "com.apple.itunes-mobdev.syncWillStart");
    *lock_file = 0;
    /* The lock file is never created: a phone without one has no lock to take. */
    if (afc_file_open(afc, "/com.apple.itunes.lock_sync", AFC_FOPEN_RW, lock_file) != AFC_E_SUCCESS
        || *lock_file == 0) {
        *lock_file = 0;
        return 1;
    }
    engine_post_notification(lockdown, "com.apple.itunes-mobdev.syncLockRequest");
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; attempt++) {
        afc_error_t error = afc_file_lock(afc, *lock_file, AFC_LOCK_EX);
        if (error == AFC_E_SUCCESS) {
            engine_post_notification(lockdown, "com.apple.itunes-mobdev.syncDidStart");
            return 0;
        }
        if (error != AFC_E_OP_WOULD_BLOCK) {
            engine_error("ERROR: could not lock file! error code: %d\n", error);
            break;
        }
        /* A cancel need not sit out the rest of the wait. */
        if (atomic_load(&engine_cancel_flag) > 0) {
            engine_info("Aborting as requested by user...\n");
            break;
        }
        engine_sleep_ms(LOCK_RETRY_MS);
        if (attempt + 1 == LOCK_ATTEMPTS)
            engine_error("ERROR: timeout while locking for sync\n");
    }
    afc_file_close(afc, *lock_file);
    *lock_file = 0;
    return -1;
}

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

static int run_engine(int argc, char *argv[]);

int backup_engine_main(int argc, char *argv[])
{
    return backup_engine_run(argc, argv, NULL);
}

int backup_engine_run(int argc, char *argv[], struct backup_engine_result *result)
{
    run_host_error = 0;
    run_host_read_error = 0;
    run_phone_code = 0;
    run_connection_lost = 0;
    run_unreadable_reply = 0;
    int status = run_engine(argc, argv);
    if (result) {
        result->status = status;
        result->cause = cause_of(status);
        result->phone_code = run_phone_code;
        result->host_error = run_host_error != 0 ? run_host_error : run_host_read_error;
    }
    return status;
}

/* What the set-up holds beside the run, freed in reverse order at teardown. */
struct engine_session
{
    lockdownd_client_t lockdown;
    struct engine_observer *observer;
    lockdownd_service_descriptor_t service;
    uint64_t lock_file;
};

/* Resets the run state and the option parser (glibc re-initialises getopt
 * completely when optind is 0). */
static void reset_run_state(void)
{
    engine_quiet_mode = 0;
    atomic_store(&engine_passcode_requested, 0);
    engine_overall_progress = 0.0;
    engine_files_sent = 0;
    engine_files_received = 0;
    opterr = 0;
    signal(SIGPIPE, SIG_IGN);
}

/* The phone, and its UDID when none was given: 0, or -1 (printed). */
static int open_phone(struct engine_run *run)
{
    enum idevice_options lookup = run->network ? IDEVICE_LOOKUP_NETWORK : IDEVICE_LOOKUP_USBMUX;
    if (idevice_new_with_options(&run->device, run->target_udid, lookup) != IDEVICE_E_SUCCESS) {
        run->device = NULL;
        if (run->target_udid)
            engine_print("No device found with udid %s.\n", run->target_udid);
        else
            engine_print("No device found.\n");
        engine_note_connection_lost();
        return -1;
    }
    if (!run->target_udid) {
        char *udid = NULL;
        idevice_get_udid(run->device, &udid);
        /* The phone's answer names a folder: it must look like a UDID. */
        if (!is_valid_udid(udid)) {
            free(udid);
            engine_print("ERROR: The device reported an invalid UDID.\n");
            return -1;
        }
        run->target_udid = udid;
    }
    if (!run->source_udid)
        run->source_udid = strdup(run->target_udid);
    return run->source_udid ? 0 : -1;
}

/* The passwords of the change-password command without a terminal: 0 or -1. */
static int take_change_passwords(struct engine_run *run)
{
    if (run->command != ENGINE_CMD_CHANGEPW || run->interactive)
        return 0;
    if (!run->new_password)
        run->new_password = environment_copy("BACKUP_PASSWORD_NEW");
    if (!run->backup_password)
        run->backup_password = environment_copy("BACKUP_PASSWORD");
    if (!run->new_password && !run->backup_password) {
        engine_print("ERROR: Can't get password input in non-interactive mode. Either pass password(s) on the "
                     "command line, or enable interactive mode with -i or --interactive.\n");
        return -1;
    }
    return 0;
}

/* The stored backup a command reads, and the password of an encrypted one:
 * 0 or -1 (printed). */
static int read_stored_backup(struct engine_run *run)
{
    if (run->command == ENGINE_CMD_CHANGEPW || run->command == ENGINE_CMD_CLOUD)
        return 0;
    int is_encrypted = 0;
    run->info_path = engine_string_build_path(run->directory, run->source_udid, "Info.plist", NULL);
    if (!run->info_path)
        return -1;
    if (run->command == ENGINE_CMD_RESTORE || run->command == ENGINE_CMD_UNBACK) {
        if (!file_exists(run->info_path)) {
            engine_print("ERROR: Backup directory \"%s\" is invalid. No Info.plist found for UDID %s.\n",
                run->directory, run->source_udid);
            return -1;
        }
        char *manifest_path = engine_string_build_path(run->directory, run->source_udid, "Manifest.plist", NULL);
        plist_t manifest = NULL;
        int readable = manifest_path && engine_compat_plist_read_from_file(manifest_path, &manifest) == 0;
        free(manifest_path);
        if (!readable) {
            engine_print("ERROR: Backup directory \"%s\" is invalid. No Manifest.plist found for UDID %s.\n",
                run->directory, run->source_udid);
            return -1;
        }
        plist_t encrypted = plist_dict_get_item(manifest, "IsEncrypted");
        if (encrypted && plist_get_node_type(encrypted) == PLIST_BOOLEAN) {
            uint8_t value = 0;
            plist_get_bool_val(encrypted, &value);
            is_encrypted = value != 0;
        }
        plist_free(manifest);
    }
    engine_info("Backup directory is \"%s\"\n", run->directory);
    if (!is_encrypted)
        return 0;

    engine_info("This is an encrypted backup.\n");
    if (!run->backup_password)
        run->backup_password = environment_copy("BACKUP_PASSWORD");
    if (!run->backup_password && run->interactive) {
        run->backup_password = engine_read_password("Enter backup password", 0);
        if (run->backup_password && run->backup_password[0] == '\0')
            free_secret(&run->backup_password);
    }
    if (!run->backup_password) {
        if (run->command == ENGINE_CMD_RESTORE)
            engine_print("ERROR: a backup password is required to restore an encrypted backup. Cannot "
                         "continue.\n");
        else
            engine_print("ERROR: a backup password is required to unback an encrypted backup. Cannot "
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
    lockdownd_error_t lockdown_error
        = lockdownd_client_new_with_handshake(run->device, &session->lockdown, ENGINE_LABEL);
    if (lockdown_error != LOCKDOWN_E_SUCCESS) {
        session->lockdown = NULL;
        engine_print("ERROR: Could not connect to lockdownd, error code %d\n", lockdown_error);
        return -1;
    }
    /* What the phone says about encryption and its system version. */
    run->will_encrypt = (int)read_will_encrypt(session->lockdown);
    run->device_version = engine_compat_device_version(session->lockdown);
    if (run->command == ENGINE_CMD_BACKUP)
        run->passcode_set = read_passcode_set(session->lockdown);

    if (start_service(session->lockdown, NP_SERVICE_NAME, &session->service, 0) != 0)
        return -1;
    session->observer = engine_observe(run->device, session->service);
    lockdownd_service_descriptor_free(session->service);
    session->service = NULL;

    if (run->command == ENGINE_CMD_BACKUP || run->command == ENGINE_CMD_RESTORE) {
        if (start_service(session->lockdown, AFC_SERVICE_NAME, &session->service, 0) != 0)
            return -1;
        afc_client_new(run->device, session->service, &run->afc);
        lockdownd_service_descriptor_free(session->service);
        session->service = NULL;
    }

    int started = start_service(session->lockdown, MOBILEBACKUP2_SERVICE_NAME, &session->service, 1);
    lockdownd_client_free(session->lockdown);
    session->lockdown = NULL;
    if (started != 0)
        return -1;
    engine_info("Started \"%s\" service on port %d.\n", MOBILEBACKUP2_SERVICE_NAME, session->service->port);
    mobilebackup2_client_new(run->device, session->service, &run->mobilebackup2);
    lockdownd_service_descriptor_free(session->service);
    session->service = NULL;
    if (!run->mobilebackup2)
        return -1;

    double local_versions[2] = { 2.0, 2.1 };
    double remote_version = 0.0;
    mobilebackup2_error_t mb2_error
        = mobilebackup2_version_exchange(run->mobilebackup2, local_versions, 2, &remote_version);
    if (mb2_error != MOBILEBACKUP2_E_SUCCESS) {
        if (mb2_error == MOBILEBACKUP2_E_PLIST_ERROR)
            engine_note_unreadable_reply();
        engine_print("Could not perform backup protocol version exchange, error code %d\n", mb2_error);
        return -1;
    }
    engine_info("Negotiated Protocol Version %.1f\n", remote_version);
    return 0;
}

/* The stored Info.plist decides between full and incremental; a restore
 * without one leaves at once. */
static void read_stored_info(struct engine_run *run)
{
    if (!run->info_path)
        return;
    if (file_exists(run->info_path)) {
        engine_info("Reading Info.plist from backup.\n");
        if (engine_compat_plist_read_from_file(run->info_path, &run->info_plist) != 0) {
            run->info_plist = NULL;
            engine_print("Could not read Info.plist\n");
            run->full_backup_expected = 1;
        }
    } else if (run->command == ENGINE_CMD_RESTORE) {
        engine_print("Aborting restore. Info.plist is missing.\n");
        run->command = ENGINE_CMD_LEAVE;
    } else {
        run->full_backup_expected = 1;
    }
}

/* Frees what the set-up holds, the sync lock first. */
static void close_session(struct engine_run *run, struct engine_session *session)
{
    if (session->lock_file) {
        afc_file_lock(run->afc, session->lock_file, AFC_LOCK_UN);
        afc_file_close(run->afc, session->lock_file);
        if ((run->command == ENGINE_CMD_BACKUP || run->command == ENGINE_CMD_RESTORE) && run->reached_report)
            engine_post_notification(&run->lockdown, "com.apple.itunes-mobdev.syncDidFinish");
    }
    engine_lockdown_close(&run->lockdown);
    if (session->service)
        lockdownd_service_descriptor_free(session->service);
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
    engine_target_udid = NULL;
    engine_source_udid = NULL;
}

static void free_run(struct engine_run *run)
{
    if (run->info_plist)
        plist_free(run->info_plist);
    free(run->info_path);
    free_secret(&run->backup_password);
    free_secret(&run->new_password);
    free(run->target_udid);
    free(run->source_udid);
}

/* The steps of one run: the command's set-up, the command, the teardown. */
static int run_engine(int argc, char *argv[])
{
    /* A raised cancel flag refuses the run before anything is touched. */
    if (atomic_load_explicit(&engine_cancel_flag, memory_order_acquire) != 0)
        return -1;
    reset_run_state();

    struct engine_run run;
    memset(&run, 0, sizeof run);
    int result = -1;
    if (parse_arguments(argc, argv, &run, &result) == PARSE_DONE) {
        free_run(&run);
        return result;
    }

    struct engine_session session;
    memset(&session, 0, sizeof session);
    result = -1;
    if (open_phone(&run) == 0 && take_change_passwords(&run) == 0 && read_stored_backup(&run) == 0
        && open_services(&run, &session) == 0) {
        if (atomic_load(&engine_cancel_flag) >= 1) {
            /* A cancel raised during the set-up. */
            engine_info("Aborting as requested by user...\n");
        } else {
            read_stored_info(&run);
            /* The sync lock of backup and restore. */
            run.lockdown.device = run.device;
            int locked = (run.command == ENGINE_CMD_BACKUP || run.command == ENGINE_CMD_RESTORE)
                ? engine_take_sync_lock(&run.lockdown, run.afc, &session.lock_file)
                : 0;
            /* Only a backup's Info.plist reads on in the shared session. */
            if (run.command != ENGINE_CMD_BACKUP)
                engine_lockdown_close(&run.lockdown);
            /* The loop's path guard confines the phone to these folders. */
            engine_target_udid = run.target_udid;
            engine_source_udid = run.source_udid;
            if (locked >= 0 && run.command != ENGINE_CMD_LEAVE)
                result = engine_run_command(&run);
        }
    }
    close_session(&run, &session);
    free_run(&run);
    return result;
}
