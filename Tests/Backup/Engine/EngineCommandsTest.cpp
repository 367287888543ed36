// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's pieces below the commands: the library shims, the snapshot
// check, and the Info.plist and RestoreApplications.plist against the
// virtual phone through the real client.
#include "VirtualPhone/Harness.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdio_ext.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Backup/Engine/engine_internal.h"
#include "EngineState.h"

#include "Backup/Engine/backup_engine.h"

using namespace VirtualPhone;

namespace {

// Takes ownership of a malloc'ed string: it copies the text, then frees the original, so a call
// can be wrapped directly around an engine function that returns one. A null result becomes
// "<null>", so a failed call shows up as a readable mismatch instead of a crash in std::string;
// free accepts the null.
std::string take(char *text)
{
    std::string copy = text ? text : "<null>";
    free(text);
    return copy;
}

// Returns the keys in the order the iterator yields them, because the callers compare order as
// well as content.
std::vector<std::string> keysOf(plist_t dict)
{
    std::vector<std::string> keys;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    for (;;) {
        char *key = nullptr;
        plist_t value = nullptr;
        // The key is a fresh allocation that the caller must free, while the value still belongs
        // to the dictionary. The end of the dictionary shows as a key that stays null, which is
        // why both variables are reset on each pass.
        plist_dict_next_item(dict, iter, &key, &value);
        if (!key)
            break;
        keys.push_back(key);
        free(key);
    }
    free(iter);
    return keys;
}

// The type is checked before the read, so a missing key (a null node) or a wrong type yields a
// placeholder that fails the comparison with a clear text. The node stays with its owner; the copy
// that libplist allocates is freed by take.
std::string stringOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return "<not a string>";
    char *text = nullptr;
    plist_get_string_val(node, &text);
    return take(text);
}

std::string dataOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_DATA)
        return "<not data>";
    char *bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node, &bytes, &length);
    // The length comes from the node and not from a terminator, since property list data may hold
    // zero bytes.
    std::string copy(bytes, length);
    free(bytes);
    return copy;
}

// Engine output goes nowhere visible in these tests unless a case captures it.
class Output
{
public:
    Output()
        : m_stream(open_memstream(&m_buffer, &m_size))
    {
        // From here the engine writes to memory. The stream is the engine's output until the
        // destructor runs, so two objects must not be alive at once: the first one destroyed would
        // detach the other.
        backup_engine_set_output(m_stream);
    }
    ~Output()
    {
        // The engine lets go of the stream before it is closed, otherwise a later message would go
        // to a dead FILE. The buffer is freed last because fclose still flushes into it, and with
        // open_memstream it belongs to the caller.
        backup_engine_set_output(nullptr);
        fclose(m_stream);
        free(m_buffer);
    }
    std::string text()
    {
        // open_memstream brings m_buffer and m_size up to date only on a flush or close. Further
        // writes may move the buffer, so a copy is returned.
        fflush(m_stream);
        return std::string(m_buffer, m_size);
    }

private:
    // The two fields must stay declared before m_stream. Members are initialised in declaration
    // order, so with m_stream first these defaults would run after open_memstream had received
    // their addresses and could overwrite what it stored.
    char *m_buffer = nullptr;
    size_t m_size = 0;
    FILE *m_stream;
};

// ---- Hooks ----

struct HookLog
{
    std::vector<double> percents;
    std::vector<std::string> files;
    // When set, progressHook unregisters itself from inside its own call.
    bool clearOnCall = false;
};

// The context is the first argument here but the last one in fileHook; the two callback types
// differ in that.
void progressHook(void *context, double percent)
{
    auto *log = static_cast<HookLog *>(context);
    log->percents.push_back(percent);
    // A callback may switch the reports off itself without deadlocking.
    if (log->clearOnCall)
        backup_engine_set_progress_callback(nullptr, nullptr);
}

void fileHook(const char *path, uint32_t count, void *context)
{
    // Path and count are folded into one string, such as "UDID/ab/abcdef#3", so that a single
    // comparison covers both.
    static_cast<HookLog *>(context)->files.push_back(std::string(path) + "#" + std::to_string(count));
}

// Of the four progress reports, 1.0 comes before registration and 60.0 after the hook has removed
// itself during 50.0, so 12.5 and 50.0 remain. Both hooks are cleared by the end, which matters
// because they point at a log on this function's stack.
TEST(EngineHooks, ReportsReachTheRegisteredCallbacksUntilCleared)
{
    HookLog log;
    engine_report_progress(QivoTest::runState(), 1.0); // nothing registered: no-op
    backup_engine_set_progress_callback(progressHook, &log);
    backup_engine_set_file_callback(fileHook, &log);
    engine_report_progress(QivoTest::runState(), 12.5);
    engine_report_file(QivoTest::runState(), "UDID/ab/abcdef", 3);
    // A null function is enough to stop the reports, even though the context passed with it is
    // still valid.
    backup_engine_set_file_callback(nullptr, &log);
    engine_report_file(QivoTest::runState(), "UDID/cd/cdef", 4);
    log.clearOnCall = true;
    engine_report_progress(QivoTest::runState(), 50.0);
    engine_report_progress(QivoTest::runState(), 60.0);
    EXPECT_EQ(log.percents, (std::vector<double> { 12.5, 50.0 }));
    EXPECT_EQ(log.files, std::vector<std::string> { "UDID/ab/abcdef#3" });
}

// ---- Shims ----

