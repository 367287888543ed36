#include "DeviceServices/AfcVfs.h"

#include "LocalAfc.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <vector>

using QivoTest::LocalAfc;

namespace {

// The file system's calls served by the local AFC stand-in.

int exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

qint64 count(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return -1;
    qint64 value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return value;
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A phone area holding a photo database in WAL mode whose newest rows live
// only in the log, as a phone leaves it while the photo library runs.
class AfcVfs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(afc.local(QStringLiteral("/PhotoData"))));
        const QString staging = scratch.filePath(QStringLiteral("Photos.sqlite"));
        sqlite3 *writer = nullptr;
        ASSERT_EQ(sqlite3_open(staging.toUtf8().constData(), &writer), SQLITE_OK);
        ASSERT_EQ(exec(writer,
                      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                      "CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZFILENAME TEXT);"),
            SQLITE_OK);
        for (int i = 0; i < 200; ++i)
            exec(writer, "INSERT INTO ZASSET (ZFILENAME) VALUES (hex(randomblob(100)))");
        ASSERT_EQ(exec(writer, "PRAGMA wal_checkpoint(TRUNCATE);"), SQLITE_OK);
        ASSERT_EQ(
            exec(writer, "INSERT INTO ZASSET (ZFILENAME) VALUES ('IMG_9998.HEIC'), ('IMG_9999.HEIC');"), SQLITE_OK);
        // Copied while the writer is open, before it folds the log back in.
        ASSERT_TRUE(QFile::copy(staging, afc.local(QStringLiteral("/PhotoData/Photos.sqlite"))));
        ASSERT_TRUE(
            QFile::copy(staging + QStringLiteral("-wal"), afc.local(QStringLiteral("/PhotoData/Photos.sqlite-wal"))));
        sqlite3_close(writer);
        ASSERT_GT(QFileInfo(afc.local(QStringLiteral("/PhotoData/Photos.sqlite-wal"))).size(), 0);
    }

    QTemporaryDir phoneDir;
    QTemporaryDir scratch;
    LocalAfc afc { phoneDir.path() };
};

struct Closer
{
    sqlite3 *db = nullptr;
    ~Closer() { sqlite3_close(db); }
};

} // namespace

TEST_F(AfcVfs, ReadsRowsThatLiveOnlyInTheLogAndWritesNothing)
{
    const QString db = afc.local(QStringLiteral("/PhotoData/Photos.sqlite"));
    const QByteArray mainBefore = bytesOf(db);
    const QByteArray logBefore = bytesOf(db + QStringLiteral("-wal"));
    {
        Closer c;
        ASSERT_EQ(afc_vfs_open_io(&QivoTest::localAfcVfsIo(), &afc, "/PhotoData/Photos.sqlite", &c.db), SQLITE_OK);
        EXPECT_EQ(count(c.db, "SELECT COUNT(*) FROM ZASSET"), 202);
        EXPECT_EQ(count(c.db, "SELECT COUNT(*) FROM ZASSET WHERE ZFILENAME = 'IMG_9999.HEIC'"), 1);

        // Cached chunks cost no second request to the phone.
        const int reads = afc.reads;
        const int seeks = afc.seeks;
        EXPECT_EQ(count(c.db, "SELECT COUNT(*) FROM ZASSET"), 202);
        EXPECT_EQ(afc.reads, reads);
        EXPECT_EQ(afc.seeks, seeks);

        EXPECT_EQ(exec(c.db, "INSERT INTO ZASSET (ZFILENAME) VALUES ('x')"), SQLITE_READONLY);
        EXPECT_EQ(exec(c.db, "CREATE TABLE T (x)"), SQLITE_READONLY);
        EXPECT_EQ(afc_vfs_live_clients(), 1);
    }
    EXPECT_EQ(afc_vfs_live_clients(), 0);
    EXPECT_EQ(afc.openHandles(), 0);
    EXPECT_EQ(bytesOf(db), mainBefore);
    EXPECT_EQ(bytesOf(db + QStringLiteral("-wal")), logBefore);
    EXPECT_EQ(QDir(afc.local(QStringLiteral("/PhotoData"))).entryList(QDir::Files | QDir::Hidden),
        (QStringList { QStringLiteral("Photos.sqlite"), QStringLiteral("Photos.sqlite-wal") }));
}

