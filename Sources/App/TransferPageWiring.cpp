// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/TransferPageWiring.h"

#include "App/AppState.h"
#include "App/MaintenanceLedger.h"
#include "Apps/Model/AppsViewModel.h"
#include "Transfer/TransferPageModel.h"

#include <QPointer>

namespace Qivo {

// Connects the transfer page to the rest of the application through callbacks, then creates it as
// a child of the state. A callback may run when its target is already gone, so the ones set here
// hold guarded pointers and fall back to a refusal, an empty result or doing nothing.
TransferPageModel *makeTransferPage(AppState &state)
{
    TransferPageModel::Environment env;
    env.browser = state.environment().transferReads;

    const QPointer<AppState> self(&state);
    env.queue.canStartOperation = [self] { return self && self->canStartDeviceOperation(); };
    const QPointer<MaintenanceLedger> ledger(&MaintenanceLedger::shared());
    env.queue.recordTransfer = [ledger](qint64 bytes, const QString &udid) {
        if (ledger)
            ledger->recordTransfer(bytes, udid);
    };

    const QPointer<AppsViewModel> apps(state.apps());
    // The list is built anew at each call from the apps that share files, so the page sees the
    // model's current contents.
    env.sharingApps = [apps] {
        QList<TransferApp> shared;
        if (apps) {
            for (const InstalledApp &app : apps->apps()) {
                if (app.sharesFiles)
                    shared.append({ app.id, app.name });
            }
        }
        return shared;
    };
    env.appsLoading = [apps] { return apps && apps->phase().isRunning(); };
    env.loadApps = [apps](const QString &udid) {
        if (apps)
            apps->loadIfNeeded(udid);
    };
    const QPointer<DeviceCoordinatorPort> port(state.deviceCoordinator());
    env.appIcon = [port](const QString &bundleID) { return port ? port->systemIcon(bundleID) : QByteArray(); };

    auto *page = new TransferPageModel(std::move(env), &state);
    // Tells the page to ask again when the app list changes. Unlike the callbacks, connect needs a
    // live sender, so the apps model must exist before this function is called.
    QObject::connect(state.apps(), &AppsViewModel::appsChanged, page, &TransferPageModel::appsChanged);
    return page;
}

} // namespace Qivo
