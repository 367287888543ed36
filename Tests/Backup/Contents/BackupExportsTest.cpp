// SPDX-License-Identifier: GPL-3.0-or-later
// Exports of a whole kind out of an opened backup: file names, archived
// dates, progress, and what a failed file leaves.

#include "Backup/Archive/BackupExports.h"
#include "Backup/Archive/CallHistoryReader.h"
#include "Backup/Archive/ContactsReader.h"

#include "ContentsTestValues.h"
#include "PrintTo.h"
#include "SmallDisk.h"
#include "TestBackup.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::BackupContents;
using QivoTest::folderEntries;
using QivoTest::modifiedOf;
using QivoTest::readFile;
using QivoTest::utc;

namespace {

// Exports content from a backup into a temporary folder and checks the returned path, the files on
// disk and their dates. Stored files such as photos are given names first and are then copied by
// extractEntries. Contacts and calls go through exportContents, which reads a database and writes
// one file. Conversations, notes and bookmarks are passed to their writers directly, without an
// archive. Two rules run through the tests: a taken name is numbered, not overwritten, and
// extractEntries returns a folder only if every file arrived.
const QString cameraRoll = QStringLiteral("CameraRollDomain");

struct Progress
{
    QList<std::pair<int, int>> reports;
    // The function returned holds a pointer to this object, which must therefore stay in place
    // until the export has finished.
    ExportProgress function()
    {
        return [this](int done, int total) { reports.append({ done, total }); };
    }
};

} // namespace

