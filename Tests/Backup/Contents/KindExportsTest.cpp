// SPDX-License-Identifier: GPL-3.0-or-later
// Every kind exported, listed and opened end to end: databases and files in
// a plain stored backup, read by the readers through the archive.

#include "Backup/Archive/BackupExports.h"
#include "Backup/Archive/BookmarksReader.h"
#include "Backup/Archive/ItemRows.h"
#include "Backup/Archive/MediaReaders.h"
#include "Backup/Archive/MessagesReader.h"
#include "Backup/Archive/NotesReader.h"

#include "ContentsTestValues.h"
#include "MessageFixtures.h"
#include "PrintTo.h"
#include "TestBackup.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qivo;
using namespace Qivo::BackupContents;
using QivoTest::folderEntries;
using QivoTest::modifiedOf;
using QivoTest::readFile;
using QivoTest::utc;

namespace {

// Runs an export to its end: result() blocks until the future is finished, so a callback may
// capture a test's locals by reference. The result has three outcomes the tests tell apart: ok()
// false when the archive can't be read, ok() with no value when there was nothing to export or a
// file couldn't be written, and ok() with the path of the folder or file made.
ExportResult exported(BackupContentKind kind, const std::shared_ptr<BackupArchive> &archive, const QString &destination,
    ExportProgress progress = {})
{
    return exportContents(kind, archive, destination, std::move(progress)).result();
}

// Gzip members around the phone's note layout, holding "Plan\n\nStep one"
// and "Second note".
const QByteArray planBody
    = QByteArray::fromHex("1f8b0800000000000003e360101213609412e26017e20bc849cce3e20a2e492d50c8cf4b"
                          "0500aa5b732a1a000000");
// The only line of this text differs from the title 'Plan' its row gets in addNotes, so the tests
// can tell a name taken from the row from one taken from the text.
const QByteArray secondBody = QByteArray::fromHex("1f8b0800000000000003e3601012166094e2e76017e20e4e4dcecf4b51c8cb2f4905"
                                                  "00aee43f1717000000");

// Seconds after 2001-01-01 of 2023-11-14 22:13:20 UTC.
constexpr qint64 planModified = 1'700'000'000 - 978'307'200;

// Stores two notes with the same title, so their files compete for "Plan.txt". The texts are tied
// to the notes by ZNOTE, not by their own keys: rows 1 and 2 belong to notes 3 and 4. Only note 3
// has a date, 1,700,000,000 - 978,307,200 = 721,692,800 seconds after 2001; the NULL of note 4
// covers a note without one.
void addNotes(QivoTest::PlainBackup &backup)
{
    backup.add(notesDatabase,
        backup.databases().make(QStringLiteral("NoteStore.sqlite"),
            {
                QStringLiteral("CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZTITLE1 VARCHAR, "
                               "ZMODIFICATIONDATE1 TIMESTAMP)"),
                QStringLiteral("CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, ZNOTE INTEGER, ZDATA BLOB)"),
                QStringLiteral("INSERT INTO ZICCLOUDSYNCINGOBJECT VALUES (3, 'Plan', %1), (4, 'Plan', NULL)")
                    .arg(planModified),
                QStringLiteral("INSERT INTO ZICNOTEDATA VALUES (1, 3, %1), (2, 4, %2)")
                    .arg(QivoTest::blobLiteral(planBody), QivoTest::blobLiteral(secondBody)),
            }));
}

// Stores three conversations, two of them with the same name and one with no name but its number.
// Messages 10 and 11 belong to chat 1, 12 to chat 2 and 13 to chat 3, each 60 seconds after the
// one before, so the order by latest message (3, 2, 1) is the reverse of the order by id. The
// names hold a colon, which the export has to replace in file names.
void addMessages(QivoTest::PlainBackup &backup)
{
    QStringList statements = QivoTest::messageSchema();
    statements += {
        QStringLiteral(
            "INSERT INTO chat VALUES (1, 'Trip: Rome', 'chat1'), (2, NULL, '+15550100'), (3, 'Trip: Rome', 'x')"),
        QStringLiteral("INSERT INTO handle VALUES (1, '+15550100')"),
        QStringLiteral("INSERT INTO message VALUES (10, 700000000, 0, 'Hi', 1, NULL, 0), (11, 700000060, 1, 'Hello', "
                       "0, NULL, 0), (12, 700000120, 0, 'Solo', 1, NULL, 0), (13, 700000180, 0, 'Other', 1, NULL, 0)"),
        QStringLiteral("INSERT INTO chat_message_join VALUES (1, 10), (1, 11), (2, 12), (3, 13)"),
    };
    backup.add(messagesDatabase, backup.databases().make(QStringLiteral("sms.db"), statements));
}

// Names a backup's records may hold that make no file name as they are:
// every bidirectional control (one shows "IMG_\u202Egpj.exe" as
// "IMG_exe.jpg"), control characters, names of dots and spaces around one,
// names past 255 bytes in characters of one to four bytes and in clusters
// of several code points, and names that differ only in what is taken out
// (so they are alike once cleaned).
QStringList unsafeNames(const QString &extension)
{
    // The first, second and last of these don't take the extension, so a caller that filters by
    // extension has to skip them. The third has it, but not at its end until the trailing dot and
    // spaces are trimmed.
    QStringList names { QStringLiteral("IMG_\u202Egpj.exe"), QStringLiteral(" .. "),
        QStringLiteral("IMG_0003") + extension + QStringLiteral(" . "), QStringLiteral("  ") };
    // Twelve controls around the same text: with the control taken out, all twelve become
    // "IMG_0001" plus the extension. The photo test counts on this number.
    for (const char16_t control : { u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E', u'\u2066', u'\u2067',
             u'\u2068', u'\u2069', u'\u200E', u'\u200F', u'\u061C' })
        names.append(QStringLiteral("IMG_") + QChar(control) + QStringLiteral("0001") + extension);
    for (const char16_t control : { u'\u0001', u'\u001B', u'\u007F', u'\u0085', u'\u009B', u'\t', u'\r', u'\n' })
        names.append(QStringLiteral("IMG_") + QChar(control) + QStringLiteral("0002") + extension);
    // One character takes 1, 2, 3, 4, 3 and 8 bytes of UTF-8 here. The last two are clusters of
    // two code points, a letter with a combining accent and an emoji with a skin tone, so a cut
    // between code points could still split them.
    const QStringList characters { QStringLiteral("a"), QStringLiteral("\u00E9"), QStringLiteral("\u5199"),
        QString::fromUcs4(U"\U0001F4F7"), QStringLiteral("e\u0301"), QString::fromUcs4(U"\U0001F44D\U0001F3FD") };
    for (const QString &character : characters) {
        for (const int bytes : { 247, 255, 256, 300, 1000 }) {
            QString stem = QStringLiteral("IMG_");
            // Adds characters while the whole name, extension included, still fits in the wanted
            // bytes, so a name may end a little short of them. With ".JPG" and a three-byte
            // character, 255 gives 8 + 82 * 3 = 254 bytes.
            while ((stem + character + extension).toUtf8().size() <= bytes)
                stem += character;
            // Two sizes can give the same name: with a three-byte character and ".JPG", 256 also
            // stops at 254 bytes, as one more would make 257. A repeated name would be the same
            // path recorded twice, while the callers expect one file for each name.
            if (!names.contains(stem + extension))
                names.append(stem + extension);
        }
    }
    return names;
}

// Every file of an export under a name the one rule of export names allows:
// at most 255 bytes, no format or control character but the joiners, no
// slash, no name of dots, nothing trimmable at its ends; no two alike, and
// each holding the bytes of its own record.
void expectSafeExport(const ExportResult &result, const QList<std::pair<int, int>> &reports,
    const QSet<QByteArray> &contents, const QStringList &expectedExtensions)
{
    // A failed ASSERT leaves only this function, not the test that called it, so callers check the
    // result again before they use its value.
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result.value()) << "every file was exported";
    // The count comes from a set, so callers must give every record bytes of its own; equal ones
    // would fall together and make the total too small.
    const int total = int(contents.size());
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), std::make_pair(total, total));
    const QStringList names = folderEntries(*result.value());
    EXPECT_EQ(names.size(), total);
    QSet<QByteArray> written;
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        // The limit counts bytes as the file system gets them, not the UTF-16 units of a QString:
        // 100 characters of three bytes each are already too long.
        EXPECT_LE(QFile::encodeName(name).size(), 255);
        EXPECT_NE(name, QStringLiteral("."));
        EXPECT_NE(name, QStringLiteral(".."));
        EXPECT_FALSE(name.contains(u'/'));
        EXPECT_EQ(name, name.trimmed());
        EXPECT_FALSE(name.startsWith(u'.') || name.endsWith(u'.'));
        // This walks UTF-16 units, so a character beyond the first plane comes as two surrogates.
        // Their category is neither format nor control, and emoji pass.
        for (const QChar c : name) {
            const bool joiner = c == u'\u200C' || c == u'\u200D';
            EXPECT_TRUE(joiner || (c.category() != QChar::Other_Format && c.category() != QChar::Other_Control))
                << "U+" << std::hex << int(c.unicode());
        }
        // A name nothing is left of is the untitled one, numbered beside
        // others alike.
        const bool untitled = name.startsWith(QStringLiteral("Untitled"));
        // Untitled names are let off the extension check because a record named with nothing but
        // spaces has no extension to keep.
        EXPECT_TRUE(untitled
            || std::any_of(expectedExtensions.cbegin(), expectedExtensions.cend(),
                [&name](const QString &extension) { return name.endsWith(extension); }));
        written.insert(readFile(*result.value() + u'/' + name));
    }
    // Together with the equal count of names above, equal sets mean that each record was written
    // exactly once, with none overwritten by another of a like name.
    EXPECT_EQ(written, contents);
}

} // namespace

