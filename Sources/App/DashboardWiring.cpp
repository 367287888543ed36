// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/DashboardWiring.h"

#include "App/AppState.h"
#include "App/PhoneTools.h"
#include "App/RootSheets.h"
#include "Backup/Service/BackupService.h"
#include "Clean/CleanList.h"
#include "Clean/CleanMediaPort.h"
#include "Clean/CleanModel.h"
#include "Dashboard/DashboardModel.h"
#include "DeviceServices/SoftwareUpdateCatalog.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaViewModel.h"

#include <QPointer>

#include <algorithm>

namespace Qivo {

// Feeds the dashboard from the application's models and points its buttons back at them. The first
// functions turn model data into plain snapshots; the wiring then publishes each snapshot once at
// the start and again on the signals that can change it. Actions and refreshes travel the other
// way, through an environment of functions that is filled before the dashboard model is made,
// because the model takes it over on construction. The model is the receiver of the feeding
// connections, so they end with it.
AppsSnapshot appsSnapshot(const AppsViewModel &apps)
{
    AppsSnapshot snapshot;
    snapshot.currentUDID = apps.currentUDID();
    snapshot.sizesLoaded = apps.sizesLoaded();
    snapshot.failed = apps.phase().kind() == DesignSystem::OperationPhase::Kind::Failed;
    for (const InstalledApp &app : apps.apps())
        snapshot.apps.append(AppSize { app.id, app.name, app.appBytes, app.dataBytes });
    return snapshot;
}

// Drops the unfinished records first and then sorts what is left by date, so the first entry, if
// there is one, is the newest finished backup.
QList<StoredBackup> storedBackups(const QList<BackupRecord> &records)
{
    QList<StoredBackup> backups;
    // A folder no run finished is no backup the phone can be said to have.
    for (const BackupRecord &record : records) {
        if (record.isComplete)
            backups.append(StoredBackup { record.id, record.udid, record.date, record.sizeBytes });
    }
    // Records with the same date keep the order they came in, so the list does not reshuffle
    // between two publications of the same input.
    std::stable_sort(
        backups.begin(), backups.end(), [](const StoredBackup &a, const StoredBackup &b) { return a.date > b.date; });
    return backups;
}

// Reads everything from the one set of inputs it is given and changes nothing, so it can run again
// on every signal. The inputs must carry a media port and a clean model, as both are used without
// a null check.
ReclaimableInputs reclaimableInputs(const CleanInputs &in)
{
    ReclaimableInputs inputs;
    const ConnectedDevice *device = connectedDevice(in.device);
    // No connected phone gives false here, so false alone does not mean that a cable is plugged
    // in.
    inputs.isWireless = device && device->isWireless;
    inputs.catalogComplete = in.media->scanner().isCatalogComplete();
    inputs.albumsLoading = in.media->albumsPhase().isRunning();
    inputs.duplicatesRunning = in.media->duplicatePhase().isRunning();
    inputs.hasScannedDuplicates = in.media->hasScannedDuplicates();
    inputs.duplicateScanned = in.media->duplicateScanned();
    inputs.duplicateTotal = in.media->duplicateTotal();
    // Counts the items the clean page would delete, not every member of the duplicate groups, so
    // the count and the bytes below describe the same deletion.
    const QList<MediaItem> duplicates = CleanList::duplicateDeletionItems(in);
    inputs.duplicateCount = duplicates.size();
    inputs.duplicateBytes = CleanList::duplicateBytes(in);
    // Starts from a 64-bit zero, so large libraries add up without overflow: items of 3 and 5
    // bytes give 8, and an empty album gives 0.
    const auto sum = [](const QList<MediaItem> &items) {
        qint64 bytes = 0;
        for (const MediaItem &item : items)
            bytes += item.size;
        return bytes;
    };
    const QList<MediaItem> screenshots = in.media->albumItems(PhotoAlbum::Kind::Screenshots);
    const QList<MediaItem> recordings = in.media->albumItems(PhotoAlbum::Kind::ScreenRecordings);
    inputs.screenshotCount = screenshots.size();
    inputs.screenshotBytes = sum(screenshots);
    inputs.recordingCount = recordings.size();
    inputs.recordingBytes = sum(recordings);
    const CleanModel::LogsState &logs = in.clean->logs();
    // Maps the clean model's cases onto the dashboard's own enum one by one. There is no default
    // branch, so a compiler can warn when a case is added and not mapped here.
    switch (logs.state) {
    case CleanModel::LogsState::Case::Measured:
        inputs.logs = LogsState::Measured;
        break;
    case CleanModel::LogsState::Case::Unknown:
        inputs.logs = LogsState::Unknown;
        break;
    case CleanModel::LogsState::Case::Measuring:
        inputs.logs = LogsState::Measuring;
        break;
    case CleanModel::LogsState::Case::Clearing:
        inputs.logs = LogsState::Clearing;
        break;
    case CleanModel::LogsState::Case::Unavailable:
        inputs.logs = LogsState::Unavailable;
        break;
    }
    // Copied in every state, so a reader must look at the logs state before taking these numbers
    // as a finished measurement.
    inputs.logFileCount = logs.summary.fileCount;
    inputs.logBytes = logs.summary.bytes;
    return inputs;
}

namespace {

// Applies `apply` now and each time `sender` emits `signal`, while the
// dashboard lives.
template <typename Sender, typename Signal, typename Apply>
void feed(Sender *sender, Signal signal, DashboardModel *target, Apply apply)
{
    // The dashboard is the context object, so Qt drops the connection when it is destroyed and the
    // function never runs on a dead target.
    QObject::connect(sender, signal, target, apply);
    apply();
}

// Each source is published through one call to feed, which also sets the starting value; its
// further signals use plain connections, so the same snapshot is not sent several times at
// startup.
void feedModels(AppState &state, DashboardModel &model)
{
    DashboardModel *target = &model;
    AppsViewModel *apps = state.apps();
    // The snapshot is taken whole each time, since the list, the sizes, the phone and the phase
    // belong together; sending only the changed part could pair one phone's list with another's
    // UDID.
    const auto appsChanged = [target, apps] { target->setApps(appsSnapshot(*apps)); };
    QObject::connect(apps, &AppsViewModel::deviceSet, target, appsChanged);
    QObject::connect(apps, &AppsViewModel::sizesLoadedChanged, target, appsChanged);
    QObject::connect(apps, &AppsViewModel::phaseChanged, target, appsChanged);
    feed(apps, &AppsViewModel::appsChanged, target, appsChanged);

    SoftwareUpdateCatalog *updates = state.softwareUpdates();
    feed(updates, &SoftwareUpdateCatalog::releasesChanged, target,
        [target, updates] { target->setReleases(updates->releases()); });

    AppState *source = &state;
    feed(source, &AppState::isBusyChanged, target, [target, source] { target->setBusy(source->isBusy()); });

    BackupService *backup = state.backup();
    // Until the first scan of the folder is published, the list is unknown
    // rather than empty.
    const auto publishBackups = [target, backup] {
        // A scanned folder without finished backups gives an empty list, while an unavailable
        // service or a missing first scan gives no value at all.
        target->setBackups(backup->isAvailable() && backup->scannedDirectory()
                ? std::optional(storedBackups(backup->existingBackups()))
                : std::nullopt);
    };
    feed(backup, &BackupService::existingBackupsChanged, target, publishBackups);
    // A first scan that finds nothing may leave the list unchanged, so the scanned folder needs
    // its own signal to turn unknown into empty.
    QObject::connect(backup, &BackupService::scannedDirectoryChanged, target, publishBackups);

    MaintenanceLedger *ledger = state.ledger();
    feed(ledger, &MaintenanceLedger::totalsChanged, target,
        [target, ledger] { target->setMaintenanceSummary(ledger->summaryLines()); });

    // The photo rows, the crash-log row and the total the clean page would
    // reclaim, as the clean model reads them over the media model.
    MediaViewModel *mediaModel = state.media();
    CleanModel *clean = state.clean();
    CleanMediaPort *media = state.cleanMedia();
    const auto publishReclaimable = [target, source, clean, media] {
        // The total and the rows are worked out from the same inputs, so they describe one moment
        // and cannot disagree about the phone or the time.
        const CleanInputs in { source->deviceCoordinator()->state(), media, clean, QDateTime::currentDateTime() };
        target->setReclaimable(CleanList::reclaimableBytes(in), reclaimableInputs(in));
    };
    // Connected to many signals because the rows depend on the phone, the logs, the catalogue, the
    // albums and the duplicate scan. One change can set off several of them, and the work is then
    // repeated in full.
    feed(source->deviceCoordinator(), &DeviceCoordinatorPort::stateChanged, target, publishReclaimable);
    QObject::connect(clean, &CleanModel::logsChanged, target, publishReclaimable);
    QObject::connect(media, &CleanMediaPort::changed, target, publishReclaimable);
    MediaScanner *scanner = mediaModel->scanner();
    MediaDuplicateState *duplicates = mediaModel->duplicates();
    for (const auto signal : { &MediaScanner::isCatalogCompleteChanged, &MediaScanner::catalogRevisionChanged })
        QObject::connect(scanner, signal, target, publishReclaimable);
    for (const auto signal : std::initializer_list<void (MediaLibraryFacts::*)()> { &MediaLibraryFacts::albumsChanged,
             &MediaLibraryFacts::albumsPhaseChanged, &MediaLibraryFacts::libraryRevisionChanged })
        QObject::connect(&mediaModel->library(), signal, target, publishReclaimable);
    // The selection matters as well as the scan's progress, because picking other copies changes
    // which items would be deleted and so the bytes shown.
    for (const auto signal : { &MediaDuplicateState::groupsChanged, &MediaDuplicateState::phaseChanged,
             &MediaDuplicateState::selectionChanged, &MediaDuplicateState::scannedChanged,
             &MediaDuplicateState::totalChanged, &MediaDuplicateState::hasScannedChanged })
        QObject::connect(duplicates, signal, target, publishReclaimable);

    model.setPresenter(state.menuCardPresenter());
}

// Fills in what the page's buttons do. The functions hold the state and the coordinator weakly and
// do nothing once these are gone.
void wireActions(AppState &state, DashboardModel::Environment &env)
{
    const QPointer<AppState> self(&state);
    // Returns a function with the sheet's kind stored inside it, so one helper serves several
    // buttons; select below does the same for tabs.
    const auto open = [self](RootSheets::Kind kind) {
        return [self, kind] {
            if (self)
                self->sheets()->open(kind);
        };
    };
    const auto select = [self](AppState::Tab tab) {
        return [self, tab] {
            if (self)
                self->setSelectedTab(tab);
        };
    };
    env.openStorage = open(RootSheets::Kind::Storage);
    env.openDeviceDetails = open(RootSheets::Kind::DeviceDetails);
    env.openBackups = open(RootSheets::Kind::Backups);
    env.goToClean = select(AppState::Tab::Clean);
    env.goToApps = select(AppState::Tab::Apps);
    env.renamePhone = [self](const QRectF &anchor) {
        if (!self)
            return;
        // Kept in a local variable because the device pointer taken from it must stay valid while
        // the rename is set up.
        const DeviceState deviceState = self->deviceCoordinator()->state();
        // The phone is looked up when the button is pressed, not when it was wired, so the rename
        // goes to the phone connected now; with none connected nothing happens.
        if (const ConnectedDevice *device = connectedDevice(deviceState))
            PhoneTools(*self, *device).rename(anchor);
    };
    // The page's screenshot request and phone switch go to the coordinator.
    const QPointer<DeviceCoordinatorPort> port(state.deviceCoordinator());
    env.switchToPhone = [port](const QString &udid) {
        if (port)
            port->switchToPhone(udid);
    };
    env.refreshScreenshot = [port] {
        if (port)
            port->refreshScreenshot();
    };
}

// What the page asks of the feature models when it or its sheet appears.
void wireRefreshes(AppState &state, DashboardModel::Environment &env)
{
    const QPointer<BackupService> backup(state.backup());
    const QPointer<AppsViewModel> apps(state.apps());
    const QPointer<CleanModel> clean(state.clean());
    const QPointer<MediaViewModel> media(state.media());
    // The three requests do not depend on each other, so a model that is gone is skipped and the
    // others still run.
    env.refreshForPhone = [backup, apps, clean](const QString &udid) {
        if (backup)
            backup->refreshBackups(false);
        if (apps)
            apps->loadIfNeeded(udid);
        if (clean)
            clean->measureLogsIfNeeded();
    };
    env.rescanBackupsIfNeeded = [backup] {
        if (backup)
            backup->rescanIfFolderChanged();
    };
    // The sheet's duplicates row reads what the scan found: the sheet starts
    // the scan itself, on a catalogue read already or once it completes.
    const QPointer<CleanMediaPort> port(state.cleanMedia());
    env.activateMedia = [media, port](const QString &udid) {
        if (!media || !port)
            return;
        // Activation comes first, so the catalogue is asked about for the right phone. If it is
        // already complete, no completion signal may follow and the scan has to start here;
        // otherwise startScansUnderTheSheet starts it when the signal arrives.
        media->activate(udid);
        if (port->scanner().isCatalogComplete())
            port->startDuplicateScanIfNeeded();
    };
}

// A catalogue that completes while the storage sheet shows, for a phone on
// the cable (one plugged in again under the open sheet), starts the scan.
void startScansUnderTheSheet(AppState &state)
{
    const QPointer<AppState> self(&state);
    QObject::connect(state.cleanMedia(), &CleanMediaPort::catalogCompleted, &state, [self] {
        // Checked when the catalogue completes, not when the connection is made, because the sheet
        // may have closed or the phone left the cable in the meantime.
        if (self && self->sheets()->isShown(RootSheets::Kind::Storage)
            && CleanList::isOnCable(self->deviceCoordinator()->state()))
            self->cleanMedia()->startDuplicateScanIfNeeded();
    });
}

} // namespace

DashboardModel *makeDashboard(AppState &state)
{
    DashboardModel::Environment env;
    wireActions(state, env);
    wireRefreshes(state, env);
    startScansUnderTheSheet(state);
    // The environment is moved into the model, so the wiring above must be finished by now;
    // functions added to it later would not reach the model.
    auto *model = new DashboardModel(std::move(env), &state);
    // The coordinator feeds the phone's part first, and feedModels then adds the rest; both
    // publish current values at once, so the model is returned already filled.
    state.deviceCoordinator()->feedDashboard(*model);
    feedModels(state, *model);
    return model;
}

} // namespace Qivo
