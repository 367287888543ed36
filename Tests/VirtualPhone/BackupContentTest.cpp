// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientSession.h"

#include "VirtualPhone/BackupContent.h"
#include "VirtualPhone/BackupCrypto.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/Plist.h"

#include <libimobiledevice/diagnostics_relay.h>
#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/notification_proxy.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

using namespace VirtualPhone;
using namespace QivoTest;

namespace {

// Starts from the default profile and replaces only the generated-file settings, so the default's
// messages, photos and app documents are still there. With no arguments there are no generated
// files. The seed is fixed at 7, so two contents built from equal arguments hold the same bytes,
// which lets a test compare a changed content with a fresh one.
Profile smallProfile(int generatedCount = 0, qint64 generatedSize = 0)
{
    Profile profile = defaultProfile();
    profile.backup.generated.count = generatedCount;
    profile.backup.generated.size = generatedSize;
    profile.backup.generated.seed = 7;
    return profile;
}

// Flattens entries to "domain/path" strings in listing order, so comparing two results compares
// order as well as membership. A domain's root has an empty path and comes out with a trailing
// slash, as "NewDomain/".
QStringList paths(const QList<BackupEntry> &entries)
{
    QStringList list;
    for (const BackupEntry &e : entries)
        list.append(e.domain + QLatin1Char('/') + e.relativePath);
    return list;
}

// Returns the first match, or null when nothing is listed under that domain and path. The result
// points into the caller's list, so it is good only while that list lives unchanged. Pass an empty
// path to find a domain's root.
const BackupEntry *find(const QList<BackupEntry> &entries, const QString &domain, const QString &path)
{
    for (const BackupEntry &e : entries) {
        if (e.domain == domain && e.relativePath == path)
            return &e;
    }
    return nullptr;
}

// These two have namespace scope, so lambdas with an empty capture list can use them too.
const QString home = QStringLiteral("HomeDomain");
const QString smsPath = QStringLiteral("Library/SMS/sms.db");

} // namespace

// --- content ---

TEST(BackupContentModel, EntriesAreTheProfilesTreeWithEveryFolderInStableOrder)
{
    // Three generated files are numbered G000000 to G000002; the table below looks for the last of
    // them and the end of the test for the absence of G000003.
    const Profile profile = smallProfile(3, 100);
    const BackupContent content(profile);
    const QList<BackupEntry> entries = content.entries();
    QStringList sorted = paths(entries);
    std::sort(sorted.begin(), sorted.end());
    // Sorted by domain then path (the paths compare alike here), no duplicates.
    EXPECT_EQ(paths(entries), sorted);
    // A set drops repeats, so an entry listed twice would make it smaller than the list.
    EXPECT_EQ(QSet<QString>(sorted.cbegin(), sorted.cend()).size(), sorted.size());

    const BackupEntry *sms = find(entries, home, smsPath);
    ASSERT_TRUE(sms);
    // The well-known name of the messages database in every backup.
    EXPECT_EQ(sms->fileId, QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
    // The id is a static function of domain and path alone: no profile or file content is needed
    // to compute it. A second fixed value guards against a rule that happens to fit only the
    // messages database.
    EXPECT_EQ(BackupContent::fileId(home, QStringLiteral("Library/AddressBook/AddressBook.sqlitedb")),
        QStringLiteral("31bb7ba8914766d4ba40d6dfb6113c8b614be442"));
    // Flags are 1 for a file and 2 for a folder; the tests below count and skip entries by these
    // values.
    EXPECT_EQ(sms->flags, 1);
    // Octal: 0100000 marks a regular file and 0644 gives read and write to the owner, read to the
    // others.
    EXPECT_EQ(sms->mode, 0100644u);
    // The profile keys its content by domain and path joined with a slash, while an entry keeps
    // the two apart.
    const QByteArray smsBytes = profile.backup.content.at(QStringLiteral("HomeDomain/Library/SMS/sms.db"));
    EXPECT_TRUE(smsBytes.startsWith("SQLite format 3"));
    EXPECT_EQ(sms->size, smsBytes.size());
    EXPECT_EQ(content.data(*sms), smsBytes);

    // Several of these entries are folders that exist because something lies beneath them, down to
    // a domain's root with its empty path. A host needs them listed as well as the files.
    const struct
    {
        const char *name;
        QString domain;
        QString path;
        int flags;
    } items[] = {
        { "a folder of the profile", home, QStringLiteral("Library/SMS/Attachments"), 2 },
        { "the parent of a file", home, QStringLiteral("Library/SMS"), 2 },
        { "a domain's root", home, QString(), 2 },
        { "a camera-roll photo", QStringLiteral("CameraRollDomain"),
            QStringLiteral("Media/DCIM/100APPLE/IMG_0001.HEIC"), 1 },
        { "an app's document", QStringLiteral("AppDomain-com.example.notes"), QStringLiteral("Documents/Trip.txt"), 1 },
        { "an app group's folder", QStringLiteral("AppDomainGroup-group.com.example.notes"),
            QStringLiteral("Library/Caches"), 2 },
        { "a recording", QStringLiteral("MediaDomain"), QStringLiteral("Media/Recordings/20261201 101500.m4a"), 1 },
        { "a generated file", QStringLiteral("MediaDomain"), QStringLiteral("Media/Generated/G000002.bin"), 1 },
        { "the generated folder", QStringLiteral("MediaDomain"), QStringLiteral("Media/Generated"), 2 },
    };
    for (const auto &c : items) {
        SCOPED_TRACE(c.name);
        const BackupEntry *e = find(entries, c.domain, c.path);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->flags, c.flags);
        // The id of a folder or a generated file follows the same rule as that of a plain file.
        EXPECT_EQ(e->fileId, BackupContent::fileId(c.domain, c.path));
    }
    EXPECT_FALSE(find(entries, QStringLiteral("MediaDomain"), QStringLiteral("Media/Generated/G000003.bin")));
}

