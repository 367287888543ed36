// SPDX-License-Identifier: GPL-3.0-or-later
// Export throughput through the scanner (download into a staging folder,
// size check, digest, move, journal line) against the same socket path
// driven straight: the file conduit's copier of the same files with the
// sizes the listing gave, as the camera copies them. Files per second on many
// small photos, MB/s on a few large movies; over a paced link also the
// export's AFC requests a file and its time against the floor they allow
// (each request's round trip one after the other, plus the bytes at the
// link's rate).
//
//   build/bench/qivo-media-export-bench [small|large] [--link usb2|usb3]
//   (one case per run: the device library's usbmuxd event listener follows
//   one daemon per process)
//   QIVO_BENCH_LOCAL: folder for this computer's side (default /dev/shm when present).
#include "DeviceServices/AfcSession.h"
#include "DeviceServices/FileConduit.h"
#include "Media/Camera/PhoneCamera.h"
#include "Media/Library/MediaExportStore.h"
#include "Media/Library/MediaScanner.h"
#include "VirtualPhone/CameraRoll.h"
#include "VirtualPhone/Harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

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
    bool large = false;
    std::optional<VirtualPhone::Link> link;
    const char *linkName = "";
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "large") == 0) {
            large = true;
        } else if (qstrcmp(argv[i], "--link") == 0 && i + 1 < argc
            && (qstrcmp(argv[i + 1], "usb2") == 0 || qstrcmp(argv[i + 1], "usb3") == 0)) {
            linkName = argv[++i];
            link = qstrcmp(linkName, "usb2") == 0 ? VirtualPhone::Link::usb2() : VirtualPhone::Link::usb3();
        } else if (qstrcmp(argv[i], "small") != 0) {
            std::fprintf(stderr, "usage: %s [small|large] [--link usb2|usb3]\n", argv[0]);
            return 2;
        }
    }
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

        if (link)
            harness.phone().setLink(*link);
        // The limit: the conduit's copier of every file, one session, each
        // bounded by its known size as the camera's downloads are.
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
                const FileConduit::RemoteInfo listed { "S_IFREG", roll.files[i].bytes.size(), std::nullopt };
                FileConduit::copyFileToLocal(context,
                    FileConduit::LocalFileCopy { u'/' + roll.files[i].path, raw.filePath(QString::number(i)), listed });
            }
        }
        const double rawSeconds = double(timer.nsecsElapsed()) / 1e9;
        // The catalogue is read unpaced: only the export is measured on the link.
        harness.phone().setLink({});

        QTemporaryDir exported(localFolder() + QStringLiteral("/qivo-bench-XXXXXX"));
        MediaScanner scanner(Clock::system(),
            [] { return Camera::PhoneBrowser::create(Camera::PhoneCameraOptions { std::chrono::milliseconds(0) }); });
        // The catalogue's thumbnail warm-up stays off the user's cache.
        scanner.setThumbnailCache({});
        scanner.setExpectedUDID(udid);
        auto scanning = scanner.startBrowsing();
        if (!waitFor([&] { return scanning.isFinished() && scanner.isCatalogComplete(); })) {
            std::printf("no catalogue: scan finished %d, complete %d\n", int(scanning.isFinished()),
                int(scanner.isCatalogComplete()));
            return 1;
        }
        if (link)
            harness.phone().setLink(*link);
        harness.phone().clearReceived();
        timer.restart();
        auto running = scanner.exportItems(scanner.items(), exported.path(), {}, {});
        if (!waitFor([&] { return running.isFinished(); }))
            return 1;
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const qint64 requests = harness.phone().received(QLatin1String(VirtualPhone::Services::afc)).size();
        harness.phone().setLink({});
        const MediaExportResult result = running.result();
        std::printf("%s: %d files, %.1f MB; export %.2f s (%.0f files/s, %.1f MB/s), conduit alone %.2f s: %.0f%% of "
                    "the limit%s\n",
            c.name, c.count, double(total) / 1e6, seconds, c.count / seconds, double(total) / 1e6 / seconds, rawSeconds,
            100.0 * rawSeconds / seconds, result.failure ? " (with failures)" : "");
        if (link) {
            const double floor = double(requests) * double(link->roundTrip().count()) / 1e9
                + double(total) / double(link->bytesPerSecond);
            std::printf("  over a %s link: %.1f AFC requests a file (the catalogue's checks included); %.1f %% of the "
                        "floor of its round trips (%.2f s; %.2f ms a file against %.2f)\n",
                linkName, double(requests) / c.count, 100.0 * floor / seconds, floor, 1000.0 * seconds / c.count,
                1000.0 * floor / c.count);
        }
    }
    return 0;
}
