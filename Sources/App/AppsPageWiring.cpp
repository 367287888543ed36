// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/AppsPageWiring.h"

#include "App/AppState.h"
#include "Apps/Model/AppUsage.h"
#include "Apps/Model/AppsViewModel.h"
#include "Apps/Page/AppsPageModel.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"

#include <QPointer>

namespace Qivo {

// Builds the apps page by filling its environment with functions that read the device coordinator,
// the settings and the application state at the time of each call. The page becomes a child of the
// state and is told of each coordinator state change.
AppsPageModel *makeAppsPage(AppState &state)
{
    AppsPageEnvironment env;
    env.apps = state.apps();
    env.presenter = state.menuCardPresenter();

    // Held weakly, because the functions below can be called after the coordinator is gone; they
    // then answer as if no phone were connected, with a null connection id and futures that are
    // already finished.
    const QPointer<DeviceCoordinatorPort> port(state.deviceCoordinator());
    env.deviceState = [port] { return port ? port->state() : DeviceState(DeviceStates::Disconnected {}); };
    env.connectionID = [port] { return port ? port->connectionID() : QUuid(); };
    env.refreshNow = [port] { return port ? port->refreshNow() : QtFuture::makeReadyFuture(); };
    env.refreshScreenPicture = [port](std::chrono::milliseconds maximumAge) {
        return port ? port->refreshScreenPicture(maximumAge) : QtFuture::makeReadyFuture();
    };
    env.homeScreen = [port] { return port ? port->homeScreen() : std::nullopt; };
    // "View files" opens the app's Documents on the transfer page, only for
    // the connection the user pointed at.
    const QPointer<AppState> root(&state);
    env.openAppDocuments = [root](const QString &bundleID, const QUuid &connection) {
        if (root)
            root->openAppDocuments(bundleID, connection);
    };
    // Looked up at each call, so a changed folder setting is seen without building the page again;
    // an unset one gives an empty string.
    env.usageStoreFolder = [] {
        return Settings::standard().stringValue(QLatin1String(AppUsage::folderSettingKey)).value_or(QString());
    };

    auto *page = new AppsPageModel(std::move(env), &state);
    const auto refresh = [page] { page->notifyDeviceChanged(); };
    QObject::connect(port, &DeviceCoordinatorPort::stateChanged, page, refresh);
    return page;
}

} // namespace Qivo