// Compares three contents: two from the same profile must agree on each generated file, and one
// that differs only in its seed must disagree on each.
TEST(BackupContentModel, GeneratedFilesStreamRepeatableBytes)
{
    // 1001 is not a multiple of 4, 8 or 16, so bytes made in whole blocks and not cut to length
    // would fail the size check.
    const Profile profile = smallProfile(4, 1001);
    const BackupContent content(profile);
    const BackupContent again(profile);
    Profile reseeded = profile;
    reseeded.backup.generated.seed = 8;
    const BackupContent other(reseeded);
    QSet<QByteArray> distinct;
    for (const BackupEntry &e : content.entries()) {
        // The trailing slash leaves out the folder entry "Media/Generated" itself, which has no
        // bytes to compare.
        if (!e.relativePath.startsWith(QStringLiteral("Media/Generated/")))
            continue;
        SCOPED_TRACE(qPrintable(e.relativePath));
        const QByteArray bytes = content.data(e);
        EXPECT_EQ(bytes.size(), 1001);
        EXPECT_EQ(e.size, 1001);
        EXPECT_EQ(again.data(e), bytes);
        EXPECT_NE(other.data(e), bytes);
        distinct.insert(bytes);
    }
    // Four different results show that the bytes depend on the file as well as on the seed. The
    // count also proves that the loop met all four files and did not skip them.
    EXPECT_EQ(distinct.size(), 4);
}

// Takes one content through a host's cases in turn: no manifest, an unreadable one, one that is up
// to date, and one that is older than a set of changes. The changes build on each other, so their
// order and the moment the manifest is taken matter.
TEST(BackupContentModel, PlansUploadOnlyWhatChangedSinceTheHostsManifest)
{
    BackupContent content(smallProfile(10, 64));
    // No manifest means a first backup: each file is uploaded and nothing is removed. Folders are
    // not uploaded, so the expected number counts only entries with flag 1.
    const BackupContent::Plan full = content.plan(std::nullopt);
    int files = 0;
    for (const BackupEntry &e : content.entries())
        files += e.flags == 1;
    EXPECT_EQ(full.upload.size(), files);
    EXPECT_TRUE(full.removeFileIds.isEmpty());
    // A manifest that cannot be read is treated like a missing one and leads to a full upload, not
    // to an empty plan or an error.
    EXPECT_EQ(content.plan(QByteArrayLiteral("not a database")).upload.size(), files);

    // This must be taken before the changes below: it stands for what the host kept from its last
    // backup. The null pointer asks for an unencrypted database.
    const QByteArray manifest = content.manifestDb(content.entries(), nullptr);
    const BackupContent::Plan nothing = content.plan(manifest);
    EXPECT_TRUE(nothing.upload.isEmpty());
    EXPECT_TRUE(nothing.removeFileIds.isEmpty());

    // Same size, new bytes: the modification time tells.
    QByteArray sms = content.data(*find(content.entries(), home, smsPath));
    // Flipping the lowest bit always gives a different byte and leaves the length as it was, so
    // the size cannot reveal the change.
    sms[sms.size() - 1] = char(sms.back() ^ 1);
    content.setFile(home, smsPath, sms);
    content.setFile(home, QStringLiteral("Library/Notes/new.txt"), QByteArrayLiteral("new"));
    content.removeFile(QStringLiteral("AppDomain-com.example.notes"), QStringLiteral("Documents/Trip.txt"));
    // A share of 0.3 of the ten generated files is three files, the number expected from the plan
    // below. The second argument picks which ones, and the test does not depend on the choice.
    content.touchGenerated(0.3, 99);
    const BackupContent::Plan changed = content.plan(manifest);
    QStringList uploaded = paths(changed.upload);
    const QStringList generated = uploaded.filter(QStringLiteral("Media/Generated/"));
    EXPECT_EQ(generated.size(), 3);
    // Taking out the generated paths leaves the named changes in listing order, with Library/Notes
    // before Library/SMS.
    for (const QString &path : generated)
        uploaded.removeOne(path);
    EXPECT_EQ(uploaded,
        (QStringList { QStringLiteral("HomeDomain/Library/Notes/new.txt"), QStringLiteral("HomeDomain/") + smsPath }));
    // Removed files are reported by id, since that is the name the host stores them under. Changed
    // files do not appear here: only the upload list names them.
    EXPECT_EQ(changed.removeFileIds,
        QStringList { BackupContent::fileId(
            QStringLiteral("AppDomain-com.example.notes"), QStringLiteral("Documents/Trip.txt")) });
    for (const BackupEntry &e : changed.upload) {
        if (e.relativePath == smsPath) {
            EXPECT_EQ(content.data(e), sms);
        }
    }

    // A rewritten generated file has new bytes; the others keep theirs.
    const BackupContent original(smallProfile(10, 64));
    for (const BackupEntry &e : content.entries()) {
        if (!e.relativePath.startsWith(QStringLiteral("Media/Generated/G")))
            continue;
        SCOPED_TRACE(qPrintable(e.relativePath));
        const bool rewritten = generated.contains(e.domain + QLatin1Char('/') + e.relativePath);
        // Comparing the two booleans checks both directions: a rewritten file must differ from the
        // original, and a file left alone must match it.
        EXPECT_EQ(content.data(e) != original.data(e), rewritten);
    }
    // The next backup starts from the new manifest and finds nothing to do.
    EXPECT_TRUE(content.plan(content.manifestDb(content.entries(), nullptr)).upload.isEmpty());
}

// Rewriting generated files moves the entries a phone listed before by those
// files' times alone: the same entries as listing them anew gives, a file set
// over a generated one and a removed one included.
TEST(BackupContentModel, RewrittenFilesChangeTheListedEntriesAsAFreshListing)
{
    const QString media = QStringLiteral("MediaDomain");
    // Of the six generated files, G000001 becomes a plain file and G000002 goes away, which leaves
    // four that touching can still rewrite.
    const auto prepare = [&](BackupContent &c) {
        c.setFile(media, QStringLiteral("Media/Generated/G000001.bin"), QByteArrayLiteral("mine"));
        c.removeFile(media, QStringLiteral("Media/Generated/G000002.bin"));
    };
    BackupContent listed(smallProfile(6, 16));
    BackupContent fresh(smallProfile(6, 16));
    prepare(listed);
    prepare(fresh);
    // Only this content is asked for its entries before the rewriting; the other is listed for the
    // first time afterwards. That difference is what the test compares, so do not list the second
    // one early.
    const QList<BackupEntry> before = listed.entries();
    listed.touchGenerated(0.5, 3);
    // A share of 1.0 rewrites all generated files, so the number of moved times below does not
    // depend on which half the first call chose. Both contents get the same shares and seeds in
    // the same order.
    listed.touchGenerated(1.0, 4);
    fresh.touchGenerated(0.5, 3);
    fresh.touchGenerated(1.0, 4);
    const QList<BackupEntry> after = listed.entries();
    const QList<BackupEntry> expected = fresh.entries();
    // Stops here on a difference in length, because the loop indexes both lists by the same
    // position.
    ASSERT_EQ(after.size(), expected.size());
    int moved = 0;
    for (qsizetype i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(qPrintable(expected[i].domain + u'/' + expected[i].relativePath));
        EXPECT_EQ(after[i].domain, expected[i].domain);
        EXPECT_EQ(after[i].relativePath, expected[i].relativePath);
        EXPECT_EQ(after[i].fileId, expected[i].fileId);
        EXPECT_EQ(after[i].size, expected[i].size);
        EXPECT_EQ(after[i].modified, expected[i].modified);
        // Adds one for each entry whose time changed. Position i means the same entry before and
        // after, since rewriting neither adds nor removes entries.
        moved += after[i].modified != before[i].modified;
    }
    // Every generated file still listed as generated: G000000 and G000003 to G000005.
    EXPECT_EQ(moved, 4);
}

