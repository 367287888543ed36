// SPDX-License-Identifier: GPL-3.0-or-later
// A duplicate scan of a large roll over the virtual phone, through the media
// scanner's thumbnail stream and the camera layer, in one run: the first
// scan's time split (signatures, text likeness, quality) with one
// measurement at a time against four at once, each from an empty cache; the
// first scan against the rescan from the signature cache (time, thumbnails
// the phone was asked for), the cache's size and the time of one save.
//   qivo-duplicates-scan-bench [count]   (default 2000, a few minutes; 20,000 takes about an hour)
#include "../../Support/Eventually.h"

#include "Duplicates/DuplicateScan.h"
#include "Duplicates/DuplicateScannerStream.h"
#include "Duplicates/DuplicateSignatureCache.h"
#include "Media/Camera/PhoneCamera.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDuplicateState.h"
#include "VirtualPhone/DuplicateRoll.h"
#include "VirtualPhone/Harness.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace Qivo;

namespace {

using QivoTest::eventually;

// Scans the same photos three times over one virtual phone and compares the runs. main first
// completes the phone's catalogue, since the scan's candidates are taken from it, then calls its
// scan lambda with different settings of the one DuplicateScanner. The scanner and its state are
// reused, so each run's figures are copied into a Run before the next scan resets them. The order
// matters: the second scan fills the cache folder that the third reads, and the closing load and
// save use that same folder.
struct Run
{
    double seconds = 0;
    int reads = 0;
    int groups = 0;
    int missed = 0;
    DuplicateScanTimes times;
    QList<DuplicateGroup> published;
};

// The averages have different divisors: signatures are spread over all photos, text and quality
// only over the pictures that stage measured. 3000 ms of text over 150 pictures read gives 20 ms
// each.
void printSplit(const char *label, const Run &run, int photos)
{
    std::printf("  %-22s %8.1f s: signatures %7.1f s, text %7.1f s (%d read), quality %7.1f s (%d read); %d groups\n",
        label, run.seconds, run.times.signaturesMs / 1000.0, run.times.textMs / 1000.0, run.times.textMeasured,
        run.times.qualityMs / 1000.0, run.times.qualityMeasured, run.groups);
    // A stage that measured nothing shows 0 instead of dividing by zero.
    const auto each = [](qint64 ms, int pictures) { return pictures > 0 ? double(ms) / pictures : 0.0; };
    std::printf("  %-22s a picture: signature %.1f ms, text %.1f ms, quality %.1f ms\n", "",
        each(run.times.signaturesMs, photos), each(run.times.textMs, run.times.textMeasured),
        each(run.times.qualityMs, run.times.qualityMeasured));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;

    QElapsedTimer clock;
    clock.start();
    VirtualPhone::DuplicateRollOptions options;
    options.count = count;
    options.width = 320;
    options.height = 240;
    VirtualPhone::CameraRoll roll;
    VirtualPhone::addDuplicateRoll(roll, VirtualPhone::makeDuplicateRoll(options));
    VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    VirtualPhone::installCameraRoll(profile, roll);
    VirtualPhone::Harness harness(profile);
    if (!harness.isReady()) {
        std::printf("the virtual phone did not start\n");
        return 1;
    }
    VirtualPhone::Phone &phone = harness.phone();
    VirtualPhone::applyCameraRollTimes(phone, roll);
    std::printf("phone with %d roll files made in %.1f s\n", int(roll.files.size()), clock.elapsed() / 1000.0);

    MediaScanner scanner(Clock::system(),
        [] { return Camera::PhoneBrowser::create(Camera::PhoneCameraOptions { std::chrono::milliseconds(0) }); });
    scanner.setThumbnailCache({});
    clock.restart();
    scanner.setExpectedUDID(phone.udid());
    scanner.attach();
    auto browsing = scanner.startBrowsing();
    // Both conditions are needed before going on, since the candidates are copied from the
    // scanner's items once and not refreshed later.
    if (!eventually([&] { return browsing.isFinished() && scanner.isCatalogComplete(); }, 3600 * 1000)) {
        std::printf("the catalogue did not complete\n");
        return 1;
    }
    std::printf("catalogue of %d items in %.1f s\n", int(scanner.items().size()), clock.elapsed() / 1000.0);
    // The grid's warm-up asks for the newest items; let it end first.
    eventually([&] { return !scanner.hasThumbnailWork(); }, 600 * 1000);

    QTemporaryDir cacheFolder;
    // Declared before the scanner that works on it, so the scanner is destroyed first.
    MediaDuplicateState state;
    DuplicateScanner duplicates(state, scannerThumbnailStream(scanner),
        Duplicates::Catalog { [&scanner](const QString &id) { return scanner.itemWithID(id); },
            [] { return Duplicates::AssetMatches(); }, [](const QList<MediaItem> &) { return QSet<QString>(); } });
    duplicates.cacheDirectory = cacheFolder.path();
    DuplicateScanRequest inputs;
    inputs.sessionID = QUuid::createUuid();
    inputs.udid = phone.udid();
    // Only photos become candidates, and a name ending in .PNG, in either case, is what marks one
    // as a screenshot.
    for (const MediaItem &item : scanner.items()) {
        if (item.type != MediaItem::MediaType::Photo)
            continue;
        inputs.candidates.append(item);
        if (item.name.endsWith(QLatin1String(".PNG"), Qt::CaseInsensitive))
            inputs.screenshotIDs.insert(item.id);
    }

    // Each run gets a new runID and a reset state but the same session and candidates, so runs
    // differ only in the cache folder and measureTasks set before the call.
    const auto scan = [&]() {
        // Forgets the requests of earlier work, so that the reads counted after the scan are this
        // run's own.
        phone.clearReceived();
        inputs.runID = QUuid::createUuid();
        state.setPhase(DesignSystem::OperationPhase::running());
        state.setProgress(0);
        state.resetScanState();
        state.setTotal(int(inputs.candidates.size()));
        // Created before the scan starts, so a finished signal sent early is still counted.
        QSignalSpy finished(&duplicates, &DuplicateScanner::finished);
        QElapsedTimer timer;
        timer.start();
        duplicates.runDuplicateScan(inputs, [](const QUuid &, const QUuid &) { return true; });
        eventually([&] { return finished.count() > 0; }, 3600 * 1000);
        Run run;
        run.seconds = timer.nsecsElapsed() / 1e9;
        run.reads = int(VirtualPhone::duplicateRollReads(phone).size());
        run.groups = int(state.groups().size());
        run.missed = state.missed();
        run.times = duplicates.lastTimes();
        run.published = state.groups();
        return run;
    };
    // The same first scan twice, each from an empty cache: measurements one
    // at a time, then as many at once as the scanner runs by default.
    QTemporaryDir sequentialCache;
    duplicates.cacheDirectory = sequentialCache.path();
    duplicates.measureTasks = 1;
    const Run sequential = scan();
    // Back to the first folder, which no scan has used yet. This run starts empty as well and
    // leaves behind the cache that the rescan needs.
    duplicates.cacheDirectory = cacheFolder.path();
    duplicates.measureTasks = DuplicateScanner::signatureTasks;
    const Run first = scan();
    std::printf("first scan of %d photos, text likeness and quality measured 1 vs %d at once:\n",
        int(inputs.candidates.size()), duplicates.measureTasks);
    printSplit("1 at once", sequential, int(inputs.candidates.size()));
    printSplit("4 at once", first, int(inputs.candidates.size()));
    // 500 ms against 2000 ms gives 0.25, so below 1 means that the parallel run was faster. A
    // stage with no serial time gives 0.
    const auto ratio = [](qint64 parallel, qint64 serial) { return serial > 0 ? double(parallel) / serial : 0.0; };
    std::printf("  4 at once takes %.2f x the time of 1 (text %.2f x, quality %.2f x); same groups and keepers: %s\n",
        first.seconds / sequential.seconds, ratio(first.times.textMs, sequential.times.textMs),
        ratio(first.times.qualityMs, sequential.times.qualityMs),
        first.published == sequential.published ? "yes" : "NO");
    // Neither the folder nor measureTasks changes from the run before, so the filled cache is what
    // sets the two apart.
    const Run again = scan();
    std::printf("scan of %d photos: first %.1f s (%d thumbnails read, %d groups, %d missed), rescan %.2f s (%d read, "
                "%d groups); the rescan takes %.3f x the first's time\n",
        int(inputs.candidates.size()), first.seconds, first.reads, first.groups, first.missed, again.seconds,
        again.reads, again.groups, again.seconds / first.seconds);

    const QString file = DuplicateSignatureCache::filePath(inputs.udid, cacheFolder.path());
    clock.restart();
    const auto entries = DuplicateSignatureCache::load(inputs.udid, cacheFolder.path());
    const double loadSeconds = clock.nsecsElapsed() / 1e9;
    clock.restart();
    // Writes back exactly the entries just loaded, so this is the time of saving the whole cache
    // once.
    DuplicateSignatureCache::save(entries, inputs.udid, cacheFolder.path());
    const double saveSeconds = clock.nsecsElapsed() / 1e9;
    // The entry count is raised to at least 1 for the bytes per entry, so an empty cache does not
    // divide by zero.
    std::printf("signature cache: %d entries, %.1f MB (%.0f bytes an entry), load %.0f ms, save %.0f ms (%.2f x the "
                "first scan's time)\n",
        int(entries.size()), QFileInfo(file).size() / 1e6,
        double(QFileInfo(file).size()) / std::max<qsizetype>(1, entries.size()), loadSeconds * 1000, saveSeconds * 1000,
        saveSeconds / first.seconds);
    return 0;
}
