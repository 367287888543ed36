// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/CleanPageWiring.h"

#include "App/AppState.h"
#include "Apps/Model/AppSorting.h"
#include "Apps/Model/AppsViewModel.h"
#include "Clean/CleanMediaPort.h"
#include "Clean/CleanModel.h"
#include "Clean/CleanPageModel.h"

#include <QPointer>
#include <QStandardPaths>

namespace Qivo {

namespace {

// Builds the clean page and converts installed apps into the form its list takes. The
// environment's functions let the page read the phone and the apps model and switch tabs, and the
// connections refresh it when either source changes. A new phone also makes it prepare again, but
// only while its tab is selected.
QList<CleanApp> cleanApps(const QList<InstalledApp> &apps)
{
    QList<CleanApp> out;
    for (const InstalledApp &app : apps)
        out.append({ app.id, app.name, app.appBytes, app.dataBytes, app.iconData.value_or(QByteArray()) });
    return out;
}

} // namespace

CleanPageModel *makeCleanPage(AppState &state)
{
    const QPointer<AppState> self(&state);
    const QPointer<AppsViewModel> apps(state.apps());
    DeviceCoordinatorPort *coordinator = state.deviceCoordinator();
    CleanPageModel::Environment env;
    env.deviceState = [coordinator] { return coordinator->state(); };
    env.connectionID = [coordinator] { return coordinator->connectionID(); };
    env.systemIcon = [coordinator](const QString &bundleID) { return coordinator->systemIcon(bundleID); };
    // No value means the sizes for this phone cannot be given, which differs from an empty list,
    // the answer for a phone whose sizes are known and that has no apps.
    env.sizedApps = [apps](const QString &udid) -> std::optional<QList<CleanApp>> {
        if (!apps)
            return std::nullopt;
        const auto sized = apps->sizedApps(udid);
        return sized ? std::optional(cleanApps(*sized)) : std::nullopt;
    };
    env.apps = [apps] { return apps ? cleanApps(apps->apps()) : QList<CleanApp> {}; };
    // Listing the apps and reading their sizes are separate steps, so the page counts as loading
    // while either one runs.
    env.appsLoading = [apps] { return apps && (apps->phase().isRunning() || apps->isReadingSizes()); };
    env.loadApps = [apps](const QString &udid) {
        if (apps)
            apps->loadIfNeeded(udid);
    };
    // The sort is set before the tab changes, so the apps page appears with the largest apps
    // already on top.
    env.manageApps = [self, apps] {
        if (apps) {
            apps->setSortKey(AppSortKey::Size);
            apps->setSortAscending(false);
        }
        if (self)
            self->setSelectedTab(AppState::Tab::Apps);
    };
    env.openMedia = [self] {
        if (self)
            self->setSelectedTab(AppState::Tab::Media);
    };
    env.isShown = [self] { return self && self->selectedTab() == AppState::Tab::Clean; };
    const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    // Asking for index 0 with value gives an empty string when the platform names no pictures
    // folder, where plain indexing would be out of range.
    env.picturesFolder = pictures.value(0);

    auto *page
        = new CleanPageModel(*state.clean(), *state.cleanMedia(), state.menuCardPresenter(), std::move(env), &state);
    const auto refresh = [page] { page->refresh(); };
    QObject::connect(coordinator, &DeviceCoordinatorPort::stateChanged, page, refresh);
    QObject::connect(state.apps(), &AppsViewModel::appsChanged, page, refresh);
    QObject::connect(state.apps(), &AppsViewModel::sizesLoadedChanged, page, refresh);
    QObject::connect(state.apps(), &AppsViewModel::phaseChanged, page, refresh);
    // The end of a size reading changes what appsLoading answers even when the phase stays the
    // same, so it needs its own connection.
    QObject::connect(state.apps(), &AppsViewModel::isReadingSizesChanged, page, refresh);
    // The loads the list needs start again for every new phone while the
    // clean tab is shown.
    QObject::connect(state.clean(), &CleanModel::currentUDIDChanged, page, [self, page] {
        if (self && self->selectedTab() == AppState::Tab::Clean)
            page->prepare();
    });
    return page;
}

} // namespace Qivo