// The camera roll of a backup under names that make no file name as they
// are: each photo is written, under the safe name of every export, and the
// export succeeds whole.
TEST(BackupContentsKindExports, PhotosWithUnsafeNamesAreAllWrittenUnderSafeNames)
{
    QivoTest::PlainBackup backup;
    const QStringList names = unsafeNames(QStringLiteral(".JPG"));
    QSet<QByteArray> contents;
    for (int i = 0; i < names.size(); ++i) {
        // The index makes the bytes of each photo unique, as expectSafeExport needs to match files
        // to records whatever they are named.
        const QByteArray bytes = "photo " + QByteArray::number(i);
        backup.addRecordedFile(
            QStringLiteral("CameraRollDomain"), QStringLiteral("Media/DCIM/100APPLE/") + names[i], bytes);
        contents.insert(bytes);
    }
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    QTemporaryDir destination;
    QList<std::pair<int, int>> reports;
    const ExportResult photos
        = exported(BackupContentKind::Photos, archive, destination.path(), [&reports](int done, int total) {
              reports.append({ done, total });
          });
    // ".exe" stays the extension the name ends in, shown as it is.
    expectSafeExport(photos, reports, contents, { QStringLiteral(".JPG"), QStringLiteral(".exe") });
    // Needed before the value is dereferenced below, since the helper's own assertions don't end
    // this test.
    ASSERT_TRUE(photos.ok() && photos.value());
    const QStringList written = folderEntries(*photos.value());
    // With the control removed, the name shows its real ending, "gpj.exe", instead of appearing to
    // end in "exe.jpg".
    EXPECT_TRUE(written.contains(QStringLiteral("IMG_gpj.exe")));
    // The twelve names alike once their bidirectional control is out are
    // numbered rather than lost.
    EXPECT_TRUE(written.contains(QStringLiteral("IMG_0001.JPG")));
    // The first of the twelve keeps the plain name and numbering starts at 2, so the last one gets
    // 12.
    EXPECT_TRUE(written.contains(QStringLiteral("IMG_0001 12.JPG")));
    // A long name keeps its start, cut on a character boundary, and its
    // extension.
    const QString longest = names.last();
    // The last name is the 1000-byte one made of eight-byte clusters, which can't fill the limit
    // to the byte; the check therefore asks for more than 230 bytes, not for 255. chopped(4) takes
    // ".JPG" off, and what is left must be a plain start of the long name, which a numbered copy
    // is not.
    EXPECT_TRUE(std::any_of(written.cbegin(), written.cend(), [&longest](const QString &name) {
        return name.toUtf8().size() > 230 && longest.startsWith(name.chopped(4))
            && name.endsWith(QLatin1String(".JPG"));
    }));
    // close() only starts the closing. Waiting for it lets it finish before the backup and the
    // destination go out of scope.
    archive->close().waitForFinished();
}