TEST_F(AfcVfs, RefusesPathsAndIdsItDidNotHandOut)
{
    sqlite3 *db = nullptr;
    EXPECT_EQ(afc_vfs_open_io(&QivoTest::localAfcVfsIo(), &afc, "PhotoData/Photos.sqlite", &db), SQLITE_CANTOPEN);
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(afc_vfs_open(nullptr, "/PhotoData/Photos.sqlite", &db), SQLITE_CANTOPEN);

    // A name that parses but names no live connection: never a pointer.
    for (const char *name : { "/afc-1/PhotoData/Photos.sqlite", "/afc-7ffde0c0a000/PhotoData/Photos.sqlite" }) {
        SCOPED_TRACE(name);
        Closer c;
        EXPECT_EQ(sqlite3_open_v2(name, &c.db, SQLITE_OPEN_READONLY, AFC_VFS_NAME), SQLITE_CANTOPEN);
    }

    // An id stops working once its connection is closed.
    QByteArray name;
    {
        Closer c;
        ASSERT_EQ(afc_vfs_open_io(&QivoTest::localAfcVfsIo(), &afc, "/PhotoData/Photos.sqlite", &c.db), SQLITE_OK);
        name = sqlite3_db_filename(c.db, "main");
    }
    Closer again;
    EXPECT_EQ(sqlite3_open_v2(name.constData(), &again.db, SQLITE_OPEN_READONLY, AFC_VFS_NAME), SQLITE_CANTOPEN);
    EXPECT_EQ(afc_vfs_live_clients(), 0);
}