TEST(EngineShims, BuildPathJoinsWithSingleSeparators)
{
    // The argument list is variadic and must end with nullptr, which is how the function knows
    // where to stop. The cases below add a first part that already ends in a slash, the bare root,
    // and a single part that is returned unchanged.
    EXPECT_EQ(take(engine_string_build_path("/backups", "UDID", "Info.plist", nullptr)), "/backups/UDID/Info.plist");
    EXPECT_EQ(take(engine_string_build_path("/backups/", "UDID", nullptr)), "/backups/UDID");
    EXPECT_EQ(take(engine_string_build_path("/", "Books", nullptr)), "/Books");
    EXPECT_EQ(take(engine_string_build_path("relative", nullptr)), "relative");
}

TEST(EngineShims, SizesAndUpperCase)
{
    EXPECT_EQ(take(engine_string_format_size(0)), "0 Bytes");
    EXPECT_EQ(take(engine_string_format_size(999)), "999 Bytes");
    // Units are decimal: 1200000 / 1000000 gives 1.2, where a division by 1024 * 1024 would give
    // 1.1. Below one thousand the plain byte count is printed.
    EXPECT_EQ(take(engine_string_format_size(1200000)), "1.2 MB");
    EXPECT_EQ(take(engine_string_format_size(5000000000ull)), "5.0 GB");
    EXPECT_EQ(take(engine_string_toupper("00008130-001a2b3c4d5e6f70")), "00008130-001A2B3C4D5E6F70");
}

TEST(EngineShims, PlistFileRoundTripAndUnsignedLookup)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("Info.plist")).toStdString();
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of the new node, so the single plist_free of the dictionary
    // releases the values too.
    plist_dict_set_item(dict, "Count", plist_new_uint(42));
    plist_dict_set_item(dict, "Name", plist_new_string("phone"));
    ASSERT_EQ(engine_compat_plist_write_xml_to_file(dict, path.c_str()), 0);
    plist_free(dict);

    plist_t read = nullptr;
    ASSERT_EQ(engine_compat_plist_read_from_file(path.c_str(), &read), 0);
    uint64_t count = 0;
    EXPECT_EQ(engine_compat_plist_dict_get_uint(read, "Count", &count), 0);
    EXPECT_EQ(count, 42u);
    // The lookup tells a wrong type from a usable value by returning -1, the same answer as for a
    // missing key.
    EXPECT_EQ(engine_compat_plist_dict_get_uint(read, "Name", &count), -1) << "a string is no integer";
    EXPECT_EQ(engine_compat_plist_dict_get_uint(read, "Missing", &count), -1);
    plist_free(read);
    // Only the target is left: no temporary file beside it.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList { QStringLiteral("Info.plist") });
    // A backup's files are the owner's alone.
    EXPECT_EQ(QFile(QString::fromStdString(path)).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
        QFileDevice::Permissions());
}

TEST(EngineShims, FailedWriteKeepsWhatWasThere)
{
    QTemporaryDir folder;
    // The target is a folder with something in it: the rename cannot replace it.
    const QString target = folder.filePath(QStringLiteral("Info.plist"));
    // mkpath creates the target as a directory with a child. A rename over a directory that is not
    // empty fails, so the write gets as far as its last step before it goes wrong.
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/keep")));
    plist_t dict = plist_new_dict();
    EXPECT_EQ(engine_compat_plist_write_xml_to_file(dict, target.toUtf8().constData()), -1);
    // The failed write must leave the existing content alone; the listing that follows also shows
    // that no second entry was left beside it.
    EXPECT_TRUE(QDir(target + QStringLiteral("/keep")).exists());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("Info.plist") })
        << "the temporary file is removed";
    // A folder that does not exist: nothing is created.
    EXPECT_EQ(engine_compat_plist_write_xml_to_file(
                  dict, folder.filePath(QStringLiteral("none/Info.plist")).toUtf8().constData()),
        -1);
    plist_free(dict);
}

TEST(EngineShims, ReadRefusesLinksFoldersAndGarbage)
{
    QTemporaryDir folder;
    const QString real = folder.filePath(QStringLiteral("real.plist"));
    QFile file(real);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>A</key><string>b</string></dict></plist>");
    file.close();
    const QString link = folder.filePath(QStringLiteral("link.plist"));
    // The link leads to the very file that is read successfully below, so its refusal can come
    // only from its being a link and not from the content.
    ASSERT_TRUE(QFile::link(real, link));
    const QString garbage = folder.filePath(QStringLiteral("garbage.plist"));
    QFile bad(garbage);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a property list at all");
    bad.close();

    plist_t plist = nullptr;
    EXPECT_EQ(engine_compat_plist_read_from_file(real.toUtf8().constData(), &plist), 0);
    plist_free(plist);
    for (const QString &path : { link, folder.path(), garbage, folder.filePath(QStringLiteral("missing")) }) {
        // The output is preset to a value that is not null. Finding nullptr afterwards proves that
        // the failing call cleared it, so a caller may pass the result to a cleanup without
        // checking the return code first.
        plist = reinterpret_cast<plist_t>(1);
        EXPECT_EQ(engine_compat_plist_read_from_file(path.toUtf8().constData(), &plist), -1) << path.toStdString();
        EXPECT_EQ(plist, nullptr);
    }
}

// ---- Snapshot check ----

