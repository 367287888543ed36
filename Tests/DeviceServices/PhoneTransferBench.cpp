// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of the file conduit and the SQLite file system over the
// virtual phone, each against the limit of the same socket path: the
// usbmuxd socket, the tunnel and the AFC service, driven straight through
// libimobiledevice with the largest requests the phone serves and no local
// disk; then the conduit and the query again with the phone paced as a USB 2
// and a USB 3 link, against the bandwidth of that link and, for small files,
// against the floors its requests allow (its requests a file at the link's
// round trip one after another, plus the bytes at the link's rate; and the
// phone's service of them on its workers), both as one folder and as files
// uploaded one at a time over one kept session; and the small files both
// ways against a plain client of the library on four connections. Prints
// the ratios at the end of one run.
//
//   build/bench/qivo-phone-transfer-bench [--link usb2|usb3] [--benchmark_filter=...]
//   --link: only the copies over that link (no unpaced runs).
//   QIVO_BENCH_LARGE_MIB: size of the large file in MiB (default 1024).
//   QIVO_BENCH_LOCAL: folder for this computer's side (default /dev/shm when
//   present, so the socket path and not the disk is what is measured).
#include "DeviceServices/AfcSession.h"
#include "DeviceServices/AfcVfs.h"
#include "DeviceServices/FileConduit.h"

#include "PhoneBenchLinks.h"
#include "VirtualPhone/Harness.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <libimobiledevice/libimobiledevice.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace Qivo;
namespace Services = VirtualPhone::Services;

namespace {

// Raw requests of the conduit's 64 KiB, of 1 MiB and of 16 MiB (the most
// one AFC read the phone answers); the fastest is the limit.
constexpr uint32_t rawRequests[] = { 64u << 10, 1u << 20, 16u << 20 };
constexpr int smallFiles = 10000;
constexpr qsizetype smallFileBytes = 4096;
// Small files uploaded one at a time, as the queue sends a selection of
// files: each lands on its own under a free name.
constexpr int singleUploads = 2000;

// The default phone without its small photo library: the bench puts its own there.
VirtualPhone::Profile benchProfile()
{
    VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    profile.photoLibrary = false;
    return profile;
}

QString localFolder()
{
    const QString chosen = qEnvironmentVariable("QIVO_BENCH_LOCAL");
    if (!chosen.isEmpty())
        return chosen;
    return QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

struct Bench
{
    VirtualPhone::Harness harness { benchProfile() };
    QTemporaryDir local { localFolder() + QStringLiteral("/qivo-bench-XXXXXX") };
    qint64 largeBytes = 0;
    int runs = 0;
    std::map<std::string, double> seconds;
    std::map<std::string, qint64> bytes; // what the phone's reads carried
    std::map<std::string, qint64> requests; // AFC requests the phone answered during a copy
    std::map<std::string, int> connections; // AFC sessions a copy started (a kept one counts once)

    QString media(const QString &relative) const
    {
        return const_cast<Bench *>(this)->harness.phone().mediaFolder() + QLatin1Char('/') + relative;
    }
    QString fresh(const char *name)
    {
        return local.filePath(QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(++runs));
    }
};

Bench *bench = nullptr;

QByteArray block(qsizetype size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 131 + seed * 17) & 0xff);
    return data;
}

bool writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk = block(qsizetype(std::min<qint64>(size, 8 << 20)), int(size % 251));
    for (qint64 done = 0; done < size; done += chunk.size()) {
        if (file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - done)) < 0)
            return false;
    }
    return true;
}

// Keeps the best time of each name for the ratios.
void remember(const std::string &name, double elapsed)
{
    const auto known = bench->seconds.find(name);
    if (known == bench->seconds.end() || elapsed < known->second)
        bench->seconds[name] = elapsed;
}

void record(benchmark::State &state, const std::string &name, double elapsed, qint64 bytes)
{
    state.SetIterationTime(elapsed);
    state.SetBytesProcessed(bytes);
    remember(name, elapsed);
}

// ---- the limit of the socket path ------------------------------------------

