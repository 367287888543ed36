// SPDX-License-Identifier: GPL-3.0-or-later
// What the multiplexer front costs a cable phone: the same transfers and
// backup streams straight to the daemon and through the front, measured
// alternately in one run and printed side by side (the goal: through the
// front within 5 % of straight).
//  1. a large file read over AFC with the conduit's requests, into memory;
//  2. the same file downloaded by the file conduit (the transfer page's
//     path) into a local folder (/dev/shm unless QIVO_BENCH_LOCAL names one);
//  3. the backup service's raw stream (the socket path of a backup: 32 KiB
//     device-link blocks) received and dropped;
//  4. a full backup by the engine (every file of the phone's generated
//     backup content written to a new local folder), the whole of a run.
// Each is run in rounds of one run each way, alternating which way goes
// first, with the phone unpaced (the socket path's own limit, gigabytes a
// second over loopback) and behind a link paced as USB 3 and as USB 2
// (VirtualPhone::Link). Printed: each way's median time with its lowest and
// highest, and the front's speed against straight's as the median of the
// rounds' own ratios with their range; the machine is shared, so the range
// says how much of a ratio is the load.
//
// A client of this process is handed the daemon's connection, so the bytes of
// every run here take the same path both ways; what the front adds is its
// part in the few short mux requests a run opens with. Measured on the shared
// 15-core machine (1 GiB; USB 2 256 MiB; the engine's backup 256 MiB in 1,024
// files; 5 rounds), front/straight, median [range], at a load of 25-30 and
// then of 17-23:
//   unpaced: reads 117.3 % [82.7-150.8], 104.3 % [66.8-186.3]; download
//     94.4 % [69.7-97.9], 100.5 % [94.2-129.9]; stream 94.3 % [73.7-132.9],
//     109.4 % [99.5-163.0]; engine backup 79.3 % [51.3-122.8], 110.9 %
//     [86.7-149.0];
//   USB 3: reads 92.5 % [82.8-123.0], 99.3 % [97.8-100.1]; download 102.4 %
//     [94.6-112.2], 98.5 % [95.8-102.7]; stream 101.1 % [96.9-107.5], 98.4 %
//     [98.2-102.3]; engine backup 115.8 % [74.0-188.5], 119.3 % [92.9-134.9];
//   USB 2: reads 100.2 % [98.0-109.0], 101.4 % [97.0-102.7]; download 99.6 %
//     [98.6-102.3], 100.7 % [99.2-102.7]; stream 101.2 % [95.5-112.8],
//     103.2 % [99.1-104.9].
// The spread is the load's (the download and the engine's backup write to a
// disk other engineers' builds share); the quieter the machine, the closer
// to 100 %.
// Before the hand-over, with the splice relay, the same bench at 256 MiB ran
// over USB 3 at 83-94 % and unpaced at 47-82 %.
//
//   build/bench/qivo_network_front_bench
//   QIVO_BENCH_MB: size of the file and of the stream in MiB (default 1024).
//   QIVO_BENCH_ROUNDS: rounds of one run each way (default 5).
#include "Backup/Engine/backup_engine.h"
#include "DeviceServices/AfcSession.h"
#include "DeviceServices/FileConduit.h"
#include "PhoneBenchLinks.h"
#include "Platform/NetworkPhones/MuxFront.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/MediaTree.h"

#include "RawBackupStream.h"
#include "Spread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/mobilebackup2.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

using namespace Qivo;
using QivoTest::Spread;
using QivoTest::spreadOf;