struct SnapshotCase
{
    // Also used as the suffix of the generated test name, so it must be unique in the list and
    // consist of letters, digits or underscores.
    const char *name;
    const char *content; // nullptr: no Status.plist
    bool finished;
    // The exact engine output, empty when the state was readable, whether or not it was finished.
    const char *printed;
};

class SnapshotTest : public ::testing::TestWithParam<SnapshotCase>
{
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of SnapshotCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const SnapshotCase &snapshotCase, std::ostream *stream)
{
    *stream << snapshotCase.name;
}

TEST_P(SnapshotTest, OnlyTheTextFinishedIsAFinishedSnapshot)
{
    QTemporaryDir folder;
    const QString udid = QStringLiteral("00008130-001A2B3C4D5E6F70");
    // The device's folder is created in each case, so with null content the status file alone is
    // absent.
    ASSERT_TRUE(QDir(folder.path()).mkpath(udid));
    if (GetParam().content) {
        // The file object ends with this block, which flushes and closes it before the engine
        // opens the same path.
        QFile file(folder.filePath(udid + QStringLiteral("/Status.plist")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(GetParam().content);
    }
    Output output;
    // The engine's int is turned into a bool by the comparison with zero, so the check does not
    // depend on which non-zero value means finished.
    EXPECT_EQ(engine_mb2_status_check_snapshot_state(
                  QivoTest::runState(), folder.path().toUtf8().constData(), udid.toUtf8().constData())
            != 0,
        GetParam().finished);
    EXPECT_EQ(output.text(), GetParam().printed);
}

// Relies on the joining of adjacent string literals, so the body has to be a literal and not a
// variable.
#define STATUS(body) "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" body "</dict></plist>"

// "finished2" would slip through a comparison of the first eight characters only. A value of the
// wrong type and a missing key give the same message, and an unparsable file gives the same one as
// an absent file; a readable state other than finished prints nothing.
INSTANTIATE_TEST_SUITE_P(Engine, SnapshotTest,
    ::testing::Values(
        SnapshotCase { "Finished", STATUS("<key>SnapshotState</key><string>finished</string>"), true, "" },
        SnapshotCase { "Uploading", STATUS("<key>SnapshotState</key><string>uploading</string>"), false, "" },
        SnapshotCase { "FinishedWithSuffix", STATUS("<key>SnapshotState</key><string>finished2</string>"), false, "" },
        SnapshotCase { "NotAString", STATUS("<key>SnapshotState</key><true/>"), false,
            "engine_mb2_status_check_snapshot_state: ERROR could not get SnapshotState key from Status.plist!\n" },
        SnapshotCase { "NoKey", STATUS("<key>IsFullBackup</key><true/>"), false,
            "engine_mb2_status_check_snapshot_state: ERROR could not get SnapshotState key from Status.plist!\n" },
        SnapshotCase { "Unreadable", "garbage", false, "Could not read Status.plist!\n" },
        SnapshotCase { "Missing", nullptr, false, "Could not read Status.plist!\n" }),
    [](const ::testing::TestParamInfo<SnapshotCase> &info) { return std::string(info.param.name); });

// ---- Against the virtual phone ----

Profile backupProfile()
{
    // Builds a fresh copy on each call, so a test can call it again to learn what the phone was
    // started with. It relies on the default profile having at least three apps.
    Profile profile = defaultProfile();
    // One app with both purchase records, one with only its SINF, one with neither.
    profile.apps[0].info.insert(QStringLiteral("ApplicationSINF"), QByteArray("sinf-0"));
    profile.apps[0].info.insert(QStringLiteral("iTunesMetadata"), QByteArray("meta-0"));
    // The length is given explicitly: one byte for the escape, which ends at the "P" because that
    // is no hex digit, plus the ten characters "PNG-icon-0".
    profile.apps[0].iconPng = QByteArray("\x89PNG-icon-0", 11);
    profile.apps[1].info.remove(QStringLiteral("iTunesMetadata"));
    profile.apps[2].info.remove(QStringLiteral("ApplicationSINF"));
    profile.apps[2].info.remove(QStringLiteral("iTunesMetadata"));
    // Media paths are relative here, while the AFC client sees the media folder as its root and
    // asks for "/Books/iBooksData2.plist".
    profile.media[QStringLiteral("Books/iBooksData2.plist")] = QByteArray("books");
    profile.media[QStringLiteral("iTunes_Control/iTunes/iTunesPrefs")] = QByteArray("prefs");
    profile.media[QStringLiteral("iTunes_Control/iTunes/VoiceMemos.plist")] = QByteArray("memos");
    profile.media[QStringLiteral("iTunes_Control/iTunes/NotInTheList")] = QByteArray("other");
    profile.media[QStringLiteral("iTunes_Control/iTunes/IC-Info.sidb")] = QByteArray();
    // The sync lock file. Its presence decides whether engine_take_sync_lock tries to lock at all,
    // so the lock tests depend on this entry.
    profile.media[QStringLiteral("com.apple.itunes.lock_sync")] = QByteArray();
    return profile;
}

class EnginePhonePiecesTest : public ::testing::Test
{
protected:
    EnginePhonePiecesTest()
        : harness(backupProfile())
    {
    }

    // Each step needs the handle from the one before: device, lockdown session, service, AFC
    // client. A failed ASSERT ends SetUp early and skips the test body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(harness.isReady());
        udid = harness.phone().udid().toStdString();
        ASSERT_EQ(idevice_new_with_options(&device, udid.c_str(), IDEVICE_LOOKUP_USBMUX), IDEVICE_E_SUCCESS);
        // The same label that labels() is expected to find alone, so a request by the engine under
        // a different name would show up as a second entry.
        ASSERT_EQ(lockdownd_client_new_with_handshake(device, &lockdown, "qivo-backup"), LOCKDOWN_E_SUCCESS);
        lockdownd_service_descriptor_t service = nullptr;
        ASSERT_EQ(lockdownd_start_service(lockdown, AFC_SERVICE_NAME, &service), LOCKDOWN_E_SUCCESS);
        ASSERT_EQ(afc_client_new(device, service, &afc), AFC_E_SUCCESS);
        // The descriptor is needed only to connect the client and belongs to the caller.
        lockdownd_service_descriptor_free(service);
        // The shared session borrows the device and does not open anything yet; the steps under
        // test open it when they need it.
        shared.device = device;
    }

    // Releases in the reverse order of use: the sessions and the AFC client talk through the
    // device, so it goes last. The null checks cover a SetUp that stopped halfway.
    void TearDown() override
    {
        engine_lockdown_close(&shared);
        if (afc)
            afc_client_free(afc);
        if (lockdown)
            lockdownd_client_free(lockdown);
        if (device)
            idevice_free(device);
    }

    // Collects the distinct client labels of the lockdown requests the phone has received so far,
    // in order of first appearance. A request without a label would add an empty string and so
    // fail the comparison too.
    QStringList labels()
    {
        QStringList found;
        for (const Received &request : harness.phone().received(QLatin1String(Services::lockdown)))
            found.append(request.message.toMap().value(QStringLiteral("Label")).toString());
        found.removeDuplicates();
        return found;
    }

    Harness harness;
    std::string udid;
    idevice_t device = nullptr;
    lockdownd_client_t lockdown = nullptr;
    afc_client_t afc = nullptr;
    engine_lockdown shared {}; // the session the engine's steps share
};

TEST_F(EnginePhonePiecesTest, VersionAndFileSizeFromThePhone)
{
    // One byte each for minor and patch below the major number: 17.5.1 becomes 0x110501, so
    // versions can be compared as plain integers.
    EXPECT_EQ(engine_compat_device_version(lockdown), (17u << 16) | (5u << 8) | 1u);
    EXPECT_EQ(engine_compat_afc_file_size(afc, "/Books/iBooksData2.plist"), 5u);
    // A missing file reports size 0, the same as an empty one, so the size alone cannot tell the
    // two apart.
    EXPECT_EQ(engine_compat_afc_file_size(afc, "/Books/none"), 0u);

    char *data = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(engine_afc_read_whole_file(afc, "/iTunes_Control/iTunes/iTunesPrefs", &data, &size), 0);
    EXPECT_EQ(std::string(data, size), "prefs");
    free(data);
    EXPECT_EQ(engine_afc_read_whole_file(afc, "/iTunes_Control/iTunes/IC-Info.sidb", &data, &size), -1) << "empty file";
    EXPECT_EQ(engine_afc_read_whole_file(afc, "/missing", &data, &size), -1);
    EXPECT_EQ(engine_afc_read_whole_file(nullptr, "/Books/iBooksData2.plist", &data, &size), -1);
    // The variable still held the freed address from the successful read, so null here shows that
    // a failing read clears it.
    EXPECT_EQ(data, nullptr);
}

TEST_F(EnginePhonePiecesTest, InfoPlistHasItsKeysInOrderFromThePhone)
{
    Output output;
    // Passed in lower case on purpose: "Target Identifier" keeps the spelling it was given, while
    // "Unique Identifier" is the upper-case form.
    const std::string lowerUdid = "00008130-001a2b3c4d5e6f70";
    plist_t info = backup_engine_make_info_plist(QivoTest::runState(), lowerUdid.c_str(), &shared, afc);
    ASSERT_NE(info, nullptr);

    // The identifiers the phone has (ICCID, IMEI, MEID) are checked elsewhere.
    const std::vector<std::string> expectedKeys { "Applications", "Build Version", "Device Name", "Display Name",
        "GUID", "Installed Applications", "Last Backup Date", "Phone Number", "Product Type", "Product Version",
        "Serial Number", "Target Identifier", "Target Type", "Unique Identifier", "iBooks Data 2", "iTunes Files",
        "iTunes Settings", "iTunes Version" };
    // The comparison below is sensitive to order, and the order is by byte value, so the keys that
    // begin with a lower-case "i" come after "Unique Identifier".
    std::vector<std::string> keys = keysOf(info);
    for (const char *optional : { "ICCID", "IMEI", "MEID" })
        keys.erase(std::remove(keys.begin(), keys.end(), optional), keys.end());
    EXPECT_EQ(keys, expectedKeys);

    EXPECT_EQ(stringOf(plist_dict_get_item(info, "Target Identifier")), lowerUdid);
    EXPECT_EQ(stringOf(plist_dict_get_item(info, "Unique Identifier")), "00008130-001A2B3C4D5E6F70");
    EXPECT_EQ(stringOf(plist_dict_get_item(info, "Target Type")), "Device");
    EXPECT_EQ(stringOf(plist_dict_get_item(info, "Product Version")), "17.5.1");
    EXPECT_EQ(stringOf(plist_dict_get_item(info, "Device Name")), stringOf(plist_dict_get_item(info, "Display Name")));
    const std::string guid = stringOf(plist_dict_get_item(info, "GUID"));
    // Thirty-two upper-case hex digits without hyphens. The value itself is not compared, only its
    // form.
    EXPECT_EQ(guid.size(), 32u);
    EXPECT_EQ(guid.find_first_not_of("ABCDEF0123456789"), std::string::npos) << guid;

    // Every user app is installed, none of the system's; only the one with
    // both records is an entry.
    plist_t installed = plist_dict_get_item(info, "Installed Applications");
    ASSERT_EQ(plist_get_node_type(installed), PLIST_ARRAY);
    const QList<App> apps = backupProfile().apps;
    // The expected number is counted from the profile instead of being written down, so it follows
    // changes to the default apps. The check after it makes sure there is a system app to leave
    // out.
    const auto userApps = std::count_if(apps.cbegin(), apps.cend(),
        [](const App &app) { return app.info.value(QStringLiteral("ApplicationType")) == QLatin1String("User"); });
    ASSERT_LT(userApps, apps.size()) << "the phone has system apps too";
    EXPECT_EQ(plist_array_get_size(installed), static_cast<uint32_t>(userApps));
    EXPECT_EQ(stringOf(plist_array_get_item(installed, 0)), backupProfile().apps[0].bundleId().toStdString());
    plist_t applications = plist_dict_get_item(info, "Applications");
    const std::string first = backupProfile().apps[0].bundleId().toStdString();
    // The apps at index 1 and 2 lack one or both purchase records, so they may appear among the
    // installed ones but get no entry here.
    EXPECT_EQ(keysOf(applications), std::vector<std::string> { first });
    plist_t entry = plist_dict_get_item(applications, first.c_str());
    EXPECT_EQ(keysOf(entry), (std::vector<std::string> { "ApplicationSINF", "PlaceholderIcon", "iTunesMetadata" }));
    EXPECT_EQ(dataOf(plist_dict_get_item(entry, "ApplicationSINF")), "sinf-0");
    EXPECT_EQ(dataOf(plist_dict_get_item(entry, "iTunesMetadata")), "meta-0");
    EXPECT_EQ(dataOf(plist_dict_get_item(entry, "PlaceholderIcon")), std::string("\x89PNG-icon-0", 11));

    // Phone files: those of the list that can be read; empty or unlisted ones are left out.
    EXPECT_EQ(dataOf(plist_dict_get_item(info, "iBooks Data 2")), "books");
    plist_t files = plist_dict_get_item(info, "iTunes Files");
    // NotInTheList was put on the phone but is not asked for, and IC-Info.sidb is dropped because
    // reading an empty file fails.
    EXPECT_EQ(keysOf(files), (std::vector<std::string> { "VoiceMemos.plist", "iTunesPrefs" }));
    EXPECT_EQ(dataOf(plist_dict_get_item(files, "iTunesPrefs")), "prefs");

    // The phone's "com.apple.iTunes" domain whole, and its "MinITunesVersion".
    const QVariantMap settings = harness.phone().domain(QStringLiteral("com.apple.iTunes"));
    ASSERT_FALSE(settings.isEmpty());
    EXPECT_EQ(plist_dict_get_size(plist_dict_get_item(info, "iTunes Settings")), uint32_t(settings.size()));
    EXPECT_EQ(stringOf(plist_dict_get_item(info, "iTunes Version")),
        harness.phone()
            .value(QStringLiteral("com.apple.mobile.iTunes"), QStringLiteral("MinITunesVersion"))
            .toString()
            .toStdString());
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(info, "Last Backup Date")), PLIST_DATE);
    plist_free(info);

    // Without them: an empty dictionary and "10.0.1".
    harness.phone().removeDomain(QStringLiteral("com.apple.iTunes"));
    harness.phone().removeValue(QStringLiteral("com.apple.mobile.iTunes"), QStringLiteral("MinITunesVersion"));
    // The second run reuses the same shared session and AFC client, so it also shows that the
    // first run left both usable.
    info = backup_engine_make_info_plist(QivoTest::runState(), lowerUdid.c_str(), &shared, afc);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(info, "iTunes Settings")), PLIST_DICT);
    EXPECT_EQ(plist_dict_get_size(plist_dict_get_item(info, "iTunes Settings")), 0u);
    EXPECT_EQ(stringOf(plist_dict_get_item(info, "iTunes Version")), "10.0.1");
    plist_free(info);

    // Covers both runs above: the lockdown requests came under one label.
    EXPECT_EQ(labels(), QStringList { QStringLiteral("qivo-backup") });
}

