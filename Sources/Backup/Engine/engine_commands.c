/*
 * The engine's commands: what each prepares, the request it sends to the
 * phone's backup service, and the closing report after the message loop.
 * Also the Info.plist a backup writes, the snapshot check that decides
 * whether a backup folder holds a finished backup, and the application list
 * a restore places on the phone.
 */
#include "engine_internal.h"

#include "DeviceServices/PlistCheck.h"

#include <libimobiledevice/diagnostics_relay.h>
#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/sbservices.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define AFC_READ_CHUNK 65536u
/* The phone files copied into Info.plist are small settings files; a phone
 * that claims more than this for one of them gets it left out. */
#define AFC_WHOLE_FILE_MAX (64u * 1024u * 1024u)
#define VERSION(major, minor, patch) ((unsigned)(major) << 16 | (unsigned)(minor) << 8 | (unsigned)(patch))
#define RESTORE_FOLDER "/iTunesRestore"
#define RESTORE_APPLICATIONS RESTORE_FOLDER "/RestoreApplications.plist"
/* Seconds between 1 January 1970 and 1 January 2001, the epoch of plist dates. */
#define PLIST_EPOCH_OFFSET 978307200

static int cancelled(void)
{
    return atomic_load(&engine_cancel_flag) > 0;
}

static const char *yes_no(int value)
{
    return value ? "Yes" : "No";
}