// The same read into a new local file.
qint64 rawReadToDisk(afc_client_t afc, const QString &path, QByteArray &buffer, const QString &localPath)
{
    QFile sink(localPath);
    if (!sink.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return -1;
    return QivoTest::afcReadAll(afc, path, buffer, &sink);
}

qint64 rawWrite(afc_client_t afc, const QString &path, const QByteArray &data, qint64 size)
{
    uint64_t handle = 0;
    if (afc_file_open(afc, path.toUtf8().constData(), AFC_FOPEN_WRONLY, &handle) != AFC_E_SUCCESS)
        return -1;
    qint64 total = 0;
    while (total < size) {
        const uint32_t length = uint32_t(std::min<qint64>(data.size(), size - total));
        uint32_t written = 0;
        if (afc_file_write(afc, handle, data.constData(), length, &written) != AFC_E_SUCCESS || written != length) {
            total = -1;
            break;
        }
        total += written;
    }
    afc_file_close(afc, handle);
    return total;
}

template <typename Body> void withSession(benchmark::State &state, Body &&body)
{
    auto session = AfcSession::open(bench->harness.phone().udid(), TransferSource::media());
    if (!session) {
        state.SkipWithError("no AFC session");
        return;
    }
    body((*session)->client());
}

// The large file read into memory with requests of the benchmark's
// argument, its time kept under `name` (a paced link's runs under theirs).
void rawDownloadLarge(benchmark::State &state, const std::string &name)
{
    for (auto _ : state) {
        withSession(state, [&](afc_client_t afc) {
            QByteArray buffer(qsizetype(state.range(0)), Qt::Uninitialized);
            QElapsedTimer timer;
            timer.start();
            const qint64 got = QivoTest::afcReadAll(afc, QStringLiteral("/Bench/large.bin"), buffer);
            if (got != bench->largeBytes)
                state.SkipWithError("short raw read");
            const double elapsed = timer.nsecsElapsed() / 1e9;
            record(state, name, elapsed, got);
            if (state.range(0) == FileConduit::chunkSize && name == "raw download, large")
                remember("raw download, large, conduit-sized requests", elapsed);
        });
    }
}

void RawDownloadLarge(benchmark::State &state)
{
    rawDownloadLarge(state, "raw download, large");
}

// The socket path and this computer's disk together: what a download that
// syncs its file can reach at best.
void RawDownloadLargeToDisk(benchmark::State &state)
{
    for (auto _ : state) {
        withSession(state, [&](afc_client_t afc) {
            QByteArray buffer(1 << 20, Qt::Uninitialized);
            const QString local = bench->fresh("raw");
            QElapsedTimer timer;
            timer.start();
            const qint64 got = rawReadToDisk(afc, QStringLiteral("/Bench/large.bin"), buffer, local);
            if (got != bench->largeBytes)
                state.SkipWithError("short raw read");
            record(state, "raw download to disk, large", timer.nsecsElapsed() / 1e9, got);
            QFile::remove(local);
        });
    }
}

// The large file written from memory with requests of the benchmark's
// argument, its time kept under `name` (a paced link's runs under theirs).
void rawUploadLarge(benchmark::State &state, const std::string &name)
{
    for (auto _ : state) {
        withSession(state, [&](afc_client_t afc) {
            const QByteArray data = block(qsizetype(state.range(0)), 3);
            QElapsedTimer timer;
            timer.start();
            const qint64 put = rawWrite(afc, QStringLiteral("/Bench/raw-upload.bin"), data, bench->largeBytes);
            if (put != bench->largeBytes)
                state.SkipWithError("short raw write");
            const double elapsed = timer.nsecsElapsed() / 1e9;
            record(state, name, elapsed, put);
            if (state.range(0) == FileConduit::chunkSize && name == "raw upload, large")
                remember("raw upload, large, conduit-sized requests", elapsed);
            afc_remove_path(afc, "/Bench/raw-upload.bin");
        });
    }
}

void RawUploadLarge(benchmark::State &state)
{
    rawUploadLarge(state, "raw upload, large");
}

void countRequests(benchmark::State &state, const std::string &name);

// Small files: one open, one read or write and one close each, nothing else
// (a download's reads go on to the phone's "end", a request more), its time
// kept under `name` (a paced link's runs under theirs, with their requests,
// so that the socket path's own cost a request shows beside the conduit's).
void rawDownloadSmall(benchmark::State &state, const std::string &name)
{
    for (auto _ : state) {
        withSession(state, [&](afc_client_t afc) {
            QByteArray buffer(smallFileBytes * 2, Qt::Uninitialized);
            qint64 total = 0;
            bench->harness.phone().clearReceived();
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < smallFiles; ++i)
                total += QivoTest::afcReadAll(afc, QStringLiteral("/Bench/Small/%1.bin").arg(i), buffer);
            record(state, name, timer.nsecsElapsed() / 1e9, total);
            countRequests(state, name);
        });
    }
}

void RawDownloadSmall(benchmark::State &state)
{
    rawDownloadSmall(state, "raw download, small");
}

void RawDownloadSmallToDisk(benchmark::State &state)
{
    for (auto _ : state) {
        withSession(state, [&](afc_client_t afc) {
            QByteArray buffer(smallFileBytes * 2, Qt::Uninitialized);
            const QString folder = bench->fresh("raw-small");
            QDir().mkpath(folder);
            qint64 total = 0;
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < smallFiles; ++i) {
                total += rawReadToDisk(afc, QStringLiteral("/Bench/Small/%1.bin").arg(i), buffer,
                    folder + QStringLiteral("/%1.bin").arg(i));
            }
            record(state, "raw download to disk, small", timer.nsecsElapsed() / 1e9, total);
            QDir(folder).removeRecursively();
        });
    }
}

void RawUploadSmall(benchmark::State &state)
{
    for (auto _ : state) {
        withSession(state, [&](afc_client_t afc) {
            const QByteArray data = block(smallFileBytes, 5);
            afc_make_directory(afc, "/Bench/RawSmall");
            qint64 total = 0;
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < smallFiles; ++i)
                total += rawWrite(afc, QStringLiteral("/Bench/RawSmall/%1.bin").arg(i), data, smallFileBytes);
            record(state, "raw upload, small", timer.nsecsElapsed() / 1e9, total);
        });
        QDir(bench->media(QStringLiteral("Bench/RawSmall"))).removeRecursively();
    }
}

