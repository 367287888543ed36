// SPDX-License-Identifier: GPL-3.0-or-later
// SQLite reading a photo database in place on the virtual phone, through
// the read-only AFC file system and libimobiledevice's AFC client.
#include "DeviceServices/AfcVfs.h"
#include "DeviceServices/FileConduit.h"

#include "Fixtures.h"
#include "PhoneTest.h"
#include "PrintTo.h"
#include "TestFiles.h"

#include <QTemporaryDir>

namespace Services = VirtualPhone::Services;

namespace {

// AFC requests name the file with the leading slash, while the profile's media map and media()
// take the same path without it. The checks on recorded requests compare against this form.
constexpr char databasePath[] = "/PhotoData/Photos.sqlite";

VirtualPhone::Profile profileWithFixture()
{
    VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    profile.photoLibrary = false;
    // One test expects the PhotoData folder to hold exactly the database and its log, so no other
    // entry may remain there.
    profile.media.erase(QStringLiteral("PhotoData/Thumbnails/"));
    profile.media[QStringLiteral("PhotoData/Photos.sqlite")]
        = QivoTest::fixtureBytes(QStringLiteral("DeviceServices/Photos.sqlite"));
    // The log carries the last commits. Without it the summary query would give 400/400/0 instead
    // of 401/402/1.
    profile.media[QStringLiteral("PhotoData/Photos.sqlite-wal")]
        = QivoTest::fixtureBytes(QStringLiteral("DeviceServices/Photos.sqlite-wal"));
    return profile;
}

// The first column of each row, as text joined by ",".
QString column(sqlite3 *db, const char *sql, int *result = nullptr)
{
    sqlite3_stmt *stmt = nullptr;
    int code = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    QStringList values;
    // A successful prepare gives SQLITE_OK, which lets the first step run, and each SQLITE_ROW
    // leads to another. SQLITE_DONE or an error ends the loop, and a failed prepare skips it, so a
    // complete read reports SQLITE_DONE, not SQLITE_OK.
    while (code == SQLITE_OK || code == SQLITE_ROW) {
        code = sqlite3_step(stmt);
        if (code == SQLITE_ROW)
            values.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))));
    }
    sqlite3_finalize(stmt);
    if (result)
        *result = code;
    return values.join(QLatin1Char(','));
}

// Row count, highest key and sum of the trashed states in one string. The database file alone
// gives 400/400/0; the log adds rows 401 and 402 and removes row 9, so 400 + 2 - 1 makes
// 401/402/1.
const char *const summaryQuery = "SELECT COUNT(*) || '/' || MAX(Z_PK) || '/' || SUM(ZTRASHEDSTATE) FROM ZASSET";

class VfsOnPhone : public QivoTest::PhoneTest
{
protected:
    VfsOnPhone()
        : PhoneTest(profileWithFixture())
    {
    }

    // Runs `body` on the database opened over the phone's media session; the
    // database is closed before the session.
    template <typename Body> bool withDatabase(Body &&body, int *openResult = nullptr)
    {
        // The call's result is false on success, hence the negation. A true return speaks only for
        // the session: if the database didn't open, `body` was skipped and only `openResult`
        // tells.
        return !Qivo::FileConduit::withMediaAfc(udid(), [&](afc_client_t afc) {
            sqlite3 *db = nullptr;
            const int code = afc_vfs_open(afc, databasePath, &db);
            if (openResult)
                *openResult = code;
            if (code == SQLITE_OK)
                body(db);
            // Also reached after a failed open; sqlite3_close does nothing when given a null
            // handle.
            sqlite3_close(db);
        });
    }

    // Counts over everything the phone has recorded so far, not just the latest session, and
    // matches the path exactly, leading slash included.
    int readsOf(const QString &path)
    {
        int reads = 0;
        for (const VirtualPhone::Received &request : phone().received(QLatin1String(Services::afc))) {
            if (request.command == QLatin1String("FileRead")
                && request.message.toMap().value(QStringLiteral("path")) == path)
                ++reads;
        }
        return reads;
    }
};

} // namespace

