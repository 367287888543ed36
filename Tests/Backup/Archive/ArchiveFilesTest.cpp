// SPDX-License-Identifier: GPL-3.0-or-later
// Files of an opened backup: listing, extraction, database copies, the
// breakdown by category and verification, plain and encrypted.
#include "ArchiveFixture.h"

#include "VirtualPhone/BackupManifest.h"

#include <QDirIterator>
#include <QTimeZone>

#include <csignal>
#include <mutex>

#include <sqlite3.h>

#include <sys/resource.h>
#include <unistd.h>

using namespace Qivo;
using namespace QivoTest;

namespace {

// Writes small backups from a tree held in memory, alters their stored files or the rows of
// Manifest.db, and checks what BackupArchive answers. A test calls writeBackup first, finds its
// targets with fileIdOf and storedPath, changes them on disk or through sql, and then opens the
// backup and awaits one call after another. Tests that cover both the plain and the encrypted form
// remove the backup folder before each pass, so nothing of the last one is left to be read.
// Expected sizes and counts are worked out by hand from sampleFiles, so a change to that tree
// reaches many tests.
QByteArray bytes(int size, char fill)
{
    return QByteArray(size, fill);
}

// The first component of each key is the domain and the rest the relative path. The entries cover
// every category that the breakdown test expects, and their sizes let a sum tell which files went
// into it. Adding a file changes those sums and the count of 11 in the content check.
const VirtualPhone::FileTree sampleFiles {
    { QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/IMG_0002.JPG"), bytes(50, 'j') },
    { QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/IMG_0001.HEIC"), bytes(100, 'h') },
    { QStringLiteral("CameraRollDomain/Media/PhotoData/Photos.sqlite"), bytes(30, 'p') },
    { QStringLiteral("HomeDomain/Library/SMS/sms.db"), bytes(4096, 's') },
    { QStringLiteral("HomeDomain/Library/SMS/sms.db-wal"), bytes(10, 'w') },
    { QStringLiteral("HomeDomain/Library/Notes/notes.txt"), bytes(7, 'n') },
    { QStringLiteral("HomeDomain/Library/Empty.dat"), QByteArray() },
    { QStringLiteral("AppDomain-com.example.notes/Documents/Trip.txt"), bytes(20, 't') },
    { QStringLiteral("AppDomainGroup-group.com.apple.FileProvider.LocalStorage/File Provider Storage/a.txt"),
        bytes(5, 'f') },
    { QStringLiteral("MediaDomain/Library/SMS/Attachments/a.jpg"), bytes(40, 'a') },
    { QStringLiteral("SysSharedContainerDomain-x/y"), bytes(3, 'y') },
};

// Path → bytes and modification time of everything under a folder.
std::map<QString, std::pair<QByteArray, qint64>> snapshot(const QString &folder)
{
    // Keyed by path in a sorted map, so two snapshots compare equal whatever order the folder was
    // walked in.
    std::map<QString, std::pair<QByteArray, qint64>> files;
    // Hidden and System make the walk include dot files and broken links as well, so a stray file
    // of that kind also shows up as a difference.
    QDirIterator it(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // Folders are kept with empty bytes. Their modification time still gives away a file that
        // was created and removed again inside them.
        files[path] = { info.isFile() ? readAll(path) : QByteArray(), info.lastModified().toMSecsSinceEpoch() };
    }
    return files;
}

} // namespace

class ArchiveFiles : public ArchiveTest
{
protected:
    QString manifestDb() const { return backups.filePath(testUdid + QStringLiteral("/Manifest.db")); }
    // The entry must be one that writeBackup made: the lookup's result is dereferenced at once, so
    // a mistyped path ends the test run instead of failing one check.
    QString fileIdOf(const char *domain, const char *path) const
    {
        return writtenEntry(QLatin1String(domain), QLatin1String(path))->fileId;
    }
    // Works on the file in the backup folder directly, so it suits plain backups; an encrypted
    // Manifest.db is ciphertext to SQLite. One string may hold several statements.
    bool sql(const QString &statement) const { return execute(manifestDb(), statement.toUtf8().constData()); }

    // Uses EXPECT because an ASSERT can only stand in a function that returns void. On a miss the
    // caller gets a blank entry and runs on, with the failure already recorded.
    BackupEntry entryOf(const std::shared_ptr<BackupArchive> &archive, const char *domain, const char *path)
    {
        const auto found = await(archive->entry(QLatin1String(domain), QLatin1String(path)));
        EXPECT_TRUE(found.ok() && found.value()) << path;
        return found.ok() && found.value() ? *found.value() : BackupEntry {};
    }
};

TEST_F(ArchiveFiles, EntriesListOnlyFileRowsOfTheDomainByPath)
{
    const BackupRecord record = writeBackup(false, sampleFiles);
    // A link row and a row without a fileID match the pattern too.
    ASSERT_TRUE(sql(QStringLiteral("INSERT INTO Files VALUES ('%1', 'CameraRollDomain', 'Media/DCIM/link', 4, NULL);"
                                   "INSERT INTO Files VALUES (NULL, 'CameraRollDomain', 'Media/DCIM/0', 1, NULL);")
                        .arg(QString(40, QLatin1Char('0')))));
    auto archive = openOrFail(record);
    ASSERT_TRUE(archive);
    const QString roll = QStringLiteral("CameraRollDomain");
    // The lower-case pattern must find the same two files, as LIKE in SQLite ignores the case of
    // ASCII letters.
    for (const QString &pattern : { QStringLiteral("Media/DCIM/%"), QStringLiteral("media/dcim/%") }) {
        SCOPED_TRACE(qPrintable(pattern));
        const auto listed = await(archive->entries(roll, pattern));
        ASSERT_TRUE(listed.ok());
        QStringList paths;
        for (const BackupEntry &entry : listed.value()) {
            paths.append(entry.relativePath);
            EXPECT_EQ(entry.domain, roll);
            EXPECT_EQ(entry.fileID, VirtualPhone::BackupContent::fileId(roll, entry.relativePath));
            EXPECT_TRUE(entry.metadata);
        }
        // Sorted by path, although sampleFiles names IMG_0002 first. The two extra rows would show
        // here: Media/DCIM/0 would sort before both pictures and Media/DCIM/link after them.
        EXPECT_EQ(paths,
            QStringList({ QStringLiteral("Media/DCIM/100APPLE/IMG_0001.HEIC"),
                QStringLiteral("Media/DCIM/100APPLE/IMG_0002.JPG") }));
    }
    // The pattern fits rows of the camera roll only, so an empty answer proves that the domain is
    // part of the query.
    EXPECT_TRUE(
        await(archive->entries(QStringLiteral("HomeDomain"), QStringLiteral("Media/DCIM/%"))).value().isEmpty());
    // A folder row and a path with no row at all look the same to the caller: an empty value, not
    // an error.
    EXPECT_FALSE(await(archive->entry(roll, QStringLiteral("Media/DCIM/100APPLE"))).value()) << "a folder row";
    EXPECT_FALSE(await(archive->entry(roll, QStringLiteral("Media/DCIM/nothing"))).value());
}

TEST_F(ArchiveFiles, OneFailedQueryFailsEveryLaterOne)
{
    BackupRecord record = writeBackup(false, sampleFiles);
    // A Files table without the record column: listing fails, and after it
    // even the breakdown, which does not read that column.
    QFile::remove(manifestDb());
    // Manifest.db was just removed, so this makes a new database with nothing but this table in
    // it.
    ASSERT_TRUE(sql(QStringLiteral("CREATE TABLE Files (fileID TEXT, domain TEXT, relativePath TEXT, flags INTEGER)")));
    auto archive = openOrFail(record);
    ASSERT_TRUE(archive);
    // The listing has to come first. The breakdown's own statement would work on this table, so
    // the error it gives below can only stem from this earlier failure.
    EXPECT_EQ(await(archive->entries(QStringLiteral("HomeDomain"), QStringLiteral("%"))).error(),
        BackupArchive::ReadError::QueryFailed);
    EXPECT_EQ(await(archive->breakdown()).error(), BackupArchive::ReadError::QueryFailed);
    EXPECT_EQ(await(archive->verify()), BackupArchive::ReadError::QueryFailed);
}

// Each altered file keeps readable content of the right size unless size is what the case is
// about, so that a refusal can be put down to the one thing changed.
TEST_F(ArchiveFiles, PlainExtractionRefusesWhatItCannotTrust)
{
    const BackupRecord record = writeBackup(false, sampleFiles);
    const QString jpg = fileIdOf("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.JPG");
    const QString trip = fileIdOf("AppDomain-com.example.notes", "Documents/Trip.txt");
    const QString notes = fileIdOf("HomeDomain", "Library/Notes/notes.txt");
    // The trip's stored file is a link to a real file; the notes' folder a
    // link out of the backup.
    const QString outside = exports.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    // The real file stays next to the link with its bytes intact. Following the link would give
    // the right content, so the refusal must come from the link itself.
    ASSERT_TRUE(QFile::rename(storedPath(trip), storedPath(trip) + QStringLiteral(".real")));
    ASSERT_TRUE(QFile::link(storedPath(trip) + QStringLiteral(".real"), storedPath(trip)));
    ASSERT_TRUE(QFile::copy(storedPath(notes), outside + QLatin1Char('/') + notes));
    // The notes are alone in their stored-file folder, which becomes a link
    // to a copy outside the backup.
    const QString notesFolder = QFileInfo(storedPath(notes)).path();
    // Makes sure that removing the folder takes no other stored file with it, which would upset
    // the cases further down.
    ASSERT_EQ(QDir(notesFolder).entryList(QDir::Files), QStringList { notes });
    ASSERT_TRUE(QDir(notesFolder).removeRecursively());
    ASSERT_TRUE(QFile::link(outside, notesFolder));
    // The database's folder is a link that stays inside the backup.
    const QString smsFolder = QFileInfo(storedPath(fileIdOf("HomeDomain", "Library/SMS/sms.db"))).path();
    ASSERT_TRUE(QDir().rename(smsFolder, backups.filePath(testUdid + QStringLiteral("/moved"))));
    // The target is relative and so resolves next to the link, inside the backup. This is the
    // counterpart to the notes' folder: a linked folder is accepted as long as it does not lead
    // out.
    ASSERT_TRUE(QFile::link(QStringLiteral("moved"), smsFolder));
    // The JPEG is 2 bytes longer on disk than its record says.
    ASSERT_TRUE(writeAll(storedPath(jpg), bytes(52, 'j')));
    auto archive = openOrFail(record);
    ASSERT_TRUE(archive);
    const BackupEntry good = entryOf(archive, "CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.HEIC");

    struct Case
    {
        // Shown by SCOPED_TRACE when a check in the loop fails.
        const char *name;
        BackupEntry entry;
        // No value means that the extraction must be refused and leave no file behind. An empty
        // array is different: the extraction succeeds and writes an empty file.
        std::optional<QByteArray> expected;
    };
    // Entries are plain values that a caller can edit, so extract has to check the fileID it is
    // given even if the archive itself once handed out a good one.
    BackupEntry upper = good;
    upper.fileID = good.fileID.toUpper();
    BackupEntry shortId = good;
    shortId.fileID.chop(1);
    BackupEntry missing = good;
    // Well formed, 40 lower-case hex digits, but nothing is stored under it. This separates a
    // missing file from a malformed fileID.
    missing.fileID = QString(40, QLatin1Char('e'));
    // The same picture serves three cases. With its record it is refused, as 52 bytes on disk do
    // not match the recorded 50; with no record, or one that cannot be parsed, there is no size to
    // compare and all 52 bytes are copied.
    BackupEntry noRecord = entryOf(archive, "CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.JPG");
    noRecord.metadata.reset();
    BackupEntry garbage = noRecord;
    garbage.metadata = QByteArray("not an archive");
    const Case cases[] = {
        { "good", good, bytes(100, 'h') },
        { "fileID in upper case", upper, std::nullopt },
        { "fileID of 39 characters", shortId, std::nullopt },
        { "no stored file", missing, std::nullopt },
        { "stored file is a link", entryOf(archive, "AppDomain-com.example.notes", "Documents/Trip.txt"),
            std::nullopt },
        { "stored folder leads outside", entryOf(archive, "HomeDomain", "Library/Notes/notes.txt"), std::nullopt },
        { "size differs from the record", entryOf(archive, "CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.JPG"),
            std::nullopt },
        { "no record: copied unchecked", noRecord, bytes(52, 'j') },
        { "record no archive: copied unchecked", garbage, bytes(52, 'j') },
        { "empty file", entryOf(archive, "HomeDomain", "Library/Empty.dat"), QByteArray() },
        { "stored folder links inside the backup", entryOf(archive, "HomeDomain", "Library/SMS/sms.db"),
            bytes(4096, 's') },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a destination of its own, since extract refuses one that exists.
        const QString destination = exports.filePath(QStringLiteral("out-%1").arg(++n));
        EXPECT_EQ(await(archive->extract(c.entry, destination)), c.expected.has_value());
        EXPECT_EQ(QFileInfo::exists(destination), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(readAll(destination), *c.expected);
        }
    }

    // An existing destination is never touched.
    const QString taken = exports.filePath(QStringLiteral("taken"));
    ASSERT_TRUE(writeAll(taken, "mine"));
    // Uses the entry that extracted well above, so the existing file is the only reason left for
    // the refusal.
    EXPECT_FALSE(await(archive->extract(good, taken)));
    EXPECT_EQ(readAll(taken), "mine");
}

TEST_F(ArchiveFiles, ExtractedFilesCarryTheArchivedModificationTime)
{
    for (const bool encrypted : { false, true }) {
        SCOPED_TRACE(encrypted);
        // The second pass would otherwise write the encrypted backup over the plain one.
        QDir(backups.filePath(testUdid)).removeRecursively();
        auto archive = openOrFail(writeBackup(encrypted, sampleFiles));
        ASSERT_TRUE(archive);
        const auto *phone = writtenEntry(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/notes.txt"));
        // The flag becomes 0 or 1 in the name, so the second pass does not meet the file of the
        // first, which extract would refuse to replace.
        const QString destination = exports.filePath(QStringLiteral("notes-%1.txt").arg(encrypted));
        ASSERT_TRUE(await(archive->extract(entryOf(archive, "HomeDomain", "Library/Notes/notes.txt"), destination)));
        EXPECT_EQ(readAll(destination), bytes(7, 'n'));
        // Compared in whole seconds, the unit in which the phone's entry keeps the time. Without
        // the archived time the file would carry the moment of its extraction.
        EXPECT_EQ(QFileInfo(destination).lastModified().toSecsSinceEpoch(), phone->modified);
    }
}

// The stored ciphertext is never touched here. Each case changes only the record passed in, so a
// failure comes from what the record says about key, class or size.
TEST_F(ArchiveFiles, EncryptedExtractionNeedsTheRecordsKeyAndLeavesNothingOnFailure)
{
    auto archive = openOrFail(writeBackup(true, sampleFiles));
    ASSERT_TRUE(archive);
    const BackupEntry good = entryOf(archive, "CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.HEIC");
    const auto *phone
        = writtenEntry(QStringLiteral("CameraRollDomain"), QStringLiteral("Media/DCIM/100APPLE/IMG_0001.HEIC"));

    // Swaps the record and keeps the fileID, so every case reads the same stored file.
    const auto withRecord = [&](const QByteArray &record) {
        BackupEntry e = good;
        e.metadata = record;
        return e;
    };
    // Edits a copy of the phone's entry and archives it again, which gives a well-formed record
    // with one wrong value. Without withKey the record has no EncryptionKey at all.
    const auto recordOf = [&](const std::function<void(VirtualPhone::BackupEntry &)> &edit, bool withKey = true) {
        VirtualPhone::BackupEntry e = *phone;
        edit(e);
        return VirtualPhone::archivedFile(e, 1, withKey);
    };
    BackupEntry noRecord = good;
    noRecord.metadata.reset();
    struct Case
    {
        const char *name;
        BackupEntry entry;
        bool extracted;
    };
    // The first byte of the key field belongs to the class and byte 10 to the wrapped key, where
    // one flipped bit is enough to make unwrapping fail. The size of 200 cannot fit: the 100-byte
    // picture is stored as 112 bytes.
    const Case cases[] = {
        { "good", good, true },
        { "no record", noRecord, false },
        { "record without EncryptionKey", withRecord(recordOf([](auto &) {}, false)), false },
        { "key of an unknown class", withRecord(recordOf([](auto &e) { e.encryptionKey[0] = char(0x63); })), false },
        { "key that does not unwrap",
            withRecord(recordOf([](auto &e) { e.encryptionKey[10] = char(e.encryptionKey[10] ^ 1); })), false },
        { "size beyond the ciphertext", withRecord(recordOf([](auto &e) { e.size = 200; })), false },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString destination = exports.filePath(QStringLiteral("enc-%1").arg(++n));
        EXPECT_EQ(await(archive->extract(c.entry, destination)), c.extracted);
        // A failure may come after output has begun, so the destination is checked as well as the
        // return value.
        EXPECT_EQ(QFileInfo::exists(destination), c.extracted);
        if (c.extracted) {
            EXPECT_EQ(readAll(destination), bytes(100, 'h'));
        }
    }
}

TEST_F(ArchiveFiles, DatabasesAreCopiedOnceWithTheirCompanions)
{
    for (const bool encrypted : { false, true }) {
        SCOPED_TRACE(encrypted);
        QDir(backups.filePath(testUdid)).removeRecursively();
        auto archive = openOrFail(writeBackup(encrypted, sampleFiles));
        ASSERT_TRUE(archive);
        // The folder that the archive made for itself in scratch when it was opened. Its database
        // copies are numbered below it.
        const QString folder = scratchFolders().value(0);
        const QString home = QStringLiteral("HomeDomain");

        // A database that the backup does not hold is a successful answer with no value. It also
        // uses up no number, which is why the next copy is still db-0.
        const auto none = await(archive->database(home, QStringLiteral("Library/Nothing.db")));
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none.value());
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/db-0")));

        const auto sms = await(archive->database(home, QStringLiteral("Library/SMS/sms.db")));
        ASSERT_TRUE(sms.ok() && sms.value());
        // The copy keeps its original name, and the -wal file is put next to it under the matching
        // name. SQLite finds a database's companions by name, so changes still in the log are not
        // lost.
        EXPECT_EQ(*sms.value(), folder + QStringLiteral("/db-0/sms.db"));
        EXPECT_EQ(readAll(*sms.value()), bytes(4096, 's'));
        EXPECT_EQ(readAll(*sms.value() + QStringLiteral("-wal")), bytes(10, 'w'));
        // The backup holds no -shm file for this database, and its absence neither fails the call
        // nor leaves an empty file.
        EXPECT_FALSE(QFileInfo::exists(*sms.value() + QStringLiteral("-shm")));

        // Answered from the cache: the copy is not looked at again.
        ASSERT_TRUE(QFile::remove(*sms.value()));
        // The same path comes back although the file is gone, which a second copy could not
        // explain: that would have put the file back or used a new folder.
        EXPECT_EQ(await(archive->database(home, QStringLiteral("Library/SMS/sms.db"))).value(), sms.value());

        const auto notes = await(archive->database(home, QStringLiteral("Library/Notes/notes.txt")));
        ASSERT_TRUE(notes.ok() && notes.value());
        // The next number after db-0, so the cached answer in between took none.
        EXPECT_EQ(*notes.value(), folder + QStringLiteral("/db-1/notes.txt"));
    }
}

// The copy's file name comes from a path in Manifest.db. A last component such as \"..\" would
// lead out of the numbered folder, so it must be refused before anything is written.
TEST_F(ArchiveFiles, ADatabaseNameIsOneSafeComponent)
{
    const BackupRecord record = writeBackup(false, sampleFiles);
    int n = 0;
    for (const char *path : { "Library/Dots/..", "Library/Dot/.", "", "Library/Slash/" }) {
        // 39 letters and one digit from 1 to 4 make a well-formed fileID of 40 characters,
        // different for each path.
        const QString fileId = QString(39, QLatin1Char('c')) + QString::number(++n);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(storedPath(fileId)).path()));
        // Every odd path gets a real stored file, so the errors below are about the name and not
        // about missing content.
        ASSERT_TRUE(writeAll(storedPath(fileId), "db"));
        ASSERT_TRUE(sql(QStringLiteral("INSERT INTO Files VALUES ('%1', 'OddDomain', '%2', 1, NULL)")
                            .arg(fileId, QLatin1String(path))));
    }
    auto archive = openOrFail(record);
    ASSERT_TRUE(archive);
    for (const char *path : { "Library/Dots/..", "Library/Dot/.", "" }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(await(archive->database(QStringLiteral("OddDomain"), QLatin1String(path))).error(),
            BackupArchive::ReadError::Unreadable);
    }
    // A slash at the end is dropped and the component before it gives the name, so this path is
    // usable while the three above are not.
    const auto slash = await(archive->database(QStringLiteral("OddDomain"), QStringLiteral("Library/Slash/")));
    ASSERT_TRUE(slash.ok() && slash.value());
    EXPECT_TRUE(slash.value()->endsWith(QLatin1String("/Slash")));
    EXPECT_EQ(readAll(*slash.value()), "db");
}

