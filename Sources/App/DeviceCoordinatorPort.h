#pragma once

#include "Device/DeviceState.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace Qivo {

// What the application shell needs of the device coordinator: its observable
// state, the phones it lists, its runtime id, its change callback and its
// commands. The shell talks to the coordinator only through this, so it can
// run over the real coordinator or over a stand-in in tests.
//
// Everything is main thread only except the three commands, which block on
// the phone and are called on worker threads (they must not touch the
// coordinator's state).
class DeviceCoordinatorPort : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY stateChanged)

public:
    // The new current phone's UDID, or none when no phone is current.
    using DeviceChangeHandler = std::function<void(const std::optional<QString> &udid)>;

    using QObject::QObject;

    virtual DeviceState state() const = 0;
    virtual QList<PhoneSummary> phones() const = 0;
    // The phone a switch by hand is waiting for, if any.
    virtual std::optional<QString> switchingTo() const = 0;
    // Changes when the runtime stops: results of an older runtime are dropped.
    virtual QUuid runtimeID() const = 0;

    // Called each time the UDID of the current phone changes.
    virtual void setDeviceChangeHandler(DeviceChangeHandler handler) = 0;
    virtual void switchToPhone(const QString &udid) = 0;
    virtual void startPolling() = 0;
    // At quit: new runtime and screenshot ids, so reads and screenshots still
    // in flight are dropped, and the polling ends.
    virtual void stopRuntime() = 0;

    // Blocking; worker threads only. True when the phone accepted.
    virtual bool setWifiSync(const QString &udid, bool enabled) = 0;
    virtual bool renameDevice(const QString &udid, const QString &name) = 0;
    virtual bool restartOrShutDown(bool shutDown, const QString &udid) = 0;

    bool isConnected() const { return connectedDevice(state()) != nullptr; }

Q_SIGNALS:
    void stateChanged();
    void phonesChanged();
};

// The coordinator the application runs over until the device coordinator
// joins it: no phone is ever listed, nothing polls, every command fails.
class StandbyCoordinator final : public DeviceCoordinatorPort
{
    Q_OBJECT

public:
    using DeviceCoordinatorPort::DeviceCoordinatorPort;

    DeviceState state() const override { return DeviceStates::Disconnected{}; }
    QList<PhoneSummary> phones() const override { return {}; }
    std::optional<QString> switchingTo() const override { return std::nullopt; }
    QUuid runtimeID() const override { return m_runtimeID; }
    void setDeviceChangeHandler(DeviceChangeHandler handler) override { m_handler = std::move(handler); }
    void switchToPhone(const QString &) override {}
    void startPolling() override {}
    void stopRuntime() override { m_runtimeID = QUuid::createUuid(); }
    bool setWifiSync(const QString &, bool) override { return false; }
    bool renameDevice(const QString &, const QString &) override { return false; }
    bool restartOrShutDown(bool, const QString &) override { return false; }

private:
    QUuid m_runtimeID = QUuid::createUuid();
    DeviceChangeHandler m_handler;
};

} // namespace Qivo