// The shared session replaces a held session that the phone dropped, once;
// a refusal of the request itself is the answer and is not asked again.
TEST_F(EnginePhonePiecesTest, TheSharedSessionIsReplacedOnceWhenThePhoneDroppedIt)
{
    struct Case
    {
        const char *name;
        const char *error; // what StartService answers; "" for success
        bool held; // a session is open before the start
        int sessions; // sessions the start opened
        int starts; // StartService requests sent
    };
    // The injected error stays in force for the whole case, so the dropped cases fail in the end
    // too. Held and dropped: first start refused, one new session, second start refused, which
    // makes 1 session and 2 starts and no third try. A fresh session that is dropped at once is
    // not replaced, hence 1 and 1.
    const Case cases[] = {
        { "held and served", "", true, 0, 1 },
        { "none held", "", false, 1, 1 },
        { "held and dropped", "InvalidSessionID", true, 1, 2 },
        { "held, session inactive", "SessionInactive", true, 1, 2 },
        { "held and refused", "InvalidService", true, 0, 1 },
        { "fresh and dropped", "InvalidSessionID", false, 1, 1 },
    };
    const QString lockdownService = QLatin1String(Services::lockdown);
    const auto count = [&](const char *command) {
        return static_cast<int>(harness.phone().commands(lockdownService).count(QLatin1String(command)));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.held) {
            // Opened before the counters are read, so this session is not counted as one the start
            // opened.
            ASSERT_NE(engine_lockdown_open(&shared), nullptr);
        }
        harness.phone().failLockdownRequest(QStringLiteral("StartService"), QLatin1String(c.error));
        // The counts are differences, because SetUp and the earlier cases have already sent the
        // same commands to this phone.
        const int sessionsBefore = count("StartSession");
        const int startsBefore = count("StartService");
        lockdownd_service_descriptor_t service = nullptr;
        const lockdownd_error_t error = engine_lockdown_start_service(&shared, AFC_SERVICE_NAME, &service);
        EXPECT_EQ(error == LOCKDOWN_E_SUCCESS, c.error[0] == '\0') << error;
        // A failure may still hand back a descriptor, but then its port is 0. That is why the
        // cleanup below looks at the pointer and not at the error.
        EXPECT_EQ(service != nullptr && service->port != 0, error == LOCKDOWN_E_SUCCESS);
        if (service)
            lockdownd_service_descriptor_free(service);
        EXPECT_EQ(count("StartSession") - sessionsBefore, c.sessions);
        EXPECT_EQ(count("StartService") - startsBefore, c.starts);
        harness.phone().failLockdownRequest(QStringLiteral("StartService"), QString());
        // Leaves no session behind, so the next case begins with exactly what its held field says.
        engine_lockdown_close(&shared);
    }
}