namespace {

const QString largePath = QStringLiteral("/Bench/large.bin");
const QString quarterPath = QStringLiteral("/Bench/quarter.bin");

QString localFolder()
{
    const QString chosen = qEnvironmentVariable("QIVO_BENCH_LOCAL");
    if (!chosen.isEmpty())
        return chosen;
    return QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

qint64 readLarge(const QString &udid, const QString &path)
{
    auto session = AfcSession::open(udid, TransferSource::media());
    if (!session)
        return -1;
    QByteArray buffer(qsizetype(FileConduit::chunkSize), Qt::Uninitialized);
    return QivoTest::afcReadAll((*session)->client(), path, buffer);
}

qint64 downloadLarge(const QString &udid, const QString &path, const QString &folder, qint64 bytes)
{
    QTemporaryDir destination(folder + QStringLiteral("/qivo-front-bench-XXXXXX"));
    auto token = std::make_shared<TransferCancellation>();
    const bool ok = !!FileConduit::download(
        udid, TransferSource::media(), path, false, destination.filePath(QStringLiteral("large.bin")), token)
                          .result();
    return ok ? bytes : -1;
}

qint64 receiveStream(VirtualPhone::Phone &phone, qint64 payload)
{
    phone.streamNextBackupRequest(payload);
    return QivoTest::receiveRawBackupStream(phone.udid().toUtf8(), payload);
}

// A full backup into a new folder under `folder`: the files' bytes, or -1.
qint64 engineBackup(const QString &folder, qint64 bytes)
{
    QTemporaryDir into(folder + QStringLiteral("/qivo-front-backup-XXXXXX"));
    QByteArray program("qivo-backup"), command("backup"), target = QFile::encodeName(into.path());
    char *argv[] = { program.data(), command.data(), target.data(), nullptr };
    FILE *log = std::fopen("/dev/null", "w");
    backup_engine_set_output(log);
    backup_engine_reset_cancel();
    const int result = backup_engine_main(3, argv);
    backup_engine_set_output(nullptr);
    std::fclose(log);
    return result == 0 ? bytes : -1;
}

struct Runs
{
    std::vector<double> straight, front; // seconds, round by round
    bool failed = false;
};

// Alternates the two ways, each round starting with the other one, so that a
// disturbance of the machine and whatever the first run of a pair leaves warm
// fall on both alike.
Runs measure(
    const QByteArray &straightAddress, const QByteArray &frontAddress, int rounds, const std::function<qint64()> &run)
{
    Runs runs;
    for (int round = 0; round < rounds; ++round) {
        const bool frontFirst = round % 2 == 1;
        for (const bool viaFront : { frontFirst, !frontFirst }) {
            qputenv("USBMUXD_SOCKET_ADDRESS", viaFront ? frontAddress : straightAddress);
            QElapsedTimer timer;
            timer.start();
            const qint64 bytes = run();
            const double seconds = timer.nsecsElapsed() / 1e9;
            if (bytes < 0)
                runs.failed = true;
            (viaFront ? runs.front : runs.straight).push_back(seconds);
        }
    }
    return runs;
}

// Each way's median time and range, and the front's speed against
// straight's: the median of the rounds' own ratios, with their range.
void print(const char *label, const Runs &runs, qint64 bytes)
{
    if (runs.failed || runs.straight.empty()) {
        std::printf("  %-48s failed\n", label);
        return;
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < runs.straight.size(); ++i)
        ratios.push_back(100.0 * runs.straight[i] / runs.front[i]);
    const Spread straight = spreadOf(runs.straight), front = spreadOf(runs.front), ratio = spreadOf(ratios);
    const double mb = double(bytes) / 1e6;
    std::printf("  %-48s straight %7.3f s [%.3f-%.3f] %6.0f MB/s   front %7.3f s [%.3f-%.3f] %6.0f MB/s   "
                "front/straight %5.1f %% [%.1f-%.1f]\n",
        label, straight.median, straight.low, straight.high, mb / straight.median, front.median, front.low, front.high,
        mb / front.median, ratio.median, ratio.low, ratio.high);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes
        = qEnvironmentVariableIntValue("QIVO_BENCH_MB") > 0 ? qEnvironmentVariableIntValue("QIVO_BENCH_MB") : 1024;
    const qint64 bytes = megabytes << 20;
    const int rounds
        = qEnvironmentVariableIntValue("QIVO_BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("QIVO_BENCH_ROUNDS") : 5;

    VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    profile.photoLibrary = false;
    // A quarter of the size as a backup's files of 256 KiB, quick to open.
    const qint64 backupBytes = bytes / 4;
    profile.backup.keybagIterations = 1;
    profile.backup.dataProtectionIterations = 1;
    profile.root.insert(QStringLiteral("PasswordProtected"), false);
    profile.backup.generated.count = int(backupBytes / (256 << 10));
    profile.backup.generated.size = 256 << 10;
    profile.backup.generated.seed = 7;
    VirtualPhone::Harness harness(profile);
    if (!harness.isReady() || !VirtualPhone::addSparseFile(harness.phone(), largePath.mid(1), bytes)
        || !VirtualPhone::addSparseFile(harness.phone(), quarterPath.mid(1), bytes / 4)) {
        std::fprintf(stderr, "the virtual phone did not start\n");
        return 1;
    }
    QTemporaryDir folder;
    NetworkPhones::MuxFront front(folder.filePath(QStringLiteral("front.sock")), harness.daemon().socketPath());
    QString error;
    if (!front.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QByteArray straight = qgetenv("USBMUXD_SOCKET_ADDRESS");
    const QByteArray viaFront = QByteArrayLiteral("UNIX:") + QFile::encodeName(front.socketPath());
    const QString udid = harness.phone().udid();
    const QString local = localFolder();

    const struct
    {
        const char *name;
        std::optional<VirtualPhone::Link> link;
    } links[]
        = { { "unpaced (loopback)", std::nullopt }, { QivoTest::benchLinks()[1].name, QivoTest::benchLinks()[1].link },
              { QivoTest::benchLinks()[0].name, QivoTest::benchLinks()[0].link } };
    for (const auto &[name, link] : links) {
        harness.phone().setLink(link ? *link : VirtualPhone::Link {});
        // Over USB 2 a gigabyte takes half a minute a run: a quarter of it tells the same.
        const bool quarter = link && link->bytesPerSecond < 100'000'000;
        const qint64 size = quarter ? bytes / 4 : bytes;
        const QString path = quarter ? quarterPath : largePath;
        std::printf("%s: %lld MiB, %d rounds of a run each way, alternating; the phone on the cable; "
                    "median [lowest-highest]\n",
            name, size >> 20, rounds);
        print("AFC read, conduit-sized requests, to memory",
            measure(straight, viaFront, rounds, [&] { return readLarge(udid, path); }), size);
        print("file conduit download to local folder",
            measure(straight, viaFront, rounds, [&] { return downloadLarge(udid, path, local, size); }), size);
        print("backup raw stream (32 KiB blocks)",
            measure(straight, viaFront, rounds, [&] { return receiveStream(harness.phone(), size); }), size);
        if (!quarter) {
            print("engine backup, files of 256 KiB, to local folder",
                measure(straight, viaFront, rounds, [&] { return engineBackup(local, backupBytes); }), backupBytes);
        }
    }
    qputenv("USBMUXD_SOCKET_ADDRESS", straight);
    front.stop();
    return 0;
}
