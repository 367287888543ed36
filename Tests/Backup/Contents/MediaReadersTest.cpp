// SPDX-License-Identifier: GPL-3.0-or-later
// The camera roll and voice recordings listed from an opened backup, and
// the recordings' titles.

#include "Backup/Archive/MediaReaders.h"

#include "PrintTo.h"
#include "TestBackup.h"

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::BackupContents;
using QivoTest::PlainBackup;

namespace {

// These domain names file the entries in the backups the tests build. The expected lists spell the
// same domains out as a prefix before a colon, so a change here has to be carried into those
// literals too. A backup is filled first and opened afterwards, and the readers then work on the
// archive that open() returns.
const QString cameraRoll = QStringLiteral("CameraRollDomain");
const QString appGroup = QStringLiteral("AppDomainGroup-group.com.apple.VoiceMemos.shared");
const QString media = QStringLiteral("MediaDomain");

// Flattens a listing to "domain:relativePath" strings in the order the reader gave them, so
// comparing with a plain list checks the order as well as the content.
QStringList paths(const ReadResult<QList<BackupEntry>> &result)
{
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. The
    // check on ok() below therefore has to keep value() from being called on a failed result.
    EXPECT_TRUE(result.ok());
    QStringList out;
    if (result.ok())
        for (const BackupEntry &entry : result.value())
            out.append(entry.domain + u':' + entry.relativePath);
    return out;
}

// Holds both title columns, so one table can show which of them is preferred. Rows inserted
// without Z_PK are numbered by SQLite in the order they are inserted.
const QString titleTable
    = QStringLiteral("CREATE TABLE ZCLOUDRECORDING (Z_PK INTEGER PRIMARY KEY, ZPATH VARCHAR, ZENCRYPTEDTITLE VARCHAR, "
                     "ZCUSTOMLABEL VARCHAR)");

} // namespace

// The filter looks at domain, folder and file name. Edit files (.AAE in either case), databases,
// property lists and names with a leading dot are dropped, while README stays: a missing suffix is
// no reason to leave a file out.
TEST(BackupContentsMediaReaders, CameraRollKeepsPhotosAndVideos)
{
    PlainBackup backup;
    for (const char *path : { "Media/DCIM/100APPLE/IMG_0001.HEIC", "Media/DCIM/100APPLE/IMG_0001.AAE",
             "Media/DCIM/100APPLE/IMG_0002.JPG", "Media/DCIM/100APPLE/IMG_0003.MOV", "Media/DCIM/100APPLE/.hidden",
             "Media/DCIM/100APPLE/.IMG_0004.HEIC", "Media/DCIM/100APPLE/README", "Media/DCIM/.MISC/Info.plist",
             "Media/DCIM/100APPLE/Photos.sqlite", "Media/DCIM/100APPLE/thumbs.db", "Media/DCIM/100APPLE/x.aae",
             "Media/DCIM/.dir/IMG_0005.PNG", "Media/PhotoData/Photos.sqlite", "Media/DCIMX/IMG_9.JPG" })
        backup.addFile(cameraRoll, QString::fromUtf8(path));
    // Path and suffix would pass, so only the domain can keep this file out of the list.
    backup.addFile(media, QStringLiteral("Media/DCIM/100APPLE/IMG_0009.JPG"));
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    // A dot folder does not hide what is in it; only the name counts.
    const QStringList expected { QStringLiteral("CameraRollDomain:Media/DCIM/.dir/IMG_0005.PNG"),
        QStringLiteral("CameraRollDomain:Media/DCIM/100APPLE/IMG_0001.HEIC"),
        QStringLiteral("CameraRollDomain:Media/DCIM/100APPLE/IMG_0002.JPG"),
        QStringLiteral("CameraRollDomain:Media/DCIM/100APPLE/IMG_0003.MOV"),
        QStringLiteral("CameraRollDomain:Media/DCIM/100APPLE/README") };
    // The expected order is by path and not by the order of adding: ".dir" was added after the
    // 100APPLE files but comes first, as '.' sorts before '1'.
    EXPECT_EQ(paths(readCameraRoll(*archive).result()), expected);
    // Closing runs asynchronously. Without the wait, the next read could still meet an open
    // archive and succeed.
    archive->close().waitForFinished();
    EXPECT_FALSE(readCameraRoll(*archive).result().ok());
}

