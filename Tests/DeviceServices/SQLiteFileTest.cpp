// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/SQLiteFile.h"
#include "DeviceServices/FileContentPreview.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

using namespace Qivo;

namespace {

// Builds a database with one table and one view, through SQLite itself.
QString makeDatabase(const QString &path, bool wal)
{
    // EXPECT rather than ASSERT is needed here, because ASSERT macros return void and cannot be
    // used in a function that returns a value.
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // The quoted column name holds a space, so a reader of the schema must return it whole and
    // without the quotes. The view gives a name that exists in the schema but is no table.
    const char *sql = "CREATE TABLE assets (id INTEGER PRIMARY KEY, name TEXT, \"odd name\" BLOB);"
                      "CREATE VIEW recent AS SELECT id FROM assets;"
                      "INSERT INTO assets (name) VALUES ('a'), ('b');";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    if (wal) {
        // The journal mode is stored in the database file itself, so later connections find a WAL
        // database although this one is closed.
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // Closing the last connection checkpoints the log and removes the -wal and -shm files, so
    // callers start with the database file alone.
    sqlite3_close(db);
    return path;
}

} // namespace

TEST(SQLiteFile, AnswersSchemaQuestions)
{
    QTemporaryDir dir;
    const QString path = makeDatabase(dir.filePath(QStringLiteral("a.sqlite")), false);
    for (bool immutable : { false, true }) {
        SCOPED_TRACE(immutable ? "immutable" : "read-write");
        auto file = SQLiteFile::open(path, immutable);
        ASSERT_TRUE(file);
        EXPECT_TRUE((*file)->tableExists(QStringLiteral("assets")));
        // A view is in the same schema table as real tables, so this fails if the lookup matches
        // by name without checking the type.
        EXPECT_FALSE((*file)->tableExists(QStringLiteral("recent")));
        EXPECT_FALSE((*file)->tableExists(QStringLiteral("missing")));
        EXPECT_EQ((*file)->columnNames(QStringLiteral("assets")),
            (QSet<QString> { QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("odd name") }));
        // An unknown table gives an empty set and does not count as a failed read, as the check of
        // hasReadError below confirms.
        EXPECT_TRUE((*file)->columnNames(QStringLiteral("missing")).isEmpty());
        EXPECT_FALSE((*file)->hasReadError());
    }
}

TEST(SQLiteFile, ATableNameCannotChangeTheSchemaQuery)
{
    QTemporaryDir dir;
    const QString path = makeDatabase(dir.filePath(QStringLiteral("a.sqlite")), false);
    auto file = SQLiteFile::open(path, false);
    ASSERT_TRUE(file);
    // Pasted between parentheses this would drop the table.
    EXPECT_TRUE((*file)->columnNames(QStringLiteral("assets); DROP TABLE assets; --")).isEmpty());
    // The lone closing parenthesis would be a syntax error if the name were pasted into the SQL.
    // With the name passed as data it is simply a table that does not exist, so no read error may
    // follow.
    EXPECT_TRUE((*file)->columnNames(QStringLiteral("assets)")).isEmpty());
    EXPECT_TRUE((*file)->tableExists(QStringLiteral("assets")));
    EXPECT_FALSE((*file)->hasReadError());
}

TEST(SQLiteFile, FailedQueriesSetTheStickyReadError)
{
    QTemporaryDir dir;
    const QString path = makeDatabase(dir.filePath(QStringLiteral("a.sqlite")), false);
    auto file = SQLiteFile::open(path, false);
    ASSERT_TRUE(file);
    // A second connection holding an exclusive lock makes every read fail.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the lock at once, without waiting for a write. The database is made
    // without WAL because in WAL mode an exclusive transaction alone does not keep readers out.
    ASSERT_EQ(
        sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE((*file)->tableExists(QStringLiteral("assets")));
    ASSERT_TRUE((*file)->readError());
    // This is a copy, so it can be compared after further queries have run on the same file.
    const DeviceError first = *(*file)->readError();
    // SQLite keeps the primary result code in the low byte of an extended one. For example,
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, which is SQLITE_BUSY.
    EXPECT_EQ(first.code & 0xff, SQLITE_BUSY);
    EXPECT_TRUE(first.detail.contains(QLatin1String("locked"))) << first.detail.toStdString();
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    // In exclusive locking mode the COMMIT alone does not release the file lock; closing the
    // connection does, and the next query depends on that.
    sqlite3_close(other);
    // A recorded error does not stop later queries: this one succeeds, while the error from the
    // locked read stays.
    EXPECT_TRUE((*file)->tableExists(QStringLiteral("assets")));
    EXPECT_EQ((*file)->readError(), first) << "the first error is kept";
}

TEST(SQLiteFile, AMissingFileIsNotFoundAndCreatesNothingAFileOfTextIsNoDatabase)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing.sqlite"));
    for (bool immutable : { false, true }) {
        SCOPED_TRACE(immutable ? "immutable" : "read-write");
        const auto file = SQLiteFile::open(path, immutable);
        ASSERT_FALSE(file);
        // A plain sqlite3_open would create the missing file. The directory listing at the end of
        // the test checks that neither mode did.
        EXPECT_EQ(file.error().kind, DeviceError::Kind::NotFound);
    }
    const QString text = dir.filePath(QStringLiteral("notes.sqlite"));
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    // The file must have content, since SQLite accepts an empty file as an empty database. 4096
    // bytes also cover the whole 100-byte header, so it is the content that is rejected, not the
    // length.
    notes.write(QByteArray(4096, 'x'));
    notes.close();
    // SQLite reads the header only on the first statement.
    const auto notADatabase = SQLiteFile::open(text, false);
    ASSERT_TRUE(notADatabase);
    EXPECT_FALSE((*notADatabase)->tableExists(QStringLiteral("assets")));
    ASSERT_TRUE((*notADatabase)->readError());
    EXPECT_EQ((*notADatabase)->readError()->kind, DeviceError::Kind::InvalidReply);
    // With the text file gone, whatever is still listed was left behind by one of the opens.
    QFile::remove(text);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(SQLiteFile, ImmutableOpenLeavesNothingBesideTheFile)
{
    QTemporaryDir dir;
    // Characters that mean something in a URI stay part of the path.
    const QString folder = dir.filePath(QStringLiteral("odd ?#% folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // WAL matters here: an ordinary connection to such a database creates -wal and -shm files
    // beside it when it reads.
    const QString path = makeDatabase(folder + QStringLiteral("/Manifest.db"), true);
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // Without write permission nothing can be created in the folder. The execute bit stays because
    // it is needed to reach files inside.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    {
        auto file = SQLiteFile::open(path, true);
        ASSERT_TRUE(file);
        EXPECT_TRUE((*file)->tableExists(QStringLiteral("assets")));
        EXPECT_FALSE((*file)->hasReadError());
    }
    // Write permission has to come back before QTemporaryDir is destroyed, or it could not delete
    // the folder's contents.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
}

TEST(FileContentPreview, DimensionsTextAndEquality)
{
    FileContentPreview a;
    a.id = QStringLiteral("/DCIM/IMG_0001.JPG");
    a.kind = FileContentPreview::Kind::Image;
    a.pixelWidth = 4032;
    a.pixelHeight = 3024;
    EXPECT_EQ(a.dimensionsText(), QStringLiteral("4032 x 3024"));

    FileContentPreview zero = a;
    // A width of zero counts as unknown, just like the missing height below, so no text such as "0
    // x 3024" appears.
    zero.pixelWidth = 0;
    EXPECT_EQ(zero.dimensionsText(), std::nullopt);
    FileContentPreview noHeight = a;
    noHeight.pixelHeight.reset();
    EXPECT_EQ(noHeight.dimensionsText(), std::nullopt);

    FileContentPreview b = a;
    EXPECT_EQ(a, b);
    // The length is given explicitly, and the two arrays differ in their last byte only, so
    // comparing sizes or first bytes would not tell them apart.
    a.thumbnailData = QByteArray("\x89PNG", 4);
    b.thumbnailData = QByteArray("\x89PNH", 4);
    EXPECT_NE(a, b);
    b.thumbnailData = a.thumbnailData;
    EXPECT_EQ(a, b);
    b.duration = 1.5;
    EXPECT_NE(a, b);
}
