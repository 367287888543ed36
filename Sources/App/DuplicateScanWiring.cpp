#include "App/DuplicateScanWiring.h"

#include "Duplicates/DuplicateLog.h"
#include "Duplicates/DuplicateScan.h"
#include "Duplicates/DuplicateScannerStream.h"
#include "Media/Library/MediaScanner.h"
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
    catalog.assetMatches = [model] { return model ? model->assetMatches() : Duplicates::AssetMatches(); };
    catalog.sharedItemIDs = [model](const QList<MediaItem> &items) {
        return model ? MediaPhotoGroups::sharedLibraryItemIDs(items, model->assetMatches(), model->libraryAssets())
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

// The run last started and the camera generation it reads.
struct StartedRun
{
    QUuid session;
    QUuid run;
    QUuid generation;
};

} // namespace

DuplicateScanner *installDuplicateScan(MediaViewModel &media, Clock &clock, const QString &cacheDirectory)
{
    auto *scanner = new DuplicateScanner(
        *media.duplicates(), scannerThumbnailStream(*media.scanner()), catalogOf(media), clock, &media);
    scanner->cacheDirectory = cacheDirectory;
    const QPointer<DuplicateScanner> engine(scanner);
    const auto started = std::make_shared<std::optional<StartedRun>>();
    media.runDuplicateScan = [engine, started](MediaViewModel &model, const QUuid &session, const QUuid &run,
                                 DuplicateScanInputs inputs) {
        if (!engine)
            return;
        const QPointer<MediaViewModel> owner(&model);
        // A camera that went (or another one adopted) voids the
        // catalogue the run was given, before the session itself moves on.
        const QUuid generation = model.scanner()->generation();
        *started = StartedRun { session, run, generation };
        engine->runDuplicateScan(
            requestOf(session, run, std::move(inputs)), [owner, generation](const QUuid &s, const QUuid &r) {
                return owner && owner->isCurrentDuplicateRun(s, r) && owner->scanner()->generation() == generation;
            });
    };
    // A run voided that way stops without a word, its phase too, while the
    // model still holds it: the pages showed it reading for good and no new
    // scan could start. The model ends it as a cancel does, once the
    // scanner's change is through; the next complete catalogue scans again.
    const QPointer<MediaViewModel> model(&media);
    QObject::connect(media.scanner(), &MediaScanner::generationChanged, scanner, [model, started] {
        QMetaObject::invokeMethod(
            model,
            [model, started] {
                if (!model || !*started || model->scanner()->generation() == (*started)->generation)
                    return;
                const StartedRun voided = **started;
                started->reset();
                if (model->duplicatePhase().isRunning() && model->isCurrentDuplicateRun(voided.session, voided.run)) {
                    qCInfo(lcDuplicates) << "Scan stopped: the phone's camera changed";
                    model->cancelDuplicateScan();
                }
            },
            Qt::QueuedConnection);
    });
    return scanner;
}

} // namespace Qivo
