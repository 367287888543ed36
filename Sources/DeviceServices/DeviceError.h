// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/PlistFault.h"

#include <QString>

#include <libimobiledevice/afc.h>
#include <libimobiledevice/companion_proxy.h>
#include <libimobiledevice/diagnostics_relay.h>
#include <libimobiledevice/house_arrest.h>
#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/property_list_service.h>
#include <libimobiledevice/sbservices.h>
#include <libimobiledevice/screenshotr.h>
#include <libimobiledevice/service.h>

#include <utility>
#include <variant>

namespace Qivo {

// What went wrong talking to a phone, in one vocabulary for every service.
// The library's own number and the call that failed are kept as detail.
struct DeviceError
{
    enum class Kind {
        NoDevice, // the phone is not attached (or went away)
        Timeout, // the phone did not answer in time
        Locked, // the phone is locked with its passcode
        TrustDenied, // the user refused to trust this computer
        NotTrusted, // pairing is missing, pending or invalid
        ConnectionLost, // the link broke (mux, TLS, short data)
        ServiceUnavailable, // the service could not be started or refused us
        NotFound, // the path or item does not exist on the phone
        AlreadyExists,
        NoSpace,
        PermissionDenied,
        InvalidReply, // the phone answered something we cannot read
        InvalidArgument, // our own call was malformed
        Cancelled,
        Failed, // anything else
    };

    Kind kind = Kind::Failed;
    QString operation; // the library call or step that failed
    int code = 0; // the library's own code, 0 when there is none
    QString detail; // the service's own words, when it gave any
    // For an InvalidReply: why the property-list gate refused the reply, when
    // it did (taken from the gate's verdict on this thread as a library's
    // error code is mapped; the device layer and AFC read no lists).
    PlistFault fault = PlistFault::None;

    bool operator==(const DeviceError &) const = default;
};

// One line for logs and support reports, e.g. "afc_file_read: timeout (AFC 12)".
QString describe(const DeviceError &error);
QString describe(DeviceError::Kind kind);

// One mapping per library error type, each an exhaustive switch.
DeviceError deviceError(idevice_error_t code, const QString &operation);
DeviceError deviceError(lockdownd_error_t code, const QString &operation);
DeviceError deviceError(afc_error_t code, const QString &operation);
DeviceError deviceError(house_arrest_error_t code, const QString &operation);
DeviceError deviceError(service_error_t code, const QString &operation);
DeviceError deviceError(property_list_service_error_t code, const QString &operation);
DeviceError deviceError(sbservices_error_t code, const QString &operation);
DeviceError deviceError(screenshotr_error_t code, const QString &operation);
DeviceError deviceError(diagnostics_relay_error_t code, const QString &operation);
DeviceError deviceError(companion_proxy_error_t code, const QString &operation);
// In InstallationProxy.cpp.
DeviceError deviceError(instproxy_error_t code, const QString &operation);
DeviceError deviceError(DeviceError::Kind kind, const QString &operation, const QString &detail = {});

// A value or a DeviceError.
template <typename T> class DeviceResult
{
public:
    DeviceResult(T value)
        : m_state(std::move(value))
    {
    }
    DeviceResult(DeviceError error)
        : m_state(std::move(error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() { return std::get<0>(m_state); }
    const T &value() const { return std::get<0>(m_state); }
    T &operator*() { return value(); }
    const T &operator*() const { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    const DeviceError &error() const { return std::get<1>(m_state); }

private:
    std::variant<T, DeviceError> m_state;
};

} // namespace Qivo
