// SPDX-License-Identifier: GPL-3.0-or-later
// A phone whose backup is its own state (the try-it phones'), changed
// through the client's AFC and house_arrest services between its backups
// and restores: a backup holds the phone as it is at that moment, with the
// times its files have, and a restore puts the files back where the phone
// keeps them.
#include "BackupServiceFixture.h"

#include "VirtualPhone/Installation.h"

#include <QDirIterator>

namespace PhoneBackupTests {

namespace {

class LiveBackupTest : public BackupServiceTest
{
public:
    void SetUp() override
    {
        BackupServiceTest::SetUp();
        Profile profile = defaultProfile(QStringLiteral("00008101-0000LIVEPHONE001"));
        profile.root.insert(QStringLiteral("PasswordProtected"), false);
        profile.apps[0].container[QStringLiteral("Documents/Route.gpx")] = QByteArrayLiteral("<gpx/>");
        holdOwnContent(profile);
        target = &harness.addPhone(profile, Transport::Usb);
        device = openDevice(target->udid());
        ASSERT_TRUE(device);
        app = profile.apps[0].bundleId();
    }

    Afc mediaArea()
    {
        Descriptor descriptor = startService(device.get(), Services::afc);
        afc_client_t raw = nullptr;
        if (!descriptor || afc_client_new(device.get(), descriptor.get(), &raw) != AFC_E_SUCCESS)
            return nullptr;
        return Afc(raw);
    }

    // The app's container through house_arrest, as the transfer page reaches it.
    std::pair<HouseArrest, Afc> container()
    {
        house_arrest_client_t raw = nullptr;
        if (house_arrest_client_start_service(device.get(), &raw, "qivo") != HOUSE_ARREST_E_SUCCESS)
            return {};
        HouseArrest client(raw);
        plist_t reply = nullptr;
        if (house_arrest_send_command(client.get(), "VendContainer", app.toUtf8().constData()) != HOUSE_ARREST_E_SUCCESS
            || house_arrest_get_result(client.get(), &reply) != HOUSE_ARREST_E_SUCCESS)
            return {};
        plist_free(reply);
        afc_client_t afc = nullptr;
        if (afc_client_new_from_house_arrest_client(client.get(), &afc) != AFC_E_SUCCESS)
            return {};
        return { std::move(client), Afc(afc) };
    }

    static bool put(afc_client_t afc, const char *path, const QByteArray &bytes)
    {
        uint64_t handle = 0;
        if (afc_file_open(afc, path, AFC_FOPEN_WRONLY, &handle) != AFC_E_SUCCESS)
            return false;
        uint32_t written = 0;
        const bool ok
            = afc_file_write(afc, handle, bytes.constData(), uint32_t(bytes.size()), &written) == AFC_E_SUCCESS
            && written == uint32_t(bytes.size());
        return afc_file_close(afc, handle) == AFC_E_SUCCESS && ok;
    }

