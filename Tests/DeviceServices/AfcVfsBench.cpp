// Opens and queries a photo database of about 100 MiB with a 20 MiB log
// through the AFC file system (over the local AFC stand-in), and the same
// query on a local copy; prints the AFC round trips and the time ratio. Then
// the same reads in place with every call paced as a USB 2 and a USB 3 link
// would carry it, and the share of that link's bandwidth they reach.
// Run by hand: build/bin/qivo-afcvfs-bench [folder for the 120 MiB of data]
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

    void request(qint64 argumentBytes) { pacer.hostSent(40 + argumentBytes); }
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

// Opens and queries the phone's copy over the link; prints the share of its
// bandwidth the reads reached.
void overLink(const char *name, const VirtualPhone::Link &link, const QString &root)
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
    std::printf("over a %s link (%lld MB/s, %.2f ms a round trip): open and first query %.1f ms, %.1f MiB read, "
                "%.1f %% of the link's bandwidth (%.1f ms at full rate)\n",
        name, link.bytesPerSecond / 1000000, double(link.roundTrip.count()) / 1e6, ms,
        double(paced.bytesRead) / 1048576.0, 100.0 * idealMs / ms, idealMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/afcvfs-XXXXXX") : QString());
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

    QivoTest::LocalAfc afc(dir.filePath(QStringLiteral("phone")));
    sqlite3 *db = nullptr;
    QElapsedTimer open;
    open.start();
    afc_vfs_open_io(&QivoTest::localAfcVfsIo(), &afc, "/PhotoData/Photos.sqlite", &db);
    const double openMs = double(open.nsecsElapsed()) / 1e6;
    const double firstMs = run(db);
    const int firstTrips = afc.reads + afc.seeks + afc.infoCalls + afc.opens;
    const double againMs = run(db);
    const int againTrips = afc.reads + afc.seeks + afc.infoCalls + afc.opens - firstTrips;
    sqlite3_close(db);

    std::printf("database %.1f MiB, log %.1f MiB\n", QFileInfo(phone).size() / 1048576.0,
        QFileInfo(phone + QStringLiteral("-wal")).size() / 1048576.0);
    std::printf("local copy: %.1f ms\n", localMs);
    std::printf("over AFC: open %.1f ms, first query %.1f ms (%d AFC round trips), again %.1f ms (%d round trips)\n",
        openMs, firstMs, firstTrips, againMs, againTrips);
    std::printf("ratio first/local %.2f, again/local %.2f\n", firstMs / localMs, againMs / localMs);
    overLink("USB 2", VirtualPhone::Link::usb2(), dir.filePath(QStringLiteral("phone")));
    overLink("USB 3", VirtualPhone::Link::usb3(), dir.filePath(QStringLiteral("phone")));
    return 0;
}
