#include "App/DashboardWiring.h"

#include "App/AppState.h"
#include "App/PhoneTools.h"
#include "Backup/Service/BackupService.h"
#include "Dashboard/DashboardFeed.h"
#include "Dashboard/DashboardModel.h"
#include "DeviceServices/SoftwareUpdateCatalog.h"

#include <QPointer>

#include <algorithm>

namespace Qivo {

AppsSnapshot appsSnapshot(const AppsViewModel &apps)
{
    AppsSnapshot snapshot;
    snapshot.currentUDID = apps.udid();
    for (const InstalledApp &app : apps.apps())
        snapshot.apps.append(AppSize{app.id, app.name, std::nullopt, std::nullopt});
    return snapshot;
}

QList<StoredBackup> storedBackups(const QList<BackupRecord> &records)
{
    QList<StoredBackup> backups;
    for (const BackupRecord &record : records)
        backups.append(StoredBackup{record.id, record.udid, record.date, 0});
    std::stable_sort(backups.begin(), backups.end(),
                     [](const StoredBackup &a, const StoredBackup &b) { return a.date > b.date; });
    return backups;
}

namespace {

// A stand-in coordinator gives only its state and phones.
void followPort(DashboardModel &model, DeviceCoordinatorPort &port)
{
    DashboardModel *target = &model;
    DeviceCoordinatorPort *source = &port;
    const auto state = [target, source] { target->setDeviceState(source->state()); };
    const auto phones = [target, source] { target->setPhones(source->phones()); };
    QObject::connect(source, &DeviceCoordinatorPort::stateChanged, target, state);
    QObject::connect(source, &DeviceCoordinatorPort::phonesChanged, target, phones);
    state();
    phones();
    const QPointer<DeviceCoordinatorPort> guarded(source);
    model.switchToPhone = [guarded](const QString &udid) {
        if (guarded)
            guarded->switchToPhone(udid);
    };
}

void feedModels(AppState &state, DashboardModel &model)
{
    DashboardModel *target = &model;
    AppsViewModel *apps = state.apps();
    const auto appsChanged = [target, apps] { target->setApps(appsSnapshot(*apps)); };
    QObject::connect(apps, &AppsViewModel::appsChanged, target, appsChanged);
    QObject::connect(apps, &AppsViewModel::deviceSet, target, appsChanged);
    appsChanged();

    SoftwareUpdateCatalog *updates = state.softwareUpdates();
    const auto releases = [target, updates] { target->setReleases(updates->releases()); };
    QObject::connect(updates, &SoftwareUpdateCatalog::releasesChanged, target, releases);
    releases();

    AppState *source = &state;
    const auto busy = [target, source] { target->setBusy(source->isBusy()); };
    QObject::connect(source, &AppState::isBusyChanged, target, busy);
    busy();

    BackupService *backup = state.backup();
    const auto backups = [target, backup] { target->setBackups(storedBackups(backup->existingBackups())); };
    QObject::connect(backup, &BackupService::existingBackupsChanged, target, backups);
    backups();

    MaintenanceLedger *ledger = state.ledger();
    const auto summary = [target, ledger] { target->setMaintenanceSummary(ledger->summaryLines()); };
    QObject::connect(ledger, &MaintenanceLedger::totalsChanged, target, summary);
    summary();

    // The media model measures nothing yet: nothing is reclaimable, and the
    // sheet only needs to know how the phone is connected.
    const auto reclaimable = [target, source] {
        const DeviceState deviceState = source->deviceCoordinator()->state();
        const ConnectedDevice *device = connectedDevice(deviceState);
        ReclaimableInputs inputs;
        inputs.isWireless = device && device->isWireless;
        target->setReclaimable(0, inputs);
    };
    QObject::connect(source->deviceCoordinator(), &DeviceCoordinatorPort::stateChanged, target, reclaimable);
    reclaimable();

    model.setPresenter(state.menuCardPresenter());
}

void wireActions(AppState &state, DashboardModel &model)
{
    const QPointer<AppState> self(&state);
    const auto open = [self](void (AppState::*setter)(bool)) {
        return [self, setter] {
            if (self)
                (self.data()->*setter)(true);
        };
    };
    const auto select = [self](AppState::Tab tab) {
        return [self, tab] {
            if (self)
                self->setSelectedTab(tab);
        };
    };
    model.openStorage = open(&AppState::setShowStorage);
    model.openDeviceDetails = open(&AppState::setShowDeviceDetails);
    model.openBackups = open(&AppState::setShowBackups);
    model.goToClean = select(AppState::Tab::Clean);
    model.goToApps = select(AppState::Tab::Apps);
    model.renamePhone = [self](const QRectF &anchor) {
        if (!self)
            return;
        const DeviceState deviceState = self->deviceCoordinator()->state();
        if (const ConnectedDevice *device = connectedDevice(deviceState))
            PhoneTools(*self, *device).rename(anchor);
    };
}

} // namespace

void wireDashboard(AppState &state, DashboardModel &model)
{
    if (DeviceCoordinator *live = state.deviceCoordinator()->liveCoordinator())
        followCoordinator(model, *live);
    else
        followPort(model, *state.deviceCoordinator());
    feedModels(state, model);
    wireActions(state, model);
}

} // namespace Qivo
