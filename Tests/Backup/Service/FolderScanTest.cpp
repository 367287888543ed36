// SPDX-License-Identifier: GPL-3.0-or-later
// The folder scan over real folders, with a metadata reader that reads a
// one-line "meta" file in place of the phone's property lists.
#include "Backup/Service/BackupFolderScan.h"

#include "Backup/Service/BackupService.h"
#include "Backup/Service/VolumeFacts.h"
#include "BackupFolderFixture.h"
#include "BoundPlists.h"
#include "CraftedPlist.h"
#include "NulPlists.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using namespace Qivo;

namespace {

// Runs the folder scan over real directories made below a fresh temporary root, so links, hard
// links and listing order are those of the file system. The first tests hand the scan small fake
// readers that understand the text makeBackup writes; the later ones write full backups with the
// shared fixture functions and scan them with the readers of BackupService. A scan covers the
// whole root, so whatever a test leaves there also counts in its next scan, and the table tests
// put the phone's folder back in shape before they spoil it again.
class FolderScanTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to write below
    // a root that could not be made.
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    // "udid" or "udid date-seconds": a backup; no file: no backup.
    QString makeBackup(const QString &name, const QString &meta)
    {
        const QString path = root.filePath(name);
        // EXPECT, not ASSERT: the fatal macros return without a value and so do not compile in a
        // function that returns a QString.
        EXPECT_TRUE(QDir().mkpath(path));
        QFile file(path + QStringLiteral("/meta"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The QFile closes when it leaves scope at the return, so the text is complete before the
        // caller scans.
        file.write(meta.toUtf8());
        return path;
    }

    static BackupFolderReaders readers()
    {
        BackupFolderReaders r;
        r.readMetadata = [](const QString &folder) -> std::optional<BackupFolderMetadata> {
            QFile file(folder + QStringLiteral("/meta"));
            // No "meta" file means no metadata, which is how a folder that is not a backup looks
            // to the scan.
            if (!file.open(QIODevice::ReadOnly))
                return std::nullopt;
            // "V 10" splits into the identifier "V" and the seconds 10; "UNDATED" gives one part,
            // so the date below is left as the metadata type sets it up.
            const QStringList parts = QString::fromUtf8(file.readAll()).split(u' ');
            BackupFolderMetadata metadata;
            metadata.udid = parts.value(0);
            if (parts.size() > 1)
                metadata.date = QDateTime::fromSecsSinceEpoch(parts[1].toLongLong(), QTimeZone::utc());
            metadata.deviceName = QStringLiteral("Office");
            return metadata;
        };
        // The length of the path serves as the size: a value the test can work out for itself, and
        // never 0 for a folder that was really asked about.
        r.folderSize = [](const QString &folder) { return qint64(folder.size()); };
        // Encryption goes by the end of the folder's name, so "undated-secret" counts as encrypted
        // and the phone's own folder does not.
        r.isEncrypted = [](const QString &folder) { return folder.endsWith(QStringLiteral("secret")); };
        return r;
    }

    QStringList ids(const QList<BackupRecord> &records)
    {
        // Keeps the order of the records, so comparing the result with a list checks which backups
        // were found and how they were sorted in one step.
        QStringList list;
        for (const BackupRecord &record : records)
            list.append(record.id);
        return list;
    }

    // Removed with all its content when the fixture is destroyed. googletest builds a new fixture
    // for each test, so no test sees another's folders.
    QTemporaryDir root;
};

TEST_F(FolderScanTest, RecordsComeNewestFirstWithTheirFolderFacts)
{
    const QString live
        = makeBackup(QStringLiteral("00008101-000A1B2C3D4E5F60"), QStringLiteral("00008101-000A1B2C3D4E5F60 2000"));
    // The name carries a date in 2026 while the metadata says second 1000, before the live
    // backup's 2000. The expected order therefore shows that the metadata sorts the records, not
    // the names.
    makeBackup(QStringLiteral("00008101-000A1B2C3D4E5F60-auto-20261201-101010-abcdef12"),
        QStringLiteral("00008101-000A1B2C3D4E5F60 1000"));
    makeBackup(QStringLiteral("undated-secret"), QStringLiteral("UNDATED"));
    const QList<BackupRecord> records = scanBackupFolder(root.path(), readers());
    ASSERT_EQ(ids(records),
        (QStringList { QStringLiteral("00008101-000A1B2C3D4E5F60"),
            QStringLiteral("00008101-000A1B2C3D4E5F60-auto-20261201-101010-abcdef12"),
            QStringLiteral("undated-secret") }));
    const BackupRecord &first = records[0];
    EXPECT_EQ(first.udid, QStringLiteral("00008101-000A1B2C3D4E5F60"));
    EXPECT_EQ(first.path, live);
    // The fake folderSize gives the length of the path it is called with, so equality shows that
    // it was asked about this very folder.
    EXPECT_EQ(first.sizeBytes, qint64(live.size()));
    EXPECT_EQ(first.deviceName, QStringLiteral("Office"));
    EXPECT_FALSE(first.isEncrypted);
    EXPECT_EQ(records[1].udid, first.udid) << "a preserved copy is a record of the same phone";
    EXPECT_EQ(records[2].date, distantPast()) << "an undated backup sorts last";
    EXPECT_TRUE(records[2].isEncrypted);
}

TEST_F(FolderScanTest, OnlyRealBackupFoldersAreListed)
{
    const QString valid = makeBackup(QStringLiteral("valid"), QStringLiteral("V 10"));
    // It has valid metadata and the latest date of the test, 20 against 10, so it would head the
    // list if its name did not keep it out.
    makeBackup(QStringLiteral(".qivo-preserving-1234"), QStringLiteral("V 20")); // staging folder
    // Three entries that are not plain backups follow: a folder without metadata, a file where a
    // folder is expected, and a link to a good backup. The first two must give no record, the
    // third a record marked as a link.
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("no-metadata"))));
    QFile plain(root.filePath(QStringLiteral("plain-file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(valid, root.filePath(QStringLiteral("link-to-valid"))));
    const QList<BackupRecord> records = scanBackupFolder(root.path(), readers());
    EXPECT_EQ(ids(records), QStringList({ QStringLiteral("valid"), QStringLiteral("link-to-valid") }));
    // Reads the link by itself, without the scan, to look at the fields the scan's order alone
    // does not show.
    const std::optional<BackupRecord> link = readRecord(root.filePath(QStringLiteral("link-to-valid")), readers());
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isLink);
    EXPECT_FALSE(link->isComplete) << "a link is listed to say so, never used";
    EXPECT_EQ(link->sizeBytes, 0) << "nothing below a link is read";
    // The fake reader names every backup it can read "Office", and "meta" could be opened through
    // the link. A missing name therefore shows that the reader's answer was not used.
    EXPECT_FALSE(link->deviceName);
}

TEST_F(FolderScanTest, EqualDatesKeepTheListingOrder)
{
    // Created out of alphabetical order and all dated 500, so the date cannot decide between them
    // and a sort by name would give a, b, c, d, e.
    for (const char *name : { "c", "a", "e", "b", "d" })
        makeBackup(QString::fromLatin1(name), QStringLiteral("X 500"));
    // The unsorted order depends on the file system, so the expected list is read from the folder
    // at run time instead of being written out here.
    const QStringList listing = QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
    EXPECT_EQ(ids(scanBackupFolder(root.path(), readers())), listing);
}

TEST_F(FolderScanTest, AMissingOrEmptyFolderGivesNoRecords)
{
    // The root exists but is still empty here; the next line asks for a folder that does not
    // exist. Both must give an empty list rather than a failure.
    EXPECT_TRUE(scanBackupFolder(root.path(), readers()).isEmpty());
    EXPECT_TRUE(scanBackupFolder(root.filePath(QStringLiteral("missing")), readers()).isEmpty());
    // With a good backup in the root, the empty result below can only come from the reader set in
    // which no function is filled in.
    makeBackup(QStringLiteral("valid"), QStringLiteral("V 10"));
    EXPECT_TRUE(scanBackupFolder(root.path(), BackupFolderReaders {}).isEmpty()) << "no reader, no records";
}

// The readers the application scans with, over folders as the engine writes them.
TEST_F(FolderScanTest, TheSystemReadersListTheEnginesBackups)
{
    using namespace QivoTest;
    const QString live = root.filePath(phoneUdid);
    const QString copy = root.filePath(phoneUdid + QStringLiteral("-auto-20260301-120000-0A1B2C3D"));
    writeCompleteBackup(live, phoneUdid, utc(2026, 3, 2));
    writeCompleteBackup(copy, phoneUdid, utc(2026, 3, 1));
    // Replaces the fixture's Manifest.plist after the backup is written, so the encrypted flag
    // expected of this record comes from that file. The live backup keeps the unencrypted one.
    writePlist(copy + QStringLiteral("/Manifest.plist"), QVariantMap { { QStringLiteral("IsEncrypted"), true } });
    // The fake readers would list this folder. The system readers need property lists, of which it
    // has none, so it must be missing from the result.
    makeBackup(QStringLiteral("not-a-backup"), QStringLiteral("ignored by the real reader"));
    // Reading this one once aborted the application at every start.
    const QString hostile = root.filePath(QStringLiteral("00008110-000A1B2C3D4E5F61"));
    writeCompleteBackup(hostile, QStringLiteral("00008110-000A1B2C3D4E5F61"), utc(2026, 3, 3));
    // The identifier in the crafted list is a good one, so the key with U+0000 is what makes the
    // file unusable, not a missing identity.
    writeFile(hostile + QStringLiteral("/Info.plist"),
        craftedDictionary({ { QStringLiteral("Target Identifier"), QStringLiteral("00008110-000A1B2C3D4E5F61") },
            { withNul(), QStringLiteral("x") } }));

    const QList<BackupRecord> records = scanBackupFolder(root.path(), BackupService::systemFolderReaders());
    // The hostile folder was written with the newest date, 3 March against 2 and 1 March, and
    // still comes last: a damaged backup sorts after the complete ones whatever its date.
    ASSERT_EQ(ids(records), QStringList({ phoneUdid, QFileInfo(copy).fileName(), QFileInfo(hostile).fileName() }));
    EXPECT_EQ(records[2].damagedFile, QStringLiteral("Info.plist"));
    EXPECT_FALSE(records[2].isComplete);
    EXPECT_EQ(records[0].udid, phoneUdid);
    EXPECT_EQ(records[0].date, utc(2026, 3, 2));
    EXPECT_EQ(records[0].deviceName, QStringLiteral("Ada's phone"));
    EXPECT_EQ(records[0].productVersion, QStringLiteral("17.5.1"));
    EXPECT_FALSE(records[0].isEncrypted);
    EXPECT_TRUE(records[1].isEncrypted);
    // The fixture's data file ab/ab12cd34 alone has 10000 bytes; the property lists and the
    // database come on top.
    EXPECT_GE(records[0].sizeBytes, 10000) << "every stored file counts";
    EXPECT_TRUE(BackupService(BackupService::defaultDependencies()).isAvailable());
}

// A folder a run began but never finished: listed after every complete one,
// undated, and never a phone's latest backup, whatever its Status.plist says.
TEST_F(FolderScanTest, AnUnfinishedFolderIsListedLastUndatedAndNeverTheLatest)
{
    using namespace QivoTest;
    const QString live = root.filePath(phoneUdid);
    const QString copy = root.filePath(phoneUdid + QStringLiteral("-auto-20260301-120000-0A1B2C3D"));
    // This copy stays untouched through all cases. At 1 March it is older than the dates written
    // into the live folder, so it can come first only because the live folder is unfinished.
    writeCompleteBackup(copy, phoneUdid, utc(2026, 3, 1));
    struct Case
    {
        const char *name;
        // Brings the live folder into the state under test. The cases run in order on one folder,
        // so each has to undo or overwrite what the one before it left.
        std::function<void()> cut;
    };
    const Case cases[] = {
        { "only the Info.plist a run writes first",
            [&] {
                // Needed so that the folder holds nothing but the Info.plist written next.
                // Removing a folder that does not exist yet is no error.
                QDir(live).removeRecursively();
                writePlist(live + QStringLiteral("/Info.plist"), infoPlist(phoneUdid, utc(2026, 3, 9)));
            } },
        { "the phone's new Status.plist of a run cut off",
            [&] {
                writeCompleteBackup(live, phoneUdid, utc(2026, 3, 2));
                QVariantMap status = statusPlist(utc(2026, 3, 9));
                // The date says 9 March, newer than the copy, but the state is not "finished". If
                // the date alone counted, this half-made folder would become the latest backup.
                status.insert(QStringLiteral("SnapshotState"), QStringLiteral("uploading"));
                writePlist(live + QStringLiteral("/Status.plist"), status);
            } },
        { "an empty Manifest.db",
            [&] {
                writeCompleteBackup(live, phoneUdid, utc(2026, 3, 9));
                // The file exists but has no bytes. The other files are whole and dated 9 March,
                // so the empty database is the one thing wrong.
                writeFile(live + QStringLiteral("/Manifest.db"), QByteArray());
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.cut();
        const QList<BackupRecord> records = scanBackupFolder(root.path(), BackupService::systemFolderReaders());
        ASSERT_EQ(ids(records), QStringList({ QFileInfo(copy).fileName(), phoneUdid }));
        EXPECT_TRUE(records[0].isComplete);
        EXPECT_FALSE(records[1].isComplete);
        EXPECT_EQ(records[1].date, distantPast());
        const std::optional<BackupRecord> latest = latestCompleteBackup(records, phoneUdid);
        // Fatal, because the next lines read through the optional.
        ASSERT_TRUE(latest);
        EXPECT_EQ(latest->path, copy);
        EXPECT_EQ(latest->date, utc(2026, 3, 1));
    }
    // The live folder is still as the last case left it, with the empty Manifest.db, so the phone
    // now has an unfinished folder and nothing else.
    QDir(copy).removeRecursively();
    EXPECT_FALSE(latestCompleteBackup(scanBackupFolder(root.path(), BackupService::systemFolderReaders()), phoneUdid))
        << "an unfinished folder alone is no backup of the phone";
}

// A kept copy shares its unchanged files with the live backup by hard link:
// each record shows all its bytes, the total counts every file once.
TEST_F(FolderScanTest, HardLinkedFilesCountOnceInTheTotal)
{
    using namespace QivoTest;
    const QString live = root.filePath(phoneUdid);
    const QString copy = root.filePath(phoneUdid + QStringLiteral("-auto-20260301-120000-0A1B2C3D"));
    writeCompleteBackup(live, phoneUdid, utc(2026, 3, 2));
    writeCompleteBackup(copy, phoneUdid, utc(2026, 3, 1));
    // The fixture gave the copy a data file of its own; link() fails with EEXIST while that name
    // is taken.
    QFile::remove(copy + QStringLiteral("/ab/ab12cd34"));
    ASSERT_EQ(::link(QFile::encodeName(live + QStringLiteral("/ab/ab12cd34")).constData(),
                  QFile::encodeName(copy + QStringLiteral("/ab/ab12cd34")).constData()),
        0);
    // 3000 bytes that only the live backup has, so that shared and unshared files both take part
    // in the sums.
    writeFile(live + QStringLiteral("/cd/cd000001"), patternBytes(3000));

    const QList<BackupRecord> records = scanBackupFolder(root.path(), BackupService::systemFolderReaders());
    ASSERT_EQ(records.size(), 2);
    const qint64 shared = 10000;
    const qint64 sum = records[0].sizeBytes + records[1].sizeBytes;
    // Only the sum over both records is checked, not which of them carries the shared file. With A
    // and B bytes of other files, live has A + 13000 and the copy B + 10000; their sum is A + B +
    // 23000, and the unique bytes must come to A + B + 13000.
    qint64 unique = 0;
    for (const BackupRecord &record : records) {
        ASSERT_TRUE(record.uniqueBytes);
        unique += *record.uniqueBytes;
    }
    EXPECT_EQ(unique, sum - shared);
    // The live backup is the first record because it is a day newer than the copy.
    EXPECT_EQ(records[0].sizeBytes, VolumeFacts::backupFolderSize(live)) << "a record still shows all its bytes";

    BackupService service(BackupService::defaultDependencies());
    // The service gets the records scanned above, so its total has to agree with the sum worked
    // out from them.
    service.setExistingBackups(records);
    EXPECT_EQ(service.totalBackupSize(), sum - shared);
}

// Every damaged backup is listed, incomplete and named by the file that is
// damaged; a run cut short stays incomplete, not damaged.
TEST_F(FolderScanTest, DamagedBackupsAreListedWithTheirDamagedFile)
{
    using namespace QivoTest;
    const QString live = root.filePath(phoneUdid);
    struct Case
    {
        const char *name;
        std::function<void()> damage;
        // The file name the record must give as damaged; none where a file is merely absent
        // because the run stopped early, which is unfinished but not damaged.
        std::optional<QString> damaged;
    };
    QByteArray cutDatabase = manifestDbStandIn();
    cutDatabase[31] = char(3); // three pages claimed, not one there; the count is valid (counters match)
    const Case cases[] = {
        { "a Manifest.db of random bytes",
            [&] { writeFile(live + QStringLiteral("/Manifest.db"), patternBytes(5000)); },
            QStringLiteral("Manifest.db") },
        { "a Manifest.db cut short", [&] { writeFile(live + QStringLiteral("/Manifest.db"), cutDatabase); },
            QStringLiteral("Manifest.db") },
        { "a Manifest.db cut inside its header",
            [&] { writeFile(live + QStringLiteral("/Manifest.db"), manifestDbStandIn().left(40)); },
            QStringLiteral("Manifest.db") },
        { "a 0-byte Info.plist", [&] { writeFile(live + QStringLiteral("/Info.plist"), QByteArray()); },
            QStringLiteral("Info.plist") },
        { "no Info.plist", [&] { QFile::remove(live + QStringLiteral("/Info.plist")); }, QStringLiteral("Info.plist") },
        { "a Manifest.plist that is no property list",
            [&] { writeFile(live + QStringLiteral("/Manifest.plist"), "not a list"); },
            QStringLiteral("Manifest.plist") },
        { "a Status.plist that is no property list",
            [&] { writeFile(live + QStringLiteral("/Status.plist"), "<plist><dict><key>x"); },
            QStringLiteral("Status.plist") },
        { "a run cut short", [&] { QFile::remove(live + QStringLiteral("/Manifest.plist")); }, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from nothing, so that a file removed or spoiled by the previous case cannot
        // affect this one.
        QDir(live).removeRecursively();
        writeCompleteBackup(live, phoneUdid, utc(2026, 3, 2));
        c.damage();
        const QList<BackupRecord> records = scanBackupFolder(root.path(), BackupService::systemFolderReaders());
        ASSERT_EQ(ids(records), QStringList { phoneUdid });
        EXPECT_EQ(records[0].damagedFile, c.damaged);
        // Holds even in the cases where Info.plist is empty or missing and cannot give the
        // identifier; the folder itself is named after the phone.
        EXPECT_EQ(records[0].udid, phoneUdid);
        EXPECT_FALSE(records[0].isComplete);
        EXPECT_FALSE(latestCompleteBackup(records, phoneUdid));
    }
}

// The three property lists of a backup folder, each with the shape its
// reader expects.
QList<std::pair<QString, QVariant>> backupPlists(const QString &udid)
{
    // The names serve twice: callers write the bad bytes to the file of that name and then expect
    // the record to name the same file as damaged.
    return { { QStringLiteral("Info.plist"), QivoTest::infoPlist(udid) },
        { QStringLiteral("Status.plist"), QivoTest::statusPlist(QivoTest::utc(2026, 3, 2)) },
        { QStringLiteral("Manifest.plist"), QVariantMap { { QStringLiteral("IsEncrypted"), false } } } };
}

// The application starting on a backup folder whose Status.plist, Info.plist
// or Manifest.plist carries U+0000 in any form (the generator's cases): the
// scan refuses the file, never aborts, and names the backup damaged.
TEST_F(FolderScanTest, APlistWithNulInAnyFormNamesTheBackupDamaged)
{
    using namespace QivoTest;
    const QString live = root.filePath(phoneUdid);
    const QList<std::pair<QString, QVariant>> files = backupPlists(phoneUdid);
    for (const auto &[file, shape] : files) {
        for (const NulCase &nulCase : nulPlistCases(shape)) {
            // Of the cases with a long tail, only the one whose name ends in "-utf16" is run; all
            // the other cases pass through.
            if (nulCase.name.contains("long-tail") && !nulCase.name.endsWith("-utf16"))
                continue; // one long tail a file keeps the table quick
            SCOPED_TRACE((file + u' ' + QString::fromLatin1(nulCase.name)).toStdString());
            // Writing the complete backup again restores the file the previous case spoiled.
            // Nothing has to be removed first, because a case replaces the content of one of the
            // fixture's own files and adds none.
            writeCompleteBackup(live, phoneUdid, utc(2026, 3, 2));
            writeFile(live + u'/' + file, nulCase.bytes);
            const QList<BackupRecord> records = scanBackupFolder(root.path(), BackupService::systemFolderReaders());
            ASSERT_EQ(ids(records), QStringList { phoneUdid });
            EXPECT_EQ(records[0].damagedFile, file);
            EXPECT_FALSE(records[0].isComplete);
        }
    }
}

// The application starting on a backup folder whose Info.plist, Status.plist
// or Manifest.plist nests past the bound (every container kind, binary and
// XML, up to the 100,000 levels at which libplist's reader overflowed the
// stack and the minutes its parsers spent below that), is larger than a list
// may be, or holds a text that is not UTF-8: nothing parses it, and the scan
// names the backup damaged with the file and why.
TEST_F(FolderScanTest, APlistPastTheBoundsNamesTheBackupDamagedWithItsCause)
{
    using namespace QivoTest;
    const QString live = root.filePath(phoneUdid);
    const QList<std::pair<QString, QVariant>> files = backupPlists(phoneUdid);
    for (const auto &[file, shape] : files) {
        // Built anew for each file, because the UTF-8 cases depend on the shape of that file's
        // list. Each case carries the fault that must be reported, since the damaged file's name
        // alone would not tell the three causes apart.
        QList<std::pair<BoundCase, PlistFault>> cases;
        // One level past the bound is the first depth that must be refused, so a limit that is off
        // by one shows here.
        for (const DeepCase &deep : deepCases({ QIVO_PLIST_MAX_DEPTH + 1, 100'000 }))
            cases.append({ { deep.name, deep.bytes }, PlistFault::TooDeep });
        for (const BoundCase &bad : invalidUtf8Cases(shape)) {
            // Two forms at one position a file keep the scans few; the gate's
            // own test has every form at every position.
            if (bad.name.contains("-alone-") && (bad.name.contains("byte-ff") || bad.name.contains("high-surrogate")))
                cases.append({ bad, PlistFault::NotUtf8 });
        }
        // The data alone fills the allowed size and the tags add 13 and 15 bytes, so the file is
        // 28 bytes over. The text is well formed, which leaves its size as the reason to refuse
        // it.
        cases.append({ { "huge", "<plist><data>" + QByteArray(QIVO_PLIST_MAX_BYTES, 'A') + "</data></plist>" },
            PlistFault::TooLarge });
        for (const auto &[bytes, cause] : cases) {
            SCOPED_TRACE((file + u' ' + QString::fromLatin1(bytes.name)).toStdString());
            writeCompleteBackup(live, phoneUdid, utc(2026, 3, 2));
            writeFile(live + u'/' + file, bytes.bytes);
            const QList<BackupRecord> records = scanBackupFolder(root.path(), BackupService::systemFolderReaders());
            ASSERT_EQ(ids(records), QStringList { phoneUdid });
            EXPECT_EQ(records[0].damagedFile, file);
            // The cause must survive the way from the check of the bytes up to the record, not
            // just the fact that the file is unusable.
            EXPECT_EQ(records[0].damageCause, cause);
            EXPECT_FALSE(records[0].isComplete);
        }
    }
}

} // namespace