TEST_F(EnginePhonePiecesTest, WithoutInstallationProxyTheAppListsAreEmpty)
{
    // Losing this service must not fail the whole document: the plist is still built, with the two
    // app containers present but empty.
    harness.phone().refuseService(QLatin1String(Services::installation));
    Output output;
    plist_t info = backup_engine_make_info_plist(QivoTest::runState(), udid.c_str(), &shared, afc);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(plist_dict_get_size(plist_dict_get_item(info, "Applications")), 0u);
    EXPECT_EQ(plist_array_get_size(plist_dict_get_item(info, "Installed Applications")), 0u);
    plist_free(info);
}

TEST_F(EnginePhonePiecesTest, RestoreApplicationsGoToThePhone)
{
    Output output;
    plist_t info = plist_new_dict();
    // Nothing to write counts as success: the call returns 0 and does not even create the
    // iTunesRestore folder.
    EXPECT_EQ(engine_write_restore_applications(QivoTest::runState(), info, afc), 0);
    EXPECT_EQ(output.text(), "No Applications in Info.plist, skipping creation of RestoreApplications.plist\n");
    EXPECT_FALSE(QDir(harness.phone().mediaFolder() + QStringLiteral("/iTunesRestore")).exists());

    plist_t applications = plist_new_dict();
    plist_dict_set_item(applications, "com.example.app", plist_new_dict());
    // Ownership moves down the chain, from the app entry to applications to info, so freeing info
    // at the end releases them together.
    plist_dict_set_item(info, "Applications", applications);
    EXPECT_EQ(engine_write_restore_applications(QivoTest::runState(), info, afc), 0);
    QFile written(harness.phone().mediaFolder() + QStringLiteral("/iTunesRestore/RestoreApplications.plist"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray xml = written.readAll();
    plist_t back = nullptr;
    plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &back);
    ASSERT_NE(back, nullptr);
    // The app identifiers sit at the top level of the written file: it is the content of
    // "Applications", without a key around it.
    EXPECT_EQ(keysOf(back), std::vector<std::string> { "com.example.app" });
    plist_free(back);

    // A phone that cannot take the file makes it a failure.
    harness.phone().setDiskFull(true);
    EXPECT_EQ(engine_write_restore_applications(QivoTest::runState(), info, afc), -1);
    plist_free(info);
}

// ---- Sync lock ----

std::vector<unsigned> waits;
// Replaces the engine's sleep, so a loop of waits finishes at once and leaves its durations
// behind. The function gets no context pointer, which is why the record is a global that tests
// must clear before use.
void recordWait(unsigned milliseconds)
{
    waits.push_back(milliseconds);
}
// Despite its name this is a counter: the number of waits cancellingWait has seen. It must be back
// at 0 before each test for the cancel to fall on the third.
int cancelOnThirdWait = 0;
// Asks for the cancel from inside the wait, which puts it at a known point in the retry loop
// without a second thread.
void cancellingWait(unsigned milliseconds)
{
    waits.push_back(milliseconds);
    if (++cancelOnThirdWait == 3)
        backup_engine_request_cancel();
}

class EngineSyncLockTest : public EnginePhonePiecesTest
{
protected:
    void SetUp() override
    {
        EnginePhonePiecesTest::SetUp();
        waits.clear();
        cancelOnThirdWait = 0;
        // The cancel request is engine state that outlives a test, so it is reset here and again
        // in TearDown; otherwise ACancelEndsTheWait could end a later run.
        backup_engine_reset_cancel();
        backup_engine_set_sleep_function(recordWait);
    }
    // The holder's client uses the device, so it is freed before the base class releases that. The
    // sleep function is restored first, so later tests do not inherit the recorder.
    void TearDown() override
    {
        backup_engine_set_sleep_function(nullptr);
        backup_engine_reset_cancel();
        if (holder)
            afc_client_free(holder);
        EnginePhonePiecesTest::TearDown();
    }

    // Another client takes the lock first, as a second computer would.
    void holdLock()
    {
        // A second AFC connection from the same device handle. The open file is not closed here,
        // so the lock lasts until TearDown frees the holder.
        lockdownd_service_descriptor_t service = nullptr;
        ASSERT_EQ(lockdownd_start_service(lockdown, AFC_SERVICE_NAME, &service), LOCKDOWN_E_SUCCESS);
        ASSERT_EQ(afc_client_new(device, service, &holder), AFC_E_SUCCESS);
        lockdownd_service_descriptor_free(service);
        uint64_t handle = 0;
        ASSERT_EQ(afc_file_open(holder, "/com.apple.itunes.lock_sync", AFC_FOPEN_RW, &handle), AFC_E_SUCCESS);
        ASSERT_EQ(afc_file_lock(holder, handle, AFC_LOCK_EX), AFC_E_SUCCESS);
    }

    // The posts have no answer: the phone may not have read the last one
    // when the call returns, so the expected number is waited for first.
    QStringList posted(int expected)
    {
        // Returns once the expected number has arrived or the wait has failed. The list is then
        // built from whatever was received, so an additional post that is already there breaks the
        // comparison as well.
        EXPECT_TRUE(harness.phone().waitForRequest(
            QLatin1String(Services::notification), QStringLiteral("PostNotification"), expected));
        QStringList names;
        for (const Received &request : harness.phone().received(QLatin1String(Services::notification))) {
            if (request.command == QLatin1String("PostNotification"))
                names.append(request.message.toMap().value(QStringLiteral("Name")).toString());
        }
        return names;
    }
    // Counts lock requests from any client, including the one holdLock sends, so a test that uses
    // the holder must compare against a count taken beforehand.
    int lockRequests()
    {
        return static_cast<int>(
            harness.phone().commands(QLatin1String(Services::afc)).count(QStringLiteral("FileLock")));
    }

    afc_client_t holder = nullptr;
};

TEST_F(EngineSyncLockTest, AFreeLockIsTakenAtOnce)
{
    Output output;
    uint64_t lockFile = 0;
    EXPECT_EQ(engine_take_sync_lock(QivoTest::runState(), &shared, afc, &lockFile), 0);
    EXPECT_NE(lockFile, 0u);
    EXPECT_TRUE(waits.empty());
    // The order is the protocol: announce the sync, ask for the lock, and report the start once
    // the lock is held.
    EXPECT_EQ(posted(3),
        (QStringList { QStringLiteral("com.apple.itunes-mobdev.syncWillStart"),
            QStringLiteral("com.apple.itunes-mobdev.syncLockRequest"),
            QStringLiteral("com.apple.itunes-mobdev.syncDidStart") }));
    EXPECT_EQ(output.text(), "");
    EXPECT_EQ(labels(), QStringList { QStringLiteral("qivo-backup") });
}

TEST_F(EngineSyncLockTest, ABusyLockIsTriedFiftyTimesThenTheRunEnds)
{
    holdLock();
    const int before = lockRequests();
    Output output;
    uint64_t lockFile = 0;
    EXPECT_EQ(engine_take_sync_lock(QivoTest::runState(), &shared, afc, &lockFile), -1);
    EXPECT_EQ(lockFile, 0u);
    EXPECT_EQ(lockRequests() - before, 50);
    // Each refused try is followed by a wait, the last one included: 50 * 200 ms, so the engine
    // gives up after ten seconds of real time.
    EXPECT_EQ(waits, std::vector<unsigned>(50, 200u));
    EXPECT_EQ(output.text(), "ERROR: timeout while locking for sync\n");
    // The closing syncDidStart is missing, because the lock was never obtained.
    EXPECT_EQ(posted(2),
        (QStringList { QStringLiteral("com.apple.itunes-mobdev.syncWillStart"),
            QStringLiteral("com.apple.itunes-mobdev.syncLockRequest") }));
}

TEST_F(EngineSyncLockTest, ACancelEndsTheWait)
{
    holdLock();
    backup_engine_set_sleep_function(cancellingWait);
    Output output;
    uint64_t lockFile = 0;
    EXPECT_EQ(engine_take_sync_lock(QivoTest::runState(), &shared, afc, &lockFile), -1);
    // The cancel is noticed right after the third wait, so there is no fourth, and the message is
    // the one for a cancel and not the timeout.
    EXPECT_EQ(waits.size(), 3u);
    EXPECT_EQ(output.text(), "Aborting as requested by user...\n");
}

TEST_F(EngineSyncLockTest, APhoneWithoutLockFileIsNotLockedAndGetsNoFile)
{
    ASSERT_TRUE(QFile::remove(harness.phone().mediaFolder() + QStringLiteral("/com.apple.itunes.lock_sync")));
    uint64_t lockFile = 0;
    // The third result: 1 means there was nothing to lock, apart from 0 for a lock taken and -1
    // for a failure. The handle stays 0, so there is nothing to unlock later.
    EXPECT_EQ(engine_take_sync_lock(QivoTest::runState(), &shared, afc, &lockFile), 1);
    EXPECT_EQ(lockFile, 0u);
    EXPECT_EQ(lockRequests(), 0);
    EXPECT_FALSE(QFile::exists(harness.phone().mediaFolder() + QStringLiteral("/com.apple.itunes.lock_sync")));
    EXPECT_EQ(posted(1), QStringList { QStringLiteral("com.apple.itunes-mobdev.syncWillStart") });
}

// Only from 16.1, and only on a phone that does not say it has no passcode.
TEST(EnginePasscode, OnlyFrom16Point1TheBackupWaitsTwoSecondsForThePrompt)
{
    struct Case
    {
        const char *name;
        unsigned version;
        // 1 for a passcode, 0 for none, -1 when the phone does not say; the unknown case is
        // treated like a passcode.
        int passcodeSet;
        size_t waits;
    };
    // The versions are packed as engine_compat_device_version packs them, so 16.0.3 is 1048579 and
    // 16.1 is 1048832, and the boundary lies between them. The full wait is 20 steps of 100 ms,
    // which makes the two seconds.
    const Case cases[] = {
        { "16.0.3, with a passcode", (16u << 16) | (0u << 8) | 3u, 1, 0 },
        { "16.1, with a passcode", (16u << 16) | (1u << 8), 1, 20 },
        { "16.1, the phone does not say", (16u << 16) | (1u << 8), -1, 20 },
        { "17.5, no passcode", (17u << 16) | (5u << 8), 0, 0 },
    };
    // This test has no fixture, so it installs the recorder itself and has to remove it at the
    // end.
    backup_engine_set_sleep_function(recordWait);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        waits.clear();
        Output output;
        EXPECT_EQ(engine_wait_for_passcode(QivoTest::runState(), c.version, c.passcodeSet), 0);
        EXPECT_EQ(waits, std::vector<unsigned>(c.waits, 100u));
        EXPECT_EQ(output.text(), "") << "no prompt came up";
    }
    backup_engine_set_sleep_function(nullptr);
}