TEST_F(VfsOnPhone, ReadsTheRowsThatLiveOnlyInTheLogAndChangesNothing)
{
    // The database file alone lacks the last commits.
    QTemporaryDir local;
    // The copy sits in its own folder without a log beside it, so SQLite can see only what was
    // checkpointed into the main file.
    const QString copy = local.filePath(QStringLiteral("Photos.sqlite"));
    QivoTest::writeFile(copy, QivoTest::fixtureBytes(QStringLiteral("DeviceServices/Photos.sqlite")));
    sqlite3 *plain = nullptr;
    ASSERT_EQ(sqlite3_open_v2(copy.toUtf8().constData(), &plain, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(column(plain, summaryQuery), QStringLiteral("400/400/0"));
    sqlite3_close(plain);

    // Both files are read before the session so that they can be compared byte for byte
    // afterwards.
    const QByteArray database = QivoTest::readFile(media(QStringLiteral("PhotoData/Photos.sqlite")));
    const QByteArray log = QivoTest::readFile(media(QStringLiteral("PhotoData/Photos.sqlite-wal")));
    QString summary, newest, gone;
    ASSERT_TRUE(withDatabase([&](sqlite3 *db) {
        summary = column(db, summaryQuery);
        newest = column(db, "SELECT ZFILENAME FROM ZASSET WHERE Z_PK > 400 ORDER BY Z_PK");
        gone = column(db, "SELECT COUNT(*) FROM ZASSET WHERE Z_PK = 9");
        // A write has to be refused by SQLite itself; the checks below then show that nothing
        // reached the phone either.
        EXPECT_NE(sqlite3_exec(db, "DELETE FROM ZASSET", nullptr, nullptr, nullptr), SQLITE_OK);
    }));
    EXPECT_EQ(summary, QStringLiteral("401/402/1"));
    EXPECT_EQ(newest, QStringLiteral("IMG_0401.MOV,IMG_0402.HEIC"));
    EXPECT_EQ(gone, QStringLiteral("0"));
    EXPECT_EQ(afc_vfs_live_clients(), 0);

    // Only the database and its log were opened, only for reading; no
    // journal or shared-memory file was looked for on the phone.
    EXPECT_TRUE(changesSent(Services::afc).isEmpty());
    QStringList opened;
    for (const VirtualPhone::Received &request : phone().received(QLatin1String(Services::afc))) {
        if (request.command == QLatin1String("FileOpen"))
            opened.append(request.message.toMap().value(QStringLiteral("path")).toString());
    }
    // Dropping repeats and sorting makes the comparison independent of how often and in which
    // order the two files were opened.
    opened.removeDuplicates();
    opened.sort();
    EXPECT_EQ(
        opened, (QStringList { QLatin1String(databasePath), QLatin1String(databasePath) + QStringLiteral("-wal") }));
    EXPECT_EQ(QivoTest::readFile(media(QStringLiteral("PhotoData/Photos.sqlite"))), database);
    EXPECT_EQ(QivoTest::readFile(media(QStringLiteral("PhotoData/Photos.sqlite-wal"))), log);
    EXPECT_EQ(QivoTest::folderEntries(media(QStringLiteral("PhotoData"))),
        (QStringList { QStringLiteral("Photos.sqlite"), QStringLiteral("Photos.sqlite-wal") }));
}

// Both queries run on one connection and the reads are counted after each. Equal counts mean the
// second query was answered from memory, whether by SQLite's page cache or by the file system's.
TEST_F(VfsOnPhone, CachedPagesCostNoSecondRead)
{
    const QString database = QLatin1String(databasePath);
    const QString log = database + QStringLiteral("-wal");
    int afterFirst = 0;
    int afterSecond = 0;
    QString first, second;
    ASSERT_TRUE(withDatabase([&](sqlite3 *db) {
        first = column(db, "SELECT group_concat(ZFILENAME) FROM ZASSET");
        afterFirst = int(operations(Services::afc).count(QStringLiteral("FileRead")));
        second = column(db, "SELECT group_concat(ZFILENAME) FROM ZASSET");
        afterSecond = int(operations(Services::afc).count(QStringLiteral("FileRead")));
    }));
    // Two failed queries would both give an empty string and pass the equality check below.
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(second, first);
    EXPECT_GT(afterFirst, 0);
    EXPECT_EQ(afterSecond, afterFirst);
    // Each 4 KiB chunk of the database and the one log chunk came over once.
    const qint64 databaseSize = QFileInfo(media(QStringLiteral("PhotoData/Photos.sqlite"))).size();
    // Rounds up to whole chunks: 10,000 bytes would allow (10,000 + 4,095) / 4,096 = 3 reads.
    EXPECT_LE(readsOf(database), (databaseSize + 4095) / 4096);
    // Holds because the fixture's log is small; a larger one could need more than one read.
    EXPECT_LE(readsOf(log), 1);
}

TEST_F(VfsOnPhone, APhoneThatGoesAwayGivesAnErrorNotRows)
{
    struct Case
    {
        const char *name;
        // The second case allows 288 + 4,096 + 100 = 4,484 bytes, a little more than one 4 KiB
        // page.
        qint64 bytesBeforeDrop;
    };
    // Before the header is read, and after the header but before the log.
    for (const Case c : { Case { "during the open", 60 }, Case { "during the query", 48 * 6 + 4096 + 100 } }) {
        SCOPED_TRACE(c.name);
        // Must come before the new fault is set, or it would clear that one too.
        phone().clearFaults();
        phone().failAfterBytes(QLatin1String(Services::afc), c.bytesBeforeDrop);
        int opened = SQLITE_OK;
        int stepped = SQLITE_OK;
        QString summary;
        withDatabase([&](sqlite3 *db) { summary = column(db, summaryQuery, &stepped); }, &opened);
        // Fails only if the open succeeded and the query also ran to SQLITE_DONE. When the open
        // fails, the query never runs and `stepped` keeps its initial SQLITE_OK, which still
        // counts as not finished.
        EXPECT_TRUE(opened != SQLITE_OK || stepped != SQLITE_DONE) << opened << " " << stepped;
        EXPECT_NE(summary, QStringLiteral("401/402/1"));
        EXPECT_EQ(afc_vfs_live_clients(), 0);
    }
    phone().clearFaults();
    EXPECT_TRUE(changesSent(Services::afc).isEmpty());
}

TEST_F(VfsOnPhone, ThePhotoLibrarySessionHandsTheReaderAWorkingClient)
{
    const auto result = Qivo::FileConduit::withPhotoLibraryAFC(udid(), [](afc_client_t afc) {
        sqlite3 *db = nullptr;
        QString summary;
        if (afc_vfs_open(afc, databasePath, &db) == SQLITE_OK)
            summary = column(db, summaryQuery);
        // The client belongs to the session, so the database is closed before the callback
        // returns. A failed open leaves the summary empty, which the comparison below catches.
        sqlite3_close(db);
        return summary;
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, QStringLiteral("401/402/1"));

    phone().refuseService(QLatin1String(Services::afc));
    bool ran = false;
    // The assignment records that the callback was entered and also supplies its return value.
    const auto refused = Qivo::FileConduit::withPhotoLibraryAFC(udid(), [&](afc_client_t) { return ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Qivo::DeviceError::Kind::ServiceUnavailable);
    EXPECT_FALSE(ran);
}

TEST_F(VfsOnPhone, AScanReadsTheDatabaseInLargeRequests)
{
    // A database of about 8 MiB in place of the fixture, without a log.
    QTemporaryDir local;
    const QString staging = local.filePath(QStringLiteral("Photos.sqlite"));
    sqlite3 *writer = nullptr;
    ASSERT_EQ(sqlite3_open(staging.toUtf8().constData(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                  "CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZDATA BLOB);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8192)"
                  " INSERT INTO ZASSET (ZDATA) SELECT randomblob(900) FROM n;",
                  nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(writer);
    // This log belongs to the fixture database and must not lie beside the new one.
    QFile::remove(media(QStringLiteral("PhotoData/Photos.sqlite-wal")));
    QFile::remove(media(QStringLiteral("PhotoData/Photos.sqlite")));
    // QFile::copy doesn't overwrite an existing file, so the fixture has to be removed first.
    ASSERT_TRUE(QFile::copy(staging, media(QStringLiteral("PhotoData/Photos.sqlite"))));
    const qint64 size = QFileInfo(staging).size();
    // Keeps the request limits below meaningful, since a small file would meet them even with a
    // read per page. The blobs alone take 8,192 * 900 = 7,372,800 bytes, just above 7 MiB
    // (7,340,032).
    ASSERT_GT(size, 7 << 20);

    QString summary;
    ASSERT_TRUE(withDatabase(
        [&](sqlite3 *db) { summary = column(db, "SELECT COUNT(*) || '/' || SUM(length(ZDATA)) FROM ZASSET"); }));
    EXPECT_EQ(summary, QStringLiteral("8192/7372800"));
    // Through the phone's AFC service the window grows from a page to 4 MiB:
    // about a dozen requests, where a read per page made 2,000, and a seek
    // only where the scan skips pages (the tree's inner pages lie between
    // its leaves).
    EXPECT_LE(readsOf(QLatin1String(databasePath)), 16);
    EXPECT_LE(operations(Services::afc).count(QStringLiteral("FileSeek")), 8);
}