// ---- a plain client on as many connections -----------------------------------

// The connections a plain client spreads the small files over: as many as
// the conduit's copies use.
constexpr int plainConnections = 4;

// One connection of a plain client: its own device handle and AFC client,
// started with the library's own calls.
struct PlainConnection
{
    idevice_t device = nullptr;
    afc_client_t afc = nullptr;

    explicit PlainConnection(const QString &udid)
    {
        if (idevice_new(&device, udid.toUtf8().constData()) == IDEVICE_E_SUCCESS)
            afc_client_start_service(device, &afc, "qivo-bench");
    }
    ~PlainConnection()
    {
        if (afc)
            afc_client_free(afc);
        if (device)
            idevice_free(device);
    }
    PlainConnection(const PlainConnection &) = delete;
    PlainConnection &operator=(const PlainConnection &) = delete;
};

// The small files over plainConnections connections, the files dealt out
// in turn, each connection on a thread of its own that asks what a plain
// client asks: a download opens, reads to the end and closes each file and
// writes it to this computer's side (no sync, no temporary); an upload opens,
// writes and closes each. Its connections' start is in its time, as the
// conduit's sessions are in the conduit's. The bytes copied, or -1.
qint64 plainSmallCopy(bool upload, const QString &localFolder, const QString &phoneFolder)
{
    std::vector<qint64> copied(plainConnections, 0);
    std::vector<std::thread> threads;
    const QString udid = bench->harness.phone().udid();
    for (int lane = 0; lane < plainConnections; ++lane) {
        threads.emplace_back([&, lane] {
            PlainConnection connection(udid);
            if (!connection.afc) {
                copied[size_t(lane)] = -1;
                return;
            }
            QByteArray buffer(smallFileBytes * 2, Qt::Uninitialized);
            for (int i = lane; i < smallFiles; i += plainConnections) {
                const QString phonePath = phoneFolder + QStringLiteral("/%1.bin").arg(i);
                QFile local(localFolder + QStringLiteral("/%1.bin").arg(i));
                qint64 got = -1;
                if (upload) {
                    if (local.open(QIODevice::ReadOnly)) {
                        const QByteArray data = local.readAll();
                        got = rawWrite(connection.afc, phonePath, data, data.size());
                    }
                } else {
                    got = QivoTest::afcReadAll(connection.afc, phonePath, buffer);
                    if (got < 0 || got > buffer.size() || !local.open(QIODevice::WriteOnly)
                        || local.write(buffer.constData(), got) != got)
                        got = -1;
                }
                if (got < 0) {
                    copied[size_t(lane)] = -1;
                    return;
                }
                copied[size_t(lane)] += got;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    qint64 total = 0;
    for (const qint64 bytes : copied) {
        if (bytes < 0)
            return -1;
        total += bytes;
    }
    return total;
}

void PlainSmall(benchmark::State &state, const std::string &name, bool upload)
{
    for (auto _ : state) {
        const QString local = upload ? bench->local.filePath(QStringLiteral("Small")) : bench->fresh("plain-small");
        const QString phoneFolder = upload ? QStringLiteral("/Bench/PlainSmall") : QStringLiteral("/Bench/Small");
        QDir().mkpath(upload ? bench->media(QStringLiteral("Bench/PlainSmall")) : local);
        bench->harness.phone().clearReceived();
        QElapsedTimer timer;
        timer.start();
        const qint64 total = plainSmallCopy(upload, local, phoneFolder);
        record(state, name, timer.nsecsElapsed() / 1e9, total);
        countRequests(state, name);
        if (total != qint64(smallFiles) * smallFileBytes)
            state.SkipWithError("the plain client's copy failed");
        QDir(upload ? bench->media(QStringLiteral("Bench/PlainSmall")) : local).removeRecursively();
    }
}

// ---- the conduit --------------------------------------------------------------

// The AFC requests of the copy just made (the session's own set-up is no AFC
// request).
void countRequests(benchmark::State &state, const std::string &name)
{
    const qint64 count = bench->harness.phone().received(QLatin1String(Services::afc)).size();
    bench->requests[name] = count;
    state.counters["afc_requests"] = double(count);
    const int started = bench->harness.phone().serviceStarts(QLatin1String(Services::afc));
    bench->connections[name] = std::max(started, 1);
    state.counters["afc_connections"] = double(bench->connections[name]);
}

void ConduitDownload(
    benchmark::State &state, const std::string &name, const QString &phonePath, bool isFolder, qint64 bytes)
{
    for (auto _ : state) {
        const QString destination = bench->fresh("download");
        auto token = std::make_shared<TransferCancellation>();
        bench->harness.phone().clearReceived();
        QElapsedTimer timer;
        timer.start();
        const bool ok = !!FileConduit::download(
            bench->harness.phone().udid(), TransferSource::media(), phonePath, isFolder, destination, token)
                              .result();
        record(state, name, timer.nsecsElapsed() / 1e9, bytes);
        countRequests(state, name);
        if (!ok)
            state.SkipWithError("download failed");
        state.PauseTiming();
        FileConduit::removeItemQuietly(destination);
        state.ResumeTiming();
    }
}

void ConduitUpload(benchmark::State &state, const std::string &name, const QString &localPath, qint64 bytes)
{
    for (auto _ : state) {
        QDir().mkpath(bench->media(QStringLiteral("Upload")));
        auto token = std::make_shared<TransferCancellation>();
        bench->harness.phone().clearReceived();
        QElapsedTimer timer;
        timer.start();
        const bool ok = !!FileConduit::upload(
            bench->harness.phone().udid(), TransferSource::media(), localPath, QStringLiteral("/Upload"), token)
                              .result();
        record(state, name, timer.nsecsElapsed() / 1e9, bytes);
        countRequests(state, name);
        if (!ok)
            state.SkipWithError("upload failed");
        QDir(bench->media(QStringLiteral("Upload"))).removeRecursively();
    }
}

// The first `singleUploads` small files, each its own upload into one
// phone folder, over one kept session as the transfer queue runs them;
// with `taken`, into a folder that holds each name already (a selection
// sent again), so that each lands under the name's first number.
void ConduitUploadEach(benchmark::State &state, const std::string &name, bool taken)
{
    for (auto _ : state) {
        QDir().mkpath(bench->media(QStringLiteral("Upload")));
        for (int i = 0; taken && i < singleUploads; ++i)
            writeFile(bench->media(QStringLiteral("Upload/%1.bin").arg(i)), smallFileBytes);
        auto token = std::make_shared<TransferCancellation>();
        const auto kept = std::make_shared<FileConduit::KeptSession>();
        // The session's own start is not an upload's cost.
        if (!FileConduit::upload(bench->harness.phone().udid(), TransferSource::media(),
                bench->local.filePath(QStringLiteral("Small/0.bin")), QStringLiteral("/Bench"), token, {}, kept)
                 .result())
            state.SkipWithError("upload failed");
        bench->harness.phone().clearReceived();
        bool ok = true;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; ok && i < singleUploads; ++i) {
            ok = !!FileConduit::upload(bench->harness.phone().udid(), TransferSource::media(),
                bench->local.filePath(QStringLiteral("Small/%1.bin").arg(i)), QStringLiteral("/Upload"), token, {},
                kept)
                       .result();
        }
        record(state, name, timer.nsecsElapsed() / 1e9, qint64(singleUploads) * smallFileBytes);
        countRequests(state, name);
        if (!ok)
            state.SkipWithError("upload failed");
        QDir(bench->media(QStringLiteral("Upload"))).removeRecursively();
        QFile::remove(bench->media(QStringLiteral("Bench/0.bin")));
    }
}

// ---- SQLite over AFC --------------------------------------------------------

const char *const photoQuery = "SELECT COUNT(*), SUM(length(ZDATA)) FROM ZASSET WHERE ZKIND = 1";

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool fillRows(sqlite3 *db, qint64 bytes)
{
    const int rows = int(bytes / 1000);
    sqlite3_stmt *insert = nullptr;
    if (!exec(db, "BEGIN")
        || sqlite3_prepare_v2(
               db, "INSERT INTO ZASSET (ZKIND, ZDATA) VALUES (?1 % 3, randomblob(900))", -1, &insert, nullptr)
            != SQLITE_OK)
        return false;
    for (int i = 0; i < rows; ++i) {
        sqlite3_bind_int(insert, 1, i);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    return exec(db, "COMMIT");
}

// A 100 MiB photo database whose last 20 MiB live only in its log, on the
// phone and as a local copy.
bool makePhotoDatabase(const QString &phoneFolder, const QString &localFolder)
{
    QTemporaryDir staging;
    const QString path = staging.filePath(QStringLiteral("Photos.sqlite"));
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK
        && exec(db,
            "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
            "CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZKIND INTEGER, ZDATA BLOB)")
        && fillRows(db, 100ll << 20) && exec(db, "PRAGMA wal_checkpoint(TRUNCATE)") && fillRows(db, 20ll << 20);
    for (const QString &folder : { phoneFolder, localFolder }) {
        QDir().mkpath(folder);
        for (const QString &suffix : { QString(), QStringLiteral("-wal") })
            ok = ok && QFile::copy(path + suffix, folder + QStringLiteral("/Photos.sqlite") + suffix);
    }
    sqlite3_close(db);
    return ok;
}

bool query(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, photoQuery, -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    const bool ok = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int64(stmt, 0) > 0;
    sqlite3_finalize(stmt);
    return ok;
}

void PhotoQueryLocal(benchmark::State &state)
{
    const QString path = bench->local.filePath(QStringLiteral("PhotoData/Photos.sqlite"));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        sqlite3 *db = nullptr;
        bool ok
            = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK && query(db);
        sqlite3_close(db);
        record(state, "photo query, local copy", timer.nsecsElapsed() / 1e9, 120ll << 20);
        if (!ok)
            state.SkipWithError("local query failed");
    }
}

void PhotoQueryPhone(benchmark::State &state, const std::string &name)
{
    for (auto _ : state) {
        VirtualPhone::Phone &phone = bench->harness.phone();
        phone.clearReceived();
        QElapsedTimer timer;
        timer.start();
        bool ok = false;
        // The session is opened outside the timing, as the reader's caller does.
        FileConduit::withMediaAfc(phone.udid(), [&](afc_client_t afc) {
            timer.restart();
            sqlite3 *db = nullptr;
            ok = afc_vfs_open(afc, "/PhotoData/Photos.sqlite", &db) == SQLITE_OK && query(db);
            sqlite3_close(db);
            record(state, name, timer.nsecsElapsed() / 1e9, 120ll << 20);
        });
        if (!ok)
            state.SkipWithError("query over the phone failed");
        qint64 read = 0;
        int reads = 0;
        for (const VirtualPhone::Received &r : phone.received(QLatin1String(Services::afc))) {
            if (r.command == QLatin1String("FileRead")) {
                read += r.message.toMap().value(QStringLiteral("length")).toLongLong();
                ++reads;
            }
        }
        bench->bytes[name] = read;
        bench->requests[name] = phone.received(QLatin1String(Services::afc)).size();
        state.counters["afc_round_trips"] = double(phone.received(QLatin1String(Services::afc)).size());
        state.counters["afc_reads"] = double(reads);
    }
}

// ---- over a link as fast as a real one ---------------------------------------

using LinkKind = QivoTest::BenchLink;

std::string overLink(const LinkKind &kind, const char *name)
{
    return std::string(name) + ", " + kind.name;
}

// The phone paces everything it sends and receives while the benchmark runs.
template <typename Body> auto onLink(const LinkKind &kind, Body body)
{
    return [&kind, body](benchmark::State &state) {
        bench->harness.phone().setLink(kind.link);
        body(state);
        bench->harness.phone().setLink({});
    };
}

// The share of the link's bandwidth a run reached: the time its bytes need
// on the link alone against the time it took.
void share(const char *label, const std::string &measured, qint64 bytes, const LinkKind &kind)
{
    const auto a = bench->seconds.find(measured);
    if (a == bench->seconds.end() || a->second <= 0 || bytes <= 0)
        return;
    const double ideal = double(bytes) / double(kind.link.bytesPerSecond);
    std::printf("  %-34s %6.1f %% of a %s link (%.2f s against %.2f s at %lld MB/s)\n", label,
        100.0 * ideal / a->second, kind.name, a->second, ideal, kind.link.bytesPerSecond / 1000000);
}

// Small files: the serial floor is every request's round trip one after
// the other on one connection (the file service answers one request at a
// time) plus the bytes at the link's rate. A copy that spread its files over
// several connections can pass it, but not the phone's floor: its service of
// every request on its few workers (or the bytes on the link, when they take
// longer). Beside them is an estimate, not a floor, for that many
// connections: each connection's round trips one after another, or the
// phone's service when that is longer, plus the bytes on the wire. The bytes
// of one connection travel while another waits for its answer, so a copy can
// beat the estimate; it says how evenly the connections were kept busy.
void floorShare(const char *label, const std::string &measured, qint64 bytes, int files, const LinkKind &kind)
{
    const auto a = bench->seconds.find(measured);
    const auto r = bench->requests.find(measured);
    if (a == bench->seconds.end() || r == bench->requests.end() || a->second <= 0 || files <= 0)
        return;
    const double requests = double(r->second);
    const double perFile = requests / files;
    const double roundTrips = requests * QivoTest::seconds(kind.link.roundTrip());
    const double onTheWire = double(bytes) / double(kind.link.bytesPerSecond);
    const double floor = roundTrips + onTheWire;
    std::printf("  %-34s %6.1f %% of one connection's serial round trips (%.1f requests a file: %.2f s, %.2f MB/s; "
                "took %.2f s, %.2f ms a file)\n",
        label, 100.0 * floor / a->second, perFile, floor, double(bytes) / floor / 1e6, a->second,
        1000.0 * a->second / files);
    const int connections = bench->connections[measured];
    if (connections > 1) {
        const double served = QivoTest::serviceFloorSeconds(kind.link, requests, connections);
        const double phoneFloor = std::max(served, onTheWire);
        std::printf("  %-34s %6.1f %% of the phone's floor over %d connections (its %.3f ms of service a request, "
                    "%d at a time: %.2f s)\n",
            "", 100.0 * phoneFloor / a->second, connections, 1000.0 * QivoTest::seconds(kind.link.service),
            std::min(connections, kind.link.workers), phoneFloor);
        const double sideBySide = std::max(roundTrips / connections, served) + onTheWire;
        std::printf("  %-34s %6.1f %% of an estimate for its %d connections side by side (round trips shared "
                    "out or the phone's service, bytes not overlapped: %.2f s)\n",
            "", 100.0 * sideBySide / a->second, connections, sideBySide);
    }
}

// The photo query read in place: its round trips against one a MiB, and
// its time against the floor of the bytes it read at the link's rate plus
// the same query on a local copy (the in-place read takes no page SQLite
// does not ask for, as qivo-afcvfs-bench shows).
void queryFloor(const std::string &measured, const LinkKind &kind)
{
    const auto a = bench->seconds.find(measured);
    const auto local = bench->seconds.find("photo query, local copy");
    const qint64 bytes = bench->bytes[measured];
    if (a == bench->seconds.end() || local == bench->seconds.end() || a->second <= 0 || bytes <= 0)
        return;
    const double floor = double(bytes) / double(kind.link.bytesPerSecond) + local->second;
    std::printf("  %-34s %lld round trips for %.1f MiB (bound %lld, one a MiB); %.2fx the floor of %.2f s (its bytes "
                "at the link's rate + the local query's %.3f s; goal <= 2)\n",
        "", bench->requests[measured], double(bytes) / 1048576.0, (bytes + 1048575) / 1048576, a->second / floor, floor,
        local->second);
}

// A copy of the small files against the plain client's, read against what
// stops each: the phone's service of the requests each one asked (counted
// by the phone, on as many of its workers as the connections keep busy) or
// the bytes on the link, whichever takes longer. The copy asks a request a
// file more (the size the phone kept, checked after the close), so its floor
// is the higher one, and the share of the two floors is as near as it can
// come to the plain client.
void floorRatio(const char *label, const std::string &measured, const std::string &plain, qint64 bytes, int files,
    const LinkKind &kind)
{
    const auto a = bench->seconds.find(measured);
    const auto b = bench->seconds.find(plain);
    const auto ra = bench->requests.find(measured);
    const auto rb = bench->requests.find(plain);
    if (a == bench->seconds.end() || b == bench->seconds.end() || ra == bench->requests.end()
        || rb == bench->requests.end() || a->second <= 0 || b->second <= 0 || files <= 0)
        return;
    const double onTheWire = double(bytes) / double(kind.link.bytesPerSecond);
    const auto floorOf = [&](const std::string &name, qint64 requests) {
        return std::max(
            QivoTest::serviceFloorSeconds(kind.link, double(requests), bench->connections[name]), onTheWire);
    };
    const double floorA = floorOf(measured, ra->second);
    const double floorB = floorOf(plain, rb->second);
    std::printf("  %-34s %6.1f %% of the plain client's speed against %.1f %% of its floor, the phone's service "
                "of %.2f against %.2f requests a file (%.2f s against %.2f s); the copy at %.1f %% of its floor, "
                "the plain client at %.1f %% of its\n",
        label, 100.0 * b->second / a->second, 100.0 * floorB / floorA, double(ra->second) / files,
        double(rb->second) / files, floorA, floorB, 100.0 * floorA / a->second, 100.0 * floorB / b->second);
}

void ratio(const char *label, const char *measured, const char *limit)
{
    const auto a = bench->seconds.find(measured);
    const auto b = bench->seconds.find(limit);
    if (a == bench->seconds.end() || b == bench->seconds.end() || a->second <= 0)
        return;
    std::printf("  %-34s %6.1f %% of %s (%.2f s against %.2f s)\n", label, 100.0 * b->second / a->second, limit,
        a->second, b->second);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // --link usb2|usb3: only the copies over that link.
    std::string onlyLink;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--link")
            continue;
        if (i + 1 >= argc || (std::string(argv[i + 1]) != "usb2" && std::string(argv[i + 1]) != "usb3")) {
            std::fprintf(stderr, "--link takes usb2 or usb3\n");
            return 2;
        }
        onlyLink = argv[i + 1];
        for (int j = i; j + 2 <= argc; ++j)
            argv[j] = argv[j + 2];
        argc -= 2;
        break;
    }
    benchmark::Initialize(&argc, argv);
    Bench state;
    if (!state.harness.isReady() || !state.local.isValid()) {
        std::fprintf(stderr, "the virtual phone did not start\n");
        return 1;
    }
    bench = &state;
    state.largeBytes = qEnvironmentVariableIntValue("QIVO_BENCH_LARGE_MIB") > 0
        ? qint64(qEnvironmentVariableIntValue("QIVO_BENCH_LARGE_MIB")) << 20
        : 1ll << 30;
    std::printf("preparing %lld MiB, %d files of %lld bytes and a 120 MiB photo database; this side in %s\n",
        state.largeBytes >> 20, smallFiles, qint64(smallFileBytes), qPrintable(state.local.path()));
    bool ready = writeFile(state.media(QStringLiteral("Bench/large.bin")), state.largeBytes)
        && writeFile(state.local.filePath(QStringLiteral("large.bin")), state.largeBytes);
    for (int i = 0; ready && i < smallFiles; ++i) {
        ready = writeFile(state.media(QStringLiteral("Bench/Small/%1.bin").arg(i)), smallFileBytes)
            && writeFile(state.local.filePath(QStringLiteral("Small/%1.bin").arg(i)), smallFileBytes);
    }
    ready = ready
        && makePhotoDatabase(
            state.media(QStringLiteral("PhotoData")), state.local.filePath(QStringLiteral("PhotoData")));
    if (!ready) {
        std::fprintf(stderr, "could not prepare the bench files\n");
        return 1;
    }

    const qint64 large = state.largeBytes;
    const qint64 small = qint64(smallFiles) * smallFileBytes;
    const auto once
        = [](benchmark::internal::Benchmark *b) { b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond); };
    const bool unpaced = onlyLink.empty();
    if (unpaced) {
        for (const uint32_t request : rawRequests)
            once(benchmark::RegisterBenchmark("raw/download/large", RawDownloadLarge)->Arg(request));
        once(benchmark::RegisterBenchmark("raw/download-to-disk/large", RawDownloadLargeToDisk));
        once(benchmark::RegisterBenchmark("conduit/download/large", [large](benchmark::State &s) {
            ConduitDownload(s, "conduit download, large", QStringLiteral("/Bench/large.bin"), false, large);
        }));
        for (const uint32_t request : rawRequests)
            once(benchmark::RegisterBenchmark("raw/upload/large", RawUploadLarge)->Arg(request));
        once(benchmark::RegisterBenchmark("conduit/upload/large", [&state, large](benchmark::State &s) {
            ConduitUpload(s, "conduit upload, large", state.local.filePath(QStringLiteral("large.bin")), large);
        }));
        once(benchmark::RegisterBenchmark("raw/download/small", RawDownloadSmall));
        once(benchmark::RegisterBenchmark("raw/download-to-disk/small", RawDownloadSmallToDisk));
        once(benchmark::RegisterBenchmark("conduit/download/small", [small](benchmark::State &s) {
            ConduitDownload(s, "conduit download, small", QStringLiteral("/Bench/Small"), true, small);
        }));
        once(benchmark::RegisterBenchmark("raw/upload/small", RawUploadSmall));
        once(benchmark::RegisterBenchmark("conduit/upload/small", [&state, small](benchmark::State &s) {
            ConduitUpload(s, "conduit upload, small", state.local.filePath(QStringLiteral("Small")), small);
        }));
        once(benchmark::RegisterBenchmark("conduit/upload/small-each",
            [](benchmark::State &s) { ConduitUploadEach(s, "conduit upload, small files each", false); }));
        once(benchmark::RegisterBenchmark(
            "sqlite/phone", [](benchmark::State &s) { PhotoQueryPhone(s, "photo query, over the phone"); }));
    }
    // The local query is the floor's other part over a link too.
    once(benchmark::RegisterBenchmark("sqlite/local", PhotoQueryLocal));
    for (const LinkKind &kind : QivoTest::benchLinks()) {
        const std::string prefix = std::string(kind.key) + "/";
        if (!unpaced && prefix != onlyLink + "/")
            continue;
        // The same socket path, the library's reads straight into memory:
        // what the phone and the library reach over this link without us,
        // with the copier's first requests, with the largest it grows them
        // to and with the 1 MiB ones it used before.
        once(benchmark::RegisterBenchmark(
            (prefix + "raw/download/large").c_str(), onLink(kind, [&kind](benchmark::State &s) {
                rawDownloadLarge(s, overLink(kind, "raw download, large"));
            }))->Arg(FileConduit::requestSize));
        once(benchmark::RegisterBenchmark(
            (prefix + "raw/download/large").c_str(), onLink(kind, [&kind](benchmark::State &s) {
                rawDownloadLarge(s, overLink(kind, "raw download, large, largest requests"));
            }))->Arg(FileConduit::largestRequest));
        once(benchmark::RegisterBenchmark(
            (prefix + "raw/download/large").c_str(), onLink(kind, [&kind](benchmark::State &s) {
                rawDownloadLarge(s, overLink(kind, "raw download, large, 1 MiB"));
            }))->Arg(1 << 20));
        once(benchmark::RegisterBenchmark(
            (prefix + "conduit/download/large").c_str(), onLink(kind, [&kind, large](benchmark::State &s) {
                ConduitDownload(
                    s, overLink(kind, "conduit download, large"), QStringLiteral("/Bench/large.bin"), false, large);
            })));
        once(benchmark::RegisterBenchmark(
            (prefix + "raw/upload/large").c_str(), onLink(kind, [&kind](benchmark::State &s) {
                rawUploadLarge(s, overLink(kind, "raw upload, large, largest requests"));
            }))->Arg(FileConduit::largestRequest));
        once(benchmark::RegisterBenchmark(
            (prefix + "conduit/upload/large").c_str(), onLink(kind, [&kind, &state, large](benchmark::State &s) {
                ConduitUpload(s, overLink(kind, "conduit upload, large"),
                    state.local.filePath(QStringLiteral("large.bin")), large);
            })));
        once(benchmark::RegisterBenchmark((prefix + "raw/download/small").c_str(),
            onLink(
                kind, [&kind](benchmark::State &s) { rawDownloadSmall(s, overLink(kind, "raw download, small")); })));
        once(benchmark::RegisterBenchmark((prefix + "plain/download/small").c_str(),
            onLink(kind,
                [&kind](benchmark::State &s) { PlainSmall(s, overLink(kind, "plain download, small"), false); })));
        once(benchmark::RegisterBenchmark((prefix + "plain/upload/small").c_str(),
            onLink(
                kind, [&kind](benchmark::State &s) { PlainSmall(s, overLink(kind, "plain upload, small"), true); })));
        once(benchmark::RegisterBenchmark(
            (prefix + "conduit/download/small").c_str(), onLink(kind, [&kind, small](benchmark::State &s) {
                ConduitDownload(
                    s, overLink(kind, "conduit download, small"), QStringLiteral("/Bench/Small"), true, small);
            })));
        once(benchmark::RegisterBenchmark(
            (prefix + "conduit/upload/small").c_str(), onLink(kind, [&kind, &state, small](benchmark::State &s) {
                ConduitUpload(
                    s, overLink(kind, "conduit upload, small"), state.local.filePath(QStringLiteral("Small")), small);
            })));
        once(benchmark::RegisterBenchmark(
            (prefix + "conduit/upload/small-each").c_str(), onLink(kind, [&kind](benchmark::State &s) {
                ConduitUploadEach(s, overLink(kind, "conduit upload, small files each"), false);
            })));
        once(benchmark::RegisterBenchmark(
            (prefix + "conduit/upload/small-each-taken").c_str(), onLink(kind, [&kind](benchmark::State &s) {
                ConduitUploadEach(s, overLink(kind, "conduit upload, small files each, names taken"), true);
            })));
        once(benchmark::RegisterBenchmark((prefix + "sqlite/phone").c_str(), onLink(kind, [&kind](benchmark::State &s) {
            PhotoQueryPhone(s, overLink(kind, "photo query, over the phone"));
        })));
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (unpaced)
        std::printf("\nratios (share of the limit reached):\n");
    ratio("download, one large file", "conduit download, large", "raw download, large");
    ratio("  with 64 KiB requests", "conduit download, large", "raw download, large, conduit-sized requests");
    ratio("  with this disk's writes and sync", "conduit download, large", "raw download to disk, large");
    ratio("upload, one large file", "conduit upload, large", "raw upload, large");
    ratio("  with 64 KiB requests", "conduit upload, large", "raw upload, large, conduit-sized requests");
    ratio("download, 10,000 small files", "conduit download, small", "raw download, small");
    ratio("  with this disk's writes and sync", "conduit download, small", "raw download to disk, small");
    ratio("upload, 10,000 small files", "conduit upload, small", "raw upload, small");
    ratio("photo query over the phone", "photo query, over the phone", "photo query, local copy");
    for (const LinkKind &kind : QivoTest::benchLinks()) {
        if (!unpaced && onlyLink != kind.key)
            continue;
        std::printf("\nover a %s link (%lld MB/s, %.3f ms of latency and %.3f ms of the phone's service a request, "
                    "%d served at a time; share of its bandwidth reached):\n",
            kind.name, kind.link.bytesPerSecond / 1000000, 1000.0 * QivoTest::seconds(kind.link.latency),
            1000.0 * QivoTest::seconds(kind.link.service), kind.link.workers);
        share("download, one large file", overLink(kind, "conduit download, large"), large, kind);
        share("  the library's raw reads, first size", overLink(kind, "raw download, large"), large, kind);
        share("  the library's raw 16 MiB reads", overLink(kind, "raw download, large, largest requests"), large, kind);
        share("  the library's raw 1 MiB reads", overLink(kind, "raw download, large, 1 MiB"), large, kind);
        share("upload, one large file", overLink(kind, "conduit upload, large"), large, kind);
        share("  the library's raw 16 MiB writes", overLink(kind, "raw upload, large, largest requests"), large, kind);
        share("download, 10,000 small files", overLink(kind, "conduit download, small"), small, kind);
        share("upload, 10,000 small files", overLink(kind, "conduit upload, small"), small, kind);
        floorShare("download, 10,000 small files", overLink(kind, "conduit download, small"), small, smallFiles, kind);
        floorShare(
            "  the library's raw reads, no disk", overLink(kind, "raw download, small"), small, smallFiles, kind);
        floorShare(
            "  a plain client's, 4 connections", overLink(kind, "plain download, small"), small, smallFiles, kind);
        floorShare("upload, 10,000 small files", overLink(kind, "conduit upload, small"), small, smallFiles, kind);
        floorShare("  a plain client's, 4 connections", overLink(kind, "plain upload, small"), small, smallFiles, kind);
        const std::string plainDown = overLink(kind, "plain download, small");
        const std::string plainUp = overLink(kind, "plain upload, small");
        ratio("download, 10,000 small files", overLink(kind, "conduit download, small").c_str(), plainDown.c_str());
        floorRatio(
            "  against the floors", overLink(kind, "conduit download, small"), plainDown, small, smallFiles, kind);
        ratio("upload, 10,000 small files", overLink(kind, "conduit upload, small").c_str(), plainUp.c_str());
        floorRatio("  against the floors", overLink(kind, "conduit upload, small"), plainUp, small, smallFiles, kind);
        floorShare("upload, 2,000 small files each", overLink(kind, "conduit upload, small files each"),
            qint64(singleUploads) * smallFileBytes, singleUploads, kind);
        floorShare("  each name taken once", overLink(kind, "conduit upload, small files each, names taken"),
            qint64(singleUploads) * smallFileBytes, singleUploads, kind);
        const std::string query = overLink(kind, "photo query, over the phone");
        share("photo query, reads in place", query, bench->bytes[query], kind);
        queryFloor(query, kind);
    }
    bench = nullptr;
    return 0;
}