TEST(AfcVfsNames, ParsesOnlyWellFormedNames)
{
    struct Case
    {
        const char *name;
        bool parses;
        uint64_t id;
        const char *path;
    };
    const Case cases[] = {
        { "/afc-1f2e3d/PhotoData/Photos.sqlite", true, 0x1f2e3d, "/PhotoData/Photos.sqlite" },
        { "/afc-1f2e3d/PhotoData/Photos.sqlite-wal", true, 0x1f2e3d, "/PhotoData/Photos.sqlite-wal" },
        { "/afc-0/x", false, 0, nullptr },
        { "/afc-/x", false, 0, nullptr },
        { "/afc-12", false, 0, nullptr },
        { "/afc-12x/y", false, 0, nullptr },
        { "afc-12/y", false, 0, nullptr },
        { "/afc-11112222333344445/y", false, 0, nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t id = 0;
        const char *path = nullptr;
        ASSERT_EQ(afc_vfs_parse_name(c.name, &id, &path) == 1, c.parses);
        if (c.parses) {
            EXPECT_EQ(id, c.id);
            EXPECT_STREQ(path, c.path);
        }
    }
    uint64_t id = 0;
    const char *path = nullptr;
    EXPECT_EQ(afc_vfs_parse_name(nullptr, &id, &path), 0);
}

namespace {

// Opens further files of a live connection straight through the VFS, the
// way SQLite would, to look at the file methods one call at a time.
struct DirectFile
{
    sqlite3_vfs *vfs = sqlite3_vfs_find(AFC_VFS_NAME);
    std::vector<char> storage = std::vector<char>(size_t(vfs->szOsFile));
    sqlite3_file *file = reinterpret_cast<sqlite3_file *>(storage.data());
    int rc = SQLITE_ERROR;
    int outFlags = 0;

    DirectFile(const QByteArray &name, int flags) { rc = vfs->xOpen(vfs, name.constData(), file, flags, &outFlags); }
    ~DirectFile()
    {
        if (file->pMethods)
            file->pMethods->xClose(file);
    }
    int read(void *out, int amount, sqlite3_int64 offset) { return file->pMethods->xRead(file, out, amount, offset); }
};

} // namespace

TEST_F(AfcVfs, FileMethodsFollowSQLiteRules)
{
    QByteArray data(10000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char('a' + i % 26);
    QFile file(afc.local(QStringLiteral("/blob")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    QFile(afc.local(QStringLiteral("/empty-wal"))).open(QIODevice::WriteOnly);

    Closer c;
    ASSERT_EQ(afc_vfs_open_io(&QivoTest::localAfcVfsIo(), &afc, "/PhotoData/Photos.sqlite", &c.db), SQLITE_OK);
    const QByteArray main = sqlite3_db_filename(c.db, "main");
    const QByteArray prefix = main.left(main.indexOf("/PhotoData"));
    const QByteArray blob = prefix + "/blob";

    {
        SCOPED_TRACE("reads near and past the end");
        DirectFile f(blob, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY);
        ASSERT_EQ(f.rc, SQLITE_OK);
        EXPECT_EQ(f.outFlags, SQLITE_OPEN_READONLY);
        char buffer[100];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(f.read(buffer, 100, 10000 - 40), SQLITE_IOERR_SHORT_READ);
        EXPECT_EQ(QByteArray(buffer, 40), data.right(40));
        EXPECT_EQ(QByteArray(buffer + 40, 60), QByteArray(60, '\0'));
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(f.read(buffer, 100, 10000), SQLITE_IOERR_SHORT_READ);
        EXPECT_EQ(QByteArray(buffer, 100), QByteArray(100, '\0'));
        EXPECT_EQ(f.read(buffer, 100, -1), SQLITE_IOERR_READ);
        EXPECT_EQ(f.read(buffer, 100, 4090), SQLITE_OK);
        EXPECT_EQ(QByteArray(buffer, 100), data.mid(4090, 100));
        EXPECT_EQ(f.file->pMethods->xWrite(f.file, buffer, 1, 0), SQLITE_READONLY);
        EXPECT_EQ(f.file->pMethods->xTruncate(f.file, 0), SQLITE_READONLY);
    }
    {
        SCOPED_TRACE("a failed read leaves the chunk uncached");
        DirectFile f(blob, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY);
        char buffer[10];
        afc.failReadAt = afc.reads + 1;
        EXPECT_EQ(f.read(buffer, 10, 0), SQLITE_IOERR_READ);
        const int reads = afc.reads;
        EXPECT_EQ(f.read(buffer, 10, 0), SQLITE_OK);
        EXPECT_GT(afc.reads, reads);
        EXPECT_EQ(QByteArray(buffer, 10), data.left(10));
    }
    {
        SCOPED_TRACE("only the main database and its log open");
        struct Case
        {
            const char *name;
            int flags;
            int expected;
        };
        const Case cases[] = {
            { "journal", SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, SQLITE_CANTOPEN },
            { "temporary", SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, SQLITE_CANTOPEN },
            { "read-write main", SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READWRITE, SQLITE_CANTOPEN },
            { "read-write log", SQLITE_OPEN_WAL | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, SQLITE_OK },
        };
        for (const Case &k : cases) {
            SCOPED_TRACE(k.name);
            DirectFile f(blob, k.flags);
            EXPECT_EQ(f.rc, k.expected);
            EXPECT_EQ(f.file->pMethods != nullptr, k.expected == SQLITE_OK);
        }
        DirectFile missing(prefix + "/missing", SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY);
        EXPECT_EQ(missing.rc, SQLITE_CANTOPEN);
    }
    {
        SCOPED_TRACE("an empty log does not exist");
        sqlite3_vfs *vfs = sqlite3_vfs_find(AFC_VFS_NAME);
        int exists = -1;
        EXPECT_EQ(vfs->xAccess(vfs, (prefix + "/empty-wal").constData(), SQLITE_ACCESS_EXISTS, &exists), SQLITE_OK);
        EXPECT_EQ(exists, 0);
        EXPECT_EQ(vfs->xAccess(vfs, blob.constData(), SQLITE_ACCESS_EXISTS, &exists), SQLITE_OK);
        EXPECT_EQ(exists, 1);
        EXPECT_EQ(vfs->xAccess(vfs, "/afc-999999/blob", SQLITE_ACCESS_EXISTS, &exists), SQLITE_OK);
        EXPECT_EQ(exists, 0);
        EXPECT_EQ(vfs->xDelete(vfs, blob.constData(), 0), SQLITE_READONLY);
    }
}

namespace {

// A 200 MiB phone file that exists only as arithmetic: every byte is a
// function of its offset, and each read is counted.
struct VirtualFile
{
    static constexpr int64_t size = 200ll * 1024 * 1024;
    int64_t position = 0;
    int reads = 0;
};

const afc_vfs_io virtualIo = {
    [](void *, const char *) -> int64_t { return VirtualFile::size; },
    [](void *, const char *, uint64_t *handle) {
        *handle = 1;
        return 0;
    },
    [](void *ctx, uint64_t, int64_t offset) {
        static_cast<VirtualFile *>(ctx)->position = offset;
        return 0;
    },
    [](void *ctx, uint64_t, char *data, uint32_t length, uint32_t *got) {
        auto *f = static_cast<VirtualFile *>(ctx);
        f->reads++;
        for (uint32_t i = 0; i < length; ++i)
            data[i] = char((f->position + i) / 4096);
        f->position += length;
        *got = length;
        return 0;
    },
    [](void *, uint64_t) {},
};

} // namespace

TEST(AfcVfsCache, KeepsChunksUpToTheBudgetThenUsesTheScratchBuffer)
{
    VirtualFile phoneFile;
    Closer c;
    // The open itself fails on a file that is no database; the connection
    // stays open, and so does its registry id.
    afc_vfs_open_io(&virtualIo, &phoneFile, "/PhotoData/Photos.sqlite", &c.db);
    ASSERT_NE(c.db, nullptr);
    const QByteArray main = sqlite3_db_filename(c.db, "main");
    ASSERT_FALSE(main.isEmpty());

    DirectFile f(main, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY);
    ASSERT_EQ(f.rc, SQLITE_OK);
    phoneFile.reads = 0;
    char page[4096];
    constexpr int64_t chunks = VirtualFile::size / 4096;
    for (int64_t i = 0; i < chunks; ++i)
        ASSERT_EQ(f.read(page, 4096, i * 4096), SQLITE_OK);
    EXPECT_EQ(phoneFile.reads, chunks);

    // The first 40,960 chunks (160 MiB) are kept; later ones are not.
    EXPECT_EQ(f.read(page, 4096, 0), SQLITE_OK);
    EXPECT_EQ(f.read(page, 4096, 40959ll * 4096), SQLITE_OK);
    EXPECT_EQ(phoneFile.reads, chunks);
    EXPECT_EQ(page[0], char(40959));
    EXPECT_EQ(f.read(page, 4096, 40960ll * 4096), SQLITE_OK);
    EXPECT_EQ(phoneFile.reads, chunks + 1);
    EXPECT_EQ(page[0], char(40960));
}
