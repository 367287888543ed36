#include "App/AppsPageWiring.h"

#include "App/AppState.h"
#include "Apps/Model/AppUsage.h"
#include "Apps/Model/AppsViewModel.h"
#include "Apps/Page/AppsPageModel.h"
#include "Device/DeviceCoordinator.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"

#include <QPointer>

namespace Qivo {

AppsPageModel *makeAppsPage(AppState &state)
{
    AppsPageEnvironment env;
    env.apps = state.apps();
    env.presenter = state.menuCardPresenter();

    const QPointer<DeviceCoordinatorPort> port(state.deviceCoordinator());
    env.deviceState = [port] { return port ? port->state() : DeviceState(DeviceStates::Disconnected {}); };
    env.connectionID = [port] {
        if (!port)
            return QUuid();
        if (DeviceCoordinator *live = port->liveCoordinator())
            return live->connectionID();
        return port->connectionID();
    };
    env.refreshNow = [port] {
        if (!port)
            return QtFuture::makeReadyFuture();
        if (DeviceCoordinator *live = port->liveCoordinator())
            return live->refreshNow();
        port->refreshNow();
        return QtFuture::makeReadyFuture();
    };
    env.refreshScreenPicture = [port](std::chrono::milliseconds maximumAge) {
        DeviceCoordinator *live = port ? port->liveCoordinator() : nullptr;
        return live ? live->refreshScreenPicture(maximumAge) : QtFuture::makeReadyFuture();
    };
    env.homeScreen = [port]() -> std::optional<HomeScreen> {
        DeviceCoordinator *live = port ? port->liveCoordinator() : nullptr;
        return live ? live->homeScreen() : std::nullopt;
    };
    // "View files" opens the app's Documents on the transfer page, only for
    // the connection the user pointed at.
    const QPointer<AppState> root(&state);
    env.openAppDocuments = [root, port](const QString &bundleID, const QUuid &connection) {
        if (!root || !port || port->connectionID() != connection)
            return;
        root->openAppDocuments(bundleID, port->runtimeID());
    };
    env.usageStoreFolder = [] {
        return Settings::standard().stringValue(QLatin1String(AppUsage::folderSettingKey)).value_or(QString());
    };

    auto *page = new AppsPageModel(std::move(env), &state);
    const auto refresh = [page] { page->notifyDeviceChanged(); };
    QObject::connect(port, &DeviceCoordinatorPort::stateChanged, page, refresh);
    return page;
}

} // namespace Qivo