// Applies one change per case to a fresh content and compares its paths with those of an untouched
// one. Both what disappeared and what appeared must match the case exactly, so a side effect on
// another entry fails too.
TEST(BackupContentModel, ChangesReachExactlyTheEntriesTheyName)
{
    const QString media = QStringLiteral("MediaDomain");
    const QString firstGenerated = QStringLiteral("Media/Generated/G000000.bin");
    const struct
    {
        const char *name;
        std::function<void(BackupContent &)> change;
        // May be written in any order, because the test sorts it before comparing.
        QStringList gone;
        // Must be written in sorted order: the result is sorted, but this list is compared as it
        // stands.
        QStringList added;
    } cases[] = {
        { "a folder goes with what it holds",
            [](BackupContent &c) { c.removeFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS")); },
            { QStringLiteral("HomeDomain/Library/SMS"), QStringLiteral("HomeDomain/Library/SMS/Attachments"),
                QStringLiteral("HomeDomain/Library/SMS/sms.db"), QStringLiteral("HomeDomain/Library/SMS/sms.db-wal") },
            {} },
        // Media itself stays: the recordings are in it too.
        { "the generated folder takes every generated file",
            [](BackupContent &c) { c.removeFile(QStringLiteral("MediaDomain"), QStringLiteral("Media/Generated/")); },
            { QStringLiteral("MediaDomain/Media/Generated"), QStringLiteral("MediaDomain/Media/Generated/G000000.bin"),
                QStringLiteral("MediaDomain/Media/Generated/G000001.bin") },
            {} },
        { "one generated file", [&](BackupContent &c) { c.removeFile(media, firstGenerated); },
            { QStringLiteral("MediaDomain/Media/Generated/G000000.bin") }, {} },
        { "a new file brings its folders",
            [](BackupContent &c) {
                // One file two levels deep in an unknown domain gives three entries: the domain's
                // root, the folder "a" and the file.
                c.setFile(QStringLiteral("NewDomain"), QStringLiteral("a/b.txt"), QByteArrayLiteral("b"));
            },
            {}, { QStringLiteral("NewDomain/"), QStringLiteral("NewDomain/a"), QStringLiteral("NewDomain/a/b.txt") } },
        { "a path that only looks generated is a plain file",
            [&](BackupContent &c) {
                // The profile generates two files, G000000 and G000001, so number 9 belongs to
                // none of them. Its folder is already listed, hence a single added entry.
                c.setFile(media, QStringLiteral("Media/Generated/G000009.bin"), QByteArrayLiteral("x"));
            },
            {}, { QStringLiteral("MediaDomain/Media/Generated/G000009.bin") } },
    };
    const BackupContent original(smallProfile(2, 16));
    const QStringList before = paths(original.entries());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that no case sees the change made by the one before.
        BackupContent content(smallProfile(2, 16));
        c.change(content);
        const QStringList after = paths(content.entries());
        QStringList gone;
        for (const QString &path : before) {
            if (!after.contains(path))
                gone.append(path);
        }
        QStringList added;
        for (const QString &path : after) {
            if (!before.contains(path))
                added.append(path);
        }
        gone.sort();
        added.sort();
        QStringList expectedGone = c.gone;
        expectedGone.sort();
        EXPECT_EQ(gone, expectedGone);
        EXPECT_EQ(added, c.added);
    }
    // A file set over a generated one replaces its bytes and is listed once.
    BackupContent content(smallProfile(2, 16));
    // The path is already listed as a generated file, so the listing must stay the same while the
    // bytes become the ones set here.
    content.setFile(media, firstGenerated, QByteArrayLiteral("mine"));
    EXPECT_EQ(paths(content.entries()), before);
    EXPECT_EQ(content.data(*find(content.entries(), media, firstGenerated)), QByteArrayLiteral("mine"));
}