    static std::optional<QByteArray> get(afc_client_t afc, const char *path)
    {
        uint64_t handle = 0;
        if (afc_file_open(afc, path, AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS)
            return std::nullopt;
        QByteArray bytes;
        char buffer[65536];
        uint32_t got = 0;
        while (afc_file_read(afc, handle, buffer, sizeof buffer, &got) == AFC_E_SUCCESS && got > 0)
            bytes.append(buffer, qsizetype(got));
        afc_file_close(afc, handle);
        return bytes;
    }

    // Runs one request against a host that holds `files` (a backup folder
    // kept from an earlier run); the host as the request left it.
    struct Run
    {
        int errorCode = -1000;
        std::map<QString, QByteArray> files;
        QStringList uploaded; // the paths the phone sent, sorted
        QStringList received; // the device-link messages
    };
    Run run(const char *request, const std::map<QString, QByteArray> &files = {}, const QVariantMap &options = {})
    {
        Run result;
        BackupClient client = ready();
        if (!client)
            return result;
        MemoryHost host(client.get(), subject().udid());
        host.files = files;
        for (const auto &[path, bytes] : files)
            host.folders.insert(path.section(u'/', 0, -2));
        if (!send(client.get(), request, options))
            return result;
        result.errorCode = errorCode(host.serve());
        result.files = host.files;
        for (const auto &[path, blocks] : host.blocks)
            result.uploaded.append(path);
        result.received = host.received;
        return result;
    }

    // The records of a backup the host holds, "<domain>/<relativePath>" → entry.
    std::map<QString, BackupEntry> records(const Run &backup)
    {
        std::map<QString, BackupEntry> byPath;
        const auto rows = BackupContent::readManifestDb(backup.files.at(folder("Manifest.db")));
        EXPECT_TRUE(rows);
        for (const BackupEntry &entry : rows.value_or(QList<BackupEntry>()))
            byPath[entry.domain + u'/' + entry.relativePath] = entry;
        return byPath;
    }
    QByteArray stored(const Run &backup, const BackupEntry &entry)
    {
        const auto it = backup.files.find(folder("") + entry.fileId.left(2) + u'/' + entry.fileId);
        return it == backup.files.end() ? QByteArray("(not stored)") : it->second;
    }

    QString app;
};

} // namespace

// Deleted, taken and written between the phone's start and its backup: the
// backup holds the phone as it is then, and its camera roll's records carry
// the times AFC shows for the same files, birth time included.
TEST_F(LiveBackupTest, ABackupHoldsThePhoneAsItIsThen)
{
    Afc media = mediaArea();
    ASSERT_TRUE(media);
    ASSERT_EQ(afc_remove_path(media.get(), "/DCIM/100APPLE/IMG_0001.JPG"), AFC_E_SUCCESS);
    ASSERT_TRUE(put(media.get(), "/DCIM/100APPLE/IMG_0100.JPG", "taken later"));
    subject().setBirthTime(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"), 1700000000123456789ll);
    {
        auto [client, documents] = container();
        ASSERT_TRUE(documents);
        ASSERT_TRUE(put(documents.get(), "/Documents/Added.txt", "written later"));
    }

    const Run first = run("Backup");
    ASSERT_EQ(first.errorCode, 0);
    std::map<QString, BackupEntry> rows = records(first);
    const QString roll = QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/");
    EXPECT_FALSE(rows.count(roll + QStringLiteral("IMG_0001.JPG"))) << "deleted before the backup";
    ASSERT_TRUE(rows.count(roll + QStringLiteral("IMG_0100.JPG")));
    EXPECT_EQ(stored(first, rows[roll + QStringLiteral("IMG_0100.JPG")]), QByteArray("taken later"));
    const QString added = QStringLiteral("AppDomain-") + app + QStringLiteral("/Documents/Added.txt");
    ASSERT_TRUE(rows.count(added));
    EXPECT_EQ(stored(first, rows[added]), QByteArray("written later"));

    int files = 0;
    for (const auto &[path, entry] : rows) {
        if (entry.domain != QLatin1String("CameraRollDomain") || entry.flags != 1)
            continue;
        SCOPED_TRACE(path.toStdString());
        ++files;
        const QMap<QString, QString> info = afcInfo(
            media.get(), (u'/' + entry.relativePath.mid(qsizetype(std::strlen("Media/")))).toUtf8().constData());
        EXPECT_EQ(entry.modified, info.value(QStringLiteral("st_mtime")).toLongLong() / 1000000000);
        EXPECT_EQ(entry.birth, info.value(QStringLiteral("st_birthtime")).toLongLong() / 1000000000);
        EXPECT_EQ(entry.size, info.value(QStringLiteral("st_size")).toLongLong());
    }
    EXPECT_GE(files, 6) << "the photos and the library with its log";
    EXPECT_EQ(rows[roll + QStringLiteral("IMG_0002.JPG")].birth, 1700000000);

    // Nothing changed since: the next backup sends its status and manifests only.
    const Run second = run("Backup", first.files);
    ASSERT_EQ(second.errorCode, 0);
    EXPECT_EQ(
        second.uploaded, (QStringList { folder("Manifest.db"), folder("Manifest.plist"), folder("Status.plist") }));
    // A photo deleted since is removed from the stored backup.
    ASSERT_EQ(afc_remove_path(media.get(), "/DCIM/100APPLE/IMG_0100.JPG"), AFC_E_SUCCESS);
    const Run third = run("Backup", second.files);
    ASSERT_EQ(third.errorCode, 0);
    EXPECT_TRUE(third.received.contains(QStringLiteral("DLMessageRemoveItems")));
    EXPECT_FALSE(records(third).count(roll + QStringLiteral("IMG_0100.JPG")));
    EXPECT_EQ(stored(third, rows[roll + QStringLiteral("IMG_0100.JPG")]), QByteArray("(not stored)"));
}

// Deleted after the backup, then restored: the photo is in the media area
// again and the document in its container, with the times the backup
// recorded, so the next backup finds them unchanged; a photo taken since
// stays, unless the restore is asked to remove what it does not restore.
TEST_F(LiveBackupTest, ARestorePutsTheFilesBackWhereThePhoneKeepsThem)
{
    Afc media = mediaArea();
    ASSERT_TRUE(media);
    const QByteArray photo = get(media.get(), "/DCIM/100APPLE/IMG_0002.JPG").value_or(QByteArray());
    ASSERT_FALSE(photo.isEmpty());
    const Run backup = run("Backup");
    ASSERT_EQ(backup.errorCode, 0);
    const BackupEntry recorded = records(backup)[QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/IMG_0002.JPG")];

    ASSERT_EQ(afc_remove_path(media.get(), "/DCIM/100APPLE/IMG_0002.JPG"), AFC_E_SUCCESS);
    ASSERT_TRUE(put(media.get(), "/DCIM/100APPLE/IMG_0300.JPG", "taken since"));
    {
        auto [client, documents] = container();
        ASSERT_TRUE(documents);
        ASSERT_EQ(afc_remove_path(documents.get(), "/Documents/Route.gpx"), AFC_E_SUCCESS);
    }

    const Run restored = run("Restore", backup.files);
    ASSERT_EQ(restored.errorCode, 0);
    EXPECT_EQ(get(media.get(), "/DCIM/100APPLE/IMG_0002.JPG"), std::optional(photo));
    const QMap<QString, QString> info = afcInfo(media.get(), "/DCIM/100APPLE/IMG_0002.JPG");
    EXPECT_EQ(info.value(QStringLiteral("st_mtime")).toLongLong() / 1000000000, recorded.modified);
    EXPECT_EQ(info.value(QStringLiteral("st_birthtime")).toLongLong() / 1000000000, recorded.birth);
    EXPECT_TRUE(afcList(media.get(), "/DCIM/100APPLE").contains(QStringLiteral("IMG_0300.JPG")));
    {
        auto [client, documents] = container();
        ASSERT_TRUE(documents);
        EXPECT_EQ(get(documents.get(), "/Documents/Route.gpx"), std::optional(QByteArray("<gpx/>")));
    }

    const Run next = run("Backup", backup.files);
    ASSERT_EQ(next.errorCode, 0);
    QStringList sent = next.uploaded;
    sent.removeAll(folder("Manifest.db"));
    sent.removeAll(folder("Manifest.plist"));
    sent.removeAll(folder("Status.plist"));
    const QString since
        = BackupContent::fileId(QStringLiteral("CameraRollDomain"), QStringLiteral("Media/DCIM/100APPLE/IMG_0300.JPG"));
    EXPECT_EQ(sent, QStringList { folder("") + since.left(2) + u'/' + since }) << "the restored files are unchanged";

    const Run cleared = run("Restore", backup.files, { { QStringLiteral("RemoveItemsNotRestored"), true } });
    ASSERT_EQ(cleared.errorCode, 0);
    const QStringList names = afcList(media.get(), "/DCIM/100APPLE");
    EXPECT_FALSE(names.contains(QStringLiteral("IMG_0300.JPG")));
    EXPECT_TRUE(names.contains(QStringLiteral("IMG_0002.JPG")));
}

// A restore of a backup whose Manifest.db names paths that leave the area
// they belong to ("..", ".", empty parts, in the camera roll's folders and in
// an app's container) writes none of them, anywhere on the phone, and still
// restores the files that stay where they belong.
TEST_F(LiveBackupTest, ARestoreWritesNoPathThatLeavesItsFolder)
{
    const QStringList areas { QStringLiteral("CameraRollDomain/Media/DCIM/"),
        QStringLiteral("CameraRollDomain/Media/PhotoData/"), QStringLiteral("AppDomain-") + app + u'/' };
    const QStringList hostile { QStringLiteral("../escape-%1"), QStringLiteral("../../escape-%1"),
        QStringLiteral("100APPLE/../../escape-%1"), QStringLiteral("./escape-%1"),
        QStringLiteral("100APPLE//escape-%1"), QStringLiteral("100APPLE/./escape-%1"), QStringLiteral("100APPLE/..") };
    Profile crafted = subject().profile();
    crafted.backup.content.clear();
    int index = 0;
    for (const QString &area : areas) {
        for (const QString &path : hostile)
            crafted.backup.content[area + path.arg(++index)] = "escaped";
    }
    crafted.backup.content[QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/IMG_0700.JPG")] = "stays inside";
    const BackupContent content(crafted);
    const QList<BackupEntry> entries = content.entries();
    std::map<QString, QByteArray> files {
        { folder("Manifest.db"), content.manifestDb(entries, nullptr) },
        { folder("Manifest.plist"),
            BackupContent::manifestPlist(
                { { QStringLiteral("UniqueDeviceID"), subject().udid() } }, QDateTime::currentDateTimeUtc(), nullptr) },
    };
    for (const BackupEntry &entry : entries) {
        if (entry.flags == 1)
            files[folder("") + entry.fileId.left(2) + u'/' + entry.fileId] = content.data(entry);
    }

    const Run restored = run("Restore", files, { { QStringLiteral("RemoveItemsNotRestored"), true } });
    ASSERT_EQ(restored.errorCode, 0);
    const QString phoneFolder = QFileInfo(subject().mediaFolder()).absolutePath();
    QStringList escaped;
    QDirIterator it(phoneFolder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(QLatin1String("escape-")))
            escaped.append(path);
    }
    EXPECT_EQ(escaped, QStringList());
    EXPECT_TRUE(QFileInfo(subject().mediaFolder() + QStringLiteral("/DCIM")).isDir());
    Afc media = mediaArea();
    ASSERT_TRUE(media);
    EXPECT_EQ(get(media.get(), "/DCIM/100APPLE/IMG_0700.JPG"), std::optional(QByteArray("stays inside")));
    EXPECT_FALSE(subject().backupFiles().count(QStringLiteral("CameraRollDomain/Media/DCIM/../escape-1")))
        << "the phone's record follows what it holds";
}

} // namespace PhoneBackupTests