TEST(BackupContentsExports, PhotosGoIntoANewFolderWithTheirArchivedDates)
{
    QivoTest::PlainBackup backup;
    // The first two files differ only in their folder, so their names clash once all go into one
    // folder. The third has neither an extension nor a time given here.
    const QList<BackupEntry> entries {
        backup.addRecordedFile(cameraRoll, QStringLiteral("Media/DCIM/100MEDIA/IMG_0001.HEIC"), "one", 1'700'000'000),
        backup.addRecordedFile(cameraRoll, QStringLiteral("Media/DCIM/101MEDIA/IMG_0001.HEIC"), "two", 1'600'000'000),
        backup.addRecordedFile(cameraRoll, QStringLiteral("Media/DCIM/100MEDIA/NOEXT"), "three"),
    };
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    QTemporaryDir destination;

    Progress progress;
    const std::optional<QString> folder = extractEntries(
        *archive, BackupContentKind::Photos, destination.path(), cameraRollNames(entries), progress.function());
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, destination.filePath(QStringLiteral("Photos")));
    // Two files sharing a name: the second is numbered before its extension.
    EXPECT_EQ(folderEntries(*folder),
        (QStringList { QStringLiteral("IMG_0001 2.HEIC"), QStringLiteral("IMG_0001.HEIC"), QStringLiteral("NOEXT") }));
    // Numbers follow the order of the entries: "two" was listed second, so it is the one renamed.
    EXPECT_EQ(readFile(*folder + QStringLiteral("/IMG_0001 2.HEIC")), "two");
    // The date recorded in the backup, not the moment of the export.
    EXPECT_EQ(modifiedOf(*folder + QStringLiteral("/IMG_0001.HEIC")),
        QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc()));
    EXPECT_EQ(modifiedOf(*folder + QStringLiteral("/IMG_0001 2.HEIC")),
        QDateTime::fromSecsSinceEpoch(1'600'000'000, QTimeZone::utc()));
    // One report comes before the first file and one after each, so three files give four reports.
    EXPECT_EQ(progress.reports, (QList<std::pair<int, int>> { { 0, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 } }));

    // The second export starts with a folder of its own.
    const std::optional<QString> again
        = extractEntries(*archive, BackupContentKind::Photos, destination.path(), cameraRollNames(entries), {});
    // This call passed an empty progress function, which the export accepts.
    ASSERT_TRUE(again);
    // The folder as a whole is numbered, so the new files do not mix with those of the first
    // export and need no further numbers.
    EXPECT_EQ(*again, destination.filePath(QStringLiteral("Photos 2")));
    EXPECT_EQ(folderEntries(*again).size(), 3);
    archive->close().waitForFinished();
}

TEST(BackupContentsExports, AFailedPhotoKeepsTheOthersAndIsNoSuccess)
{
    QivoTest::PlainBackup backup;
    QList<BackupEntry> entries {
        backup.addRecordedFile(cameraRoll, QStringLiteral("Media/DCIM/a.jpg"), "a"),
        backup.addRecordedFile(cameraRoll, QStringLiteral("Media/DCIM/b.jpg"), "b"),
        backup.addRecordedFile(cameraRoll, QStringLiteral("Media/DCIM/c.jpg"), "c"),
    };
    // The second file's stored copy is missing from the backup folder.
    entries[1].fileID = QString(40, u'0');
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    QTemporaryDir destination;
    Progress progress;
    QStringList failed;
    // The last argument is called for each file that fails, with the name it would have had in the
    // export and its path in the backup.
    const std::optional<QString> folder = extractEntries(*archive, BackupContentKind::Photos, destination.path(),
        cameraRollNames(entries), progress.function(),
        [&failed](const QString &name, const QString &backupPath) { failed.append(name + u'|' + backupPath); });
    // No folder is returned although two files were written: an empty result means incomplete, not
    // that the disk is untouched.
    EXPECT_FALSE(folder);
    const QString made = destination.filePath(QStringLiteral("Photos"));
    // The export goes on past the failure, so c.jpg is there, and the folder with the good files
    // is kept.
    EXPECT_EQ(folderEntries(made), (QStringList { QStringLiteral("a.jpg"), QStringLiteral("c.jpg") }));
    // A failed file leaves the count where it was, and is named.
    EXPECT_EQ(progress.reports, (QList<std::pair<int, int>> { { 0, 3 }, { 1, 3 }, { 1, 3 }, { 2, 3 } }));
    EXPECT_EQ(failed, QStringList { QStringLiteral("b.jpg|Media/DCIM/b.jpg") });

    // Nothing to export: no folder, no progress.
    Progress none;
    EXPECT_FALSE(extractEntries(*archive, BackupContentKind::Photos, destination.path(), {}, none.function()));
    EXPECT_TRUE(none.reports.isEmpty());
    // Only the folder of the first export is there; the empty one added no "Photos 2".
    EXPECT_EQ(folderEntries(destination.path()), QStringList { QStringLiteral("Photos") });
    archive->close().waitForFinished();
}

TEST(BackupContentsExports, APhotoNameTakenBeforeTheExtractIsLeftAlone)
{
    QivoTest::PlainBackup backup;
    const QList<BackupEntry> entries { backup.addRecordedFile(cameraRoll, QStringLiteral("Media/DCIM/a.jpg"), "ours") };
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    QTemporaryDir destination;
    ExportFileSystem fs;
    // Runs with the path that is about to be created, after the name was chosen. A file made here
    // takes the name at the last moment, which a check done beforehand cannot see.
    fs.beforeCreate = [](const QString &path) {
        // Matches only the first choice. The second, "a 2.jpg", passes untouched, so the export
        // can finish.
        if (path.endsWith(QStringLiteral("/a.jpg"))) {
            QFile file(path);
            // NewOnly fails if the file already exists, which proves that the hook ran before the
            // export created it.
            ASSERT_TRUE(file.open(QIODevice::NewOnly));
            file.write("theirs");
        }
    };
    const std::optional<QString> folder
        = extractEntries(*archive, BackupContentKind::Photos, destination.path(), cameraRollNames(entries), {}, {}, fs);
    // Losing the name is no failure: the export moves on to the next number and still reports
    // success.
    ASSERT_TRUE(folder);
    EXPECT_EQ(readFile(*folder + QStringLiteral("/a.jpg")), "theirs");
    EXPECT_EQ(readFile(*folder + QStringLiteral("/a 2.jpg")), "ours");
    archive->close().waitForFinished();
}

// A photo that does not fit on the disk: the archive removes its partial
// copy, the files around it stay, and the export is no success.
TEST(BackupContentsExports, APhotoOnAFullDiskLeavesNoPartialFile)
{
    QivoTest::PlainBackup backup;
    // The middle photo is 1 MiB and cannot fit on a 64k disk; the one-byte files on either side of
    // it can.
    const QList<BackupEntry> entries {
        backup.addRecordedFile(cameraRoll, QStringLiteral("Media/DCIM/a.jpg"), "a"),
        backup.addRecordedFile(cameraRoll, QStringLiteral("Media/DCIM/b.jpg"), QByteArray(1 << 20, 'b')),
        backup.addRecordedFile(cameraRoll, QStringLiteral("Media/DCIM/c.jpg"), "c"),
    };
    QTemporaryDir destination;
    const QString folder = destination.path();
    // The function runs in a child process, where a failed test assertion would not reach this
    // one. Each outcome is therefore returned as a number and checked through the status.
    const int status = QivoTest::inSmallDisk(folder, "64k", [&] {
        // Opened in the child, so that its executor's thread is the child's.
        const auto archive = backup.open();
        if (!archive)
            return 10;
        if (extractEntries(*archive, BackupContentKind::Photos, folder, cameraRollNames(entries), {}))
            return 11;
        // c.jpg comes after the photo that fails, so it would find no room if the partial copy of
        // b.jpg still filled the disk.
        if (folderEntries(folder + QStringLiteral("/Photos"))
            != QStringList { QStringLiteral("a.jpg"), QStringLiteral("c.jpg") })
            return 12;
        archive->close().waitForFinished();
        return 0;
    });
    // A machine that does not allow the mount says nothing about the export, so the test is
    // skipped, not failed.
    if (status == QivoTest::smallDiskUnavailable)
        GTEST_SKIP() << "no private tmpfs can be mounted here";
    // 11: the export reported success; 12: the partial photo stayed or the
    // others are missing.
    EXPECT_EQ(status, 0);
}

TEST(BackupContentsExports, RecordingsAreNamedAfterTheirTitles)
{
    const QString domain = QStringLiteral("MediaDomain");
    // Naming needs only the path, so these entries have no file ID and no archive is opened.
    auto entry = [&domain](const char *path) { return BackupEntry { QString(), domain, QString::fromUtf8(path), {} }; };
    const QList<BackupEntry> entries {
        entry("Media/Recordings/20240101 101010.m4a"),
        entry("Media/Recordings/only dots.m4a"),
        entry("Media/Recordings/slash.caf"),
        entry("Media/Recordings/untitled.qta"),
        entry("Media/Recordings/noext"),
    };
    // Keyed by file name without the folder. There is no title for untitled.qta, which therefore
    // keeps its own name.
    const QHash<QString, QString> titles {
        { QStringLiteral("20240101 101010.m4a"), QStringLiteral("Lecture 1\nsecond line") },
        { QStringLiteral("only dots.m4a"), QStringLiteral("  ...  ") },
        { QStringLiteral("slash.caf"), QStringLiteral("Band/Practice: take 2") },
        { QStringLiteral("noext"), QStringLiteral("Plain") },
    };
    QStringList names;
    for (const NamedEntry &named : voiceMemoNames(entries, titles))
        names.append(named.name);
    // The title replaces the base name and the extension is kept, so "Lecture 1\nsecond line"
    // gives "Lecture 1.m4a". A title of only dots and spaces falls back to "Untitled", slash and
    // colon become hyphens, and a file without an extension gets none.
    EXPECT_EQ(names,
        (QStringList { QStringLiteral("Lecture 1.m4a"), QStringLiteral("Untitled.m4a"),
            QStringLiteral("Band-Practice- take 2.caf"), QStringLiteral("untitled.qta"), QStringLiteral("Plain") }));
}

TEST(BackupContentsExports, ContactsAndCallsGiveOneFileEachEvenWhenEmpty)
{
    QivoTest::PlainBackup backup;
    backup.add(addressBookDatabase,
        backup.databases().make(QStringLiteral("AddressBook.sqlitedb"),
            { QStringLiteral("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT)"),
                QStringLiteral("INSERT INTO ABPerson VALUES (1, 'Anna', 'Berg'), (2, 'Bert', NULL)") }));
    // The table exists but has no rows, which is the empty call history checked below.
    backup.add(callHistoryDatabase,
        backup.databases().make(QStringLiteral("CallHistory.storedata"),
            { QStringLiteral("CREATE TABLE ZCALLRECORD (ZDATE TIMESTAMP, ZADDRESS VARCHAR, ZORIGINATED INTEGER, "
                             "ZANSWERED INTEGER, ZDURATION FLOAT)") }));
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    QTemporaryDir destination;

    const ExportResult contacts = exportContents(BackupContentKind::Contacts, archive, destination.path(), {}).result();
    ASSERT_TRUE(contacts.ok());
    // The result has two layers, a failure or an optional path, so both are checked before the
    // path is used.
    ASSERT_TRUE(contacts.value());
    EXPECT_EQ(*contacts.value(), destination.filePath(QStringLiteral("Contacts.vcf")));
    // In a vCard the N field starts with the family name, so Bert, who has none, begins with an
    // empty part. His FN has no stray space, and lines end in CR LF as the format requires.
    EXPECT_EQ(readFile(*contacts.value()),
        QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;Anna;;;\r\nFN:Anna Berg\r\nEND:VCARD\r\n"
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Bert;;;\r\nFN:Bert\r\nEND:VCARD\r\n"));
    const ExportResult second = exportContents(BackupContentKind::Contacts, archive, destination.path(), {}).result();
    ASSERT_TRUE(second.ok() && second.value());
    EXPECT_EQ(*second.value(), destination.filePath(QStringLiteral("Contacts 2.vcf")));

    const ExportResult calls = exportContents(BackupContentKind::Calls, archive, destination.path(), {}).result();
    ASSERT_TRUE(calls.ok() && calls.value());
    EXPECT_EQ(*calls.value(), destination.filePath(QStringLiteral("Call History.csv")));
    // The byte order mark and the heading are written even without calls. The literal is split
    // because a hex escape takes in every hex digit that follows: joined up, "\xBF" would swallow
    // the "Da" of "Date".
    EXPECT_EQ(readFile(*calls.value()),
        QByteArray("\xEF\xBB\xBF"
                   "Date,Number,Type,Duration\r\n"));
    archive->close().waitForFinished();

    // A backup without these databases: an empty card file.
    QivoTest::PlainBackup empty;
    const auto bare = empty.open();
    ASSERT_TRUE(bare);
    QTemporaryDir other;
    const ExportResult none = exportContents(BackupContentKind::Contacts, bare, other.path(), {}).result();
    // A missing database is no error here either: the file is made and has zero bytes, unlike a
    // photo export with no entries, which makes nothing.
    ASSERT_TRUE(none.ok() && none.value());
    EXPECT_EQ(readFile(*none.value()), QByteArray());
    bare->close().waitForFinished();
}

TEST(BackupContentsExports, AReaderFailureIsPassedOnAndWritesNothing)
{
    QivoTest::PlainBackup backup;
    // A file is stored under the right name but is no database, so the archive can deliver it and
    // only the reader fails.
    backup.add(callHistoryDatabase, backup.databases().garbage(QStringLiteral("CallHistory.storedata")));
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    QTemporaryDir destination;
    const ExportResult calls = exportContents(BackupContentKind::Calls, archive, destination.path(), {}).result();
    ASSERT_FALSE(calls.ok());
    // A failure holds one of several types: a database that cannot be read gives a DeviceError, a
    // closed archive the ReadError checked below.
    EXPECT_TRUE(std::holds_alternative<DeviceError>(calls.failure()));
    archive->close().waitForFinished();
    const ExportResult closed = exportContents(BackupContentKind::Contacts, archive, destination.path(), {}).result();
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(std::get<BackupArchive::ReadError>(closed.failure()), BackupArchive::ReadError::Unreadable);
    // Covers both failed exports: neither may leave an empty file that looks like a finished one.
    EXPECT_TRUE(folderEntries(destination.path()).isEmpty());
}

TEST(BackupContentsExports, ConversationsAndNotesBecomeTextFiles)
{
    // Both conversations have the same title, so their files need numbering. The only message has
    // no date, and the second conversation has no messages.
    const QList<Conversation> conversations {
        { 1, QStringLiteral("Anna"), { { std::nullopt, QStringLiteral("Anna"), QStringLiteral("Hi"), false } } },
        { 2, QStringLiteral("Anna"), {} },
    };
    QTemporaryDir destination;
    const std::optional<QString> messages
        = writeTextFiles(BackupContentKind::Messages, destination.path(), conversationEntries(conversations));
    ASSERT_TRUE(messages);
    EXPECT_EQ(*messages, destination.filePath(QStringLiteral("Messages")));
    // The list is sorted by name, not by order of writing: a space sorts before a dot, so "Anna
    // 2.txt" comes first.
    EXPECT_EQ(folderEntries(*messages), (QStringList { QStringLiteral("Anna 2.txt"), QStringLiteral("Anna.txt") }));
    // A message without a date keeps its brackets, left empty.
    EXPECT_EQ(readFile(*messages + QStringLiteral("/Anna.txt")), "[] Anna: Hi\n");
    // A conversation without messages still gets its file, holding just a line break.
    EXPECT_EQ(readFile(*messages + QStringLiteral("/Anna 2.txt")), "\n");

    const QList<Note> notes {
        { 5, QStringLiteral("Plan"), QStringLiteral("Plan\nStep"), utc(2020, 2, 3, 4, 5, 6) },
        { 6, QStringLiteral(""), QStringLiteral("x"), std::nullopt },
    };
    const QList<TextFileEntry> entries = noteEntries(notes);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].title, QStringLiteral("Plan"));
    EXPECT_EQ(entries[0].text, QStringLiteral("Plan\nStep"));
    EXPECT_EQ(entries[0].modified, utc(2020, 2, 3, 4, 5, 6));
    const std::optional<QString> folder = writeTextFiles(BackupContentKind::Notes, destination.path(), entries);
    // Both notes were written. The one with the empty title is saved as "Untitled.txt", and having
    // no date does not make it fail.
    ASSERT_TRUE(folder);
    EXPECT_EQ(folderEntries(*folder), (QStringList { QStringLiteral("Plan.txt"), QStringLiteral("Untitled.txt") }));
    // The note's own date travels through the entry's modified field to the file.
    EXPECT_EQ(modifiedOf(*folder + QStringLiteral("/Plan.txt")), utc(2020, 2, 3, 4, 5, 6));
}

TEST(BackupContentsExports, BookmarksGiveOneFileAndNoTreeNone)
{
    QTemporaryDir destination;
    // No tree means no file at all, which differs from the contacts export, where missing data
    // gives an empty file.
    EXPECT_FALSE(writeBookmarksFile(nullptr, destination.path()));
    EXPECT_TRUE(folderEntries(destination.path()).isEmpty());

    // The root is only a container: its children are written at the top level and it gets no line
    // of its own.
    auto root = std::make_shared<BookmarkNode>();
    root->children = { std::make_shared<BookmarkNode>(
        BookmarkNode { QStringLiteral("Tom & Jerry's"), QStringLiteral("https://a.example/?x=1&y=2"), {} }) };
    const std::optional<QString> file = writeBookmarksFile(root, destination.path());
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, destination.filePath(QStringLiteral("Bookmarks.html")));
    // The ampersand is escaped in both the address and the title, since either would otherwise
    // break the HTML; the apostrophe stays as it is.
    EXPECT_EQ(readFile(*file),
        QByteArray("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                   "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                   "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n"
                   "    <DT><A HREF=\"https://a.example/?x=1&amp;y=2\">Tom &amp; Jerry's</A>\n</DL><p>\n"));
}
