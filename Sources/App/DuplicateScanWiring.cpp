// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/DuplicateScanWiring.h"

#include "Duplicates/DuplicateLog.h"
#include "Duplicates/DuplicateScan.h"
#include "Duplicates/DuplicateScannerStream.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDuplicateScan.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaViewModel.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

namespace Qivo {

namespace {

Duplicates::Catalog catalogOf(MediaViewModel &media)
{
    const QPointer<MediaViewModel> model(&media);
    Duplicates::Catalog catalog;
    catalog.itemWithID = [model](const QString &id) -> std::optional<MediaItem> {
        return model ? model->scanner()->itemWithID(id) : std::nullopt;
    };
    catalog.assetMatches = [model] { return model ? model->library().assetMatches() : Duplicates::AssetMatches(); };
    catalog.sharedItemIDs = [model](const QList<MediaItem> &items) {
        return model ? model->library().sharedItemIDs(items) : QSet<QString>();
    };
    return catalog;
}

DuplicateScanRequest requestOf(const QUuid &session, const QUuid &run, DuplicateScanInputs inputs)
{
    DuplicateScanRequest request;
    request.sessionID = session;
    request.runID = run;
    request.candidates = std::move(inputs.candidates);
    request.udid = std::move(inputs.udid);
    request.screenshotIDs = std::move(inputs.screenshotIDs);
    request.durations = std::move(inputs.videoDurations);
    request.assetMatches = std::move(inputs.matches);
    request.assetsByID = std::move(inputs.assetsByID);
    return request;
}

// The run last started and the camera generation it reads.
struct StartedRun
{
    QUuid session;
    QUuid run;
    QUuid generation;
};

} // namespace

std::function<MediaViewModel::DuplicateScanRun(MediaViewModel &)> duplicateScanMaker(
    Clock &clock, const QString &cacheDirectory)
{
    return [&clock, cacheDirectory](MediaViewModel &media) -> MediaViewModel::DuplicateScanRun {
        auto *scanner = new DuplicateScanner(
            *media.duplicates(), scannerThumbnailStream(*media.scanner()), catalogOf(media), clock, &media);
        scanner->cacheDirectory = cacheDirectory;
        const QPointer<DuplicateScanner> engine(scanner);
        const QPointer<MediaViewModel> owner(&media);
        const auto started = std::make_shared<std::optional<StartedRun>>();
        // A run voided by a camera change stops without a word, its phase
        // too, while the model still holds it: the pages showed it reading
        // for good and no new scan could start. The model ends it as a cancel
        // does, once the scanner's change is through; the next complete
        // catalogue scans again.
        QObject::connect(media.scanner(), &MediaScanner::generationChanged, scanner, [owner, started] {
            QMetaObject::invokeMethod(
                owner,
                [owner, started] {
                    if (!owner)
                        return;
                    // A scan that ended read the catalogue of a camera that
                    // is gone, or found it too small to compare (a camera
                    // going may empty it before it is told gone): the next
                    // complete catalogue scans again.
                    if (!owner->duplicates()->phase().isRunning())
                        owner->duplicates()->setHasScanned(false);
                    if (!*started || owner->scanner()->generation() == (*started)->generation)
                        return;
                    const StartedRun voided = **started;
                    started->reset();
                    if (owner->duplicates()->phase().isRunning()
                        && owner->duplicateScan().isCurrentRun(voided.session, voided.run)) {
                        qCInfo(lcDuplicates) << "Scan stopped: the phone's camera changed";
                        owner->duplicateScan().cancel();
                    }
                },
                Qt::QueuedConnection);
        });
        return [engine, owner, started](const QUuid &session, const QUuid &run, DuplicateScanInputs inputs) {
            if (!engine || !owner)
                return;
            // A camera that went (or another one adopted) voids the
            // catalogue the run was given, before the session itself moves on.
            const QUuid generation = owner->scanner()->generation();
            *started = StartedRun { session, run, generation };
            engine->runDuplicateScan(
                requestOf(session, run, std::move(inputs)), [owner, generation](const QUuid &s, const QUuid &r) {
                    return owner && owner->duplicateScan().isCurrentRun(s, r)
                        && owner->scanner()->generation() == generation;
                });
        };
    };
}

} // namespace Qivo
