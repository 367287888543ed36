// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/BackupPageWiring.h"

#include "App/AppState.h"
#include "App/DashboardWiring.h"
#include "Apps/Model/AppsViewModel.h"
#include "Backup/Browser/BackupBrowserModel.h"
#include "Backup/Page/BackupPageContext.h"
#include "Backup/Page/BackupPageModel.h"
#include "Backup/Service/BackupService.h"

#include <QPointer>

namespace Qivo {

// Builds the backups page over the backup service, the backup browser, the apps model and the
// device coordinator. The page pulls its data through the environment's functions, while the
// connections at the end push a change notice into the page's context. Both directions are needed:
// a source that is read here but not connected would leave the page showing old values.
BackupPageModel *makeBackupPage(AppState &state)
{
    BackupPageEnvironment env = BackupPageEnvironment::standard();
    env.service = state.backup();
    env.presenter = state.menuCardPresenter();

    const QPointer<DeviceCoordinatorPort> port(state.deviceCoordinator());
    env.deviceState = [port] { return port ? port->state() : DeviceState(DeviceStates::Disconnected {}); };
    env.connectionID = [port] { return port ? port->connectionID() : QUuid(); };
    env.refreshNow = [port] { return port ? port->refreshNow() : QtFuture::makeReadyFuture(); };

    const QPointer<BackupBrowserModel> browser(state.backupBrowser());
    // A browser that is gone counts as not busy.
    env.browserBusy = [browser] { return browser && browser->exportsRunning(); };
    // Only a record the browser took opens its sheet: a refused browse
    // shows nothing rather than a sheet that never fills.
    env.openBrowser = [browser](const BackupRecord &record, const QString &deviceName) {
        return browser && browser->open(record, deviceName);
    };
    const QPointer<AppState> self(&state);
    // Separate from openBrowser, which only hands over the record and reports whether it was
    // taken; this one puts the sheet on screen.
    env.showBrowser = [self] {
        if (self)
            self->sheets()->open(RootSheets::Kind::BackupBrowser);
    };

    const QPointer<AppsViewModel> apps(state.apps());
    // The same snapshot the dashboard reads, built anew at each call; without an apps model it is
    // a default one.
    env.apps = [apps] { return apps ? appsSnapshot(*apps) : AppsSnapshot {}; };
    env.loadApps = [apps](const QString &udid) {
        if (apps)
            apps->loadIfNeeded(udid);
    };

    auto *page = new BackupPageModel(std::move(env), &state);
    BackupPageContext *context = &page->context();
    QObject::connect(port, &DeviceCoordinatorPort::stateChanged, context, &BackupPageContext::notifyChanged);
    QObject::connect(port, &DeviceCoordinatorPort::connectionIDChanged, context, &BackupPageContext::notifyChanged);
    QObject::connect(browser, &BackupBrowserModel::exportsRunningChanged, context, &BackupPageContext::notifyChanged);
    // The snapshot combines the list, the current UDID and the phase, which change separately, so
    // the context listens to a signal for each.
    QObject::connect(apps, &AppsViewModel::appsChanged, context, &BackupPageContext::notifyChanged);
    QObject::connect(apps, &AppsViewModel::deviceSet, context, &BackupPageContext::notifyChanged);
    QObject::connect(apps, &AppsViewModel::phaseChanged, context, &BackupPageContext::notifyChanged);
    return page;
}

} // namespace Qivo
