// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "App/DeviceCoordinatorPort.h"
#include "Device/DeviceCoordinator.h"

namespace Qivo {

// The shell's view of the real device coordinator, which it owns: its state,
// phones and change callback as the shell needs them, and the phone commands
// sent through their own sessions.
class LiveCoordinator final : public DeviceCoordinatorPort
{
    Q_OBJECT
    Q_PROPERTY(QObject *coordinator READ coordinatorObject CONSTANT)

public:
    // The default argument is evaluated at each call, so every LiveCoordinator made without one
    // gets a coordinator of its own. One passed in must come from `new` and have no other owner,
    // because it becomes a child of this object and is deleted with it.
    explicit LiveCoordinator(DeviceCoordinator *coordinator = new DeviceCoordinator, QObject *parent = nullptr);

    // The reference is good only as long as this object lives.
    DeviceCoordinator &coordinator() const { return *m_coordinator; }
    // For the pages that draw the phone.
    QObject *coordinatorObject() const { return m_coordinator; }

    // The reads below ask the coordinator at each call, so a slot of stateChanged sees the values
    // of that moment.
    DeviceState state() const override { return m_coordinator->state(); }
    QList<PhoneSummary> phones() const override { return m_coordinator->phones(); }
    std::optional<QString> switchingTo() const override;
    QUuid runtimeID() const override { return m_coordinator->runtimeID(); }
    QUuid connectionID() const override { return m_coordinator->connectionID(); }
    std::optional<DeviceListing::PhoneService> phoneService() const override { return m_coordinator->phoneService(); }
    QFuture<void> refreshNow() override { return m_coordinator->refreshNow(); }
    QFuture<void> refreshScreenPicture(std::chrono::milliseconds maximumAge) override
    {
        return m_coordinator->refreshScreenPicture(maximumAge);
    }
    std::optional<HomeScreen> homeScreen() const override { return m_coordinator->homeScreen(); }
    QByteArray systemIcon(const QString &bundleID) const override
    {
        // A bundle id without a stored icon gives an empty array, not an error.
        return m_coordinator->systemIcons().value(bundleID);
    }
    void refreshScreenshot() override { m_coordinator->refreshScreenshot(); }
    void feedDashboard(DashboardModel &model) override;
    void setDeviceChangeHandler(DeviceChangeHandler handler) override
    {
        // Assigned, not added: a second handler takes the place of the first.
        m_coordinator->onDeviceChange = std::move(handler);
    }
    void switchToPhone(const QString &udid) override { m_coordinator->switchToPhone(udid); }
    void startPolling() override { m_coordinator->startPolling(); }
    void stopRuntime() override { m_coordinator->stop(); }
    CommandResult setWifiSync(const QString &udid, bool enabled) override;
    CommandResult renameDevice(const QString &udid, const QString &name) override;
    CommandResult restartOrShutDown(bool shutDown, const QString &udid) override;

private:
    // Never null, as the constructor uses it straight away; freed through QObject parentage, so
    // there is no destructor to write.
    DeviceCoordinator *m_coordinator;
};

} // namespace Qivo
