// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The Info.plist a backup writes, the snapshot check that decides whether a
 * backup folder holds a finished backup, and the application list a restore
 * places on the phone; the whole phone files they read.
 */
#include "engine_internal.h"

#include "Platform/Plist/PlistCheck.h"

#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/sbservices.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// The most asked for in one read; a file of 150000 bytes arrives as 65536, 65536 and 18928.
#define AFC_READ_CHUNK 65536u
/* The phone files copied into Info.plist are small settings files; a phone
 * that claims more than this for one of them gets it left out. */
#define AFC_WHOLE_FILE_MAX (64u * 1024u * 1024u)
#define RESTORE_FOLDER "/iTunesRestore"
#define RESTORE_APPLICATIONS RESTORE_FOLDER "/RestoreApplications.plist"
/* Seconds between 1 January 1970 and 1 January 2001, the epoch of plist dates. */
#define PLIST_EPOCH_OFFSET 978307200

/* ---- Phone files ---- */
int engine_afc_read_whole_file(afc_client_t afc, const char *path, char **data, uint64_t *size)
{
    *data = NULL;
    *size = 0;
    // Without an AFC client every file counts as unreadable, so a caller needs no check of its
    // own. Both outputs are already cleared, and a failed call leaves them at NULL and 0.
    if (!afc)
        return -1;
    uint64_t expected = engine_compat_afc_file_size(afc, path);
    // A size of 0 also stands for a missing file, so an empty file is reported as a failure too.
    // The upper limit keeps the size within 32 bits, which the counters in the read loop rely on.
    if (expected == 0 || expected > AFC_WHOLE_FILE_MAX)
        return -1;
    uint64_t handle = 0;
    if (afc_file_open(afc, path, AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS)
        return -1;
    // A failed allocation does not return here: the phone's handle is open by now and must still
    // be closed below.
    char *buffer = malloc((size_t)expected);
    uint32_t done = 0;
    if (buffer) {
        while (done < expected) {
            uint32_t missing = (uint32_t)(expected - done);
            uint32_t chunk = missing < AFC_READ_CHUNK ? missing : AFC_READ_CHUNK;
            uint32_t got = 0;
            // A successful read of 0 bytes ends the loop as well; a file that became shorter after
            // its size was read would otherwise keep it running forever.
            if (afc_file_read(afc, handle, buffer + done, chunk, &got) != AFC_E_SUCCESS || got == 0)
                break;
            /* Never trust the count beyond what was asked for. */
            done += got > chunk ? chunk : got;
        }
    }
    afc_file_close(afc, handle);
    // All or nothing: a partly read file is dropped. One that grew meanwhile is returned at the
    // size first read.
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
    // A missing or unsound value leaves the key out. The copy is needed because the dictionary
    // takes ownership of what it is given, while the value still belongs to the tree it came from.
    if (value && qivo_plist_is_sound(value))
        plist_dict_set_item(dict, key, plist_copy(value));
}

static void set_copy(plist_t dict, const char *key, plist_t source, const char *source_key)
{
    // The source is NULL when the lockdown read failed; its keys are then left out one by one.
    if (!source || plist_get_node_type(source) != PLIST_DICT)
        return;
    set_sound_copy(dict, key, plist_dict_get_item(source, source_key));
}

static void make_guid(char guid[33])
{
    static const char alphabet[] = "ABCDEF0123456789";
    /* A generator of our own, so the application's rand() state stays untouched. */
    unsigned int seed = (unsigned int)time(NULL);
    // The alphabet has 16 characters, so the remainder 0 to 15 always picks one of them: 0 gives
    // 'A', 6 gives '0', 15 gives '9'.
    for (int i = 0; i < 32; i++)
        guid[i] = alphabet[rand_r(&seed) % 16];
    guid[32] = '\0';
}

/* The user apps: "Installed Applications" gets every bundle identifier,
 * "Applications" those that carry both their SINF and their metadata. */
static void collect_applications(
    struct engine_state *state, struct engine_lockdown *lockdown, plist_t applications, plist_t installed)
{
    instproxy_client_t proxy = NULL;
    lockdownd_service_descriptor_t service = NULL;
    if (engine_lockdown_start_service(lockdown, INSTPROXY_SERVICE_NAME, &service) == LOCKDOWN_E_SUCCESS && service
        && service->port)
        instproxy_client_new(lockdown->device, service, &proxy);
    // Freed whether or not a client came of it, since a descriptor can be set even when the client
    // could not be made.
    if (service)
        lockdownd_service_descriptor_free(service);
    // Both containers then stay empty, and Info.plist is still written with them.
    if (!proxy)
        return;
    plist_t options = instproxy_client_options_new();
    instproxy_client_options_add(options, "ApplicationType", "User", NULL);
    // The loop below reads just these three attributes. The closing NULL ends the argument list.
    instproxy_client_options_set_return_attributes(
        options, "CFBundleIdentifier", "ApplicationSINF", "iTunesMetadata", NULL);
    plist_t apps = NULL;
    // The result is not checked: when the browse fails, apps stays NULL and the count below
    // becomes 0.
    instproxy_browse(proxy, options, &apps);

    sbservices_client_t springboard = NULL;
    // Cleared because the first descriptor is already freed; a start that fails without setting it
    // would otherwise lead to a second free below.
    service = NULL;
    if (engine_lockdown_start_service(lockdown, SBSERVICES_SERVICE_NAME, &service) != LOCKDOWN_E_SUCCESS || !service
        || !service->port || sbservices_client_new(lockdown->device, service, &springboard) != SBSERVICES_E_SUCCESS) {
        // SpringBoard supplies only the icons, so a failure here costs each entry its
        // "PlaceholderIcon" and nothing else. NULL is what the loop tests.
        springboard = NULL;
        engine_print(state, "Couldn't establish sbservices connection. Continuing anyway.\n");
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
        // Added before the SINF and metadata are looked at: of three apps, one without metadata,
        // all three are listed here and two get an entry in "Applications".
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
                // Freed on every path; the data node holds its own copy of the bytes.
                free(png);
            }
            set_sound_copy(entry, "iTunesMetadata", metadata);
            // The entry belongs to "Applications" from here on. Should an identifier come twice,
            // the later entry replaces the earlier one, while the installed list keeps both.
            plist_dict_set_item(applications, identifier, entry);
        }
        free(identifier);
    }

    // Only now, because the identifier, SINF and metadata nodes used in the loop point into this
    // tree.
    if (apps)
        plist_free(apps);
    if (springboard)
        sbservices_client_free(springboard);
    instproxy_client_options_free(options);
    instproxy_client_free(proxy);
}

