// SPDX-License-Identifier: GPL-3.0-or-later
// Opens and queries a photo database of about 100 MiB with a 20 MiB log
// through the AFC file system (over the local AFC stand-in), and the same
// query on a local copy; prints the AFC round trips and the time ratio, and
// the bytes SQLite itself asks for (the query's need) beside the bytes the
// file system reads. Then the same reads in place with every call paced as a
// USB 2 and a USB 3 link would carry it: round trips against the bound of
// one per MiB, the share of the link's bandwidth, and the time against the
// floor of the needed bytes at the link's rate plus the local query.
// Run by hand: build/bin/qivo-afcvfs-bench [--link usb2|usb3] [folder for the 120 MiB of data]
// (--link: only that link's paced run after the unpaced one; default both)
#include "DeviceServices/AfcVfs.h"

#include "LocalAfc.h"

#include "VirtualPhone/Link.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <set>

namespace {

const char *query = "SELECT COUNT(*), SUM(length(ZDATA)) FROM ZASSET WHERE ZKIND = 1";

void fill(sqlite3 *db, int rows)
{
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < rows; ++i)
        sqlite3_exec(db, "INSERT INTO ZASSET (ZKIND, ZDATA) VALUES (abs(random()) % 3, randomblob(900))", nullptr,
            nullptr, nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

double run(sqlite3 *db)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, query, -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) { }
    sqlite3_finalize(stmt);
    return double(timer.nsecsElapsed()) / 1e6;
}

// What SQLite itself reads: a file system over the default one that records
// every 4 KiB block a read touches, per file. Version 1 file methods, like
// the AFC file system's, so the log is read in exclusive locking mode too.
struct CountingFile
{
    sqlite3_file base;
    std::set<qint64> *blocks;
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
    static CountingFile *of(sqlite3_file *file) { return reinterpret_cast<CountingFile *>(file); }
};

struct NeedCounter
{
    std::set<qint64> mainBlocks;
    std::set<qint64> logBlocks;
    qint64 bytes() const { return qint64(mainBlocks.size() + logBlocks.size()) * 4096; }
};

NeedCounter *needCounter = nullptr;