// ---- Password prompt ----

// Standard input replaced by a pipe holding the given bytes, then end of input.
class Stdin
{
public:
    // The bytes are written before anyone reads, so they must fit into the pipe's buffer or the
    // write would block for good. EXPECT is used because a fatal ASSERT cannot return from a
    // constructor.
    explicit Stdin(const std::string &bytes)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // With the write end closed, a read past the given bytes sees end of input; left open, it
        // would block.
        close(fds[1]);
        m_saved = dup(STDIN_FILENO);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        // Replacing the descriptor does not touch the FILE on top of it. Buffered bytes from
        // before would be read first, and an end-of-file flag from an earlier test would stick, so
        // both are cleared.
        __fpurge(stdin);
        clearerr(stdin);
    }
    // What the entry left unread stays in stdin's buffer: it goes with the
    // pipe, so the next test (and the process) reads its own input.
    ~Stdin()
    {
        __fpurge(stdin);
        // Puts the original input back and by that closes the last read end of the pipe; the saved
        // duplicate is then no longer needed.
        dup2(m_saved, STDIN_FILENO);
        close(m_saved);
        clearerr(stdin);
    }

private:
    int m_saved = -1;
};

TEST(EnginePassword, EntryEditsWithDeleteAndEchoesStars)
{
    Output output;
    // The literal is split after \x7f because "d" is a hex digit and would be taken into the
    // escape. Traced: "abc" gives three stars, delete removes "c" and rubs out its star with "\b
    // \b", "d" adds a star, \x01 is skipped without an echo, and the newline ends the entry as
    // "abd".
    Stdin input("abc\x7f"
                "d\x01\n"
                "ignored");
    const std::string entry = take(engine_read_password(QivoTest::runState(), "Enter backup password", 0));
    EXPECT_EQ(entry, "abd");
    EXPECT_EQ(output.text(), "Enter backup password: ***\b \b*\n");
}