// Recordings are picked by folder and suffix, the suffix in any case. Unlike in the camera roll, a
// leading dot does not drop a file.
TEST(BackupContentsMediaReaders, VoiceMemosOfBothDomains)
{
    PlainBackup backup;
    backup.addFile(appGroup, QStringLiteral("Recordings/20240101 101010.m4a"));
    backup.addFile(appGroup, QStringLiteral("Recordings/.hidden.M4A"));
    backup.addFile(appGroup, QStringLiteral("Recordings/CloudRecordings.db"));
    backup.addFile(appGroup, QStringLiteral("Recordings/Old.QTA"));
    // Same file name as in the app group. Both are listed, since the two domains are not merged.
    backup.addFile(media, QStringLiteral("Media/Recordings/20240101 101010.m4a"));
    backup.addFile(media, QStringLiteral("Media/Recordings/memo.caf"));
    backup.addFile(media, QStringLiteral("Media/Recordings/Recordings.db"));
    // Right domain and right suffix, but outside Media/Recordings, so only the folder rules it
    // out.
    backup.addFile(media, QStringLiteral("Media/Other/skip.m4a"));
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    // Sorted by domain first, then by path: '.' before '2' before 'O'.
    const QStringList expected {
        QStringLiteral("AppDomainGroup-group.com.apple.VoiceMemos.shared:Recordings/.hidden.M4A"),
        QStringLiteral("AppDomainGroup-group.com.apple.VoiceMemos.shared:Recordings/20240101 101010.m4a"),
        QStringLiteral("AppDomainGroup-group.com.apple.VoiceMemos.shared:Recordings/Old.QTA"),
        QStringLiteral("MediaDomain:Media/Recordings/20240101 101010.m4a"),
        QStringLiteral("MediaDomain:Media/Recordings/memo.caf"),
    };
    EXPECT_EQ(paths(readVoiceMemos(*archive).result()), expected);
    archive->close().waitForFinished();
    EXPECT_FALSE(readVoiceMemos(*archive).result().ok());
}

TEST(BackupContentsMediaReaders, TitlesFromTheFirstDatabaseHeld)
{
    PlainBackup backup;
    auto &databases = backup.databases();
    // The app group's database, even without rows, wins over the media
    // domain's.
    backup.add(voiceMemoTitlesDatabase, databases.make(QStringLiteral("CloudRecordings.db"), { titleTable }));
    // This row would show up in the result if the two databases were merged, or if one without
    // rows were passed over for the next. The empty result below rules out both.
    backup.add(legacyVoiceMemoTitlesDatabase,
        databases.make(QStringLiteral("Recordings.db"),
            { QStringLiteral("CREATE TABLE ZRECORDING (ZPATH VARCHAR, ZCUSTOMLABEL VARCHAR)"),
                QStringLiteral("INSERT INTO ZRECORDING VALUES ('a.m4a', 'Old title')") }));
    // Not const, as the same variable later takes the archives of the two other backups.
    auto archive = backup.open();
    ASSERT_TRUE(archive);
    const auto first = readVoiceMemoTitles(*archive).result();
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first.value().isEmpty());
    archive->close().waitForFinished();

    // Only the media domain's: its older table.
    PlainBackup legacy;
    // The stored path is absolute here. Titles are keyed by the file name alone, so
    // '/var/mobile/Media/Recordings/a.m4a' is found under "a.m4a".
    legacy.add(legacyVoiceMemoTitlesDatabase,
        legacy.databases().make(QStringLiteral("Recordings.db"),
            { QStringLiteral("CREATE TABLE ZRECORDING (ZPATH VARCHAR, ZCUSTOMLABEL VARCHAR)"),
                QStringLiteral("INSERT INTO ZRECORDING VALUES ('/var/mobile/Media/Recordings/a.m4a', 'Old title')") }));
    archive = legacy.open();
    ASSERT_TRUE(archive);
    const auto old = readVoiceMemoTitles(*archive).result();
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(old.value(), (QHash<QString, QString> { { QStringLiteral("a.m4a"), QStringLiteral("Old title") } }));
    archive->close().waitForFinished();

    // Neither: no titles, no error; a closed archive: its error.
    PlainBackup none;
    archive = none.open();
    ASSERT_TRUE(archive);
    const auto empty = readVoiceMemoTitles(*archive).result();
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().isEmpty());
    archive->close().waitForFinished();
    EXPECT_FALSE(readVoiceMemoTitles(*archive).result().ok());
}