// Recordings named after titles that make no file name (slashes, names of
// dots, bidirectional and control characters, past 255 bytes), and
// recordings without a title under such names of their own: all written
// under safe names.
TEST(BackupContentsKindExports, RecordingsWithUnsafeNamesAreAllWrittenUnderSafeNames)
{
    QivoTest::PlainBackup backup;
    // Titles carry no extension, so the names are built without one and the export has to add that
    // of the recording.
    QStringList titles = unsafeNames(QString());
    titles << QStringLiteral("Lecture/Week 1") << QStringLiteral(".") << QStringLiteral("..")
           << QStringLiteral("a/../../b");
    QStringList rows;
    for (int i = 0; i < titles.size(); ++i) {
        QString title = titles[i];
        // A quote inside an SQL string literal is written twice; a single one would end the title
        // early and break the INSERT.
        title.replace(u'\'', QStringLiteral("''"));
        // The first arg() fills both %1, the key and the path, and the second fills %2. The title
        // goes in last, so nothing in it can be taken for a placeholder. Row 3 starts "(3,
        // 'Recordings/titled-3.m4a', ".
        rows.append(QStringLiteral("(%1, 'Recordings/titled-%1.m4a', '%2', NULL)").arg(i).arg(title));
    }
    backup.add(voiceMemoTitlesDatabase,
        backup.databases().make(QStringLiteral("CloudRecordings.db"),
            { QStringLiteral("CREATE TABLE ZCLOUDRECORDING (Z_PK INTEGER PRIMARY KEY, ZPATH VARCHAR, ZENCRYPTEDTITLE "
                             "VARCHAR, ZCUSTOMLABEL VARCHAR)"),
                QStringLiteral("INSERT INTO ZCLOUDRECORDING VALUES ") + rows.join(u',') }));
    const QString appGroup = voiceMemoTitlesDatabase.domain;
    QSet<QByteArray> contents;
    for (int i = 0; i < titles.size(); ++i) {
        const QByteArray bytes = "titled " + QByteArray::number(i);
        // The path has to match ZPATH of the row with the same number, in the domain of the title
        // database, for the recording to get its title.
        backup.addRecordedFile(appGroup, QStringLiteral("Recordings/titled-%1.m4a").arg(i), bytes);
        contents.insert(bytes);
    }
    const QStringList untitled = unsafeNames(QStringLiteral(".m4a"));
    for (int i = 0; i < untitled.size(); ++i) {
        // This drops the four names at the head of the list, which don't end in ".m4a". They are
        // neither put in the backup nor expected in the export.
        if (!untitled[i].endsWith(QLatin1String(".m4a")))
            continue; // only recordings are listed
        // The other prefix keeps these bytes apart from "titled 0" and so on; both loops fill the
        // same set.
        const QByteArray bytes = "untitled " + QByteArray::number(i);
        backup.addRecordedFile(appGroup, QStringLiteral("Recordings/") + untitled[i], bytes);
        contents.insert(bytes);
    }
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    QTemporaryDir destination;
    QList<std::pair<int, int>> reports;
    const ExportResult memos
        = exported(BackupContentKind::VoiceMemos, archive, destination.path(), [&reports](int done, int total) {
              reports.append({ done, total });
          });
    // Only ".m4a" is expected, even for the title that ends in ".exe": a title replaces the name
    // of a recording but not its extension.
    expectSafeExport(memos, reports, contents, { QStringLiteral(".m4a") });
    ASSERT_TRUE(memos.ok() && memos.value());
    const QStringList written = folderEntries(*memos.value());
    // The slash becomes a dash. Left as it was, it would name a folder "Lecture" with a file
    // inside.
    EXPECT_TRUE(written.contains(QStringLiteral("Lecture-Week 1.m4a")));
    EXPECT_TRUE(written.contains(QStringLiteral("Untitled.m4a")));
    archive->close().waitForFinished();
}

