// Opens and queries a photo database of about 100 MiB with a 20 MiB log
// through the AFC file system (over the local AFC stand-in), and the same
// query on a local copy; prints the AFC round trips and the time ratio.
// Run by hand: build/bin/qivo-afcvfs-bench [folder for the 120 MiB of data]
#include "DeviceServices/AfcVfs.h"

#include "LocalAfc.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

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
    return 0;
}
