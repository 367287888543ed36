// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/PhoneSheetsWiring.h"

#include "App/AppState.h"
#include "App/HardwareSheetModel.h"
#include "App/PhoneTools.h"
#include "App/ProfilesSheetModel.h"

#include <QPointer>

namespace Qivo {

namespace {

// Creates the hardware and profiles sheets and gives them access to the application state through
// callbacks. Both sheets read the phone's state and connection ID through the two helpers here, at
// the moment they ask, so they hold no copy that could go stale. Once the coordinator is gone, the
// helpers answer with a disconnected state and a null UUID.
std::function<DeviceState()> deviceStateOf(const QPointer<DeviceCoordinatorPort> &port)
{
    return [port] { return port ? port->state() : DeviceState(DeviceStates::Disconnected {}); };
}

std::function<QUuid()> connectionIDOf(const QPointer<DeviceCoordinatorPort> &port)
{
    return [port] { return port ? port->connectionID() : QUuid(); };
}

} // namespace

HardwareSheetModel *makeHardwareSheet(AppState &state)
{
    const QPointer<DeviceCoordinatorPort> port(state.deviceCoordinator());
    HardwareSheetModel::Environment env;
    env.hardware = state.hardware();
    env.deviceState = deviceStateOf(port);
    env.connectionID = connectionIDOf(port);
    auto *sheet = new HardwareSheetModel(std::move(env), &state);
    // The signal carries no state into the sheet here; the current values are available through
    // the callbacks set above.
    QObject::connect(port, &DeviceCoordinatorPort::stateChanged, sheet, &HardwareSheetModel::phoneChanged);
    return sheet;
}

ProfilesSheetModel *makeProfilesSheet(AppState &state)
{
    const QPointer<DeviceCoordinatorPort> port(state.deviceCoordinator());
    const QPointer<AppState> root(&state);
    ProfilesSheetModel::Environment env;
    env.profiles = state.profiles();
    env.presenter = state.menuCardPresenter();
    env.deviceState = deviceStateOf(port);
    env.connectionID = connectionIDOf(port);
    // Reads as not busy once the state is gone.
    env.isBusy = [root] { return root && root->isBusy(); };
    env.installFonts = [root](const ConnectedDevice &phone) {
        // The tools object is a temporary made for the phone passed in, and it is destroyed as
        // soon as this call returns.
        if (root)
            PhoneTools(*root, phone).installFonts();
    };
    env.addProfile = [root](const ConnectedDevice &phone) {
        if (root)
            PhoneTools(*root, phone).addProfile();
    };
    return new ProfilesSheetModel(std::move(env), &state);
}

} // namespace Qivo