// Works on a database file directly, without a backup around it, to check how single rows become
// entries of the hash.
TEST(BackupContentsMediaReaders, TitleRows)
{
    QivoTest::TestDatabases databases;
    // Row by row: "one" has both titles and ZENCRYPTEDTITLE wins; "two" has an empty one and falls
    // back to the label; "three" and "four" have neither and are left out; a NULL path gives no
    // key. The two "same.m4a" rows differ only in their folder, so they share a key and the later
    // row replaces the earlier.
    const auto result = readVoiceMemoTitlesAt(databases.make(QStringLiteral("CloudRecordings.db"),
        { titleTable,
            QStringLiteral("INSERT INTO ZCLOUDRECORDING (ZPATH, ZENCRYPTEDTITLE, ZCUSTOMLABEL) VALUES "
                           "('Recordings/one.m4a', 'Lecture', 'label'), "
                           "('Recordings/two.m4a', '', 'Custom label'), "
                           "('Recordings/three.m4a', '', ''), "
                           "('Recordings/four.m4a', NULL, NULL), "
                           "(NULL, 'No path', NULL), "
                           "('a/same.m4a', 'Earlier', NULL), "
                           "('b/same.m4a', 'Later', NULL)") }));
    ASSERT_TRUE(result.ok());
    const QHash<QString, QString> expected { { QStringLiteral("one.m4a"), QStringLiteral("Lecture") },
        { QStringLiteral("two.m4a"), QStringLiteral("Custom label") },
        { QStringLiteral("same.m4a"), QStringLiteral("Later") } };
    EXPECT_EQ(result.value(), expected);

    // Each schema lacks one thing the query needs. The tables have no rows, so ok() is the telling
    // part: a query naming a missing column would fail, so the reader has to notice the gap
    // beforehand.
    const struct
    {
        const char *name;
        QStringList schema;
    } empty[] = {
        { "no recording table", { QStringLiteral("CREATE TABLE other (ZPATH VARCHAR)") } },
        { "no path column", { QStringLiteral("CREATE TABLE ZRECORDING (ZCUSTOMLABEL VARCHAR)") } },
        { "no title column", { QStringLiteral("CREATE TABLE ZCLOUDRECORDING (ZPATH VARCHAR)") } },
    };
    for (const auto &c : empty) {
        SCOPED_TRACE(c.name);
        const auto titles
            = readVoiceMemoTitlesAt(databases.make(QString::fromUtf8(c.name) + QStringLiteral(".db"), c.schema));
        ASSERT_TRUE(titles.ok());
        EXPECT_TRUE(titles.value().isEmpty());
    }
    // A file that is no database is an error, in contrast to a database that merely lacks the
    // tables or columns.
    EXPECT_FALSE(readVoiceMemoTitlesAt(databases.garbage(QStringLiteral("garbage.db"))).ok());
}