// Once the session is open, no later failure ends the function early: a value or file the phone
// does not give is left out, or replaced by a default for the two iTunes keys. The caller owns the
// returned dictionary and frees it.
plist_t backup_engine_make_info_plist(
    struct engine_state *state, const char *udid, struct engine_lockdown *lockdown, afc_client_t afc)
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
    // No domain and no key asks for the whole default dictionary, so one exchange serves all the
    // set_copy calls on root below. The results are not checked; a failed read leaves its node
    // NULL.
    engine_lockdown_get_value(lockdown, NULL, NULL, &root);
    engine_lockdown_get_value(lockdown, "com.apple.iTunes", NULL, &itunes_settings);
    engine_lockdown_get_value(lockdown, "com.apple.mobile.iTunes", "MinITunesVersion", &min_itunes_version);

    // Both are handed to info below and are freed with it, so they need no release here.
    plist_t applications = plist_new_dict();
    plist_t installed = plist_new_array();
    collect_applications(state, lockdown, applications, installed);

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
    // Plist dates count from 2001: Unix time 1700000000 is stored as 721692800.
    plist_dict_set_item(info, "Last Backup Date", plist_new_date((int32_t)(time(NULL) - PLIST_EPOCH_OFFSET), 0));
    set_copy(info, "MEID", root, "MobileEquipmentIdentifier");
    // Copied only when it is a string, unlike the other values, which are taken with whatever type
    // they have.
    plist_t phone_number
        = root && plist_get_node_type(root) == PLIST_DICT ? plist_dict_get_item(root, "PhoneNumber") : NULL;
    if (phone_number && plist_get_node_type(phone_number) == PLIST_STRING)
        set_sound_copy(info, "Phone Number", phone_number);
    set_copy(info, "Product Type", root, "ProductType");
    set_copy(info, "Product Version", root, "ProductVersion");
    set_copy(info, "Serial Number", root, "SerialNumber");
    plist_dict_set_item(info, "Target Identifier", plist_new_string(udid));
    plist_dict_set_item(info, "Target Type", plist_new_string("Device"));
    // NULL when memory runs out; the identifier is then stored as it was given.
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
        // The data and size variables are reused for each file. The reader clears both first, so a
        // pointer freed in an earlier round is never seen again.
        if (path && engine_afc_read_whole_file(afc, path, &data, &size) == 0) {
            plist_dict_set_item(files, itunes_files[i], plist_new_data(data, size));
            free(data);
        }
        free(path);
    }
    plist_dict_set_item(info, "iTunes Files", files);

    // The key is written in any case, with an empty dictionary when the phone gave nothing usable.
    if (itunes_settings && plist_get_node_type(itunes_settings) == PLIST_DICT && qivo_plist_is_sound(itunes_settings))
        plist_dict_set_item(info, "iTunes Settings", plist_copy(itunes_settings));
    else
        plist_dict_set_item(info, "iTunes Settings", plist_new_dict());

    // This key is always present too: 10.0.1 stands in when the phone names no minimum version.
    if (min_itunes_version && qivo_plist_string_ptr(min_itunes_version, NULL))
        plist_dict_set_item(info, "iTunes Version", plist_copy(min_itunes_version));
    else
        plist_dict_set_item(info, "iTunes Version", plist_new_string("10.0.1"));

    // Info holds copies only, so the phone's trees can go.
    if (root)
        plist_free(root);
    if (itunes_settings)
        plist_free(itunes_settings);
    if (min_itunes_version)
        plist_free(min_itunes_version);
    return info;
}