TEST(EnginePassword, EntryKeepsAtMost255CharactersAndEndsAtEndOfInput)
{
    Output output;
    Stdin input(std::string(300, 'x'));
    EXPECT_EQ(take(engine_read_password(QivoTest::runState(), "Enter backup password", 0)), std::string(255, 'x'));
    // The 45 characters beyond the limit are still echoed, so the stars number 300 while the entry
    // has 255. No newline was sent; end of input finishes the entry in the same way.
    EXPECT_EQ(output.text(), "Enter backup password: " + std::string(300, '*') + "\n");
}

TEST(EnginePassword, RepeatedEntriesMustMatch)
{
    {
        Output output;
        // A carriage return ends the first entry just as a newline ends the second. The inner
        // block makes this pair restore stdin and the output before the next pair replaces them.
        Stdin input("secret\rsecret\n");
        EXPECT_EQ(take(engine_read_password(QivoTest::runState(), "Enter new backup password", 1)), "secret");
        EXPECT_EQ(output.text(), "Enter new backup password: ******\nEnter new backup password (repeat): ******\n");
    }
    Output output;
    Stdin input("secret\nsecreT\n");
    // A mismatch yields null and not an empty string, so nothing has to be freed here.
    EXPECT_EQ(engine_read_password(QivoTest::runState(), "Enter new backup password", 1), nullptr);
    const std::string text = output.text();
    // The last 29 characters are the message including its newline; what stands before it are the
    // two prompts and their stars.
    EXPECT_EQ(text.substr(text.size() - 29), "ERROR: passwords don't match\n");
    EXPECT_EQ(text.find("secret"), std::string::npos) << "the entry is never echoed";
}

} // namespace
