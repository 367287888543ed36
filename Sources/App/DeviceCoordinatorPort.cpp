#include "App/DeviceCoordinatorPort.h"

#include "Dashboard/DashboardModel.h"

#include <QPointer>

namespace Qivo {

// A stand-in gives only its state and phones, and has no screen to take a
// picture of.
void DeviceCoordinatorPort::feedDashboard(DashboardModel &model)
{
    DashboardModel *target = &model;
    const auto state = [target, this] { target->setDeviceState(this->state()); };
    const auto listed = [target, this] { target->setPhones(phones()); };
    connect(this, &DeviceCoordinatorPort::stateChanged, target, state);
    connect(this, &DeviceCoordinatorPort::phonesChanged, target, listed);
    state();
    listed();
    const QPointer<DeviceCoordinatorPort> guarded(this);
    model.hooks.switchToPhone = [guarded](const QString &udid) {
        if (guarded)
            guarded->switchToPhone(udid);
    };
    model.hooks.refreshScreenshot = [] {};
}

} // namespace Qivo
