#pragma once

#include "Device/DeviceState.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace Qivo {

class DeviceCoordinator;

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
    // Changes with every new connection to a phone (a reconnection too) and
    // stays while it lasts: a phone tool that waited goes on only while it
    // is unchanged. A stand-in without connections keeps the null id.
    virtual QUuid connectionID() const { return {}; }
    // One polling round at once with a forced re-read, after a change the
    // phone accepted.
    virtual void refreshNow() { }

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
    // The real coordinator behind the port, for the pages that draw the
    // phone from its pictures and cable facts; none for a stand-in.
    virtual DeviceCoordinator *liveCoordinator() const { return nullptr; }

Q_SIGNALS:
    void stateChanged();
    void phonesChanged();
};

} // namespace Qivo
