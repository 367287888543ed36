// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The engine driven as a tool: the command line's grammar and usage text,
 * parsed into a request, and the password prompt on the terminal.
 */
#include "engine_internal.h"

#include <ctype.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#define ENGINE_HOMEPAGE "https://qivo.app/backup-engine"
#define ENGINE_BUGS "https://qivo.app/issues"
// Longest password kept, in bytes. The entry buffers are one byte larger, so a full 255-byte entry
// still has room for its terminating zero.
#define PASSWORD_MAX 255

/* ---- Usage ---- */
static void print_usage(const char *program, FILE *stream)
{
    // Only the last path component is shown: "/usr/bin/tool" gives "tool". A program name without
    // a slash is used whole.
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
    // The stream may be buffered, and the usage text is the last output of a run that ends in the
    // parser, so it is pushed out here.
    fflush(stream);
}

/* ---- Password prompt ---- */
static int read_terminal_character(void)
{
    // The terminal is switched and restored around each single key, so its saved mode is back in
    // force whenever no read is pending.
    struct termios saved;
    // Fails when standard input is a pipe or a file. The character is then read plainly and no
    // mode is changed or restored.
    int have_terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (have_terminal) {
        struct termios raw = saved;
        // Without ICANON the read returns after one key instead of a whole line, and without ECHO
        // the terminal does not show the password itself. The stars come from read_one_entry.
        raw.c_lflag &= (tcflag_t) ~(ECHO | ICANON);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    int c = getchar();
    if (have_terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // An int and not a char, so that EOF stays distinct from every byte value.
    return c;
}

// Fills entry with one typed line and terminates it. The buffer must hold PASSWORD_MAX + 1 bytes.
// Pressing Enter at once leaves an empty string, which is a valid entry here and not an error.
static void read_one_entry(const struct engine_state *state, char *entry)
{
    size_t length = 0;
    FILE *echo = engine_stderr(state);
    for (;;) {
        int c = read_terminal_character();
        // The end of input closes the entry just as Enter does, so a closed standard input cannot
        // keep the loop running. What was read up to then is kept.
        if (c == EOF || c == '\0' || c == '\n' || c == '\r')
            break;
        // 127 is the DEL character, which terminals commonly send for the Backspace key.
        if (c == 127) {
            // With nothing typed there is no star to take back; without this test length, being
            // unsigned, would wrap around and the write would land outside the buffer.
            if (length > 0) {
                entry[--length] = '\0';
                // Steps back, overwrites the star with a space and steps back again, since "\b"
                // alone moves the cursor without erasing.
                fputs("\b \b", echo);
                fflush(echo);
            }
            continue;
        }
        // Control characters other than those handled above are ignored. The value comes from
        // getchar and is not EOF here, so it lies in the range isprint accepts.
        if (isprint(c)) {
            // Stops storing at 255 characters, so length is at most PASSWORD_MAX and the
            // terminator written after the loop always fits.
            if (length < PASSWORD_MAX)
                entry[length++] = (char)c;
            fputc('*', echo);
            // The prompt line has no newline yet, so a buffered stream would hold the star back
            // until later.
            fflush(echo);
        }
    }
    entry[length] = '\0';
}

// Asks once, or twice with repeat set, and returns a heap copy that the caller owns. NULL means
// that the two entries differ or that no memory was left. The entries live in stack buffers that
// are wiped on each way out; explicit_bzero is used because a compiler may drop a plain memset on
// a buffer that is not read again.
char *engine_read_password(const struct engine_state *state, const char *prompt, int repeat)
{
    char first[PASSWORD_MAX + 1];
    char second[PASSWORD_MAX + 1];
    engine_error(state, "%s: ", prompt);
    read_one_entry(state, first);
    // The typed Enter is not echoed, so the line break has to be printed here.
    engine_error(state, "\n");
    if (repeat) {
        engine_error(state, "%s (repeat): ", prompt);
        read_one_entry(state, second);
        engine_error(state, "\n");
        // The comparison has to come before the wipe. Its outcome is kept in same, so that the
        // second entry can be cleared once for both cases.
        int same = strcmp(first, second) == 0;
        explicit_bzero(second, sizeof second);
        if (!same) {
            explicit_bzero(first, sizeof first);
            engine_print(state, "ERROR: passwords don't match\n");
            return NULL;
        }
    }
    // Copied before the stack buffer is cleared. The copy is the one remaining instance of the
    // password, and wiping it is up to its owner.
    char *copy = strdup(first);
    explicit_bzero(first, sizeof first);
    return copy;
}

/* ---- Argument checks ---- */

/* A UDID names a folder below DIRECTORY: only 16 to 64 hex digits or "-". */
int engine_is_valid_udid(const char *udid)
{
    // NULL counts as length 0 and so fails the lower bound below, without a test of its own.
    size_t length = udid ? strlen(udid) : 0;
    if (length < 16 || length > 64)
        return 0;
    for (size_t i = 0; i < length; i++) {
        // The cast matters for bytes above 127: where char is signed they would be negative, which
        // isxdigit does not allow. As neither "/" nor "." passes, the value cannot leave its
        // parent folder.
        if (!isxdigit((unsigned char)udid[i]) && udid[i] != '-')
            return 0;
    }
    return 1;
}

/* A source names the backup folder to read: a phone's UDID, or a copy of one
 * kept beside it ("<UDID>-yyyyMMdd-HHmmss-XXXXXXXX", "<UDID>-auto-..."), so
 * hex digits and "-" with at most one "-auto-" marker, 16 to 128 bytes. Like
 * a UDID it is one plain path component. */
int engine_is_valid_source(const char *source)
{
    size_t length = source ? strlen(source) : 0;
    if (length < 16 || length > 128)
        return 0;
    // Finds the first marker only. In a second "-auto-" the "a" would pass as a hex digit, but the
    // "u" is refused, which is how the limit of one marker is kept.
    const char *marker = strstr(source, "-auto-");
    for (size_t i = 0; i < length; i++) {
        // Skips offsets 1 to 4 of the marker; its two dashes pass the ordinary test. In
        // "00008030-auto-2024" the marker starts at index 8, so indexes 9 to 12 ("auto") are
        // skipped and the dash at 13 is checked as usual.
        if (marker && source + i > marker && source + i < marker + 5)
            continue; /* the letters of the marker */
        if (!isxdigit((unsigned char)source[i]) && source[i] != '-')
            return 0;
    }
    return 1;
}

/* ---- The command line ---- */

/* Parses options from argv[1] on until getopt stops (optind is then the
 * first argument left); PARSE_DONE with *result set when the run ends here. */
static enum parse_outcome parse_options(const struct engine_state *state, int argc, char *argv[], const char *optstring,
    const char *program, struct backup_engine_request *request, int *result)
{
    // Options with a short form return its letter and share its case below. Those with only a long
    // form return 0 to 8, values that cannot collide with a letter. The flag member is NULL
    // throughout, so getopt_long returns the value itself. Both scans use this table, so "--full
    // backup DIR" is accepted as well as "backup --full DIR".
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
    // Needed because this function runs twice in one parse, the second time on a shifted argv.
    // Scanning then starts at argv[1], so argv[0] is passed over: the program name in the first
    // scan, the command word in the second.
    optind = 0; /* glibc re-initialises getopt completely, permutation mode included */
    while ((c = getopt_long(argc, argv, optstring, longopts, NULL)) != -1) {
        switch (c) {
        case 'd':
            // Takes effect in the library at once; nothing about it is recorded in the request.
            idevice_set_debug_level(1);
            break;
        case 'h':
            print_usage(program, engine_stdout(state));
            *result = 0;
            return PARSE_DONE;
        case 'u':
            // Tested apart from the format check, which would refuse an empty value too, so that
            // the message can name the actual mistake.
            if (!optarg[0]) {
                engine_error(state, "ERROR: UDID argument must not be empty!\n");
                print_usage(program, engine_stderr(state));
                *result = 2;
                return PARSE_DONE;
            }
            if (!engine_is_valid_udid(optarg)) {
                engine_error(state, "ERROR: Invalid UDID argument '%s'.\n", optarg);
                print_usage(program, engine_stderr(state));
                *result = 2;
                return PARSE_DONE;
            }
            // Points into argv and is not copied, as with the other strings of the request, so
            // argv has to outlive it.
            request->udid = optarg;
            break;
        case 's':
            if (!optarg[0]) {
                engine_error(state, "ERROR: SOURCE argument must not be empty!\n");
                print_usage(program, engine_stderr(state));
                *result = 2;
                return PARSE_DONE;
            }
            if (!engine_is_valid_source(optarg)) {
                engine_error(state, "ERROR: Invalid SOURCE argument '%s'.\n", optarg);
                print_usage(program, engine_stderr(state));
                *result = 2;
                return PARSE_DONE;
            }
            request->source = optarg;
            break;
        case 'i':
            request->interactive = 1;
            break;
        case 'n':
            request->network = 1;
            break;
        case 'v':
            engine_print(state, "%s %s\n", ENGINE_LABEL, "qivo");
            *result = 0;
            return PARSE_DONE;
        case 0:
            request->options |= BACKUP_ENGINE_RESTORE_SYSTEM_FILES;
            break;
        case 1:
            // Clears the bit that --no-reboot sets, so the later of the two options on the command
            // line wins.
            request->options &= ~(unsigned)BACKUP_ENGINE_RESTORE_NO_REBOOT;
            break;
        case 2:
            request->options |= BACKUP_ENGINE_RESTORE_NO_REBOOT;
            break;
        case 3:
            request->options |= BACKUP_ENGINE_RESTORE_COPY_BACKUP;
            break;
        case 4:
            request->options |= BACKUP_ENGINE_RESTORE_SETTINGS;
            break;
        case 5:
            request->options |= BACKUP_ENGINE_RESTORE_REMOVE_ITEMS;
            break;
        case 6:
            request->options |= BACKUP_ENGINE_RESTORE_SKIP_APPS;
            break;
        case 7:
            request->password = optarg;
            break;
        case 8:
            request->options |= BACKUP_ENGINE_FULL_BACKUP;
            break;
        // Reached for an unknown option or a missing option argument. Since getopt's messages are
        // off, the usage text is the only output. Wrong usage ends with 2, while help and version
        // end with 0.
        default:
            print_usage(program, engine_stderr(state));
            *result = 2;
            return PARSE_DONE;
        }
    }
    return PARSE_RUN;
}

// Scans in two steps: options up to the command word, then, for commands that need a directory,
// the options after it. PARSE_RUN leaves *result untouched and the request ready; PARSE_DONE sets
// *result to the exit value. The request must be initialised by the caller, because option bits
// are added to what it holds and fields not given on the command line are not written.
enum parse_outcome engine_parse_arguments(
    const struct engine_state *state, int argc, char *argv[], struct backup_engine_request *request, int *result)
{
    /* getopt's own messages are off: every line goes through the engine's output. */
    opterr = 0;
    // argv may be empty, and print_usage needs a name to search for a slash.
    const char *program = argc > 0 && argv[0] ? argv[0] : ENGINE_LABEL;
    /* Options before the command word, stopping at it: what follows the
     * password commands are passwords, and a password that starts with "-"
     * must never be taken for an option (it could be echoed, switch on the
     * library's debug log, or turn the run into a "successful" -h). */
    if (parse_options(state, argc, argv, "+dhu:s:inv", program, request, result) == PARSE_DONE)
        return PARSE_DONE;
    // Moves the command word to argv[0]. For "tool -i backup --full DIR" optind is 2, so argc
    // drops from 5 to 3 and argv starts at "backup".
    argc -= optind;
    argv += optind;

    if (argc < 1) {
        engine_error(state, "ERROR: No command specified.\n");
        print_usage(program, engine_stderr(state));
        *result = 2;
        return PARSE_DONE;
    }

    const char *word = argv[0];
    // Cleared by the commands that take passwords or on/off. Besides requiring a folder, it
    // decides whether the rest is scanned for options at all.
    int needs_directory = 1;
    if (strcmp(word, "backup") == 0) {
        request->command = BACKUP_ENGINE_BACKUP;
    } else if (strcmp(word, "restore") == 0) {
        request->command = BACKUP_ENGINE_RESTORE;
    } else if (strcmp(word, "info") == 0) {
        request->command = BACKUP_ENGINE_INFO;
    } else if (strcmp(word, "list") == 0) {
        request->command = BACKUP_ENGINE_LIST;
    } else if (strcmp(word, "unback") == 0) {
        request->command = BACKUP_ENGINE_UNBACK;
    } else if (strcmp(word, "encryption") == 0) {
        needs_directory = 0;
        // argc still counts the command word, so 2 is the smallest value with an on/off argument
        // present.
        if (argc < 2) {
            engine_error(state, "ERROR: No argument given for encryption command; requires either 'on' or 'off'.\n");
            print_usage(program, engine_stderr(state));
            *result = 2;
            return PARSE_DONE;
        }
        if (strcmp(argv[1], "on") == 0) {
            request->command = BACKUP_ENGINE_ENCRYPTION_ON;
            // Switching on sets a new password, while switching off has to prove the current one;
            // the same argument position therefore fills different fields.
            if (argc > 2)
                request->new_password = argv[2];
        } else if (strcmp(argv[1], "off") == 0) {
            request->command = BACKUP_ENGINE_ENCRYPTION_OFF;
            if (argc > 2)
                request->password = argv[2];
        } else {
            engine_error(
                state, "ERROR: Invalid argument '%s' for encryption command; must be either 'on' or 'off'.\n", argv[1]);
            print_usage(program, engine_stderr(state));
            *result = 2;
            return PARSE_DONE;
        }
    } else if (strcmp(word, "changepw") == 0) {
        request->command = BACKUP_ENGINE_CHANGE_PASSWORD;
        needs_directory = 0;
        // A single password would not tell whether it is the old or the new one. With none at all
        // both fields stay as they are, and the command can ask for them later.
        if (argc == 2) {
            engine_error(
                state, "ERROR: Old and new passwords have to be passed as arguments for the changepw command\n");
            print_usage(program, engine_stderr(state));
            *result = 2;
            return PARSE_DONE;
        }
        if (argc >= 3) {
            request->password = argv[1];
            request->new_password = argv[2];
        }
    } else if (strcmp(word, "cloud") == 0) {
        needs_directory = 0;
        if (argc < 2) {
            engine_error(state, "ERROR: No argument given for cloud command; requires either 'on' or 'off'.\n");
            print_usage(program, engine_stderr(state));
            *result = 2;
            return PARSE_DONE;
        }
        if (strcmp(argv[1], "on") == 0) {
            request->command = BACKUP_ENGINE_CLOUD_ON;
        } else if (strcmp(argv[1], "off") == 0) {
            request->command = BACKUP_ENGINE_CLOUD_OFF;
        } else {
            engine_error(
                state, "ERROR: Invalid argument '%s' for cloud command; must be either 'on' or 'off'.\n", argv[1]);
            print_usage(program, engine_stderr(state));
            *result = 2;
            return PARSE_DONE;
        }
    } else {
        engine_error(state, "ERROR: Unsupported command '%s'.\n", word);
        print_usage(program, engine_stderr(state));
        *result = 2;
        return PARSE_DONE;
    }

    if (needs_directory) {
        /* The directory commands take options after the word, too ("backup --full DIR"). */
        if (parse_options(state, argc, argv, "dhu:s:inv", program, request, result) == PARSE_DONE)
            return PARSE_DONE;
        // Keeps one element before the first argument, so that the directory is argv[1] as in the
        // unscanned case. For "backup DIR --full" getopt reorders to "backup --full DIR" and
        // optind is 2; argc goes from 3 to 2 and argv[1] is "DIR".
        argc -= optind - 1;
        argv += optind - 1;
        if (argc < 2) {
            engine_error(state, "ERROR: No target backup directory specified.\n");
            print_usage(program, engine_stderr(state));
            *result = 2;
            return PARSE_DONE;
        }
        // Arguments after the directory are not looked at.
        request->directory = argv[1];
    }
    return PARSE_RUN;
}