// Of four files only the two HEIC ones count; the sidecar and the hidden file are neither written
// nor part of the total. The two share a name in different folders, and the one in 100MEDIA gets
// the plain name although the other is older, so the date doesn't decide who is numbered.
TEST(BackupContentsKindExports, PhotosAreTheCameraRollsMediaFiles)
{
    QivoTest::PlainBackup backup;
    const QString domain = QStringLiteral("CameraRollDomain");
    backup.addRecordedFile(domain, QStringLiteral("Media/DCIM/100MEDIA/IMG_0001.HEIC"), "heic", 1'600'000'000);
    backup.addRecordedFile(domain, QStringLiteral("Media/DCIM/100MEDIA/IMG_0001.AAE"), "sidecar");
    backup.addRecordedFile(domain, QStringLiteral("Media/DCIM/100MEDIA/.hidden.JPG"), "hidden");
    backup.addRecordedFile(domain, QStringLiteral("Media/DCIM/101MEDIA/IMG_0001.HEIC"), "second", 1'500'000'000);
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    QTemporaryDir destination;

    QList<std::pair<int, int>> reports;
    const ExportResult photos
        = exported(BackupContentKind::Photos, archive, destination.path(), [&reports](int done, int total) {
              reports.append({ done, total });
          });
    ASSERT_TRUE(photos.ok());
    ASSERT_TRUE(photos.value());
    EXPECT_EQ(*photos.value(), destination.filePath(QStringLiteral("Photos")));
    // The numbered name comes first in the sorted list because a space sorts before a dot.
    EXPECT_EQ(folderEntries(*photos.value()),
        (QStringList { QStringLiteral("IMG_0001 2.HEIC"), QStringLiteral("IMG_0001.HEIC") }));
    EXPECT_EQ(readFile(*photos.value() + QStringLiteral("/IMG_0001 2.HEIC")), "second");
    EXPECT_EQ(modifiedOf(*photos.value() + QStringLiteral("/IMG_0001.HEIC")),
        QDateTime::fromSecsSinceEpoch(1'600'000'000, QTimeZone::utc()));
    // Progress starts with a report of 0 before any file is done, then gives one for each file, so
    // n files make n + 1 reports.
    EXPECT_EQ(reports, (QList<std::pair<int, int>> { { 0, 2 }, { 1, 2 }, { 2, 2 } }));

    // A second export to the same place gets a numbered folder of its own and doesn't mix its
    // files with those of the first.
    const ExportResult again = exported(BackupContentKind::Photos, archive, destination.path());
    ASSERT_TRUE(again.ok() && again.value());
    EXPECT_EQ(*again.value(), destination.filePath(QStringLiteral("Photos 2")));
    archive->close().waitForFinished();
}

// Covers where a name comes from. Recording a has a title, and its row is found although the
// stored path starts with "/x". The label of b, '  ...  ', leaves nothing once trimmed, which
// gives "Untitled" and not the file's own name. The two recordings named c have no row and keep
// their name, the one from MediaDomain being numbered.
TEST(BackupContentsKindExports, RecordingsAreNamedAfterTheTitlesOfTheFirstTitleDatabase)
{
    QivoTest::PlainBackup backup;
    backup.add(voiceMemoTitlesDatabase,
        backup.databases().make(QStringLiteral("CloudRecordings.db"),
            { QStringLiteral("CREATE TABLE ZCLOUDRECORDING (Z_PK INTEGER PRIMARY KEY, ZPATH VARCHAR, ZENCRYPTEDTITLE "
                             "VARCHAR, ZCUSTOMLABEL VARCHAR)"),
                QStringLiteral(
                    "INSERT INTO ZCLOUDRECORDING VALUES (1, '/x/Recordings/a.m4a', 'Lecture: Week 1', NULL), "
                    "(2, 'Recordings/b.m4a', '', '  ...  ')") }));
    const QString appGroup = voiceMemoTitlesDatabase.domain;
    backup.addRecordedFile(appGroup, QStringLiteral("Recordings/a.m4a"), "a", 1'650'000'000);
    backup.addRecordedFile(appGroup, QStringLiteral("Recordings/b.m4a"), "b");
    backup.addRecordedFile(appGroup, QStringLiteral("Recordings/c.m4a"), "c");
    backup.addRecordedFile(QStringLiteral("MediaDomain"), QStringLiteral("Media/Recordings/c.m4a"), "old c");
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    QTemporaryDir destination;

    QList<std::pair<int, int>> reports;
    const ExportResult memos
        = exported(BackupContentKind::VoiceMemos, archive, destination.path(), [&reports](int done, int total) {
              reports.append({ done, total });
          });
    ASSERT_TRUE(memos.ok());
    ASSERT_TRUE(memos.value());
    EXPECT_EQ(*memos.value(), destination.filePath(QStringLiteral("Voice Memos")));
    EXPECT_EQ(folderEntries(*memos.value()),
        (QStringList { QStringLiteral("Lecture- Week 1.m4a"), QStringLiteral("Untitled.m4a"), QStringLiteral("c 2.m4a"),
            QStringLiteral("c.m4a") }));
    EXPECT_EQ(readFile(*memos.value() + QStringLiteral("/c 2.m4a")), "old c");
    EXPECT_EQ(modifiedOf(*memos.value() + QStringLiteral("/Lecture- Week 1.m4a")),
        QDateTime::fromSecsSinceEpoch(1'650'000'000, QTimeZone::utc()));
    // Four recordings and the opening report of 0 make five.
    EXPECT_EQ(reports.size(), 5);
    EXPECT_EQ(reports.last(), std::make_pair(4, 4));
    archive->close().waitForFinished();
}

TEST(BackupContentsKindExports, ConversationsListOpenAndExport)
{
    QivoTest::PlainBackup backup;
    addMessages(backup);
    const auto archive = backup.open();
    ASSERT_TRUE(archive);

    const auto items = itemLoader(BackupContentKind::Messages, archive).result();
    ASSERT_TRUE(items.ok());
    QList<qint64> ids;
    for (const Item &item : items.value())
        ids.append(item.id);
    EXPECT_EQ(ids, (QList<qint64> { 3, 2, 1 })); // latest message first

    const auto record = recordLoader(BackupContentKind::Messages, 1, archive).result();
    ASSERT_TRUE(record.ok() && record.value());
    EXPECT_EQ(record.value()->title, QStringLiteral("Trip: Rome"));
    // Only the file name has its colon replaced; the title shown keeps it.
    EXPECT_EQ(record.value()->fileName, QStringLiteral("Trip- Rome.txt"));
    const auto &messages = std::get<QList<Message>>(record.value()->body);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].sender, QStringLiteral("+15550100"));
    // A message sent from the phone has no sender; fromMe marks it, and the text file writes "Me"
    // in its place.
    EXPECT_EQ(messages[1].sender, QString());
    EXPECT_TRUE(messages[1].fromMe);
    EXPECT_TRUE(record.value()->fileText.contains(QStringLiteral("] Me: Hello")));
    // An id that isn't there is no error: the load succeeds with an empty value, and only a failed
    // read makes ok() false.
    const auto missing = recordLoader(BackupContentKind::Messages, 99, archive).result();
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value());

    QTemporaryDir destination;
    const ExportResult folder = exported(BackupContentKind::Messages, archive, destination.path());
    ASSERT_TRUE(folder.ok() && folder.value());
    EXPECT_EQ(*folder.value(), destination.filePath(QStringLiteral("Messages")));
    // Two conversations of one name: the second numbered.
    EXPECT_EQ(folderEntries(*folder.value()),
        (QStringList {
            QStringLiteral("+15550100.txt"), QStringLiteral("Trip- Rome 2.txt"), QStringLiteral("Trip- Rome.txt") }));
    // Conversation 1 holds the plain name although 3 is listed before it, so numbering doesn't
    // follow the order of the list. The file also has the same text as the record opened on its
    // own.
    EXPECT_EQ(readFile(*folder.value() + QStringLiteral("/Trip- Rome.txt")), record.value()->fileText.toUtf8());
    archive->close().waitForFinished();
}

// Follows the same two notes through the list, a single record, a single file and the whole
// export, which must agree on text and date.
TEST(BackupContentsKindExports, NotesListOpenAndExportWithTheirDates)
{
    QivoTest::PlainBackup backup;
    addNotes(backup);
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());

    const auto items = itemLoader(BackupContentKind::Notes, archive).result();
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items.value().size(), 2);
    // The id is the key of the note's own row, 3, not the key 1 of the row that holds its text;
    // recordLoader below takes the same id.
    EXPECT_EQ(items.value()[0].id, 3);
    EXPECT_EQ(items.value()[0].detail, QStringLiteral("Step one"));
    EXPECT_EQ(items.value()[0].date, modified);
    // The first line of this text is not the stored title, so it isn't left out as "Plan" was
    // above.
    EXPECT_EQ(items.value()[1].detail, QStringLiteral("Second note"));

    const auto record = recordLoader(BackupContentKind::Notes, 3, archive).result();
    ASSERT_TRUE(record.ok() && record.value());
    // The body leaves out the title line and the blank line after it, while the text for the file
    // keeps both.
    EXPECT_EQ(std::get<QString>(record.value()->body), QStringLiteral("Step one"));
    EXPECT_EQ(record.value()->fileText, QStringLiteral("Plan\n\nStep one"));
    EXPECT_EQ(record.value()->modified, modified);
    QTemporaryDir single;
    const std::optional<QString> file = writeRecordFile(*record.value(), single.path());
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, single.filePath(QStringLiteral("Plan.txt")));
    EXPECT_EQ(modifiedOf(*file), modified);

    QTemporaryDir destination;
    const ExportResult folder = exported(BackupContentKind::Notes, archive, destination.path());
    ASSERT_TRUE(folder.ok() && folder.value());
    EXPECT_EQ(
        folderEntries(*folder.value()), (QStringList { QStringLiteral("Plan 2.txt"), QStringLiteral("Plan.txt") }));
    // Note 3 is written first and takes the plain name; note 4 has the same title and gets the
    // number.
    EXPECT_EQ(readFile(*folder.value() + QStringLiteral("/Plan.txt")), "Plan\n\nStep one");
    EXPECT_EQ(modifiedOf(*folder.value() + QStringLiteral("/Plan.txt")), modified);
    EXPECT_EQ(readFile(*folder.value() + QStringLiteral("/Plan 2.txt")), "Second note");
    archive->close().waitForFinished();
}

// Bookmarks become one file, not a folder. The tree here checks four things: the root gets no
// heading, 'BookmarksBar' is shown as "Favorites", the folder with nothing in it is left out, and
// the ampersand of a title is escaped.
TEST(BackupContentsKindExports, BookmarksGiveTheBookmarkFile)
{
    QivoTest::PlainBackup backup;
    backup.add(bookmarksDatabase,
        backup.databases().make(QStringLiteral("Bookmarks.db"),
            { QStringLiteral("CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, parent INTEGER, type INTEGER, title "
                             "TEXT, url TEXT)"),
                QStringLiteral("INSERT INTO bookmarks VALUES (0, NULL, 1, 'Root', NULL), (1, 0, 1, 'BookmarksBar', "
                               "NULL), (2, 1, 0, 'A & B', 'https://a.example/'), (3, 0, 1, 'Empty', NULL)") }));
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    QTemporaryDir destination;
    const ExportResult file = exported(BackupContentKind::Bookmarks, archive, destination.path());
    ASSERT_TRUE(file.ok() && file.value());
    EXPECT_EQ(*file.value(), destination.filePath(QStringLiteral("Bookmarks.html")));
    EXPECT_EQ(readFile(*file.value()),
        QByteArray("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                   "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                   "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n"
                   "    <DT><H3>Favorites</H3>\n    <DL><p>\n"
                   "        <DT><A HREF=\"https://a.example/\">A &amp; B</A>\n    </DL><p>\n</DL><p>\n"));
    archive->close().waitForFinished();
}

// Nothing to export is a success without a path: no folder is made and progress is never called,
// not even with a total of 0. That differs from a closed archive, where the result itself is a
// failure.
TEST(BackupContentsKindExports, ABackupWithoutTheKindMakesNoFolder)
{
    QivoTest::PlainBackup backup;
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    QTemporaryDir destination;
    for (const BackupContentKind kind : { BackupContentKind::Photos, BackupContentKind::VoiceMemos,
             BackupContentKind::Messages, BackupContentKind::Notes, BackupContentKind::Bookmarks }) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        bool reported = false;
        const ExportResult result
            = exported(kind, archive, destination.path(), [&reported](int, int) { reported = true; });
        ASSERT_TRUE(result.ok());
        EXPECT_FALSE(result.value());
        EXPECT_FALSE(reported);
        const auto items = itemLoader(kind, archive).result();
        ASSERT_TRUE(items.ok());
        EXPECT_TRUE(items.value().isEmpty());
    }
    EXPECT_TRUE(folderEntries(destination.path()).isEmpty());
    archive->close().waitForFinished();

    // Once closed, every kind fails with the archive's error.
    for (const BackupContentKind kind : BackupContents::allKinds) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        const ExportResult result = exported(kind, archive, destination.path());
        ASSERT_FALSE(result.ok());
        // The failure is a variant, and std::get throws if it holds something other than the
        // archive's error, so this checks the kind of error as well as its value.
        EXPECT_EQ(std::get<BackupArchive::ReadError>(result.failure()), BackupArchive::ReadError::Unreadable);
    }
    EXPECT_TRUE(folderEntries(destination.path()).isEmpty());
}

