// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/AfcVfs.h"

#include "LocalAfc.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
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
// function of its offset. Each handle keeps its own position, as on the
// phone; every request is counted, and faults are injected by count.
struct VirtualFile
{
    static constexpr int64_t size = 200ll * 1024 * 1024;
    static char byteAt(int64_t offset) { return char((offset / 4096) * 7 + (offset % 4096)); }

    std::map<uint64_t, int64_t> positions;
    uint64_t nextHandle = 1;
    int reads = 0;
    int seeks = 0;
    int64_t bytes = 0;
    uint32_t largestReply = 0; // 0: as much as asked for
    int failReadAt = 0; // the n-th read (1-based) fails; 0: never
};

VirtualFile *virtualFile(void *ctx)
{
    return static_cast<VirtualFile *>(ctx);
}

const afc_vfs_io virtualIo = {
    [](void *, const char *) -> int64_t { return VirtualFile::size; },
    [](void *ctx, const char *, uint64_t *handle) {
        *handle = virtualFile(ctx)->nextHandle++;
        virtualFile(ctx)->positions[*handle] = 0;
        return 0;
    },
    [](void *ctx, uint64_t handle, int64_t offset) {
        virtualFile(ctx)->seeks++;
        virtualFile(ctx)->positions[handle] = offset;
        return 0;
    },
    [](void *ctx, uint64_t handle, char *data, uint32_t length, uint32_t *got) {
        VirtualFile *f = virtualFile(ctx);
        if (++f->reads == f->failReadAt)
            return -1;
        int64_t &position = f->positions[handle];
        if (f->largestReply && length > f->largestReply)
            length = f->largestReply;
        if (int64_t(length) > VirtualFile::size - position)
            length = uint32_t(std::max<int64_t>(0, VirtualFile::size - position));
        for (uint32_t i = 0; i < length; ++i)
            data[i] = VirtualFile::byteAt(position + i);
        position += length;
        f->bytes += length;
        *got = length;
        return 0;
    },
    [](void *ctx, uint64_t handle) { virtualFile(ctx)->positions.erase(handle); },
};

// A connection to the virtual file, and the main file opened once more
// straight through the VFS, with a cache of its own.
struct VirtualDatabase
{
    VirtualFile phoneFile;
    Closer c;
    std::unique_ptr<DirectFile> file;

    VirtualDatabase()
    {
        // The open itself fails on a file that is no database; the
        // connection stays open, and so does its registry id.
        afc_vfs_open_io(&virtualIo, &phoneFile, "/PhotoData/Photos.sqlite", &c.db);
        file = std::make_unique<DirectFile>(
            QByteArray(sqlite3_db_filename(c.db, "main")), SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY);
        phoneFile.reads = phoneFile.seeks = 0;
        phoneFile.bytes = 0;
    }

    // Reads page `index` and checks its bytes.
    bool readPage(int64_t index)
    {
        char page[4096];
        if (file->read(page, 4096, index * 4096) != SQLITE_OK)
            return false;
        for (int i = 0; i < 4096; ++i) {
            if (page[i] != VirtualFile::byteAt(index * 4096 + i))
                return false;
        }
        return true;
    }
};

} // namespace

TEST(AfcVfsCache, ReadsAScanInLargePiecesAndKeepsThemUpToTheBudget)
{
    VirtualDatabase db;
    ASSERT_EQ(db.file->rc, SQLITE_OK);
    constexpr int64_t pages = VirtualFile::size / 4096;
    for (int64_t i = 0; i < pages; ++i)
        ASSERT_TRUE(db.readPage(i)) << i;
    // A request per MiB at most, every byte once, and no seek on the way.
    EXPECT_LE(db.phoneFile.reads, VirtualFile::size >> 20);
    EXPECT_EQ(db.phoneFile.bytes, VirtualFile::size);
    EXPECT_EQ(db.phoneFile.seeks, 0);

    // The first 40,960 pages (160 MiB) are kept; later ones are not.
    const int reads = db.phoneFile.reads;
    EXPECT_TRUE(db.readPage(0));
    EXPECT_TRUE(db.readPage(40959));
    EXPECT_EQ(db.phoneFile.reads, reads);
    EXPECT_TRUE(db.readPage(40960));
    EXPECT_EQ(db.phoneFile.reads, reads + 1);
    EXPECT_EQ(db.phoneFile.bytes, VirtualFile::size + 4096);
    // Past the budget the last fetch still serves its pages.
    EXPECT_TRUE(db.readPage(40960));
    EXPECT_EQ(db.phoneFile.reads, reads + 1);
}

TEST(AfcVfsCache, ALookupReadsOnlyItsPages)
{
    VirtualDatabase db;
    // After a scan of the first 8 MiB, pages far apart (one 2.5 MiB past the
    // scan's end among them): each one request of one page.
    for (int64_t i = 0; i < 2048; ++i)
        ASSERT_TRUE(db.readPage(i)) << i;
    for (const int64_t page : { 2688, 5000, 30000, 7000, 45000 }) {
        SCOPED_TRACE(page);
        const int reads = db.phoneFile.reads;
        const int64_t bytes = db.phoneFile.bytes;
        ASSERT_TRUE(db.readPage(page));
        EXPECT_EQ(db.phoneFile.reads, reads + 1);
        EXPECT_EQ(db.phoneFile.bytes, bytes + 4096);
    }
    // A read across a missing page and a kept one fetches only the missing.
    ASSERT_TRUE(db.readPage(40001));
    char two[8192];
    const int64_t bytes = db.phoneFile.bytes;
    ASSERT_EQ(db.file->read(two, 8192, 40000 * 4096), SQLITE_OK);
    EXPECT_EQ(db.phoneFile.bytes, bytes + 4096);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(two[i], VirtualFile::byteAt(40000 * 4096 + i)) << i;
}

TEST(AfcVfsCache, ShortRepliesAndAFailedReadKeepTheBytesRight)
{
    VirtualDatabase db;
    // A phone that answers at most 64 KiB a request.
    db.phoneFile.largestReply = 65536;
    for (int64_t i = 0; i < 2048; ++i)
        ASSERT_TRUE(db.readPage(i)) << i;
    EXPECT_EQ(db.phoneFile.bytes, 2048 * 4096);

    // A request that fails within a fetch: nothing of it is kept, the file
    // position is unknown, and the next read seeks before it reads.
    db.phoneFile.failReadAt = db.phoneFile.reads + 3;
    int64_t failed = -1;
    for (int64_t i = 2048; i < 4096 && failed < 0; ++i) {
        char page[4096];
        if (db.file->read(page, 4096, i * 4096) != SQLITE_OK)
            failed = i;
    }
    ASSERT_GE(failed, 0);
    const int seeks = db.phoneFile.seeks;
    for (int64_t i = failed; i < 4096; ++i)
        ASSERT_TRUE(db.readPage(i)) << i;
    EXPECT_GT(db.phoneFile.seeks, seeks);
    for (int64_t i = 0; i < 4096; ++i)
        ASSERT_TRUE(db.readPage(i)) << i;
}