// Checks the database twice: through the model's own reader, which must give back the entries that
// went in, and then through plain SQLite and the keyed-archive layout, so that a mistake shared by
// writer and reader would still show.
TEST(BackupContentModel, ManifestDbIsSqliteWithArchivedFileRecords)
{
    const BackupContent content(smallProfile(2, 10));
    const QList<BackupEntry> entries = content.entries();
    const QByteArray bytes = content.manifestDb(entries, nullptr);
    const auto back = BackupContent::readManifestDb(bytes);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), entries.size());
    // Rows are compared by position, so reading back must also keep the order of the entries.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(qPrintable(entries[i].relativePath));
        EXPECT_EQ((*back)[i].fileId, entries[i].fileId);
        EXPECT_EQ((*back)[i].domain, entries[i].domain);
        EXPECT_EQ((*back)[i].relativePath, entries[i].relativePath);
        EXPECT_EQ((*back)[i].flags, entries[i].flags);
        EXPECT_EQ((*back)[i].size, entries[i].size);
        EXPECT_EQ((*back)[i].modified, entries[i].modified);
        EXPECT_EQ((*back)[i].mode, entries[i].mode);
        EXPECT_TRUE((*back)[i].encryptionKey.isEmpty());
    }
    // The right opening characters are not enough: these 15 bytes are shorter than an SQLite
    // header, and the reader answers with no value instead of an empty list.
    EXPECT_EQ(BackupContent::readManifestDb(QByteArrayLiteral("SQLite format 3")), std::nullopt);

    // The file record as any keyed-archive reader sees it.
    QTemporaryDir folder;
    // SQLite opens a file by its path, so the bytes go to a temporary folder first. The file is
    // closed before opening so that all of it is on disk.
    const QString path = folder.filePath(QStringLiteral("Manifest.db"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *row = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT file FROM Files WHERE fileID = ?", -1, &row, nullptr), SQLITE_OK);
    const QByteArray id = BackupContent::fileId(home, smsPath).toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy of the id, so the statement does not depend
    // on the lifetime of the byte array.
    sqlite3_bind_text(row, 1, id.constData(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
    // The blob must be copied before the statement is finalized, because the pointer SQLite
    // returns for a column is no longer valid after that.
    const QByteArray blob(static_cast<const char *>(sqlite3_column_blob(row, 0)), sqlite3_column_bytes(row, 0));
    sqlite3_finalize(row);
    int tables = 0;
    // The callback receives the count as text and stores it through the pointer passed along;
    // returning 0 tells SQLite to carry on. Both table names must exist for the result to be 2.
    sqlite3_exec(
        db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('Files', 'Properties')",
        [](void *count, int, char **values, char **) {
            *static_cast<int *>(count) = atoi(values[0]);
            return 0;
        },
        &tables, nullptr);
    // Comes after the finalize above, as sqlite3_close refuses to close a connection that still
    // has an open statement.
    sqlite3_close(db);
    EXPECT_EQ(tables, 2);
    EXPECT_TRUE(blob.startsWith("bplist00"));
    const QVariantMap archive = Plist::parse(blob).toVariant().toMap();
    EXPECT_EQ(archive.value(QStringLiteral("$archiver")).toString(), QStringLiteral("NSKeyedArchiver"));
    EXPECT_EQ(archive.value(QStringLiteral("$version")).toLongLong(), 100000);
    // A keyed archive keeps its objects in one flat list and refers to them by index. The "root"
    // number in "$top" leads to the file record, and the record's "$class" number leads to its
    // class description.
    const QVariantList objects = archive.value(QStringLiteral("$objects")).toList();
    const qlonglong root = archive.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root")).toLongLong();
    const QVariantMap record = objects.value(root).toMap();
    const QVariantMap classInfo = objects.value(record.value(QStringLiteral("$class")).toLongLong()).toMap();
    EXPECT_EQ(classInfo.value(QStringLiteral("$classname")).toString(), QStringLiteral("MBFile"));
    // The path is an object of its own, reached through its index, while the numbers below are
    // stored directly in the record.
    EXPECT_EQ(objects.value(record.value(QStringLiteral("RelativePath")).toLongLong()).toString(), smsPath);
    const BackupEntry *sms = find(entries, home, smsPath);
    EXPECT_EQ(record.value(QStringLiteral("Size")).toLongLong(), sms->size);
    EXPECT_EQ(record.value(QStringLiteral("LastModified")).toLongLong(), sms->modified);
    EXPECT_EQ(record.value(QStringLiteral("UserID")).toLongLong(), 501);
    EXPECT_EQ(record.value(QStringLiteral("ProtectionClass")).toLongLong(), 3);
    // In an unencrypted backup the key is left out of the record altogether, not stored as an
    // empty value.
    EXPECT_FALSE(record.contains(QStringLiteral("EncryptionKey")));
}

// The phone's record of the manifest it wrote last: the next manifest written
// from it is byte for byte the one written from scratch, its rows are what
// reading the database back gives, and it recognises only those very bytes
// under that very encryption.
TEST(BackupContentModel, KeptManifestWritesAndReadsBackAsTheDatabaseDoes)
{
    // Compares all fields of two row lists, including protection class, key and digest. The ASSERT
    // on the size leaves only this lambda, so after a mismatch the calling test goes on to its
    // next checks.
    const auto sameRows = [](const QList<BackupEntry> &a, const QList<BackupEntry> &b) {
        ASSERT_EQ(a.size(), b.size());
        for (qsizetype i = 0; i < a.size(); ++i) {
            SCOPED_TRACE(qPrintable(a[i].domain + u'/' + a[i].relativePath));
            EXPECT_EQ(a[i].fileId, b[i].fileId);
            EXPECT_EQ(a[i].domain, b[i].domain);
            EXPECT_EQ(a[i].relativePath, b[i].relativePath);
            EXPECT_EQ(a[i].flags, b[i].flags);
            EXPECT_EQ(a[i].size, b[i].size);
            EXPECT_EQ(a[i].modified, b[i].modified);
            EXPECT_EQ(a[i].mode, b[i].mode);
            EXPECT_EQ(a[i].protectionClass, b[i].protectionClass);
            EXPECT_EQ(a[i].encryptionKey, b[i].encryptionKey);
            EXPECT_EQ(a[i].digest, b[i].digest);
        }
    };
    // Two sets of keys from different passwords: the first encrypts, the second serves to show
    // that a kept manifest does not accept keys it was not written with.
    const BackupEncryption encryption = makeBackupEncryption(QStringLiteral("hunter2"), 1, 1, 3);
    const BackupEncryption other = makeBackupEncryption(QStringLiteral("hunter3"), 1, 1, 4);
    const struct
    {
        const char *name;
        // Null stands for an unencrypted backup; otherwise it points to one of the two local
        // encryptions above.
        const BackupEncryption *keys;
        bool digests;
    } modes[] = {
        { "plain", nullptr, false },
        { "encrypted", &encryption, false },
        { "with digests", nullptr, true },
    };
    // The steps run in this order on one content and their changes add up. Each manifest is
    // therefore written with a record left by the previous step, which is the case the record has
    // to get right.
    const struct
    {
        const char *name;
        std::function<void(BackupContent &)> change;
    } steps[] = {
        { "first", [](BackupContent &) {} },
        { "nothing changed", [](BackupContent &) {} },
        { "one file changed", [](BackupContent &c) { c.setFile(home, smsPath, QByteArrayLiteral("new")); } },
        { "generated files rewritten", [](BackupContent &c) { c.touchGenerated(0.5, 5); } },
        { "a file removed",
            [](BackupContent &c) {
                c.removeFile(QStringLiteral("AppDomain-com.example.notes"), QStringLiteral("Documents/Trip.txt"));
            } },
        { "a file added before others, in a new folder",
            [](BackupContent &c) { c.setFile(QStringLiteral("AAADomain"), QStringLiteral("a/b.txt"), "b"); } },
    };
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.name);
        Profile profile = smallProfile(4, 20);
        // Has to be set before the content is built from the profile on the next line.
        profile.backup.recordDigests = mode.digests;
        BackupContent content(profile);
        // One record serves all steps of a mode and starts empty for the next mode, so rows with
        // and without keys or digests never mix in it.
        KeptManifest kept;
        QByteArray before;
        for (const auto &step : steps) {
            SCOPED_TRACE(step.name);
            step.change(content);
            QList<BackupEntry> entries = content.entries();
            if (mode.keys) {
                // storedBytes fills in the entry's encryption key, which is why the list is a
                // changeable copy. The returned bytes are not needed here, only the keys that
                // manifestDb then writes into the rows. Folders have no bytes and get no key.
                for (qsizetype i = 0; i < entries.size(); ++i) {
                    if (entries[i].flags == 1)
                        content.storedBytes(entries[i], mode.keys, quint32(i));
                }
            }
            const QByteArray stored = content.manifestDb(entries, mode.keys, &kept);
            ASSERT_FALSE(stored.isEmpty());
            // The call without a record writes from scratch. Equal bytes are required in the
            // encrypted mode too, so encrypting the same database with the same keys has to be
            // repeatable.
            EXPECT_EQ(stored, content.manifestDb(entries, mode.keys));
            // The reader takes only a plain database, so an encrypted one is first opened with the
            // manifest key. A failed decryption gives an empty array here and shows in the checks
            // that follow.
            const QByteArray plain = mode.keys
                ? BackupCrypto::decrypt(mode.keys->manifestKeyPlain, stored).value_or(QByteArray())
                : stored;
            const auto back = BackupContent::readManifestDb(plain);
            ASSERT_TRUE(back);
            sameRows(kept.readBack(), *back);
            // The mode is what the rows carry: keys only when encrypted.
            for (const BackupEntry &row : *back) {
                if (row.flags == 1) {
                    EXPECT_EQ(row.encryptionKey.isEmpty(), mode.keys == nullptr);
                }
            }
            EXPECT_TRUE(kept.holds(stored, mode.keys));
            // The same bytes under the other kind of backup: keys where there were none, or none
            // where there were some.
            EXPECT_FALSE(kept.holds(stored, mode.keys ? nullptr : &encryption));
            EXPECT_FALSE(kept.holds(stored, mode.keys ? &other : &encryption));
            QByteArray altered = stored;
            // One flipped bit in the middle leaves the length and both ends as they were, so only
            // a look at the whole content can tell the difference.
            altered[altered.size() / 2] = char(altered[altered.size() / 2] ^ 1);
            EXPECT_FALSE(kept.holds(altered, mode.keys));
            // At the first step there is no earlier manifest to ask about. At "nothing changed"
            // the earlier one may still be the current one, so it is left out. The step is
            // recognised by its name: renaming it in the table means renaming it here.
            if (!before.isEmpty() && std::strcmp(step.name, "nothing changed") != 0) {
                EXPECT_FALSE(kept.holds(before, mode.keys));
            }
            before = stored;
        }
    }
    // A record that never saw a manifest holds nothing, not even empty bytes that would equal its
    // own empty state.
    EXPECT_FALSE(KeptManifest().holds(QByteArray(), nullptr));
}

// Encrypts the files and the manifest with one set of keys, then opens everything again from the
// password and the stored bytes, without using the plain keys held in the encryption object.
TEST(BackupContentModel, EncryptedBackupsOpenWithThePasswordAlone)
{
    // 33 bytes is one more than two 16-byte blocks, so the size check at the end passes only if
    // the padding added for encryption is taken off again.
    const BackupContent content(smallProfile(1, 33));
    const BackupEncryption encryption = makeBackupEncryption(QStringLiteral("hunter2"), 1, 1, 3);
    QList<BackupEntry> entries = content.entries();
    QHash<QString, QByteArray> stored;
    quint32 index = 0;
    // Iterates by reference because storedBytes writes each file's wrapped key into its entry.
    // This has to happen before manifestDb runs on the same list, or the rows would carry no keys.
    // The counter gives each file a number of its own.
    for (BackupEntry &e : entries) {
        if (e.flags == 1)
            stored.insert(e.fileId, content.storedBytes(e, &encryption, index++));
    }
    const QDateTime date(QDate(2026, 12, 17), QTime(4, 0), QTimeZone::utc());
    // Lockdown values of the phone, passed in by the caller; the device id is looked for below in
    // the manifest's Lockdown dictionary.
    const QVariantMap root { { QStringLiteral("ProductVersion"), QStringLiteral("17.5.1") },
        { QStringLiteral("UniqueDeviceID"), QStringLiteral("udid-1") }, { QStringLiteral("PasswordProtected"), true } };
    const QVariantMap manifest
        = Plist::parse(BackupContent::manifestPlist(root, date, &encryption)).toVariant().toMap();
    EXPECT_TRUE(manifest.value(QStringLiteral("IsEncrypted")).toBool());
    EXPECT_EQ(manifest.value(QStringLiteral("Version")).toString(), QStringLiteral("10.0"));
    EXPECT_TRUE(manifest.value(QStringLiteral("WasPasscodeSet")).toBool());
    EXPECT_EQ(manifest.value(QStringLiteral("Date")).toDateTime(), date);
    EXPECT_EQ(manifest.value(QStringLiteral("Lockdown")).toMap().value(QStringLiteral("UniqueDeviceID")).toString(),
        QStringLiteral("udid-1"));

    // What a host does: the password unlocks the bag, the bag the manifest key, that Manifest.db.
    const auto bag = BackupCrypto::unlockKeybag(
        manifest.value(QStringLiteral("BackupKeyBag")).toByteArray(), QStringLiteral("hunter2"));
    ASSERT_TRUE(bag);
    const auto manifestKey
        = BackupCrypto::unwrapFileKey(*bag, manifest.value(QStringLiteral("ManifestKey")).toByteArray());
    ASSERT_TRUE(manifestKey);
    const QByteArray encryptedDb = content.manifestDb(entries, &encryption);
    // Encryption works in 16-byte blocks, so the encrypted database is always a whole number of
    // them.
    EXPECT_EQ(encryptedDb.size() % 16, 0);
    EXPECT_FALSE(encryptedDb.startsWith("SQLite"));
    // An encrypted database handed over by mistake gives no value, not a list of wrong rows.
    EXPECT_EQ(BackupContent::readManifestDb(encryptedDb), std::nullopt);
    const auto plainDb = BackupCrypto::decrypt(*manifestKey, encryptedDb);
    ASSERT_TRUE(plainDb);
    const auto back = BackupContent::readManifestDb(*plainDb);
    ASSERT_TRUE(back);
    int files = 0;
    for (const BackupEntry &e : *back) {
        if (e.flags != 1) {
            EXPECT_TRUE(e.encryptionKey.isEmpty());
            continue;
        }
        SCOPED_TRACE(qPrintable(e.relativePath));
        ++files;
        // Each file has its own key, wrapped in its row, and the unlocked bag is what unwraps it.
        const auto key = BackupCrypto::unwrapFileKey(*bag, e.encryptionKey);
        ASSERT_TRUE(key);
        const auto plain = BackupCrypto::decrypt(*key, stored.value(e.fileId));
        ASSERT_TRUE(plain);
        // The row records the size of the plain file, not that of the padded bytes the host
        // stores.
        EXPECT_EQ(plain->size(), e.size);
        // The entry came out of the database, not from the content's own list, and still leads to
        // the right bytes.
        EXPECT_EQ(*plain, content.data(e));
    }
    // Shows that all encrypted files were found in the database, so none was skipped by the loop
    // above.
    EXPECT_EQ(files, stored.size());
    // Searching the raw bytes is enough here, since a property list keeps such a key as plain
    // ASCII whether it is XML or binary.
    EXPECT_EQ(BackupContent::manifestPlist(root, date, nullptr).contains("BackupKeyBag"), false);
}

TEST(BackupContentModel, StatusPlistNamesTheSnapshotState)
{
    const QDateTime date(QDate(2026, 12, 17), QTime(4, 0), QTimeZone::utc());
    const QVariantMap status
        = Plist::parse(BackupContent::statusPlist(QStringLiteral("finished"), date, true)).toVariant().toMap();
    EXPECT_EQ(status.value(QStringLiteral("SnapshotState")).toString(), QStringLiteral("finished"));
    EXPECT_EQ(status.value(QStringLiteral("BackupState")).toString(), QStringLiteral("new"));
    EXPECT_EQ(status.value(QStringLiteral("Version")).toString(), QStringLiteral("3.3"));
    EXPECT_TRUE(status.value(QStringLiteral("IsFullBackup")).toBool());
    EXPECT_EQ(status.value(QStringLiteral("Date")).toDateTime(), date);
    // 32 hexadecimal digits and four hyphens make 36 characters; a UUID written with braces would
    // have 38.
    EXPECT_EQ(status.value(QStringLiteral("UUID")).toString().size(), 36);
}

// Saves a profile to a folder, loads it again and compares the backup content built from each. The
// values are chosen to differ from the default profile's, so settings lost on the way cannot pass
// by falling back to defaults.
TEST(BackupContentModel, ProfileFolderKeepsTheBackupContent)
{
    QTemporaryDir folder;
    Profile original = smallProfile(5, 20);
    original.backup.keybagIterations = 1;
    original.backup.dataProtectionIterations = 1;
    // A file the default profile does not have, so after loading it can only have come from the
    // folder.
    original.backup.content.insert({ QStringLiteral("HomeDomain/Library/Extra/x.bin"), QByteArrayLiteral("x") });
    QString error;
    ASSERT_TRUE(saveProfile(original, folder.path(), &error)) << qPrintable(error);
    // A content key becomes a path below "backup" as it stands, with the domain as the first
    // folder.
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("backup/HomeDomain/Library/SMS/sms.db"))));
    const auto loaded = loadProfile(folder.path(), &error);
    ASSERT_TRUE(loaded) << qPrintable(error);
    EXPECT_EQ(loaded->backup.generated.count, 5);
    EXPECT_EQ(loaded->backup.generated.size, 20);
    EXPECT_EQ(loaded->backup.generated.seed, 7u);
    EXPECT_EQ(loaded->backup.keybagIterations, 1);
    EXPECT_EQ(loaded->backup.dataProtectionIterations, 1);
    const BackupContent before(original);
    const BackupContent after(*loaded);
    EXPECT_EQ(paths(after.entries()), paths(before.entries()));
    const BackupEntry *extra = find(after.entries(), home, QStringLiteral("Library/Extra/x.bin"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(after.data(*extra), QByteArrayLiteral("x"));
    // The iteration count of 1 belongs to this test's copy; the default profile still asks for ten
    // million.
    EXPECT_EQ(defaultProfile().backup.dataProtectionIterations, 10000000);
}

// --- the services a backup meets, through the real client ---

namespace {

// Adds AFC helpers to the device fixture, whose tests talk to the virtual phone through
// libimobiledevice and look at its state through phone().
class BackupServicesTest : public DeviceTest
{
public:
    // The result code is not returned. When the service does not start, the pointer stays null and
    // the holder is empty, so callers assert on the holder before using it.
    Afc startAfc()
    {
        afc_client_t afc = nullptr;
        afc_client_start_service(device.get(), &afc, "qivo");
        return Afc(afc);
    }

    // Reads a file over AFC to its end. A path that cannot be opened and an empty file both give
    // an empty array, so a test that expects content also checks that the result is not empty.
    QByteArray readAll(afc_client_t afc, const char *path)
    {
        uint64_t handle = 0;
        if (afc_file_open(afc, path, AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS)
            return {};
        QByteArray out;
        char buffer[4096];
        uint32_t got = 0;
        // AFC reports the end of a file as a successful read of zero bytes, so the loop needs both
        // conditions. With full reads, 10000 bytes arrive as 4096, 4096 and 1808, and a fourth
        // read ends the loop.
        while (afc_file_read(afc, handle, buffer, sizeof buffer, &got) == AFC_E_SUCCESS && got > 0)
            out.append(buffer, got);
        afc_file_close(afc, handle);
        return out;
    }
};

} // namespace

// Passes the lock back and forth between the phone and one open client handle, then removes the
// lock file. The steps depend on each other: each begins with the lock where the step before left
// it.
TEST_F(BackupServicesTest, SyncLockHeldByThePhoneAnswersWouldBlock)
{
    Afc afc = startAfc();
    ASSERT_TRUE(afc);
    uint64_t handle = 0;
    ASSERT_EQ(afc_file_open(afc.get(), "/com.apple.itunes.lock_sync", AFC_FOPEN_RW, &handle), AFC_E_SUCCESS);
    ASSERT_TRUE(phone().holdSyncLock(true));
    EXPECT_EQ(afc_file_lock(afc.get(), handle, AFC_LOCK_EX), AFC_E_OP_WOULD_BLOCK);
    // The second try shows that a refused attempt changes nothing: the phone still holds the lock.
    // A host may therefore keep retrying on the same handle.
    EXPECT_EQ(afc_file_lock(afc.get(), handle, AFC_LOCK_EX), AFC_E_OP_WOULD_BLOCK);
    ASSERT_TRUE(phone().holdSyncLock(false));
    // The handle opened before the phone let go gets the lock without being opened again.
    EXPECT_EQ(afc_file_lock(afc.get(), handle, AFC_LOCK_EX), AFC_E_SUCCESS);
    // While the client holds it the phone cannot take it.
    EXPECT_FALSE(phone().holdSyncLock(true));
    EXPECT_EQ(afc_file_lock(afc.get(), handle, AFC_LOCK_UN), AFC_E_SUCCESS);
    EXPECT_TRUE(phone().holdSyncLock(true));
    afc_file_close(afc.get(), handle);
    // The phone never makes the file: without it there is nothing to hold.
    EXPECT_TRUE(phone().holdSyncLock(false));
    // The phone has released the lock by now, so the refusal that follows comes from the missing
    // file alone.
    ASSERT_EQ(afc_remove_path(afc.get(), "/com.apple.itunes.lock_sync"), AFC_E_SUCCESS);
    EXPECT_FALSE(phone().holdSyncLock(true));
    // Looks at the folder on disk, to be sure that the failed attempt did not create the file.
    EXPECT_FALSE(QFile::exists(media(QStringLiteral("com.apple.itunes.lock_sync"))));
}

// Reads the files through AFC and compares them with the profile, then writes one through AFC and
// compares it with what lies on disk.
TEST_F(BackupServicesTest, MediaAreaHoldsTheFilesABackupReadsAndTakesTheRestoreFolder)
{
    Afc afc = startAfc();
    ASSERT_TRUE(afc);
    for (const char *path : { "/Books/iBooksData2.plist", "/iTunes_Control/iTunes/IC-Info.sidb",
             "/iTunes_Control/iTunes/iTunesPrefs", "/iTunes_Control/iTunes/VoiceMemos.plist" }) {
        SCOPED_TRACE(path);
        const QByteArray bytes = readAll(afc.get(), path);
        EXPECT_FALSE(bytes.isEmpty());
        // AFC paths start with a slash while the profile's media keys do not, so the first
        // character is dropped for the lookup.
        EXPECT_EQ(bytes, phone().profile().media.at(QString::fromLatin1(path).mid(1)));
    }
    EXPECT_EQ(readAll(afc.get(), "/com.apple.itunes.lock_sync"), QByteArray());
    // The folder has to exist before a file can be opened for writing in it.
    ASSERT_EQ(afc_make_directory(afc.get(), "/iTunesRestore"), AFC_E_SUCCESS);
    uint64_t handle = 0;
    ASSERT_EQ(
        afc_file_open(afc.get(), "/iTunesRestore/RestoreApplications.plist", AFC_FOPEN_WR, &handle), AFC_E_SUCCESS);
    uint32_t written = 0;
    ASSERT_EQ(afc_file_write(afc.get(), handle, "<plist/>", 8, &written), AFC_E_SUCCESS);
    EXPECT_EQ(written, 8u);
    // Closing comes before the look at the disk, so that the written bytes have reached the file.
    ASSERT_EQ(afc_file_close(afc.get(), handle), AFC_E_SUCCESS);
    QFile stored(phone().mediaFolder() + QStringLiteral("/iTunesRestore/RestoreApplications.plist"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), QByteArrayLiteral("<plist/>"));
}

// Asks the diagnostics service for MobileGestalt keys under different system versions and passcode
// settings. The answer's own Status tells whether the keys are deprecated.
TEST_F(BackupServicesTest, MobileGestaltAnswersPasswordConfiguredOnEveryVersion)
{
    const struct
    {
        const char *name;
        const char *version;
        bool passcode;
        QStringList keys;
        QVariantMap expected;
    } cases[] = {
        { "17 with a passcode", "17.5.1", true, { QStringLiteral("PasswordConfigured") },
            { { QStringLiteral("PasswordConfigured"), true },
                { QStringLiteral("Status"), QStringLiteral("Success") } } },
        { "17 without one", "17.5.1", false, { QStringLiteral("PasswordConfigured") },
            { { QStringLiteral("PasswordConfigured"), false },
                { QStringLiteral("Status"), QStringLiteral("Success") } } },
        { "17 with another key: deprecated, the passcode still answered", "17.5.1", true,
            { QStringLiteral("PasswordConfigured"), QStringLiteral("ProductType") },
            { { QStringLiteral("PasswordConfigured"), true },
                { QStringLiteral("Status"), QStringLiteral("MobileGestaltDeprecated") } } },
        { "16 without a passcode", "16.7.8", false, { QStringLiteral("PasswordConfigured") },
            { { QStringLiteral("PasswordConfigured"), false },
                { QStringLiteral("Status"), QStringLiteral("Success") } } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The phone is changed while it runs. Each case sets both the version and the passcode, so
        // nothing is left over from the case before, and a new diagnostics session is started
        // afterwards.
        phone().setValue({}, QStringLiteral("ProductVersion"), QLatin1String(c.version));
        phone().setPasscode(c.passcode);
        diagnostics_relay_client_t diag = nullptr;
        ASSERT_EQ(diagnostics_relay_client_start_service(device.get(), &diag, "qivo"), DIAGNOSTICS_RELAY_E_SUCCESS);
        Plist keys = Plist::fromVariant(c.keys);
        plist_t result = nullptr;
        // The query itself succeeds in the deprecated case too; only the Status inside the answer
        // differs.
        EXPECT_EQ(diagnostics_relay_query_mobilegestalt(diag, keys.get(), &result), DIAGNOSTICS_RELAY_E_SUCCESS);
        // The whole dictionary is compared, so in the deprecated case ProductType must be missing
        // from the answer and not merely empty.
        EXPECT_EQ(Plist(result).toVariant().toMap().value(QStringLiteral("MobileGestalt")).toMap(), c.expected);
        // Tells the service that the session is over before the client is freed, once for each
        // case.
        diagnostics_relay_goodbye(diag);
        diagnostics_relay_client_free(diag);
    }
}

// Asks the installation proxy for three attributes of the user's apps and collects which of them
// each app really carries. An attribute that an app lacks is absent from its dictionary.
TEST_F(BackupServicesTest, StoreAppsCarrySinfAndMetadataAndOneAppHasNeither)
{
    instproxy_client_t proxy = nullptr;
    ASSERT_EQ(instproxy_client_start_service(device.get(), &proxy, "qivo"), INSTPROXY_E_SUCCESS);
    Plist options = Plist::fromVariant(QVariantMap {
        { QStringLiteral("ApplicationType"), QStringLiteral("User") },
        { QStringLiteral("ReturnAttributes"),
            QVariantList { QStringLiteral("CFBundleIdentifier"), QStringLiteral("ApplicationSINF"),
                QStringLiteral("iTunesMetadata") } },
    });
    plist_t result = nullptr;
    ASSERT_EQ(instproxy_browse(proxy, options.get(), &result), INSTPROXY_E_SUCCESS);
    instproxy_client_free(proxy);
    QMap<QString, QStringList> attributes;
    for (const QVariant &app : Plist(result).toVariant().toList()) {
        const QVariantMap map = app.toMap();
        QStringList keys;
        // The map iterates in key order, so the collected names are sorted without further work.
        // The expected list below follows that order: "A", then "C", then the lower-case "i".
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            keys.append(it.key());
            if (it.key() != QLatin1String("CFBundleIdentifier")) {
                // Both store attributes must arrive as binary data, not as text or as a nested
                // dictionary.
                EXPECT_EQ(it.value().typeId(), QMetaType::QByteArray) << qPrintable(it.key());
            }
        }
        attributes.insert(map.value(QStringLiteral("CFBundleIdentifier")).toString(), keys);
    }
    const QStringList store { QStringLiteral("ApplicationSINF"), QStringLiteral("CFBundleIdentifier"),
        QStringLiteral("iTunesMetadata") };
    // Comparing the complete map also fails when the phone lists a user app beyond these three.
    EXPECT_EQ(attributes,
        (QMap<QString, QStringList> { { QStringLiteral("com.example.notes"), store },
            { QStringLiteral("com.example.reader"), store },
            { QStringLiteral("com.example.tracker"), { QStringLiteral("CFBundleIdentifier") } } }));
}

// Reads single values and one whole domain in an open lockdown session, then removes a value on
// the phone and asks again in the same session.
TEST_F(BackupServicesTest, LockdownHoldsTheValuesABackupRecords)
{
    Handshake session = handshake(device.get());
    ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
    const struct
    {
        const char *domain;
        const char *key;
        QVariant expected; // invalid: present, any value
    } cases[] = {
        { nullptr, "IntegratedCircuitCardIdentity", {} },
        { nullptr, "InternationalMobileEquipmentIdentity", {} },
        { nullptr, "MobileEquipmentIdentifier", {} },
        { nullptr, "PhoneNumber", {} },
        { "com.apple.mobile.iTunes", "MinITunesVersion", QStringLiteral("12.10.0") },
        { "com.apple.mobile.backup", "WillEncrypt", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        plist_t value = nullptr;
        ASSERT_EQ(lockdownd_get_value(session.client.get(), c.domain, c.key, &value), LOCKDOWN_E_SUCCESS);
        const QVariant got = Plist(value).toVariant();
        EXPECT_TRUE(got.isValid());
        // An invalid variant in the table means the value only has to be present; the others must
        // match exactly. A null domain asks for the phone's global values.
        if (c.expected.isValid()) {
            EXPECT_EQ(got, c.expected);
        }
    }
    plist_t itunes = nullptr;
    // Without a key, lockdown answers with the whole domain as one dictionary, whose entries are
    // counted here.
    ASSERT_EQ(lockdownd_get_value(session.client.get(), "com.apple.iTunes", nullptr, &itunes), LOCKDOWN_E_SUCCESS);
    EXPECT_GE(Plist(itunes).toVariant().toMap().size(), 3);
    // Tests take values away to see a backup do without them.
    phone().removeValue({}, QStringLiteral("IntegratedCircuitCardIdentity"));
    plist_t gone = nullptr;
    // The session was opened before the value was taken away, so the phone must look values up at
    // each request.
    EXPECT_EQ(lockdownd_get_value(session.client.get(), nullptr, "IntegratedCircuitCardIdentity", &gone),
        LOCKDOWN_E_MISSING_VALUE);
    // After the error the pointer is still null, which plist_free accepts.
    plist_free(gone);
}

// Keeps one session observing while four short ones each post a single notification and close. The
// phone's log must then show all four in order.
TEST_F(BackupServicesTest, SyncNotificationsOfShortSessionsAreRecordedAndRelayedToOtherSessions)
{
    np_client_t observer = nullptr;
    ASSERT_EQ(np_client_start_service(device.get(), &observer, "qivo"), NP_E_SUCCESS);
    ASSERT_EQ(np_observe_notification(observer, "com.apple.itunes-client.syncCancelRequest"), NP_E_SUCCESS);
    // Observing is sent without waiting for an answer, so the test waits until the phone has
    // recorded it. Otherwise the notification posted later could come before the registration.
    ASSERT_TRUE(phone().waitForRequest(QLatin1String(Services::notification), QStringLiteral("ObserveNotification")));
    NotificationInbox inbox;
    ASSERT_EQ(inbox.listen(observer), NP_E_SUCCESS);

    const QStringList sync { QStringLiteral("com.apple.itunes-mobdev.syncWillStart"),
        QStringLiteral("com.apple.itunes-mobdev.syncLockRequest"),
        QStringLiteral("com.apple.itunes-mobdev.syncDidStart"),
        QStringLiteral("com.apple.itunes-mobdev.syncDidFinish") };
    for (int i = 0; i < sync.size(); ++i) {
        np_client_t poster = nullptr;
        ASSERT_EQ(np_client_start_service(device.get(), &poster, "qivo"), NP_E_SUCCESS);
        ASSERT_EQ(np_post_notification(poster, sync[i].toUtf8().constData()), NP_E_SUCCESS);
        // Posting does not wait for an answer either. The count is the total so far, 1 for the
        // first round and 4 for the last, so the session is closed only after the phone has its
        // message.
        ASSERT_TRUE(
            phone().waitForRequest(QLatin1String(Services::notification), QStringLiteral("PostNotification"), i + 1));
        np_client_free(poster);
    }
    phone().postNotification(QStringLiteral("com.apple.itunes-client.syncCancelRequest"));
    // The observer asked for this one name, so the four notifications posted above must not turn
    // up in its inbox.
    EXPECT_EQ(inbox.waitFor(), QStringList { QStringLiteral("com.apple.itunes-client.syncCancelRequest") });
    np_client_free(observer);
    QStringList posted;
    // The log covers all sessions of the service, the observer's request included, so only posts
    // are picked out. It is still readable after the sessions have closed.
    for (const Received &r : phone().received(QLatin1String(Services::notification))) {
        if (r.command == QLatin1String("PostNotification"))
            posted.append(r.message.toMap().value(QStringLiteral("Name")).toString());
    }
    EXPECT_EQ(posted, sync);
}
