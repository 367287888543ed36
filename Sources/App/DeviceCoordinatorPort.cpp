// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/DeviceCoordinatorPort.h"

#include "Dashboard/DashboardModel.h"

namespace Qivo {

// A stand-in gives only its state and phones.
void DeviceCoordinatorPort::feedDashboard(DashboardModel &model)
{
    DashboardModel *target = &model;
    // Written with this-> because the plain name would mean the local variable being declared, not
    // the method.
    const auto state = [target, this] { target->setDeviceState(this->state()); };
    const auto listed = [target, this] { target->setPhones(phones()); };
    connect(this, &DeviceCoordinatorPort::stateChanged, target, state);
    connect(this, &DeviceCoordinatorPort::phonesChanged, target, listed);
    // Run once after connecting, so the dashboard has values before the first signal.
    state();
    listed();
}

} // namespace Qivo

#include "moc_DeviceCoordinatorPort.cpp"