TEST_F(ArchiveFiles, BreakdownAddsStoredSizesPerCategory)
{
    const BackupRecord record = writeBackup(false, sampleFiles);
    // A NULL path still counts (as other); missing stored files do not.
    const QString nullPath(40, QLatin1Char('d'));
    // The row added below is made by hand, so its stored file has to be made by hand too. Its 3
    // bytes are the last term of the sum for Other.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(storedPath(nullPath)).path()));
    ASSERT_TRUE(writeAll(storedPath(nullPath), "nul"));
    ASSERT_TRUE(sql(QStringLiteral("INSERT INTO Files VALUES ('%1', 'HomeDomain', NULL, 1, NULL);"
                                   "INSERT INTO Files VALUES ('%2', 'HomeDomain', 'Library/Gone', 1, NULL);")
                        .arg(nullPath, QString(40, QLatin1Char('b')))));
    // One byte longer than the 30 in its record. The expected sum has 31, so sizes are taken from
    // the disk and not from the records.
    ASSERT_TRUE(writeAll(storedPath(fileIdOf("CameraRollDomain", "Media/PhotoData/Photos.sqlite")), bytes(31, 'p')));
    auto archive = openOrFail(record);
    ASSERT_TRUE(archive);
    const auto sums = await(archive->breakdown());
    ASSERT_TRUE(sums.ok());
    // Photos has both pictures and the grown Photos.sqlite. Messages has sms.db, its -wal and the
    // attachment, which lies in MediaDomain, so the category depends on the path as well as the
    // domain. Other has the notes, the empty file, the shared container's file and the row with
    // the NULL path; Library/Gone adds nothing.
    const BackupArchive::Breakdown expected {
        { BackupCategory::Photos, 100 + 50 + 31 },
        { BackupCategory::Apps, 20 },
        { BackupCategory::Messages, 4096 + 10 + 40 },
        { BackupCategory::Files, 5 },
        { BackupCategory::Other, 7 + 0 + 3 + 3 },
    };
    EXPECT_EQ(sums.value(), expected);
}

