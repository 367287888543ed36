// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/LiveCoordinator.h"

#include "Dashboard/DashboardFeed.h"
#include "Device/DeviceCommands.h"

namespace Qivo {

// Relays the coordinator's signals as the port's own and passes the phone commands to
// DeviceCommands. The constructor takes the coordinator over and connects signal to signal, so
// listeners of the port need not know it. Reads go to the coordinator on demand, and no copy of
// its state is kept here.
LiveCoordinator::LiveCoordinator(DeviceCoordinator *coordinator, QObject *parent)
    : DeviceCoordinatorPort(parent)
    , m_coordinator(coordinator)
{
    // As a child it is deleted with this object. It must not be null, since the connections below
    // use it at once.
    m_coordinator->setParent(this);
    connect(m_coordinator, &DeviceCoordinator::stateChanged, this, &DeviceCoordinatorPort::stateChanged);
    connect(m_coordinator, &DeviceCoordinator::phonesChanged, this, &DeviceCoordinatorPort::phonesChanged);
    // A switch under way is told as phonesChanged too, so its listeners should read switchingTo()
    // again along with phones().
    connect(m_coordinator, &DeviceCoordinator::switchingToChanged, this, &DeviceCoordinatorPort::phonesChanged);
    connect(m_coordinator, &DeviceCoordinator::connectionIDChanged, this, &DeviceCoordinatorPort::connectionIDChanged);
}

void LiveCoordinator::feedDashboard(DashboardModel &model)
{
    followCoordinator(model, *m_coordinator);
}

std::optional<QString> LiveCoordinator::switchingTo() const
{
    const auto &phone = m_coordinator->switchingTo();
    return phone ? std::optional<QString>(phone->udid) : std::nullopt;
}

// The commands open their own sessions and never touch the coordinator, so
// they may run on any worker thread.
CommandResult LiveCoordinator::setWifiSync(const QString &udid, bool enabled)
{
    return DeviceCommands::setWifiSync(udid, enabled);
}

CommandResult LiveCoordinator::renameDevice(const QString &udid, const QString &name)
{
    return DeviceCommands::renameDevice(udid, name);
}

CommandResult LiveCoordinator::restartOrShutDown(bool shutDown, const QString &udid)
{
    return DeviceCommands::restartOrShutDown(shutDown, udid);
}

} // namespace Qivo

#include "moc_LiveCoordinator.cpp"