// The write of the first note is made to fail as if the disk were full. The export goes on to the
// second note but gives no path at the end, so a caller can't take a partial export for a whole
// one.
TEST(BackupContentsKindExports, ANoteThatCannotBeWrittenFailsTheExportAndKeepsTheRest)
{
    QivoTest::PlainBackup backup;
    addNotes(backup);
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    QTemporaryDir destination;
    ExportFileSystem fs;
    // The counter is shared because the function object is copied along with fs; every copy must
    // count the same calls.
    auto writes = std::make_shared<int>(0);
    fs.write = [writes](int fd, const char *data, size_t size) -> ssize_t {
        // Only the first call fails. Later ones go to the real write, so the second note does
        // reach the disk.
        if (++*writes == 1) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    const ExportResult result
        = exportContents(BackupContentKind::Notes, archive, destination.path(), {}, {}, fs).result();
    // A file that can't be written is no read error of the archive, so ok() still holds and the
    // missing value alone tells of it. The folder path is therefore built by hand below.
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value());
    // The first note left nothing, so the second takes the free name.
    const QString folder = destination.filePath(QStringLiteral("Notes"));
    EXPECT_EQ(folderEntries(folder), QStringList { QStringLiteral("Plan.txt") });
    EXPECT_EQ(readFile(folder + QStringLiteral("/Plan.txt")), "Second note");
    archive->close().waitForFinished();
}
