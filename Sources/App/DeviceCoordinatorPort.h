// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/DeviceCommands.h"
#include "Device/DeviceListing.h"
#include "Device/DeviceState.h"
#include "DeviceServices/HomeScreen.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace Qivo {

class DashboardModel;

// What a phone command the user asked for came to. NotSent when it was not
// attempted (another operation ran, or the phone changed since the user
// asked); Failed keeps the cause, so the tool can say why the phone said no.
struct DeviceCommandOutcome
{
    enum class Kind { NotSent, Done, Failed };

    Kind kind = Kind::NotSent;
    std::optional<DeviceError> error; // set exactly when the command failed

    static DeviceCommandOutcome from(const CommandResult &result)
    {
        if (result)
            return { Kind::Done, std::nullopt };
        return { Kind::Failed, result.error() };
    }
    bool operator==(const DeviceCommandOutcome &) const = default;
};

// What the application shell and its pages need of the device coordinator:
// its observable state, the phones it lists, its runtime and connection ids,
// its change callback, its reads and its commands. The shell talks to the
// coordinator only through this, so it runs over the real coordinator or
// over a stand-in in tests; the defaults are a stand-in's (no connection of
// its own, no screen, no pictures, nothing to refresh).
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
    // Changes with every new connection to a phone (a replug or a
    // reconnection too) and stays while it lasts, with connectionIDChanged:
    // "the same connection" is this id. A stand-in keeps the null id.
    virtual QUuid connectionID() const { return {}; }
    // How the phone service answered the newest listing; a stand-in lists
    // through none.
    virtual std::optional<DeviceListing::PhoneService> phoneService() const { return std::nullopt; }
    // One polling round at once with a forced re-read, after a change the
    // phone accepted; ends when the round has.
    virtual QFuture<void> refreshNow() { return QtFuture::makeReadyFuture(); }
    // A new picture of the phone's screen unless the one held is younger.
    virtual QFuture<void> refreshScreenPicture(std::chrono::milliseconds maximumAge)
    {
        Q_UNUSED(maximumAge)
        return QtFuture::makeReadyFuture();
    }
    // The connected phone's home screen as last read, if any.
    virtual std::optional<HomeScreen> homeScreen() const { return std::nullopt; }
    // The icon of a system app of the connected phone; empty when unknown.
    virtual QByteArray systemIcon(const QString &bundleID) const
    {
        Q_UNUSED(bundleID)
        return {};
    }
    // A new screenshot of the connected phone; a stand-in has no screen.
    virtual void refreshScreenshot() { }
    // Feeds the dashboard what it shows of the phone, now and as it changes:
    // a stand-in gives its state and phones.
    virtual void feedDashboard(DashboardModel &model);

    // Called each time the UDID of the current phone changes.
    virtual void setDeviceChangeHandler(DeviceChangeHandler handler) = 0;
    virtual void switchToPhone(const QString &udid) = 0;
    virtual void startPolling() = 0;
    // At quit: new runtime and screenshot ids, so reads and screenshots still
    // in flight are dropped, and the polling ends.
    virtual void stopRuntime() = 0;

    // These block on the phone, so they run on worker threads only. Each
    // answers done when the phone accepted the request, or else the cause
    // the phone or its link gave.
    virtual CommandResult setWifiSync(const QString &udid, bool enabled) = 0;
    virtual CommandResult renameDevice(const QString &udid, const QString &name) = 0;
    virtual CommandResult restartOrShutDown(bool shutDown, const QString &udid) = 0;

    bool isConnected() const { return connectedDevice(state()) != nullptr; }

Q_SIGNALS:
    void stateChanged();
    void phonesChanged();
    void connectionIDChanged();
};

} // namespace Qivo
