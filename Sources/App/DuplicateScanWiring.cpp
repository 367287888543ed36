#include "App/DuplicateScanWiring.h"

#include "Duplicates/DuplicateScan.h"
#include "Duplicates/DuplicateScannerStream.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaHandoffs.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaPhotoGroups.h"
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
        return model ? MediaPhotoGroups::sharedLibraryItemIDs(
                   items, model->library().assetMatches(), model->library().libraryAssets())
                     : QSet<QString>();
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
        return [engine, owner](const QUuid &session, const QUuid &run, DuplicateScanInputs inputs) {
            if (!engine || !owner)
                return;
            // A camera that went (or another one adopted) voids the
            // catalogue the run was given, before the session itself moves on.
            const QUuid generation = owner->scanner()->generation();
            engine->runDuplicateScan(
                requestOf(session, run, std::move(inputs)), [owner, generation](const QUuid &s, const QUuid &r) {
                    return owner && owner->handoffs().isCurrentDuplicateRun(s, r)
                        && owner->scanner()->generation() == generation;
                });
        };
    };
}

} // namespace Qivo
