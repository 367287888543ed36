// SPDX-License-Identifier: GPL-3.0-or-later
// The files a backup carries through the phone's backup service: blocks,
// stalls, a dropped connection, and what a restore leaves on the phone.
#include "BackupServiceFixture.h"

#include "VirtualPhone/BackupManifest.h"
#include "VirtualPhone/DefaultBackup.h"
#include "VirtualPhone/Installation.h"
#include "VirtualPhone/ProfileService.h"

#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/property_list_service.h>

#include <QCryptographicHash>

#include <cstring>

namespace PhoneBackupTests {

namespace {

// A phone with files to back up: a file of three blocks among small ones.
class BackupContentTest : public BackupServiceTest
{
public:
    static QByteArray pattern(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char(i * 7 + i / 251);
        return bytes;
    }

    void SetUp() override
    {
        BackupServiceTest::SetUp();
        Profile profile = defaultProfile(QStringLiteral("00008101-0000BACKUPCONTENT"));
        profile.root.insert(QStringLiteral("PasswordProtected"), false);
        profile.backup.content = {
            { QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/IMG_0001.JPG"), pattern(900) },
            { QStringLiteral("HomeDomain/Library/Notes/notes.txt"), QByteArrayLiteral("a note") },
            { QStringLiteral("HomeDomain/Library/SMS/sms.db"), pattern(70000) },
        };
        target = &harness.addPhone(profile, Transport::Usb);
        device = openDevice(target->udid());
        ASSERT_TRUE(device);
        // The content model turns the profile's files into entries: none means it lost them.
        ASSERT_FALSE(subject().backupEntries().isEmpty()) << "the backup content model gave no entries";
    }

    QString stored(const BackupEntry &entry)
    {
        return subject().udid() + QLatin1Char('/') + entry.fileId.left(2) + QLatin1Char('/') + entry.fileId;
    }

    std::optional<BackupEntry> entry(const QString &relativePath)
    {
        for (const BackupEntry &e : subject().backupEntries()) {
            if (e.relativePath == relativePath)
                return e;
        }
        return std::nullopt;
    }

    // The stored files the last backup sent, by their backup paths, sorted.
    QStringList uploadedStoredPaths()
    {
        QStringList paths;
        for (const Received &r : subject().received(backupService)) {
            const QString path = r.message.toMap().value(QStringLiteral("Path")).toString();
            if (r.command == QLatin1String("UploadedFile") && !path.endsWith(QLatin1String(".plist"))
                && !path.endsWith(QLatin1String("Manifest.db")))
                paths.append(path);
        }
        paths.sort();
        return paths;
    }

    int uploadedStoredFiles()
    {
        int count = 0;
        for (const Received &r : subject().received(backupService)) {
            const QString path = r.message.toMap().value(QStringLiteral("Path")).toString();
            if (r.command == QLatin1String("UploadedFile") && !path.endsWith(QLatin1String(".plist"))
                && !path.endsWith(QLatin1String("Manifest.db")))
                ++count;
        }
        return count;
    }
};

} // namespace

TEST_F(BackupContentTest, FilesTravelInBlocksAndComeBackOnRestore)
{
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    ASSERT_TRUE(send(client.get(), "Backup"));
    ASSERT_EQ(errorCode(host.serve()), 0);

    const auto big = entry(QStringLiteral("Library/SMS/sms.db"));
    ASSERT_TRUE(big);
    for (const BackupEntry &e : subject().backupEntries()) {
        if (e.flags != 1)
            continue;
        SCOPED_TRACE(qPrintable(e.relativePath));
        ASSERT_TRUE(host.files.count(stored(e)));
        if (e.encryptionKey.isEmpty()) {
            EXPECT_EQ(host.files[stored(e)].size(), e.size);
        }
    }
    EXPECT_EQ(host.files[stored(*big)], pattern(70000));
    // At most 32 KiB of payload per block.
    EXPECT_EQ(host.blocks[stored(*big)], (QList<qsizetype> { 32768, 32768, 70000 - 2 * 32768 }));
    for (const auto &[path, sizes] : host.blocks) {
        for (const qsizetype size : sizes)
            EXPECT_LE(size, 32 * 1024) << qPrintable(path);
    }

    // A restore reads back every stored file; a file the host lacks comes
    // back as an error block under a multi status and is recorded.
    subject().clearReceived();
    subject().requestOnRestore(subject().udid() + QStringLiteral("/ff/missing"));
    ASSERT_TRUE(send(client.get(), "Restore", {}, subject().udid().toUtf8().constData()));
    EXPECT_EQ(errorCode(host.serve()), 0);
    const auto restored = subject().restoredFiles();
    for (const BackupEntry &e : subject().backupEntries()) {
        if (e.flags == 1) {
            const auto it = restored.find(stored(e));
            EXPECT_EQ(it == restored.end() ? QByteArrayLiteral("absent") : it->second, host.files[stored(e)]);
        }
    }
    bool missingRecorded = false;
    bool multiStatus = false;
    for (const Received &r : subject().received(backupService)) {
        const QVariantMap file = r.message.toMap();
        missingRecorded |= r.command == QLatin1String("DownloadedFile")
            && file.value(QStringLiteral("Path")).toString().endsWith(QLatin1String("/ff/missing"))
            && !file.value(QStringLiteral("Ok")).toBool();
        multiStatus
            |= r.command == QLatin1String("DLMessageStatusResponse") && r.message.toList().value(1).toLongLong() == -13;
    }
    EXPECT_TRUE(missingRecorded);
    EXPECT_TRUE(multiStatus);

    ASSERT_TRUE(send(client.get(), "List"));
    const auto list = host.serve();
    ASSERT_EQ(errorCode(list), 0);
    EXPECT_TRUE(list->value(QStringLiteral("Content")).toString().contains(big->fileId));

    // Unback writes every file back in plain under its domain.
    ASSERT_TRUE(send(client.get(), "Unback"));
    ASSERT_EQ(errorCode(host.serve()), 0);
    EXPECT_EQ(host.files[QStringLiteral("_unback_/HomeDomain/Library/SMS/sms.db")], pattern(70000));
    EXPECT_EQ(host.files[QStringLiteral("_unback_/HomeDomain/Library/Notes/notes.txt")], QByteArrayLiteral("a note"));
    // Each folder of the unpacked tree is asked for before its files arrive.
    EXPECT_TRUE(host.folders.count(QStringLiteral("_unback_/HomeDomain/Library/SMS")));
    EXPECT_TRUE(host.folders.count(QStringLiteral("_unback_/HomeDomain/Library/Notes")));
    const qsizetype fetched = host.received.lastIndexOf(QStringLiteral("DLMessageDownloadFiles"));
    const qsizetype made = host.received.indexOf(QStringLiteral("DLMessageCreateDirectory"), fetched);
    EXPECT_GT(made, fetched);
    EXPECT_LT(made, host.received.indexOf(QStringLiteral("DLMessageUploadFiles"), fetched));

    // Incremental: only the changed file travels, the deleted one is removed.
    const auto note = entry(QStringLiteral("Library/Notes/notes.txt"));
    const auto photo = entry(QStringLiteral("Media/DCIM/100APPLE/IMG_0001.JPG"));
    ASSERT_TRUE(note && photo);
    subject().setBackupFile(note->domain, note->relativePath, QByteArrayLiteral("a longer note"));
    subject().removeBackupFile(photo->domain, photo->relativePath);
    subject().clearReceived();
    host.received.clear();
    ASSERT_TRUE(send(client.get(), "Backup"));
    ASSERT_EQ(errorCode(host.serve()), 0);
    EXPECT_TRUE(host.received.contains(QStringLiteral("DLMessageDownloadFiles")));
    EXPECT_EQ(uploadedStoredFiles(), 1);
    EXPECT_FALSE(host.files.count(stored(*photo)));
    EXPECT_EQ(host.files[stored(*note)].size(), entry(note->relativePath)->size);
}

// Backups one after another, each after one change: the phone sends exactly
// the files that changed since the manifest the host holds, removes the ones
// that went, and hands back the manifest of everything it now holds, byte for
// byte the one a phone writing it from scratch makes. The phone plans from its
// own record of its last manifest; a host holding another one (an older copy
// put back) is read and planned against instead.
TEST_F(BackupContentTest, IncrementalBackupsSendExactlyWhatChanged)
{
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    ASSERT_TRUE(send(client.get(), "Backup"));
    ASSERT_EQ(errorCode(host.serve()), 0);
    const QString manifestPath = subject().udid() + QStringLiteral("/Manifest.db");
    const QByteArray firstManifest = host.files[manifestPath];
    ASSERT_FALSE(firstManifest.isEmpty());

    const QString homeDomain = QStringLiteral("HomeDomain");
    const QString notes = QStringLiteral("Library/Notes/notes.txt");
    const QString added = QStringLiteral("Library/Keyboard/words.txt"); // in a folder of its own: later rows move
    const BackupEntry photo = *entry(QStringLiteral("Media/DCIM/100APPLE/IMG_0001.JPG"));
    const auto storedOf = [&](const QString &domain, const QString &path) {
        const QString id = BackupContent::fileId(domain, path);
        return subject().udid() + QLatin1Char('/') + id.left(2) + QLatin1Char('/') + id;
    };
    const struct
    {
        const char *name;
        std::function<void()> change;
        QStringList sent; // stored paths
        QStringList removed;
    } cases[] = {
        { "nothing changed", [] {}, {}, {} },
        { "one file changed", [&] { subject().setBackupFile(homeDomain, notes, QByteArrayLiteral("a longer note")); },
            { storedOf(homeDomain, notes) }, {} },
        { "a file removed", [&] { subject().removeBackupFile(photo.domain, photo.relativePath); }, {},
            { storedOf(photo.domain, photo.relativePath) } },
        { "a file added", [&] { subject().setBackupFile(homeDomain, added, QByteArrayLiteral("words")); },
            { storedOf(homeDomain, added) }, {} },
        { "nothing changed after a file was added", [] {}, {}, {} },
        // The host put the first backup's manifest back: everything since it counts.
        { "the host holds an older manifest", [&] { host.files[manifestPath] = firstManifest; },
            { storedOf(homeDomain, added), storedOf(homeDomain, notes) },
            { storedOf(photo.domain, photo.relativePath) } },
        { "nothing changed after the older manifest", [] {}, {}, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        subject().clearReceived();
        host.messages.clear();
        ASSERT_TRUE(send(client.get(), "Backup"));
        ASSERT_EQ(errorCode(host.serve()), 0);
        QStringList sent = c.sent;
        sent.sort();
        EXPECT_EQ(uploadedStoredPaths(), sent);
        QStringList removed;
        for (const QVariantList &message : host.messages) {
            if (message.value(0).toString() == QLatin1String("DLMessageRemoveItems")) {
                for (const QVariant &path : message.value(1).toList())
                    removed.append(path.toString());
            }
        }
        EXPECT_EQ(removed, c.removed);
        const QList<BackupEntry> now = subject().backupEntries();
        EXPECT_EQ(host.files[manifestPath], encodeManifestDb(now, false));
        const auto listed = BackupContent::readManifestDb(host.files[manifestPath]);
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), now.size());
        for (qsizetype i = 0; i < now.size(); ++i) {
            EXPECT_EQ((*listed)[i].fileId, now[i].fileId);
            EXPECT_EQ((*listed)[i].size, now[i].size);
            EXPECT_EQ((*listed)[i].modified, now[i].modified);
        }
        const std::map<QString, QByteArray> files = subject().backupFiles();
        for (const BackupEntry &e : now) {
            if (e.flags == 1) {
                EXPECT_EQ(host.files[stored(e)], files.at(e.domain + u'/' + e.relativePath))
                    << qPrintable(e.relativePath);
            }
        }
    }
}

TEST_F(BackupContentTest, StallAndCancelHoldTheUploadBetweenFiles)
{
    np_client_t np = nullptr;
    ASSERT_EQ(np_client_start_service(device.get(), &np, "qivo"), NP_E_SUCCESS);
    ASSERT_EQ(np_observe_notification(np, "com.apple.itunes-client.syncCancelRequest"), NP_E_SUCCESS);
    ASSERT_TRUE(subject().waitForRequest(QLatin1String(Services::notification), QStringLiteral("ObserveNotification")));
    NotificationInbox inbox;
    ASSERT_EQ(inbox.listen(np), NP_E_SUCCESS);

    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    subject().cancelBackupAfterFiles(1);
    subject().stallBackupBeforeFile(1);
    ASSERT_TRUE(send(client.get(), "Backup"));
    std::optional<QVariantMap> end;
    std::thread serving([&] { end = host.serve(); });
    ASSERT_TRUE(subject().waitForRequest(backupService, QStringLiteral("Stall")));
    // Held after its first file, with the cancel request already posted.
    inbox.waitFor();
    EXPECT_EQ(uploadedStoredFiles(), 1);
    subject().releaseBackupStall();
    serving.join();
    EXPECT_EQ(errorCode(end), 0);
    const QList<BackupEntry> entries = subject().backupEntries();
    EXPECT_EQ(uploadedStoredFiles(),
        int(std::count_if(entries.cbegin(), entries.cend(), [](const BackupEntry &e) { return e.flags == 1; })));
    np_client_free(np);
}

// A host that cancels answers the upload between two files and hangs up
// while the phone still holds its next file back: the phone's write of that
// file fails, and it still reads the answer that came before the hang-up and
// ends with its closing message, as it does when its writes beat the host.
TEST_F(BackupContentTest, AnAnswerLeftBeforeTheHangUpIsReadAfterAFailedWrite)
{
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    // Status.plist, then the first of the backup's files.
    host.cancelAfterFiles = 2;
    subject().stallBackupBeforeFile(1);
    ASSERT_TRUE(send(client.get(), "Backup"));
    EXPECT_FALSE(host.serve());
    ASSERT_TRUE(subject().waitForRequest(backupService, QStringLiteral("Stall")));
    client.reset();
    subject().releaseBackupStall();
    ASSERT_TRUE(subject().waitForConnections(backupService, 0));

    const QList<Received> trace = subject().received(backupService);
    qsizetype at = 0;
    while (at < trace.size() && trace[at].command != QLatin1String("Stall"))
        ++at;
    QStringList after;
    for (qsizetype i = at + 1; i < trace.size(); ++i)
        after.append(trace[i].command);
    ASSERT_EQ(after, (QStringList { QStringLiteral("DLMessageStatusResponse"), QStringLiteral("Finished") }))
        << qPrintable(after.join(QLatin1Char(' ')));
    const QVariantList answer = trace[at + 1].message.toList();
    EXPECT_EQ(answer.value(1).toLongLong(), -1);
    EXPECT_EQ(answer.value(2).toString(), QStringLiteral("Backup cancelled"));
    const QVariantMap finished = trace[at + 2].message.toList().value(1).toMap();
    EXPECT_NE(finished.value(QStringLiteral("ErrorCode")).toInt(), 0);
    EXPECT_EQ(finished.value(QStringLiteral("ErrorDescription")).toString(),
        QStringLiteral("The host failed to store the files"));
    EXPECT_EQ(uploadedStoredFiles(), 1);
}

TEST_F(BackupContentTest, ConnectionDroppedMidFileLeavesTheFileOut)
{
    // Well past the start and the small files, inside the 70,000-byte file.
    subject().failAfterBytes(backupService, 40000);
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    ASSERT_TRUE(send(client.get(), "Backup"));
    EXPECT_FALSE(host.serve());
    EXPECT_FALSE(host.disconnected);
    const auto big = entry(QStringLiteral("Library/SMS/sms.db"));
    ASSERT_TRUE(big);
    EXPECT_FALSE(host.files.count(stored(*big)));
    // The files before it arrived whole.
    const auto note = entry(QStringLiteral("Library/Notes/notes.txt"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(host.files.count(stored(*note)));
}

// What a restore leaves on the phone, file by file: what the host sent
// replaces the phone's own; a file of the backup the host could not send
// keeps the phone's own copy, also when asked to remove what was not
// restored; only files the backup does not hold go.
TEST(PhoneRestore, AFileTheHostCouldNotSendKeepsThePhonesOwn)
{
    const QString domain = QStringLiteral("HomeDomain");
    const auto phoneContent = [&domain] {
        BackupContent content(defaultProfile(QStringLiteral("00008101-0000RESTOREKEEPS")));
        content.setFile(domain, QStringLiteral("Library/sent.txt"), "phone's sent");
        content.setFile(domain, QStringLiteral("Library/unsent.txt"), "phone's unsent");
        content.setFile(domain, QStringLiteral("Library/next.txt"), "phone's next");
        content.setFile(domain, QStringLiteral("Library/not-in-backup.txt"), "phone only");
        return content;
    };
    RestoredBackup restored;
    restored.source = QStringLiteral("SOURCE");
    for (const BackupEntry &entry : phoneContent().entries()) {
        if (entry.domain == domain && entry.relativePath != QLatin1String("Library/not-in-backup.txt"))
            restored.entries.append(entry);
        if (entry.domain == domain && entry.relativePath == QLatin1String("Library/sent.txt"))
            restored.files[restored.storedPath(entry.fileId)] = "backup's sent";
    }
    ASSERT_EQ(restored.files.size(), 1u);
    for (const bool removeOthers : { false, true }) {
        SCOPED_TRACE(removeOthers ? "removing what is not restored" : "keeping the rest");
        BackupContent phone = phoneContent();
        restored.removeOthers = removeOthers;
        applyRestoredBackup(phone, restored);
        std::map<QString, QByteArray> files;
        for (const BackupEntry &entry : phone.entries()) {
            if (entry.flags == 1 && entry.domain == domain)
                files[entry.relativePath] = phone.data(entry);
        }
        EXPECT_EQ(files[QStringLiteral("Library/sent.txt")], QByteArray("backup's sent"));
        EXPECT_EQ(files[QStringLiteral("Library/unsent.txt")], QByteArray("phone's unsent"));
        EXPECT_EQ(files[QStringLiteral("Library/next.txt")], QByteArray("phone's next"));
        EXPECT_EQ(files.count(QStringLiteral("Library/not-in-backup.txt")), removeOthers ? 0u : 1u);
    }
}

} // namespace PhoneBackupTests

namespace PhoneBackupTests {

namespace {

// A phone whose backup is its own content (the try-it phones'), backed up
// through the client's backup service and read back through its AFC and
// installation clients: the backup holds what the phone holds.
class OwnContentBackupTest : public BackupServiceTest
{
public:
    void SetUp() override
    {
        BackupServiceTest::SetUp();
        Profile profile = withStoreApps(defaultProfile(QStringLiteral("00008101-0000OWNCONTENT01")));
        profile.root.insert(QStringLiteral("PasswordProtected"), false);
        profile.apps[0].container[QStringLiteral("Documents/Route.gpx")] = QByteArrayLiteral("<gpx/>");
        holdOwnContent(profile);
        target = &harness.addPhone(profile, Transport::Usb);
        device = openDevice(target->udid());
        ASSERT_TRUE(device);
    }

    // Every file under a folder of the media area, read through AFC:
    // phone path without the leading "/" → bytes.
    void readTree(afc_client_t afc, const QString &folder, std::map<QString, QByteArray> &files)
    {
        for (const QString &name : afcList(afc, folder.toUtf8().constData())) {
            const QString path = folder + QLatin1Char('/') + name;
            const QByteArray utf8 = path.toUtf8();
            if (afcInfo(afc, utf8.constData()).value(QStringLiteral("st_ifmt")) == QLatin1String("S_IFDIR")) {
                readTree(afc, path, files);
                continue;
            }
            uint64_t handle = 0;
            ASSERT_EQ(afc_file_open(afc, utf8.constData(), AFC_FOPEN_RDONLY, &handle), AFC_E_SUCCESS);
            QByteArray bytes;
            char buffer[65536];
            uint32_t got = 0;
            while (afc_file_read(afc, handle, buffer, sizeof buffer, &got) == AFC_E_SUCCESS && got > 0)
                bytes.append(buffer, got);
            afc_file_close(afc, handle);
            files[path.mid(1)] = bytes;
        }
    }
};

} // namespace

TEST_F(OwnContentBackupTest, TheCameraRollAndTheAppDomainsAreThePhones)
{
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    ASSERT_TRUE(send(client.get(), "Backup"));
    ASSERT_EQ(errorCode(host.serve()), 0);
    const auto manifest = BackupContent::readManifestDb(host.files[folder("Manifest.db")]);
    ASSERT_TRUE(manifest);

    // The camera roll: every file under /DCIM and /PhotoData, by name, size
    // and hash, and nothing else.
    Descriptor descriptor = startService(device.get(), Services::afc);
    ASSERT_TRUE(descriptor);
    afc_client_t raw = nullptr;
    ASSERT_EQ(afc_client_new(device.get(), descriptor.get(), &raw), AFC_E_SUCCESS);
    Afc afc(raw);
    std::map<QString, QByteArray> onPhone;
    readTree(afc.get(), QStringLiteral("/DCIM"), onPhone);
    readTree(afc.get(), QStringLiteral("/PhotoData"), onPhone);
    ASSERT_GE(onPhone.size(), 6u) << "four photos and the library with its log";
    std::map<QString, QByteArray> inBackup;
    QSet<QString> appDomains;
    for (const BackupEntry &e : *manifest) {
        if (e.domain.startsWith(QLatin1String("AppDomain-")))
            appDomains.insert(e.domain.mid(qsizetype(std::strlen("AppDomain-"))));
        if (e.domain != QLatin1String("CameraRollDomain") || e.flags != 1)
            continue;
        ASSERT_TRUE(e.relativePath.startsWith(QLatin1String("Media/"))) << qPrintable(e.relativePath);
        const QString stored = subject().udid() + QLatin1Char('/') + e.fileId.left(2) + QLatin1Char('/') + e.fileId;
        ASSERT_TRUE(host.files.count(stored)) << qPrintable(e.relativePath);
        EXPECT_EQ(e.size, host.files[stored].size());
        inBackup[e.relativePath.mid(6)] = host.files[stored];
    }
    ASSERT_EQ(inBackup.size(), onPhone.size());
    for (const auto &[path, bytes] : onPhone) {
        SCOPED_TRACE(qPrintable(path));
        ASSERT_TRUE(inBackup.count(path));
        EXPECT_EQ(inBackup[path].size(), bytes.size());
        EXPECT_EQ(QCryptographicHash::hash(inBackup[path], QCryptographicHash::Sha256),
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }

    // The app domains: the user apps the installation service lists, each
    // with its container.
    instproxy_client_t proxy = nullptr;
    ASSERT_EQ(instproxy_client_start_service(device.get(), &proxy, "qivo"), INSTPROXY_E_SUCCESS);
    Plist options = Plist::fromVariant(QVariantMap { { QStringLiteral("ApplicationType"), QStringLiteral("User") },
        { QStringLiteral("ReturnAttributes"), QVariantList { QStringLiteral("CFBundleIdentifier") } } });
    plist_t result = nullptr;
    ASSERT_EQ(instproxy_browse(proxy, options.get(), &result), INSTPROXY_E_SUCCESS);
    instproxy_client_free(proxy);
    QSet<QString> installed;
    for (const QVariant &app : Plist(result).toVariant().toList())
        installed.insert(app.toMap().value(QStringLiteral("CFBundleIdentifier")).toString());
    EXPECT_EQ(installed.size(), 30);
    EXPECT_EQ(appDomains, installed);
    const QString first = subject().profile().apps[0].bundleId();
    const QString route
        = BackupContent::fileId(QStringLiteral("AppDomain-") + first, QStringLiteral("Documents/Route.gpx"));
    EXPECT_EQ(host.files[subject().udid() + QLatin1Char('/') + route.left(2) + QLatin1Char('/') + route],
        QByteArrayLiteral("<gpx/>"));
}

// The configuration profiles: the backup holds one stub for each profile the
// profile service lists, with its metadata, after a preinstall, an install
// the owner confirmed and a removal, and none of the removed one.
TEST_F(OwnContentBackupTest, TheProfilesAreTheOnesThePhoneLists)
{
    // One request a connection, as the profile service serves them.
    const auto ask = [this](const QVariantMap &request) {
        Descriptor descriptor = startService(device.get(), Services::profiles);
        EXPECT_TRUE(descriptor);
        if (!descriptor)
            return QVariantMap();
        property_list_service_client_t raw = nullptr;
        EXPECT_EQ(
            property_list_service_client_new(device.get(), descriptor.get(), &raw), PROPERTY_LIST_SERVICE_E_SUCCESS);
        const Plist message = Plist::fromVariant(request);
        EXPECT_EQ(property_list_service_send_xml_plist(raw, message.get()), PROPERTY_LIST_SERVICE_E_SUCCESS);
        plist_t reply = nullptr;
        EXPECT_EQ(
            property_list_service_receive_plist_with_timeout(raw, &reply, 10000), PROPERTY_LIST_SERVICE_E_SUCCESS);
        property_list_service_client_free(raw);
        return Plist(reply).toVariant().toMap();
    };
    const auto installed = [](const QString &identifier, const QString &name) {
        InstalledProfile profile;
        profile.identifier = identifier;
        profile.uuid = QStringLiteral("UUID-") + identifier;
        profile.displayName = name;
        profile.organization = QStringLiteral("Example Corp");
        profile.description = name + QStringLiteral(" for the office.");
        return profile;
    };
    ProfileStore &store = subject().configurationProfiles();
    store.preinstall(installed(QStringLiteral("com.example.office.wifi"), QStringLiteral("Office Wi-Fi")));
    InstalledProfile mail = installed(QStringLiteral("com.example.mail"), QStringLiteral("Mail"));
    mail.removalDisallowed = true;
    store.preinstall(installed(QStringLiteral("com.example.vpn"), QStringLiteral("VPN")));
    store.preinstall(mail);
    const QVariantMap calendar { { QStringLiteral("PayloadType"), QStringLiteral("Configuration") },
        { QStringLiteral("PayloadIdentifier"), QStringLiteral("com.example.calendar") },
        { QStringLiteral("PayloadUUID"), QStringLiteral("4C7D") }, { QStringLiteral("PayloadVersion"), 2 },
        { QStringLiteral("PayloadDisplayName"), QStringLiteral("Calendar") } };
    EXPECT_EQ(ask({ { QStringLiteral("RequestType"), QStringLiteral("InstallProfile") },
                      { QStringLiteral("Payload"), Plist::fromVariant(calendar).toXml() } })
                  .value(QStringLiteral("Status")),
        QStringLiteral("Acknowledged"));
    ASSERT_TRUE(store.confirmProfile(QStringLiteral("com.example.calendar")));
    const QVariantMap gone { { QStringLiteral("PayloadIdentifier"), QStringLiteral("com.example.vpn") } };
    EXPECT_EQ(ask({ { QStringLiteral("RequestType"), QStringLiteral("RemoveProfile") },
                      { QStringLiteral("ProfileIdentifier"), Plist::fromVariant(gone).toXml() } })
                  .value(QStringLiteral("Status")),
        QStringLiteral("Acknowledged"));
    const QVariantMap list = ask({ { QStringLiteral("RequestType"), QStringLiteral("GetProfileList") } });
    const QVariantMap listed = list.value(QStringLiteral("ProfileMetadata")).toMap();
    ASSERT_EQ(list.value(QStringLiteral("OrderedIdentifiers")).toStringList(),
        (QStringList { QStringLiteral("com.example.office.wifi"), QStringLiteral("com.example.mail"),
            QStringLiteral("com.example.calendar") }));

    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    ASSERT_TRUE(send(client.get(), "Backup"));
    ASSERT_EQ(errorCode(host.serve()), 0);
    const auto manifest = BackupContent::readManifestDb(host.files[folder("Manifest.db")]);
    ASSERT_TRUE(manifest);
    QVariantMap stubs;
    for (const BackupEntry &e : *manifest) {
        if (e.domain != QLatin1String(configurationProfilesDomain) || e.flags != 1)
            continue;
        SCOPED_TRACE(qPrintable(e.relativePath));
        const QString stored = subject().udid() + QLatin1Char('/') + e.fileId.left(2) + QLatin1Char('/') + e.fileId;
        ASSERT_TRUE(host.files.count(stored));
        QVariantMap stub = Plist::parse(host.files[stored]).toVariant().toMap();
        const QString identifier = stub.take(QStringLiteral("PayloadIdentifier")).toString();
        EXPECT_EQ(e.relativePath,
            QStringLiteral("Library/ConfigurationProfiles/profile-")
                + QLatin1String(QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha256).toHex())
                + QStringLiteral(".stub"));
        EXPECT_EQ(stub.take(QStringLiteral("PayloadType")), QStringLiteral("Configuration"));
        stubs.insert(identifier, stub);
    }
    EXPECT_EQ(stubs, listed);
}

} // namespace PhoneBackupTests
