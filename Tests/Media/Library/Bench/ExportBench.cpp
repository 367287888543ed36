// Export throughput through the scanner (download into a staging folder,
// size check, digest, move, journal line) against the same socket path
// driven straight: the file conduit's download of the same files. Files per
// second on many small photos, MB/s on a few large movies.
//
//   build/bench/qivo-media-export-bench [small|large]   (one case per run: the
//   device library's usbmuxd event listener follows one daemon per process)
//   QIVO_BENCH_LOCAL: folder for this computer's side (default /dev/shm when present).
#include "DeviceServices/AfcSession.h"
#include "DeviceServices/FileConduit.h"
#include "Media/Library/MediaExportStore.h"
#include "Media/Library/MediaScanner.h"
#include "Platform/CameraDevice/PhoneCamera.h"
#include "VirtualPhone/CameraRoll.h"
#include "VirtualPhone/Harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qivo;

namespace {

bool waitFor(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 600000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

QString localFolder()
{
    const QString chosen = qEnvironmentVariable("QIVO_BENCH_LOCAL");
    if (!chosen.isEmpty())
        return chosen;
    return QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

struct Case
{
    const char *name;
    int count;
    int bytes;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool large = argc > 1 && qstrcmp(argv[1], "large") == 0;
    const Case cases[] = { large ? Case { "large movies", 8, 64 << 20 } : Case { "small photos", 1000, 3000 } };
    for (const Case &c : cases) {
        VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
        profile.photoLibrary = false;
        VirtualPhone::CameraRoll roll;
        for (int i = 0; i < c.count; ++i) {
            const QDateTime taken = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC).addSecs(i);
            roll.files.append({ VirtualPhone::CameraRollFile::Kind::Video,
                QStringLiteral("DCIM/%1APPLE/IMG_%2.MOV").arg(100 + i / 1000).arg(i % 10000, 4, 10, QChar(u'0')),
                VirtualPhone::quickTimeMovie(taken, c.bytes, quint32(i)), taken, taken, taken, 1 });
        }
        VirtualPhone::installCameraRoll(profile, roll);
        VirtualPhone::Harness harness(profile);
        if (!harness.isReady())
            return 1;
        const QString udid = harness.phone().udid();
        qint64 total = 0;
        for (const auto &file : roll.files)
            total += file.bytes.size();

        // The limit: the conduit's own download of every file, one session.
        QTemporaryDir raw(localFolder() + QStringLiteral("/qivo-bench-XXXXXX"));
        QElapsedTimer timer;
        timer.start();
        {
            auto session = AfcSession::open(udid, TransferSource::media());
            if (!session)
                return 1;
            TransferCancellation never;
            for (int i = 0; i < roll.files.size(); ++i) {
                FileConduit::CopyContext context { (*session)->files(), never, {}, {},
                    [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); }, std::nullopt, {} };
                FileConduit::downloadItem(context, u'/' + roll.files[i].path, false, raw.filePath(QString::number(i)));
            }
        }
        const double rawSeconds = double(timer.nsecsElapsed()) / 1e9;

        QTemporaryDir exported(localFolder() + QStringLiteral("/qivo-bench-XXXXXX"));
        MediaScanner scanner(Clock::system(),
            [] { return Camera::PhoneBrowser::create(Camera::PhoneCameraOptions { std::chrono::milliseconds(0) }); });
        scanner.setExpectedUDID(udid);
        auto scanning = scanner.startBrowsing();
        if (!waitFor([&] { return scanning.isFinished() && scanner.isCatalogComplete(); })) {
            std::printf("no catalogue: scan finished %d, complete %d\n", int(scanning.isFinished()),
                int(scanner.isCatalogComplete()));
            return 1;
        }
        timer.restart();
        auto running = scanner.exportItems(scanner.items(), exported.path(), {}, {});
        if (!waitFor([&] { return running.isFinished(); }))
            return 1;
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const MediaBackupResult result = running.result();
        std::printf("%s: %d files, %.1f MB; export %.2f s (%.0f files/s, %.1f MB/s), conduit alone %.2f s: %.0f%% of "
                    "the limit%s\n",
            c.name, c.count, double(total) / 1e6, seconds, c.count / seconds, double(total) / 1e6 / seconds, rawSeconds,
            100.0 * rawSeconds / seconds, result.failureMessage ? " (with failures)" : "");
    }
    return 0;
}
