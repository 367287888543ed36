#pragma once

#include "Apps/HomeScreen/IconState.h"
#include "DeviceServices/DeviceSession.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace Qivo {

// One session with the phone's springboard service (sbservices): the device
// handle and the client, freed client first. The lockdown session only
// starts the service and reads the facts below, and is closed before start()
// returns. Blocking; worker threads only. Not copyable, movable.
class SpringboardSession
{
public:
    // Errors: those of DeviceHandle::open (NoDevice), LockdownSession::start
    // (Locked, NotTrusted, TrustDenied, …) and startService
    // (ServiceUnavailable when the phone refuses the service).
    static DeviceResult<SpringboardSession> start(const QString &udid);

    // The icon state in format "2". Errors: the sbservices codes (Timeout,
    // ConnectionLost, …); InvalidReply when the reply is not an array.
    DeviceResult<IconState> iconState();
    // Sends a whole icon state; the phone gives no answer, so success means
    // only that it was sent. Errors: the sbservices codes; InvalidArgument
    // for a state that is not an array.
    std::optional<DeviceError> setIconState(const IconState &state);
    // The app's icon as PNG; none when the phone has none or the request failed.
    std::optional<QByteArray> iconPng(const QString &bundleId);

    // Read while starting: "ProductVersion" (empty when unreadable) and the
    // icon grid (4 × 6 for what cannot be read or is out of range).
    QString productVersion() const { return m_productVersion; }
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }

private:
    SpringboardSession(DeviceHandle device, ServiceClient<sbservices_client_t> client)
        : m_device(std::move(device))
        , m_client(std::move(client))
    {
    }
    DeviceHandle m_device;
    ServiceClient<sbservices_client_t> m_client;
    QString m_productVersion;
    int m_columns = 4;
    int m_rows = 6;
};

} // namespace Qivo