/* ---- Snapshot check ---- */
int engine_mb2_status_check_snapshot_state(const struct engine_state *state, const char *directory, const char *udid)
{
    char *path = engine_string_build_path(directory, udid, "Status.plist", NULL);
    plist_t status = NULL;
    // An unreadable file and a path that could not be built both count as not finished.
    int readable = path && engine_compat_plist_read_from_file(path, &status) == 0;
    free(path);
    if (!readable) {
        engine_print(state, "Could not read Status.plist!\n");
        return 0;
    }
    int finished = 0;
    // Points into status, which is therefore freed last.
    plist_t snapshot = plist_get_node_type(status) == PLIST_DICT ? plist_dict_get_item(status, "SnapshotState") : NULL;
    if (!snapshot || plist_get_node_type(snapshot) != PLIST_STRING) {
        engine_print(state, "%s: ERROR could not get SnapshotState key from Status.plist!\n", __func__);
    } else {
        char *text = qivo_plist_string_copy(snapshot);
        // Only the exact text "finished" counts; another state, other letter case or a failed copy
        // gives 0.
        finished = text && strcmp(text, "finished") == 0;
        free(text);
    }
    plist_free(status);
    return finished;
}

/* ---- RestoreApplications.plist ---- */
int engine_write_restore_applications(const struct engine_state *state, plist_t info_plist, afc_client_t afc)
{
    plist_t applications = info_plist && plist_get_node_type(info_plist) == PLIST_DICT
        ? plist_dict_get_item(info_plist, "Applications")
        : NULL;
    // Nothing to place is a success, so the caller sees 0 although no file was made. An empty
    // "Applications" dictionary is different: it is still written.
    if (!applications) {
        engine_print(state, "No Applications in Info.plist, skipping creation of RestoreApplications.plist\n");
        return 0;
    }
    char *xml = NULL;
    uint32_t length = 0;
    // Only this subtree is turned into XML, so it becomes the root of the phone's file.
    qivo_plist_to_xml(applications, &xml, &length);
    if (!xml || length == 0) {
        if (xml)
            plist_to_xml_free(xml);
        engine_print(state, "Error preparing RestoreApplications.plist\n");
        return -1;
    }

    // Stays -1 through every jump to done and turns 0 only after the last byte is written.
    int result = -1;
    uint64_t handle = 0;
    afc_error_t error = afc_make_directory(afc, RESTORE_FOLDER);
    if (error != AFC_E_SUCCESS) {
        engine_print(state, "Error creating directory " RESTORE_FOLDER ", error code %d\n", error);
        goto done;
    }
    error = afc_file_open(afc, RESTORE_APPLICATIONS, AFC_FOPEN_WRONLY, &handle);
    if (error != AFC_E_SUCCESS || handle == 0) {
        engine_print(state, "Error creating " RESTORE_APPLICATIONS ", error code %d\n", error);
        // A handle of 0 tells the clean-up that there is nothing to close.
        handle = 0;
        goto done;
    }
    uint32_t written = 0;
    while (written < length) {
        uint32_t wrote = 0;
        // The phone may take less than offered. With 100000 bytes and 65536 accepted, the next
        // call starts at offset 65536 and offers the remaining 34464.
        error = afc_file_write(afc, handle, xml + written, length - written, &wrote);
        if (error != AFC_E_SUCCESS || wrote == 0)
            break;
        // The cap keeps written at or below length; beyond it, the unsigned difference would wrap
        // to a huge count.
        written += wrote > length - written ? length - written : wrote;
    }
    // The length test catches a write that reported success but took 0 bytes, where the error code
    // alone would look fine.
    if (error != AFC_E_SUCCESS || written != length) {
        engine_print(state, "Error writing " RESTORE_APPLICATIONS ", error code %d, wrote %u of %u bytes\n", error,
            written, length);
        goto done;
    }
    result = 0;

done:
    // A failed close turns a complete write into a failure.
    if (handle && afc_file_close(afc, handle) != AFC_E_SUCCESS)
        result = -1;
    plist_to_xml_free(xml);
    return result;
}