TEST_F(ArchiveFiles, BreakdownOfABackupWithoutStoredFilesIsEmpty)
{
    const BackupRecord record = writeBackup(false, sampleFiles);
    for (const VirtualPhone::BackupEntry &entry : *written) {
        // Other rows, such as folders, have no stored file to remove.
        if (entry.flags == 1)
            QFile::remove(storedPath(entry.fileId));
    }
    auto archive = openOrFail(record);
    ASSERT_TRUE(archive);
    // Empty means no categories at all, not categories with a sum of 0.
    EXPECT_TRUE(await(archive->breakdown()).value().isEmpty());
    // The same state that leaves the breakdown with nothing to add is a failure for verify, which
    // needs the file behind every file row.
    EXPECT_EQ(await(archive->verify()), BackupArchive::ReadError::Unreadable);
}

TEST_F(ArchiveFiles, VerifyChecksEveryStoredSizeAgainstItsRecord)
{
    struct Case
    {
        const char *name;
        bool encrypted;
        const char *domain;
        const char *path;
        std::optional<int> storedSize; // none: the file is removed
        bool sound;
    };
    // Two files fall under Other and the picture under Photos, so the sum checked at the end of
    // the loop covers just the first two.
    const VirtualPhone::FileTree files {
        { QStringLiteral("HomeDomain/Library/Hundred.bin"), bytes(100, 'x') },
        { QStringLiteral("HomeDomain/Library/Zero.bin"), QByteArray() },
        { QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/IMG_0001.HEIC"), bytes(33, 'h') },
    };
    // A plain file must have exactly its recorded size. Encryption pads to the next full block of
    // 16 and adds a whole block when the size already fits: 100 becomes 112 and 0 becomes 16. So
    // 96 is too short for 100 bytes, 113 is no multiple of 16, and 128 is one block too many. An
    // empty file may also be stored as 0 bytes.
    const Case cases[] = {
        { "plain, untouched", false, "HomeDomain", "Library/Hundred.bin", 100, true },
        { "plain, 1 byte longer", false, "HomeDomain", "Library/Hundred.bin", 101, false },
        { "plain, stored file gone", false, "HomeDomain", "Library/Hundred.bin", std::nullopt, false },
        { "encrypted, 100 in 112", true, "HomeDomain", "Library/Hundred.bin", 112, true },
        { "encrypted, 96", true, "HomeDomain", "Library/Hundred.bin", 96, false },
        { "encrypted, 113", true, "HomeDomain", "Library/Hundred.bin", 113, false },
        { "encrypted, 128", true, "HomeDomain", "Library/Hundred.bin", 128, false },
        { "encrypted, 0 in 16", true, "HomeDomain", "Library/Zero.bin", 16, true },
        { "encrypted, 0 in 0", true, "HomeDomain", "Library/Zero.bin", 0, true },
        { "encrypted, stored file gone", true, "HomeDomain", "Library/Zero.bin", std::nullopt, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(backups.filePath(testUdid)).removeRecursively();
        const BackupRecord record = writeBackup(c.encrypted, files);
        const QString stored = storedPath(fileIdOf(c.domain, c.path));
        if (c.storedSize) {
            // ReadWrite keeps the content, and resize cuts it or fills it up. Only the length
            // matters to verify, so the added bytes can be anything.
            QFile file(stored);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.resize(*c.storedSize));
        } else {
            ASSERT_TRUE(QFile::remove(stored));
        }
        auto archive = openOrFail(record);
        ASSERT_TRUE(archive);
        const auto verdict = await(archive->verify());
        EXPECT_EQ(verdict, c.sound ? std::nullopt : std::optional(BackupArchive::ReadError::Unreadable));
        // The breakdown counts what lies on disk, sound or not.
        const auto sums = await(archive->breakdown());
        ASSERT_TRUE(sums.ok());
        const bool hundred = QLatin1String(c.path) == QLatin1String("Library/Hundred.bin");
        // The stored size of whichever HomeDomain file the case leaves alone: Zero.bin has 16
        // bytes encrypted and 0 plain, Hundred.bin 112 and 100. For the case with 113 bytes the
        // sum is 113 + 16 = 129.
        const int otherStored = hundred ? (c.encrypted ? 16 : 0) : (c.encrypted ? 112 : 100);
        EXPECT_EQ(sums.value().value(BackupCategory::Other), c.storedSize.value_or(0) + otherStored);
    }
}

TEST_F(ArchiveFiles, CheckComparesContentAsFarAsTheBackupRecordsIt)
{
    using Problem = BackupCheckReport::Problem;
    // FlipMiddle and FlipLast keep the size, so only a look at the content can find them; CutOne
    // changes the size and is found without reading.
    enum class Damage { None, FlipMiddle, FlipLast, CutOne };
    struct Case
    {
        const char *name;
        bool encrypted;
        bool digests;
        Damage damage;
        std::optional<Problem> problem; // none: the check passes
        int matched; // files whose content matched a digest
        int decrypted; // encrypted files checked by decryption and padding alone
    };
    // Has to match the number of entries in sampleFiles, because the expected counts below are
    // built from it.
    const int files = 11; // sampleFiles
    // A file counts as matched or as decrypted, not as both: where digests are recorded they
    // decide, and without them an encrypted file can still be decrypted and its padding tested. A
    // plain file without a digest is in neither count, yet the check passes if its size is right.
    const Case cases[] = {
        { "plain, no digests, sound", false, false, Damage::None, std::nullopt, 0, 0 },
        // Without a digest a changed byte cannot be seen: the report says
        // no content was checked, never that it was.
        { "plain, no digests, byte flipped", false, false, Damage::FlipMiddle, std::nullopt, 0, 0 },
        { "plain, no digests, byte cut", false, false, Damage::CutOne, Problem::WrongSize, 0, 0 },
        { "plain, digests, sound", false, true, Damage::None, std::nullopt, files, 0 },
        { "plain, digests, byte flipped", false, true, Damage::FlipMiddle, Problem::ContentDiffers, files - 1, 0 },
        { "plain, digests, byte cut", false, true, Damage::CutOne, Problem::WrongSize, files - 1, 0 },
        { "encrypted, no digests, sound", true, false, Damage::None, std::nullopt, 0, files },
        { "encrypted, no digests, byte flipped in the middle", true, false, Damage::FlipMiddle, std::nullopt, 0,
            files },
        { "encrypted, no digests, byte flipped in the last block", true, false, Damage::FlipLast,
            Problem::DoesNotDecrypt, 0, files - 1 },
        { "encrypted, no digests, byte cut", true, false, Damage::CutOne, Problem::WrongSize, 0, files - 1 },
        { "encrypted, digests, sound", true, true, Damage::None, std::nullopt, files, 0 },
        { "encrypted, digests, byte flipped", true, true, Damage::FlipMiddle, Problem::ContentDiffers, files - 1, 0 },
        { "encrypted, digests, byte cut", true, true, Damage::CutOne, Problem::WrongSize, files - 1, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(backups.filePath(testUdid)).removeRecursively();
        // Must be set before writeBackup, which puts the digests into the records it writes.
        recordDigests = c.digests;
        const BackupRecord record = writeBackup(c.encrypted, sampleFiles);
        // The 100-byte picture: 112 bytes, seven blocks, when encrypted.
        const QString stored = storedPath(fileIdOf("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.HEIC"));
        // Hides the helper function of the same name for the rest of the loop.
        QByteArray bytes = readAll(stored);
        ASSERT_EQ(bytes.size(), c.encrypted ? 112 : 100);
        switch (c.damage) {
        case Damage::None:
            break;
        case Damage::FlipMiddle:
            // Byte 40 lies in the third of the seven blocks when encrypted. The padding sits in
            // the last one and stays intact, so without a digest this damage goes unnoticed.
            bytes[40] = char(bytes[40] ^ 0x01);
            break;
        case Damage::FlipLast:
            // Changes the block that holds the padding. It no longer decrypts to valid padding,
            // which shows the damage even without a digest.
            bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x01);
            break;
        case Damage::CutOne:
            // Leaves 99 bytes of a plain file, or 111 of an encrypted one, which is no longer a
            // whole number of blocks.
            bytes.chop(1);
            break;
        }
        ASSERT_TRUE(writeAll(stored, bytes));
        auto archive = openOrFail(record);
        ASSERT_TRUE(archive);
        const auto checked = await(archive->check());
        ASSERT_TRUE(checked.ok());
        const BackupCheckReport &report = checked.value();
        EXPECT_TRUE(report.databaseSound);
        EXPECT_EQ(report.files, files);
        EXPECT_EQ(report.passed(), !c.problem);
        EXPECT_EQ(report.matchedDigest, c.matched);
        EXPECT_EQ(report.decrypted, c.decrypted);
        // Stricter than passed(): files that were merely decrypted do not count as checked
        // content, so a sound encrypted backup without digests passes but gives false here.
        EXPECT_EQ(report.everyContentChecked(), c.matched == files);
        if (c.problem) {
            EXPECT_EQ(report.failed, 1);
            ASSERT_EQ(report.failures.size(), 1);
            const BackupCheckReport::FailedFile &failed = report.failures.first();
            EXPECT_EQ(failed.domain, QStringLiteral("CameraRollDomain"));
            EXPECT_EQ(failed.relativePath, QStringLiteral("Media/DCIM/100APPLE/IMG_0001.HEIC"));
            EXPECT_EQ(failed.problem, *c.problem);
            // The size on disk after the damage, 111 for a cut encrypted file, while the recorded
            // size stays that of the 100 plain bytes.
            EXPECT_EQ(failed.storedSize, bytes.size());
            EXPECT_EQ(failed.recordedSize, 100);
        } else {
            EXPECT_EQ(report.failed, 0);
            EXPECT_TRUE(report.failures.isEmpty());
        }
        // The fast pass sees only the sizes.
        EXPECT_EQ(await(archive->verify()).has_value(), c.damage == Damage::CutOne);
    }
}

TEST_F(ArchiveFiles, CheckCountsAndNamesEveryFailure)
{
    const BackupRecord record = writeBackup(false, sampleFiles);
    ASSERT_TRUE(QFile::remove(storedPath(fileIdOf("HomeDomain", "Library/Notes/notes.txt"))));
    // Takes away the record but leaves the stored file in place, so this failure must be named
    // NoRecord and the removed file Missing.
    ASSERT_TRUE(sql(QStringLiteral("UPDATE Files SET file = NULL WHERE fileID = '%1'")
                        .arg(fileIdOf("AppDomain-com.example.notes", "Documents/Trip.txt"))));
    auto archive = openOrFail(record);
    ASSERT_TRUE(archive);
    const auto checked = await(archive->check());
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(checked.value().failed, 2);
    ASSERT_EQ(checked.value().failures.size(), 2);
    // In the order Manifest.db holds its rows.
    const BackupCheckReport::FailedFile &first = checked.value().failures.at(0);
    const BackupCheckReport::FailedFile &second = checked.value().failures.at(1);
    // Which of the two rows comes first is not fixed here, so the first failure decides what the
    // second has to be. Both orders pass, but naming one file twice does not.
    const bool notesFirst = first.relativePath == QStringLiteral("Library/Notes/notes.txt");
    EXPECT_EQ(first.problem, notesFirst ? BackupCheckReport::Problem::Missing : BackupCheckReport::Problem::NoRecord);
    EXPECT_EQ(second.relativePath,
        notesFirst ? QStringLiteral("Documents/Trip.txt") : QStringLiteral("Library/Notes/notes.txt"));
    EXPECT_EQ(second.domain, notesFirst ? QStringLiteral("AppDomain-com.example.notes") : QStringLiteral("HomeDomain"));
    EXPECT_EQ(second.problem, notesFirst ? BackupCheckReport::Problem::NoRecord : BackupCheckReport::Problem::Missing);
    // Let go before Manifest.db is cut, so that no archive is still held on the file being
    // changed.
    archive.reset();

    // A damaged Manifest.db is told apart from a damaged file.
    QFile file(manifestDb());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Keeps the first 8192 bytes. The header survives and the file still looks like a database,
    // but pages it refers to are gone.
    ASSERT_TRUE(file.resize(4096 * 2));
    file.close();
    const auto opened = open(record);
    // SQLite may notice the damage when the archive is opened, when the check runs, or in the
    // check's verdict. The first two are accepted as they are; if there is a report, it must not
    // call the database sound.
    if (const auto *damaged = std::get_if<std::shared_ptr<BackupArchive>>(&opened)) {
        const auto report = await((*damaged)->check());
        if (report.ok()) {
            EXPECT_FALSE(report.value().databaseSound);
            EXPECT_FALSE(report.value().passed());
        }
    }
}

namespace {

// The bytes this process has read so far, through any call (the kernel's count).
qint64 bytesReadByProcess()
{
    // Linux keeps these counts. Reads served from the page cache are in rchar too, so a second
    // read of the same file cannot hide. Reading this file adds a little to the count, which does
    // not matter next to megabytes.
    QFile io(QStringLiteral("/proc/self/io"));
    // The caller takes a negative number to mean that there is no count and leaves out its check
    // of the bytes read.
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

// A Manifest.db whose records name one stored file many times (nothing in
// its form forbids it once the table is made again without its key): the
// file is read once and counted once, sound or damaged.
TEST_F(ArchiveFiles, CheckReadsAndCountsAFileNamedByManyRecordsOnce)
{
    // 4 MiB, named by 301 records in all. Read once per record it would come to about 1.2 GiB, far
    // above the limit of 16 MiB tested below, while one read stays well under it.
    constexpr int bigBytes = 4 << 20;
    constexpr int extraRecords = 300;
    VirtualPhone::FileTree files = sampleFiles;
    files.insert({ QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/IMG_0003.MOV"), bytes(bigBytes, 'm') });
    recordDigests = true;
    const BackupRecord record = writeBackup(false, files);
    const QString bigId = fileIdOf("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0003.MOV");
    // CREATE TABLE AS copies the rows but not the keys and constraints, so the new table accepts
    // the same fileID many times.
    ASSERT_TRUE(sql(QStringLiteral("CREATE TABLE Loose AS SELECT * FROM Files; DROP TABLE Files; "
                                   "ALTER TABLE Loose RENAME TO Files;")));
    for (int i = 0; i < extraRecords; ++i) {
        // Each round adds a row with the same fileID and a path ending in the round's number.
        // LIMIT 1 is needed because the rows added so far match too; without it their number would
        // double every round.
        ASSERT_TRUE(sql(QStringLiteral("INSERT INTO Files SELECT fileID, domain, relativePath || '%1', flags, file "
                                       "FROM Files WHERE fileID = '%2' LIMIT 1")
                            .arg(i)
                            .arg(bigId)));
    }
    // 12 stored files: the 11 of sampleFiles and the large one. The 300 extra rows must not show
    // in any count.
    const int distinct = int(files.size());
    for (const bool damaged : { false, true }) {
        SCOPED_TRACE(damaged ? "damaged" : "sound");
        if (damaged) {
            QByteArray content = readAll(storedPath(bigId));
            // One changed byte with the size unchanged, so only the digest can tell. The change
            // stays on disk, which is why the sound pass has to run first.
            content[bigBytes / 2] = 'x';
            ASSERT_TRUE(writeAll(storedPath(bigId), content));
        }
        auto archive = openOrFail(record);
        ASSERT_TRUE(archive);
        const qint64 before = bytesReadByProcess();
        const auto checked = await(archive->check());
        // Taken right after the check, before the test itself reads anything else that would be
        // counted.
        const qint64 read = bytesReadByProcess() - before;
        ASSERT_TRUE(checked.ok());
        const BackupCheckReport &report = checked.value();
        EXPECT_EQ(report.files, distinct);
        // One failure and not 301, although every one of those rows names the damaged file.
        EXPECT_EQ(report.failed, damaged ? 1 : 0);
        EXPECT_EQ(report.matchedDigest, damaged ? distinct - 1 : distinct);
        if (before >= 0) {
            EXPECT_LT(read, 4 * qint64(bigBytes)) << "the large file was read " << read / bigBytes << " times";
        }
    }
}

namespace {

// The relative paths of Manifest.db's file rows in the order it holds them.
QStringList manifestOrder(const QString &path)
{
    QStringList paths;
    sqlite3 *db = nullptr;
    // If anything fails here the list stays empty or short, and the caller's check of its size
    // stops the test.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        // There is no ORDER BY on purpose for this comparison: the rows come as SQLite scans the
        // table, and that is the order the failures have to follow.
        if (sqlite3_prepare_v2(db, "SELECT relativePath FROM Files WHERE flags = 1", -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                paths.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))));
        }
        // SQLite accepts a null statement here, and a null handle when closing, so the steps
        // before need no separate exits.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return paths;
}

} // namespace

// A check of more files than it reads at once reports its progress from
// nothing to every file, never going back, and names its failures in
// Manifest.db's order, whether the size pass or the content found them.
TEST_F(ArchiveFiles, CheckReportsProgressAndKeepsTheOrderOfItsFailures)
{
    constexpr int count = 700;
    VirtualPhone::FileTree files;
    // The numbers are padded to four digits, f0000 to f0699, and the sizes run from 64 to 763
    // bytes.
    for (int i = 0; i < count; ++i)
        files.insert({ QStringLiteral("HomeDomain/Library/f%1").arg(i, 4, 10, QLatin1Char('0')), bytes(64 + i, 'c') });
    recordDigests = true;
    const BackupRecord record = writeBackup(false, files);
    const QStringList order = manifestOrder(manifestDb());
    ASSERT_EQ(order.size(), count);
    // Damage spread over every batch: a changed byte (found by the content
    // read) and a removed file (found by the size pass) alternate.
    QStringList damaged;
    // Hits rows 3, 40, 77 and so on up to 669, 19 files in all. Since 3 / 37 is 0 and 40 / 37 is
    // 1, the rows take turns: 10 get a changed byte and 9 are removed.
    for (int i = 3; i < count; i += 37) {
        const QString stored = storedPath(fileIdOf("HomeDomain", order.at(i).toUtf8().constData()));
        if ((i / 37) % 2 == 0) {
            QByteArray content = readAll(stored);
            content[0] = 'x';
            ASSERT_TRUE(writeAll(stored, content));
        } else {
            ASSERT_TRUE(QFile::remove(stored));
        }
        // Collected in the order of the rows, so the list can be compared directly with the names
        // in the report.
        damaged.append(order.at(i));
    }
    auto archive = openOrFail(record);
    ASSERT_TRUE(archive);
    // Progress may be reported from a thread other than the test's, so the list is guarded both
    // while it grows and while it is read.
    std::mutex mutex;
    QList<std::pair<int, int>> heard;
    const auto checked = await(archive->check([&](int done, int total) {
        std::lock_guard lock(mutex);
        heard.append({ done, total });
    }));
    ASSERT_TRUE(checked.ok());
    const BackupCheckReport &report = checked.value();
    EXPECT_EQ(report.files, count);
    EXPECT_EQ(report.failed, damaged.size());
    QStringList named;
    for (const BackupCheckReport::FailedFile &failure : report.failures)
        named.append(failure.relativePath);
    // The two kinds of damage are found at different stages. Listing the failures as they are
    // found would group the removed files and break this order.
    EXPECT_EQ(named, damaged);
    EXPECT_EQ(report.matchedDigest, count - int(damaged.size()));

    std::lock_guard lock(mutex);
    // The start, the end and at least one step between them. A single jump from 0 to 700 would
    // give just two.
    ASSERT_GE(heard.size(), 3) << "more than one batch is heard";
    EXPECT_EQ(heard.first(), std::make_pair(0, count));
    EXPECT_EQ(heard.last(), std::make_pair(count, count));
    for (qsizetype i = 1; i < heard.size(); ++i) {
        // Equal neighbours are allowed; only a step back is wrong. The total must be the full
        // count from the first call on.
        EXPECT_GE(heard.at(i).first, heard.at(i - 1).first);
        EXPECT_EQ(heard.at(i).second, count);
    }
}

TEST_F(ArchiveFiles, VerifyNeedsARecordWithASizeAndANoFileBackupPasses)
{
    const BackupRecord record = writeBackup(false, sampleFiles);
    // The stored file is untouched. It fails because without a record there is no size to hold it
    // against.
    ASSERT_TRUE(sql(QStringLiteral("UPDATE Files SET file = NULL WHERE fileID = '%1'")
                        .arg(fileIdOf("HomeDomain", "Library/Notes/notes.txt"))));
    auto archive = openOrFail(record);
    ASSERT_TRUE(archive);
    EXPECT_EQ(await(archive->verify()), BackupArchive::ReadError::Unreadable);
    archive.reset();

    // Turns every row into something other than a file, so no stored file is looked for, although
    // all of them still lie in the folder.
    ASSERT_TRUE(sql(QStringLiteral("UPDATE Files SET flags = 2")));
    archive = openOrFail(record);
    ASSERT_TRUE(archive);
    EXPECT_EQ(await(archive->verify()), std::nullopt);
    EXPECT_TRUE(await(archive->breakdown()).value().isEmpty());
}

TEST_F(ArchiveFiles, AnUnreadableStoredFileFailsVerifyButStillCounts)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their mode";
    const BackupRecord record = writeBackup(false, sampleFiles);
    const QString stored = storedPath(fileIdOf("HomeDomain", "Library/Notes/notes.txt"));
    // With mode 0 the owner can still ask for the size but cannot read the file. The size matches
    // the record, so verify has to notice more than sizes, while the breakdown needs nothing else.
    ASSERT_EQ(::chmod(QFile::encodeName(stored).constData(), 0), 0);
    auto archive = openOrFail(record);
    ASSERT_TRUE(archive);
    EXPECT_EQ(await(archive->verify()), BackupArchive::ReadError::Unreadable);
    EXPECT_EQ(await(archive->breakdown()).value().value(BackupCategory::Other), 7 + 0 + 3);
}

TEST_F(ArchiveFiles, ADamagedManifestFailsTheQuickCheckOrTheOpen)
{
    for (const bool encrypted : { false, true }) {
        SCOPED_TRACE(encrypted);
        QDir(backups.filePath(testUdid)).removeRecursively();
        const BackupRecord record = writeBackup(encrypted, sampleFiles);
        QFile file(manifestDb());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Encrypted: cut off the block size; plain: cut to its first pages.
        ASSERT_TRUE(file.resize(encrypted ? file.size() - 1 : 4096 * 2));
        file.close();
        const auto opened = open(record);
        if (const auto *archive = std::get_if<std::shared_ptr<BackupArchive>>(&opened)) {
            // An encrypted manifest has to be decrypted while opening, so it must not get this
            // far. A plain one may open, and then verify has to report the damage.
            EXPECT_FALSE(encrypted);
            EXPECT_NE(await((*archive)->verify()), std::nullopt);
        } else {
            // A plain one SQLite calls damaged; an encrypted one cut short
            // does not even decrypt.
            EXPECT_EQ(std::get<BackupArchive::OpenError>(opened),
                encrypted ? BackupArchive::OpenError::Unreadable : BackupArchive::OpenError::Damaged);
        }
    }
}

TEST_F(ArchiveFiles, NothingInTheBackupFolderChanges)
{
    for (const bool encrypted : { false, true }) {
        SCOPED_TRACE(encrypted);
        QDir(backups.filePath(testUdid)).removeRecursively();
        const BackupRecord record = writeBackup(encrypted, sampleFiles);
        // Taken after writing and before opening, so that whatever opening does to the folder is
        // covered too.
        const auto before = snapshot(record.path);
        auto archive = openOrFail(record);
        ASSERT_TRUE(archive);
        EXPECT_EQ(await(archive->verify()), std::nullopt);
        EXPECT_TRUE(await(archive->breakdown()).ok());
        EXPECT_TRUE(await(archive->database(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"))).ok());
        const auto listed = await(archive->entries(QStringLiteral("CameraRollDomain"), QStringLiteral("%")));
        // The names start with 0 or 1 for the pass and end with the file's own name. The three
        // camera roll files are named differently, so no two share a destination.
        for (const BackupEntry &entry : listed.value())
            EXPECT_TRUE(await(archive->extract(entry,
                exports.filePath(
                    QStringLiteral("%1-%2").arg(encrypted).arg(QFileInfo(entry.relativePath).fileName())))));
        // Closed and released before the second snapshot, so that anything written or left behind
        // while closing would be seen as well.
        await(archive->close());
        archive.reset();
        EXPECT_EQ(snapshot(record.path), before);
    }
}

// The row has to go in before the schema is rewritten, since afterwards SQLite would refuse the
// NULL. Its flags are 2, so it names no stored file, and the stored files are all intact: the
// failure can only come from the quick check.
TEST_F(ArchiveFiles, AQuickCheckThatFindsProblemsFailsVerifyBeforeAnyFile)
{
    const BackupRecord record = writeBackup(false, sampleFiles);
    // A NULL where the declared table forbids one: quick_check names it.
    ASSERT_TRUE(sql(QStringLiteral("INSERT INTO Files VALUES (NULL, 'HomeDomain', 'Library/Null', 2, NULL);"
                                   "PRAGMA writable_schema = ON;"
                                   "UPDATE sqlite_master SET sql = replace(sql, 'fileID TEXT', 'fileID TEXT NOT NULL') "
                                   "WHERE name = 'Files';")));
    auto archive = openOrFail(record);
    ASSERT_TRUE(archive);
    EXPECT_EQ(await(archive->verify()), BackupArchive::ReadError::Unreadable);
    // Unlike a query that fails, a bad verdict does not block later calls, so the breakdown still
    // answers.
    EXPECT_TRUE(await(archive->breakdown()).ok()) << "a verdict, not a failed statement";
}

// A full disk, as far as a test can make one: a file-size limit makes every
// write past it fail (EFBIG) as ENOSPC would.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default this signal ends the process when a write goes past the limit. Ignored, it
        // lets the write return an error that the code under test can handle.
        m_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Lowers only the soft limit. An ordinary process cannot raise a hard limit again, so the
        // destructor could not restore it.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit holds for the whole process, so objects of this class belong in a small block. The
    // limit goes back first and the handler second; the other way round, a late write could still
    // end the process.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved {};
    sighandler_t m_handler = nullptr;
};

TEST_F(ArchiveFiles, AFullDiskFailsOpensAndExtractsCleanly)
{
    // Written before any limit is set, as the backup has files larger than 1024 bytes.
    const BackupRecord encrypted = writeBackup(true, sampleFiles);
    const QString big = exports.filePath(QStringLiteral("sms.db"));
    {
        // Less than a single 4096-byte page, so the decrypted copy of Manifest.db cannot be
        // written in full.
        FileSizeLimit limit(1024);
        EXPECT_EQ(std::get<BackupArchive::OpenError>(open(encrypted)), BackupArchive::OpenError::Unreadable);
    }
    // An open that fails must also clear away the folder it had begun in scratch.
    EXPECT_EQ(scratchFolders(), QStringList());

    auto archive = openOrFail(encrypted);
    ASSERT_TRUE(archive);
    const BackupEntry sms = entryOf(archive, "HomeDomain", "Library/SMS/sms.db");
    {
        FileSizeLimit limit(1024);
        // sms.db has 4096 bytes, so writing starts and breaks off partway, which is the case where
        // a partial file could stay behind.
        EXPECT_FALSE(await(archive->extract(sms, big)));
        EXPECT_EQ(await(archive->database(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"))).error(),
            BackupArchive::ReadError::Unreadable);
    }
    EXPECT_FALSE(QFileInfo::exists(big)) << "a half-written file is removed";
    // The same archive and the same destination work once the limit is gone. That needs both the
    // partial file to be removed, since extract refuses an existing one, and the archive to stay
    // usable after the two failures.
    EXPECT_TRUE(await(archive->extract(sms, big)));
    EXPECT_EQ(readAll(big), bytes(4096, 's'));
}