const sqlite3_io_methods countingMethods = {
    1,
    [](sqlite3_file *f) {
        const int rc = CountingFile::of(f)->real()->pMethods->xClose(CountingFile::of(f)->real());
        return rc;
    },
    [](sqlite3_file *f, void *out, int amount, sqlite3_int64 offset) {
        for (qint64 block = offset / 4096; block * 4096 < offset + amount; ++block)
            CountingFile::of(f)->blocks->insert(block);
        return CountingFile::of(f)->real()->pMethods->xRead(CountingFile::of(f)->real(), out, amount, offset);
    },
    [](sqlite3_file *, const void *, int, sqlite3_int64) { return SQLITE_READONLY; },
    [](sqlite3_file *, sqlite3_int64) { return SQLITE_READONLY; },
    [](sqlite3_file *, int) { return SQLITE_OK; },
    [](sqlite3_file *f, sqlite3_int64 *size) {
        return CountingFile::of(f)->real()->pMethods->xFileSize(CountingFile::of(f)->real(), size);
    },
    [](sqlite3_file *, int) { return SQLITE_OK; },
    [](sqlite3_file *, int) { return SQLITE_OK; },
    [](sqlite3_file *, int *out) {
        *out = 0;
        return SQLITE_OK;
    },
    [](sqlite3_file *, int, void *) { return SQLITE_NOTFOUND; },
    [](sqlite3_file *) { return 4096; },
    [](sqlite3_file *) { return 0; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

sqlite3_vfs &countingVfs()
{
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs *base = sqlite3_vfs_find(nullptr);
        sqlite3_vfs counting = *base;
        counting.iVersion = 1;
        counting.szOsFile = int(sizeof(CountingFile)) + base->szOsFile;
        counting.zName = "qivo-bench-count";
        counting.pAppData = base;
        counting.xOpen = [](sqlite3_vfs *self, const char *name, sqlite3_file *file, int flags, int *outFlags) {
            auto *base = static_cast<sqlite3_vfs *>(self->pAppData);
            auto *f = CountingFile::of(file);
            f->base.pMethods = nullptr;
            f->blocks = (flags & SQLITE_OPEN_WAL) ? &needCounter->logBlocks : &needCounter->mainBlocks;
            const int rc = base->xOpen(base, name, f->real(), flags, outFlags);
            if (rc == SQLITE_OK)
                f->base.pMethods = &countingMethods;
            return rc;
        };
        return counting;
    }();
    return vfs;
}

// The bytes the query's open and first run ask SQLite's files for: a copy of
// the phone's files read through the counting file system.
qint64 neededBytes(const QString &phoneDatabase, const QString &folder)
{
    const QString copy = folder + QStringLiteral("/need.sqlite");
    QFile::copy(phoneDatabase, copy);
    QFile::copy(phoneDatabase + QStringLiteral("-wal"), copy + QStringLiteral("-wal"));
    sqlite3_vfs_register(&countingVfs(), 0);
    NeedCounter counter;
    needCounter = &counter;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(copy.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, countingVfs().zName);
    sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
    run(db);
    sqlite3_close(db);
    needCounter = nullptr;
    QFile::remove(copy);
    QFile::remove(copy + QStringLiteral("-wal"));
    return counter.bytes();
}

// The stand-in's calls as a phone on a link answers them: each one a round
// trip, and its request and reply packets (a 40-byte AFC header and their
// arguments or data) on the link's bandwidth.
struct PacedAfc
{
    explicit PacedAfc(QivoTest::LocalAfc *local)
        : afc(local)
    {
    }
    QivoTest::LocalAfc *afc;
    VirtualPhone::LinkPacer pacer;
    qint64 bytesRead = 0;
    qint64 roundTrips = 0;

    void request(qint64 argumentBytes)
    {
        ++roundTrips;
        pacer.hostSent(40 + argumentBytes);
    }
    void reply(qint64 bytes) { pacer.phoneSends(40 + bytes, true); }
    static PacedAfc *of(void *ctx) { return static_cast<PacedAfc *>(ctx); }
};

const afc_vfs_io &pacedIo()
{
    static const afc_vfs_io io = {
        [](void *ctx, const char *path) -> int64_t {
            PacedAfc::of(ctx)->request(qint64(std::strlen(path)) + 1);
            const int64_t size = QivoTest::localAfcVfsIo().remote_size(PacedAfc::of(ctx)->afc, path);
            PacedAfc::of(ctx)->reply(120);
            return size;
        },
        [](void *ctx, const char *path, uint64_t *handle) {
            PacedAfc::of(ctx)->request(8 + qint64(std::strlen(path)) + 1);
            const int result = QivoTest::localAfcVfsIo().open(PacedAfc::of(ctx)->afc, path, handle);
            PacedAfc::of(ctx)->reply(8);
            return result;
        },
        [](void *ctx, uint64_t handle, int64_t offset) {
            PacedAfc::of(ctx)->request(24);
            const int result = QivoTest::localAfcVfsIo().seek(PacedAfc::of(ctx)->afc, handle, offset);
            PacedAfc::of(ctx)->reply(8);
            return result;
        },
        [](void *ctx, uint64_t handle, char *data, uint32_t length, uint32_t *got) {
            PacedAfc::of(ctx)->request(16);
            const int result = QivoTest::localAfcVfsIo().read(PacedAfc::of(ctx)->afc, handle, data, length, got);
            PacedAfc::of(ctx)->reply(qint64(*got));
            PacedAfc::of(ctx)->bytesRead += *got;
            return result;
        },
        [](void *ctx, uint64_t handle) {
            PacedAfc::of(ctx)->request(8);
            QivoTest::localAfcVfsIo().close(PacedAfc::of(ctx)->afc, handle);
            PacedAfc::of(ctx)->reply(8);
        },
    };
    return io;
}

// Opens and queries the phone's copy over the link; prints the round trips,
// the share of its bandwidth the reads reached and the time against the
// floor: the bytes SQLite needs at the link's rate plus the local query.
void overLink(const char *name, const VirtualPhone::Link &link, const QString &root, qint64 needBytes, double localMs)
{
    QivoTest::LocalAfc afc(root);
    PacedAfc paced(&afc);
    paced.pacer.setLink(link);
    sqlite3 *db = nullptr;
    QElapsedTimer timer;
    timer.start();
    afc_vfs_open_io(&pacedIo(), &paced, "/PhotoData/Photos.sqlite", &db);
    run(db);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    sqlite3_close(db);
    const double idealMs = double(paced.bytesRead) * 1e3 / double(link.bytesPerSecond);
    const double floorMs = double(needBytes) * 1e3 / double(link.bytesPerSecond) + localMs;
    std::printf("over a %s link (%lld MB/s, %.2f ms a round trip): open and first query %.1f ms, %.1f MiB read in "
                "%lld round trips (bound %lld, one a MiB), %.1f %% of the link's bandwidth (%.1f ms at full rate); "
                "%.2fx the floor of %.1f ms (needed bytes at the link's rate + local query; goal <= 2)\n",
        name, link.bytesPerSecond / 1000000, double(link.roundTrip().count()) / 1e6, ms,
        double(paced.bytesRead) / 1048576.0, paced.roundTrips, (paced.bytesRead + 1048575) / 1048576,
        100.0 * idealMs / ms, idealMs, ms / floorMs, floorMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString onlyLink;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--link")); at >= 0) {
        onlyLink = arguments.value(at + 1);
        if (onlyLink != QLatin1String("usb2") && onlyLink != QLatin1String("usb3")) {
            std::fprintf(stderr, "--link takes usb2 or usb3\n");
            return 2;
        }
        arguments.remove(at, 2);
    }
    QTemporaryDir dir(!arguments.isEmpty() ? arguments.first() + QStringLiteral("/afcvfs-XXXXXX") : QString());
    QDir().mkpath(dir.filePath(QStringLiteral("phone/PhotoData")));
    const QString local = dir.filePath(QStringLiteral("Photos.sqlite"));
    sqlite3 *writer = nullptr;
    sqlite3_open(local.toUtf8().constData(), &writer);
    sqlite3_exec(writer,
        "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
        "CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZKIND INTEGER, ZDATA BLOB)",
        nullptr, nullptr, nullptr);
    fill(writer, 100 * 1024);
    sqlite3_exec(writer, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    fill(writer, 20 * 1024);
    const QString phone = dir.filePath(QStringLiteral("phone/PhotoData/Photos.sqlite"));
    QFile::copy(local, phone);
    QFile::copy(local + QStringLiteral("-wal"), phone + QStringLiteral("-wal"));

    sqlite3 *copy = nullptr;
    sqlite3_open_v2(local.toUtf8().constData(), &copy, SQLITE_OPEN_READONLY, nullptr);
    const double localMs = run(copy);
    sqlite3_close(copy);
    sqlite3_close(writer);

    const qint64 needBytes = neededBytes(phone, dir.path());

    QivoTest::LocalAfc afc(dir.filePath(QStringLiteral("phone")));
    sqlite3 *db = nullptr;
    QElapsedTimer open;
    open.start();
    afc_vfs_open_io(&QivoTest::localAfcVfsIo(), &afc, "/PhotoData/Photos.sqlite", &db);
    const double openMs = double(open.nsecsElapsed()) / 1e6;
    const double firstMs = run(db);
    const int firstTrips = afc.reads + afc.seeks + afc.infoCalls + afc.opens;
    const int firstReads = afc.reads;
    const int firstSeeks = afc.seeks;
    const double againMs = run(db);
    const int againTrips = afc.reads + afc.seeks + afc.infoCalls + afc.opens - firstTrips;
    sqlite3_close(db);
    const qint64 readBytes = afc.readBytes;

    std::printf("database %.1f MiB, log %.1f MiB\n", QFileInfo(phone).size() / 1048576.0,
        QFileInfo(phone + QStringLiteral("-wal")).size() / 1048576.0);
    std::printf("local copy: %.1f ms\n", localMs);
    std::printf("over AFC: open %.1f ms, first query %.1f ms (%d AFC round trips: %d reads, %d seeks, %d file infos, "
                "%d opens), again %.1f ms (%d round trips)\n",
        openMs, firstMs, firstTrips, firstReads, firstSeeks, afc.infoCalls, afc.opens, againMs, againTrips);
    std::printf("ratio first/local %.2f, again/local %.2f\n", firstMs / localMs, againMs / localMs);
    std::printf("SQLite asked for %.1f MiB (the query's need); the file system read %.1f MiB (%.1f %% of the need)\n",
        double(needBytes) / 1048576.0, double(readBytes) / 1048576.0, 100.0 * double(readBytes) / double(needBytes));
    if (onlyLink != QLatin1String("usb3"))
        overLink("USB 2", VirtualPhone::Link::usb2(), dir.filePath(QStringLiteral("phone")), needBytes, localMs);
    if (onlyLink != QLatin1String("usb2"))
        overLink("USB 3", VirtualPhone::Link::usb3(), dir.filePath(QStringLiteral("phone")), needBytes, localMs);
    return 0;
}