/* ---- Phone files ---- */
int engine_afc_read_whole_file(afc_client_t afc, const char *path, char **data, uint64_t *size)
{
    *data = NULL;
    *size = 0;
    if (!afc)
        return -1;
    uint64_t expected = engine_compat_afc_file_size(afc, path);
    if (expected == 0 || expected > AFC_WHOLE_FILE_MAX)
        return -1;
    uint64_t handle = 0;
    if (afc_file_open(afc, path, AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS)
        return -1;
    char *buffer = malloc((size_t)expected);
    uint32_t done = 0;
    if (buffer) {
        while (done < expected) {
            uint32_t missing = (uint32_t)(expected - done);
            uint32_t chunk = missing < AFC_READ_CHUNK ? missing : AFC_READ_CHUNK;
            uint32_t got = 0;
            if (afc_file_read(afc, handle, buffer + done, chunk, &got) != AFC_E_SUCCESS || got == 0)
                break;
            /* Never trust the count beyond what was asked for. */
            done += got > chunk ? chunk : got;
        }
    }
    afc_file_close(afc, handle);
    if (!buffer || done != expected) {
        free(buffer);
        return -1;
    }
    *data = buffer;
    *size = expected;
    return 0;
}

/* ---- Info.plist ---- */
/* Sets a copy of a phone's node, only once it is found sound: libplist's copy
 * of a text holding U+0000 is shorter than the length it keeps. */
static void set_sound_copy(plist_t dict, const char *key, plist_t value)
{
    if (value && qivo_plist_is_sound(value))
        plist_dict_set_item(dict, key, plist_copy(value));
}

static void set_copy(plist_t dict, const char *key, plist_t source, const char *source_key)
{
    if (!source || plist_get_node_type(source) != PLIST_DICT)
        return;
    set_sound_copy(dict, key, plist_dict_get_item(source, source_key));
}

static void make_guid(char guid[33])
{
    static const char alphabet[] = "ABCDEF0123456789";
    /* A generator of our own, so the application's rand() state stays untouched. */
    unsigned int seed = (unsigned int)time(NULL);
    for (int i = 0; i < 32; i++)
        guid[i] = alphabet[rand_r(&seed) % 16];
    guid[32] = '\0';
}

/* The user apps: "Installed Applications" gets every bundle identifier,
 * "Applications" those that carry both their SINF and their metadata. */
static void collect_applications(struct engine_lockdown *lockdown, plist_t applications, plist_t installed)
{
    instproxy_client_t proxy = NULL;
    lockdownd_service_descriptor_t service = NULL;
    if (engine_lockdown_start_service(lockdown, INSTPROXY_SERVICE_NAME, &service) == LOCKDOWN_E_SUCCESS && service
        && service->port)
        instproxy_client_new(lockdown->device, service, &proxy);
    if (service)
        lockdownd_service_descriptor_free(service);
    if (!proxy)
        return;
    plist_t options = instproxy_client_options_new();
    instproxy_client_options_add(options, "ApplicationType", "User", NULL);
    instproxy_client_options_set_return_attributes(
        options, "CFBundleIdentifier", "ApplicationSINF", "iTunesMetadata", NULL);
    plist_t apps = NULL;
    instproxy_browse(proxy, options, &apps);

    sbservices_client_t springboard = NULL;
    service = NULL;
    if (engine_lockdown_start_service(lockdown, SBSERVICES_SERVICE_NAME, &service) != LOCKDOWN_E_SUCCESS || !service
        || !service->port || sbservices_client_new(lockdown->device, service, &springboard) != SBSERVICES_E_SUCCESS) {
        springboard = NULL;
        engine_print("Couldn't establish sbservices connection. Continuing anyway.\n");
    }
    if (service)
        lockdownd_service_descriptor_free(service);

    uint32_t count = apps && plist_get_node_type(apps) == PLIST_ARRAY ? plist_array_get_size(apps) : 0;
    for (uint32_t i = 0; i < count; i++) {
        plist_t app = plist_array_get_item(apps, i);
        if (!app || plist_get_node_type(app) != PLIST_DICT)
            continue;
        plist_t identifier_node = plist_dict_get_item(app, "CFBundleIdentifier");
        if (!identifier_node || plist_get_node_type(identifier_node) != PLIST_STRING)
            continue;
        char *identifier = qivo_plist_string_copy(identifier_node);
        if (!identifier)
            continue;
        plist_array_append_item(installed, plist_new_string(identifier));

        plist_t sinf = plist_dict_get_item(app, "ApplicationSINF");
        plist_t metadata = plist_dict_get_item(app, "iTunesMetadata");
        if (sinf && metadata) {
            plist_t entry = plist_new_dict();
            set_sound_copy(entry, "ApplicationSINF", sinf);
            if (springboard) {
                char *png = NULL;
                uint64_t png_size = 0;
                if (sbservices_get_icon_pngdata(springboard, identifier, &png, &png_size) == SBSERVICES_E_SUCCESS && png
                    && png_size > 0)
                    plist_dict_set_item(entry, "PlaceholderIcon", plist_new_data(png, png_size));
                free(png);
            }
            set_sound_copy(entry, "iTunesMetadata", metadata);
            plist_dict_set_item(applications, identifier, entry);
        }
        free(identifier);
    }

    if (apps)
        plist_free(apps);
    if (springboard)
        sbservices_client_free(springboard);
    instproxy_client_options_free(options);
    instproxy_client_free(proxy);
}

plist_t backup_engine_make_info_plist(const char *udid, struct engine_lockdown *lockdown, afc_client_t afc)
{
    static const char *const itunes_files[] = {
        "ApertureAlbumPrefs",
        "IC-Info.sidb",
        "IC-Info.sidv",
        "PhotosFolderAlbums",
        "PhotosFolderName",
        "PhotosFolderPrefs",
        "VoiceMemos.plist",
        "iPhotoAlbumPrefs",
        "iTunesApplicationIDs",
        "iTunesPrefs",
        "iTunesPrefs.plist",
    };

    /* The reads and both service starts share the session the sync
     * notifications opened. */
    if (!engine_lockdown_open(lockdown))
        return NULL;
    plist_t root = NULL;
    plist_t itunes_settings = NULL;
    plist_t min_itunes_version = NULL;
    engine_lockdown_get_value(lockdown, NULL, NULL, &root);
    engine_lockdown_get_value(lockdown, "com.apple.iTunes", NULL, &itunes_settings);
    engine_lockdown_get_value(lockdown, "com.apple.mobile.iTunes", "MinITunesVersion", &min_itunes_version);

    plist_t applications = plist_new_dict();
    plist_t installed = plist_new_array();
    collect_applications(lockdown, applications, installed);

    plist_t info = plist_new_dict();
    plist_dict_set_item(info, "Applications", applications);
    set_copy(info, "Build Version", root, "BuildVersion");
    set_copy(info, "Device Name", root, "DeviceName");
    set_copy(info, "Display Name", root, "DeviceName");
    char guid[33];
    make_guid(guid);
    plist_dict_set_item(info, "GUID", plist_new_string(guid));
    set_copy(info, "ICCID", root, "IntegratedCircuitCardIdentity");
    set_copy(info, "IMEI", root, "InternationalMobileEquipmentIdentity");
    plist_dict_set_item(info, "Installed Applications", installed);
    plist_dict_set_item(info, "Last Backup Date", plist_new_date((int32_t)(time(NULL) - PLIST_EPOCH_OFFSET), 0));
    set_copy(info, "MEID", root, "MobileEquipmentIdentifier");
    plist_t phone_number
        = root && plist_get_node_type(root) == PLIST_DICT ? plist_dict_get_item(root, "PhoneNumber") : NULL;
    if (phone_number && plist_get_node_type(phone_number) == PLIST_STRING)
        set_sound_copy(info, "Phone Number", phone_number);
    set_copy(info, "Product Type", root, "ProductType");
    set_copy(info, "Product Version", root, "ProductVersion");
    set_copy(info, "Serial Number", root, "SerialNumber");
    plist_dict_set_item(info, "Target Identifier", plist_new_string(udid));
    plist_dict_set_item(info, "Target Type", plist_new_string("Device"));
    char *upper = engine_string_toupper(udid);
    plist_dict_set_item(info, "Unique Identifier", plist_new_string(upper ? upper : udid));
    free(upper);

    char *data = NULL;
    uint64_t size = 0;
    if (engine_afc_read_whole_file(afc, "/Books/iBooksData2.plist", &data, &size) == 0) {
        plist_dict_set_item(info, "iBooks Data 2", plist_new_data(data, size));
        free(data);
    }

    plist_t files = plist_new_dict();
    for (size_t i = 0; i < sizeof itunes_files / sizeof itunes_files[0]; i++) {
        char *path = engine_string_build_path("/iTunes_Control/iTunes", itunes_files[i], NULL);
        if (path && engine_afc_read_whole_file(afc, path, &data, &size) == 0) {
            plist_dict_set_item(files, itunes_files[i], plist_new_data(data, size));
            free(data);
        }
        free(path);
    }
    plist_dict_set_item(info, "iTunes Files", files);

    if (itunes_settings && plist_get_node_type(itunes_settings) == PLIST_DICT && qivo_plist_is_sound(itunes_settings))
        plist_dict_set_item(info, "iTunes Settings", plist_copy(itunes_settings));
    else
        plist_dict_set_item(info, "iTunes Settings", plist_new_dict());

    if (min_itunes_version && qivo_plist_string_ptr(min_itunes_version, NULL))
        plist_dict_set_item(info, "iTunes Version", plist_copy(min_itunes_version));
    else
        plist_dict_set_item(info, "iTunes Version", plist_new_string("10.0.1"));

    if (root)
        plist_free(root);
    if (itunes_settings)
        plist_free(itunes_settings);
    if (min_itunes_version)
        plist_free(min_itunes_version);
    return info;
}

/* ---- Snapshot check ---- */
int engine_mb2_status_check_snapshot_state(const char *directory, const char *udid)
{
    char *path = engine_string_build_path(directory, udid, "Status.plist", NULL);
    plist_t status = NULL;
    int readable = path && engine_compat_plist_read_from_file(path, &status) == 0;
    free(path);
    if (!readable) {
        engine_print("Could not read Status.plist!\n");
        return 0;
    }
    int finished = 0;
    plist_t state = plist_get_node_type(status) == PLIST_DICT ? plist_dict_get_item(status, "SnapshotState") : NULL;
    if (!state || plist_get_node_type(state) != PLIST_STRING) {
        engine_print("%s: ERROR could not get SnapshotState key from Status.plist!\n", __func__);
    } else {
        char *text = qivo_plist_string_copy(state);
        finished = text && strcmp(text, "finished") == 0;
        free(text);
    }
    plist_free(status);
    return finished;
}

/* ---- RestoreApplications.plist ---- */
int engine_write_restore_applications(plist_t info_plist, afc_client_t afc)
{
    plist_t applications = info_plist && plist_get_node_type(info_plist) == PLIST_DICT
        ? plist_dict_get_item(info_plist, "Applications")
        : NULL;
    if (!applications) {
        engine_print("No Applications in Info.plist, skipping creation of RestoreApplications.plist\n");
        return 0;
    }
    char *xml = NULL;
    uint32_t length = 0;
    qivo_plist_to_xml(applications, &xml, &length);
    if (!xml || length == 0) {
        if (xml)
            plist_to_xml_free(xml);
        engine_print("Error preparing RestoreApplications.plist\n");
        return -1;
    }

    int result = -1;
    uint64_t handle = 0;
    afc_error_t error = afc_make_directory(afc, RESTORE_FOLDER);
    if (error != AFC_E_SUCCESS) {
        engine_print("Error creating directory " RESTORE_FOLDER ", error code %d\n", error);
        goto done;
    }
    error = afc_file_open(afc, RESTORE_APPLICATIONS, AFC_FOPEN_WRONLY, &handle);
    if (error != AFC_E_SUCCESS || handle == 0) {
        engine_print("Error creating " RESTORE_APPLICATIONS ", error code %d\n", error);
        handle = 0;
        goto done;
    }
    uint32_t written = 0;
    while (written < length) {
        uint32_t wrote = 0;
        error = afc_file_write(afc, handle, xml + written, length - written, &wrote);
        if (error != AFC_E_SUCCESS || wrote == 0)
            break;
        written += wrote > length - written ? length - written : wrote;
    }
    if (error != AFC_E_SUCCESS || written != length) {
        engine_print(
            "Error writing " RESTORE_APPLICATIONS ", error code %d, wrote %u of %u bytes\n", error, written, length);
        goto done;
    }
    result = 0;

done:
    if (handle && afc_file_close(afc, handle) != AFC_E_SUCCESS)
        result = -1;
    plist_to_xml_free(xml);
    return result;
}

/* ---- Commands ---- */
static int run_loop(struct engine_run *run, uint32_t *received)
{
    *received = 0;
    return backup_engine_message_loop(run->mobilebackup2, run->directory, received);
}

/* The folders directly inside the phone's folder (the two-digit ones that
 * hold its files), where an earlier version left them open to others, are
 * narrowed to the owner; a link there is left alone. A folder that cannot be
 * narrowed does not stop the backup. */
static void narrow_file_folders(int phone_folder)
{
    int listed = dup(phone_folder);
    DIR *listing = listed >= 0 ? fdopendir(listed) : NULL;
    if (!listing) {
        if (listed >= 0)
            close(listed);
        return;
    }
    struct dirent *entry;
    while ((entry = readdir(listing)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status;
        if (fstatat(phone_folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode)
            || (status.st_mode & 077) == 0)
            continue;
        int fd = openat(phone_folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (fchmod(fd, 0700) != 0)
                engine_print(
                    "WARNING: Could not make the backup folder '%s' private: %s\n", entry->d_name, strerror(errno));
            close(fd);
        }
    }
    closedir(listing);
}

/* The phone's folder, private to the owner whatever the umask; one made
 * before with wider rights is narrowed, and so are its file folders (never
 * through a symbolic link). */
static int make_folder(const char *directory, const char *udid)
{
    char *path = engine_string_build_path(directory, udid, NULL);
    if (!path)
        return -1;
    int ok = mkdir(path, 0700) == 0 || errno == EEXIST;
    if (ok) {
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status;
        ok = fd >= 0 && fstat(fd, &status) == 0;
        int refused = 0;
        if (ok && (status.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
            /* A drive without owners' rights keeps its own modes: the
             * backup is written all the same. */
            refused = engine_permission_change_refused(errno);
            ok = refused;
            if (refused)
                engine_print("WARNING: This drive cannot make the backup folder private: %s\n", strerror(errno));
        }
        int error = errno;
        if (ok && !refused)
            narrow_file_folders(fd);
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
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int result = syncfs(fd);
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return result;
}

int engine_wait_for_passcode(unsigned int device_version, int passcode_set)
{
    if (device_version < VERSION(16, 1, 0) || passcode_set == 0)
        return 0;
    for (int look = 0; look < 20 && !atomic_load(&engine_passcode_requested); look++)
        engine_sleep_ms(100);
    if (!atomic_load(&engine_passcode_requested))
        return 0;
    engine_print("*** Waiting for passcode to be entered on the device ***\n");
    return 1;
}

static int run_backup(struct engine_run *run)
{
    engine_info("Starting backup...\n");

    if (make_folder(run->directory, run->source_udid) != 0) {
        int error = errno;
        engine_print("ERROR: Could not create the backup folder for %s: %s\n", run->source_udid, strerror(error));
        engine_note_host_error(error);
        return -1;
    }
    if (strcmp(run->source_udid, run->target_udid) != 0) {
        if (make_folder(run->directory, run->target_udid) != 0) {
            int error = errno;
            engine_print("ERROR: Could not create the backup folder for %s: %s\n", run->target_udid, strerror(error));
            engine_note_host_error(error);
            return -1;
        }
        free(run->info_path);
        run->info_path = engine_string_build_path(run->directory, run->target_udid, "Info.plist", NULL);
        if (!run->info_path)
            return -1;
    }

    if (run->info_plist) {
        plist_free(run->info_plist);
        run->info_plist = NULL;
    }
    plist_t info = backup_engine_make_info_plist(run->target_udid, &run->lockdown, run->afc);
    /* No session stays open across the loop. */
    engine_lockdown_close(&run->lockdown);
    if (!info) {
        engine_error("Failed to generate Info.plist - aborting\n");
        return -1;
    }
    /* Replaced atomically: a failed write keeps the previous Info.plist. */
    int written = engine_compat_plist_write_xml_to_file(info, run->info_path);
    int write_errno = errno;
    plist_free(info);
    if (written != 0) {
        engine_error("ERROR: Could not write Info.plist: %s\n", strerror(write_errno));
        engine_note_host_error(write_errno);
        return -1;
    }

    plist_t options = NULL;
    if (run->flags & ENGINE_FLAG_FORCE_FULL_BACKUP) {
        engine_info("Enforcing full backup from device.\n");
        options = plist_new_dict();
        plist_dict_set_item(options, "ForceFullBackup", plist_new_bool(1));
    }
    engine_info(run->will_encrypt ? "Backup will be encrypted.\n" : "Backup will be unencrypted.\n");
    engine_info("Requesting backup from device...\n");

    mobilebackup2_error_t error
        = mobilebackup2_send_request(run->mobilebackup2, "Backup", run->target_udid, run->source_udid, options);
    if (options)
        plist_free(options);
    if (error != MOBILEBACKUP2_E_SUCCESS) {
        if (error == MOBILEBACKUP2_E_REPLY_NOT_OK)
            engine_print("ERROR: Could not start backup process: device refused to start the backup process.\n");
        else if (error == MOBILEBACKUP2_E_BAD_VERSION)
            engine_print("ERROR: Could not start backup process: backup protocol version mismatch!\n");
        else
            engine_print("ERROR: Could not start backup process: unspecified error occurred\n");
        return -1;
    }

    engine_info(run->full_backup_expected ? "Full backup mode.\n" : "Incremental backup mode.\n");

    uint32_t received = 0;
    int result = -1;
    /* The library's receive blocks for seconds: while the owner types, the
     * engine waits on the prompt and the cancel instead, and reads on after. */
    if (!engine_wait_for_passcode(run->device_version, run->passcode_set)
        || engine_await_passcode_entry(run->target_udid, run->network) == 0)
        result = run_loop(run, &received);
    run->reached_report = 1;

    engine_info("Received %u files from device.\n", received);
    if (result == 0 && !cancelled()) {
        if (!engine_mb2_status_check_snapshot_state(run->directory, run->target_udid)) {
            result = -1;
        } else if (flush_backup_volume(run->directory) != 0) {
            int error = errno;
            engine_print("ERROR: Could not flush the backup to disk: %s\n", strerror(error));
            engine_note_host_error(error);
            result = -1;
        } else {
            engine_info("Backup Successful.\n");
        }
    } else if (result == 0) {
        result = -1;
    }
    if (result != 0) {
        if (cancelled())
            engine_info("Backup Aborted.\n");
        else
            engine_info("Backup Failed (Error Code %d).\n", -result);
    }
    return result;
}

static int run_restore(struct engine_run *run)
{
    if (!engine_mb2_status_check_snapshot_state(run->directory, run->source_udid)) {
        engine_print("ERROR: Cannot ensure we restore from a successful backup. Aborting.\n");
        return -1;
    }

    engine_info("Starting Restore...\n");
    unsigned flags = run->flags;
    plist_t options = plist_new_dict();
    plist_dict_set_item(options, "RestoreSystemFiles", plist_new_bool((flags & ENGINE_FLAG_RESTORE_SYSTEM_FILES) != 0));
    engine_info("Restoring system files: %s\n", yes_no(flags & ENGINE_FLAG_RESTORE_SYSTEM_FILES));
    if (flags & ENGINE_FLAG_RESTORE_NO_REBOOT)
        plist_dict_set_item(options, "RestoreShouldReboot", plist_new_bool(0));
    engine_info("Rebooting after restore: %s\n", yes_no(!(flags & ENGINE_FLAG_RESTORE_NO_REBOOT)));
    if (!(flags & ENGINE_FLAG_RESTORE_COPY_BACKUP))
        plist_dict_set_item(options, "RestoreDontCopyBackup", plist_new_bool(1));
    engine_info("Don't copy backup: %s\n", yes_no(!(flags & ENGINE_FLAG_RESTORE_COPY_BACKUP)));
    plist_dict_set_item(options, "RestorePreserveSettings", plist_new_bool(!(flags & ENGINE_FLAG_RESTORE_SETTINGS)));
    engine_info("Preserve settings of device: %s\n", yes_no(!(flags & ENGINE_FLAG_RESTORE_SETTINGS)));
    plist_dict_set_item(
        options, "RemoveItemsNotRestored", plist_new_bool((flags & ENGINE_FLAG_RESTORE_REMOVE_ITEMS) != 0));
    engine_info("Remove items that are not restored: %s\n", yes_no(flags & ENGINE_FLAG_RESTORE_REMOVE_ITEMS));
    if (run->backup_password)
        plist_dict_set_item(options, "Password", plist_new_string(run->backup_password));
    /* Only whether a password exists, never the password. */
    engine_info("Backup password: %s\n", yes_no(run->backup_password != NULL));

    if (!(flags & ENGINE_FLAG_RESTORE_SKIP_APPS)) {
        if (engine_write_restore_applications(run->info_plist, run->afc) < 0) {
            plist_free(options);
            return -1;
        }
        engine_info("Wrote RestoreApplications.plist\n");
    } else {
        engine_info("Not writing RestoreApplications.plist - apps will not be re-installed after restore\n");
    }

    mobilebackup2_error_t error
        = mobilebackup2_send_request(run->mobilebackup2, "Restore", run->target_udid, run->source_udid, options);
    plist_free(options);
    if (error != MOBILEBACKUP2_E_SUCCESS) {
        if (error == MOBILEBACKUP2_E_REPLY_NOT_OK)
            engine_print("ERROR: Could not start restore process: device refused to start the restore process.\n");
        else if (error == MOBILEBACKUP2_E_BAD_VERSION)
            engine_print("ERROR: Could not start restore process: backup protocol version mismatch!\n");
        else
            engine_print("ERROR: Could not start restore process: unspecified error occurred\n");
        return -1;
    }

    uint32_t received = 0;
    int result = run_loop(run, &received);
    run->reached_report = 1;
    if (result != 0) {
        /* A failed restore leaves no application list behind on the phone. */
        if (run->afc) {
            afc_remove_path(run->afc, RESTORE_APPLICATIONS);
            afc_remove_path(run->afc, RESTORE_FOLDER);
        }
        if (cancelled())
            engine_info("Restore Aborted.\n");
        else
            engine_info("Restore Failed (Error Code %d).\n", -result);
    } else {
        if (!(flags & ENGINE_FLAG_RESTORE_NO_REBOOT))
            engine_info("The device should reboot now.\n");
        engine_info("Restore Successful.\n");
    }
    return result;
}

static int run_info_or_list(struct engine_run *run)
{
    int is_info = run->command == ENGINE_CMD_INFO;
    engine_info(is_info ? "Requesting backup info from device...\n" : "Requesting backup list from device...\n");
    mobilebackup2_error_t error = mobilebackup2_send_request(
        run->mobilebackup2, is_info ? "Info" : "List", run->target_udid, run->source_udid, NULL);
    if (error != MOBILEBACKUP2_E_SUCCESS) {
        if (is_info)
            engine_print("Error requesting backup info from device, error code %d\n", error);
        else
            engine_print("Error requesting backup list from device, error code %d\n", error);
        return -1;
    }
    uint32_t received = 0;
    int result = run_loop(run, &received);
    run->reached_report = 1;
    return result;
}

static int run_unback(struct engine_run *run)
{
    engine_info("Starting to unpack backup...\n");
    plist_t options = NULL;
    if (run->backup_password) {
        options = plist_new_dict();
        plist_dict_set_item(options, "Password", plist_new_string(run->backup_password));
    }
    engine_info("Backup password: %s\n", yes_no(run->backup_password != NULL));
    mobilebackup2_error_t error
        = mobilebackup2_send_request(run->mobilebackup2, "Unback", run->target_udid, run->source_udid, options);
    if (options)
        plist_free(options);
    if (error != MOBILEBACKUP2_E_SUCCESS) {
        engine_print("Error requesting unback operation from device, error code %d\n", error);
        return -1;
    }
    uint32_t received = 0;
    int result = run_loop(run, &received);
    run->reached_report = 1;
    if (cancelled()) {
        engine_info("Unback Aborted.\n");
    } else if (result == 0) {
        engine_info("The files can now be found in the \"_unback_\" directory.\n");
        engine_info("Unback Successful.\n");
    } else {
        engine_info("Unback Failed (Error Code %d).\n", -result);
    }
    return result;
}

/* Whether the phone has a passcode, through the diagnostics relay; any failure counts as none. */
static int phone_has_passcode(idevice_t device)
{
    diagnostics_relay_client_t relay = NULL;
    if (diagnostics_relay_client_start_service(device, &relay, ENGINE_LABEL) != DIAGNOSTICS_RELAY_E_SUCCESS || !relay)
        return 0;
    plist_t keys = plist_new_array();
    plist_array_append_item(keys, plist_new_string("PasswordConfigured"));
    plist_t answer = NULL;
    uint8_t configured = 0;
    if (diagnostics_relay_query_mobilegestalt(relay, keys, &answer) == DIAGNOSTICS_RELAY_E_SUCCESS && answer) {
        plist_t node = plist_access_path(answer, 2, "MobileGestalt", "PasswordConfigured");
        if (node && plist_get_node_type(node) == PLIST_BOOLEAN)
            plist_get_bool_val(node, &configured);
    }
    if (answer)
        plist_free(answer);
    plist_free(keys);
    diagnostics_relay_goodbye(relay);
    diagnostics_relay_client_free(relay);
    return configured != 0;
}

static void drop_secret(char **slot)
{
    if (*slot) {
        explicit_bzero(*slot, strlen(*slot));
        free(*slot);
        *slot = NULL;
    }
}

static char *environment_password(const char *name)
{
    const char *value = getenv(name);
    return value ? strdup(value) : NULL;
}

/* The terminal is only asked in interactive mode: in the application nothing
 * answers on standard input. */
static char *prompt_password(struct engine_run *run, const char *prompt, int repeat)
{
    return run->interactive ? engine_read_password(prompt, repeat) : NULL;
}

static int run_change_password(struct engine_run *run)
{
    unsigned flags = run->flags;
    if (flags & ENGINE_FLAG_ENCRYPTION_ENABLE) {
        if (run->will_encrypt) {
            engine_print("ERROR: Backup encryption is already enabled. Aborting.\n");
            drop_secret(&run->new_password);
            return -1;
        }
        if (!run->new_password)
            run->new_password = environment_password("BACKUP_PASSWORD");
        if (!run->new_password)
            run->new_password = prompt_password(run, "Enter new backup password", 1);
        if (!run->new_password) {
            engine_print("No backup password given. Aborting.\n");
            return -1;
        }
    } else if (flags & ENGINE_FLAG_ENCRYPTION_DISABLE) {
        if (!run->will_encrypt) {
            engine_print("ERROR: Backup encryption is not enabled. Aborting.\n");
            drop_secret(&run->backup_password);
            return -1;
        }
        if (!run->backup_password)
            run->backup_password = environment_password("BACKUP_PASSWORD");
        if (!run->backup_password)
            run->backup_password = prompt_password(run, "Enter current backup password", 0);
    } else if (flags & ENGINE_FLAG_ENCRYPTION_CHANGEPW) {
        if (!run->will_encrypt) {
            engine_print("ERROR: Backup encryption is not enabled so can't change password. Aborting.\n");
            drop_secret(&run->backup_password);
            drop_secret(&run->new_password);
            return -1;
        }
        if (!run->backup_password) {
            run->backup_password = prompt_password(run, "Enter old backup password", 0);
            if (!run->new_password)
                run->new_password = prompt_password(run, "Enter new backup password", 1);
        }
    }

    if (!run->new_password && !run->backup_password)
        return -1;
    plist_t options = plist_new_dict();
    plist_dict_set_item(options, "TargetIdentifier", plist_new_string(run->target_udid));
    if (run->new_password)
        plist_dict_set_item(options, "NewPassword", plist_new_string(run->new_password));
    if (run->backup_password)
        plist_dict_set_item(options, "OldPassword", plist_new_string(run->backup_password));
    /* The outcome arrives in the phone's process message. */
    mobilebackup2_send_message(run->mobilebackup2, "ChangePassword", options);
    plist_free(options);

    if (run->device_version >= VERSION(13, 0, 0) && phone_has_passcode(run->device)) {
        if (flags & ENGINE_FLAG_ENCRYPTION_CHANGEPW)
            engine_info("Please confirm changing the backup password by entering the passcode on the device.\n");
        else if (flags & ENGINE_FLAG_ENCRYPTION_ENABLE)
            engine_info("Please confirm enabling the backup encryption by entering the passcode on the device.\n");
        else
            engine_info("Please confirm disabling the backup encryption by entering the passcode on the device.\n");
    }

    uint32_t received = 0;
    int result = run_loop(run, &received);
    run->reached_report = 1;
    if (flags & ENGINE_FLAG_ENCRYPTION_ENABLE)
        engine_info(result != 0 ? "Could not enable backup encryption.\n"
                                : "Backup encryption has been enabled successfully.\n");
    else if (flags & ENGINE_FLAG_ENCRYPTION_DISABLE)
        engine_info(result != 0 ? "Could not disable backup encryption.\n"
                                : "Backup encryption has been disabled successfully.\n");
    else
        engine_info(result != 0 ? "Could not change backup encryption password.\n"
                                : "Backup encryption password has been changed successfully.\n");
    return result;
}

static int run_cloud(struct engine_run *run)
{
    int enable = (run->flags & ENGINE_FLAG_CLOUD_ENABLE) != 0;
    plist_t options = plist_new_dict();
    plist_dict_set_item(options, "CloudBackupState", plist_new_bool(enable));
    mobilebackup2_error_t error = mobilebackup2_send_request(
        run->mobilebackup2, "EnableCloudBackup", run->target_udid, run->source_udid, options);
    plist_free(options);
    if (error != MOBILEBACKUP2_E_SUCCESS) {
        engine_print("Error setting cloud backup state on device, error code %d\n", error);
        return -1;
    }
    uint32_t received = 0;
    int result = run_loop(run, &received);
    run->reached_report = 1;
    if (enable)
        engine_info(result != 0 ? "Could not enable cloud backup.\n" : "Cloud backup has been enabled successfully.\n");
    else
        engine_info(
            result != 0 ? "Could not disable cloud backup.\n" : "Cloud backup has been disabled successfully.\n");
    return result;
}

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
    case ENGINE_CMD_LEAVE:
        break;
    }
    return -1;
}
