// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/HardwareReport.h"
#include "DeviceServices/DeviceSession.h"

#include <libimobiledevice/diagnostics_relay.h>

#include <optional>

namespace Qivo {

// A diagnostics-relay client started through a lockdown session; borrows the
// device handle, which must outlive it. The relay is told goodbye and freed
// when the owner goes, on every path. Blocking: worker threads only.
class DiagnosticsRelay
{
public:
    // Errors: those of startService (ServiceUnavailable when the phone
    // refuses or lacks the relay), then the relay's own codes.
    static DeviceResult<DiagnosticsRelay> start(const DeviceHandle &device, LockdownSession &lockdown);

    diagnostics_relay_client_t get() const { return m_client.get(); }

    // One IORegistry entry: the inner "IORegistry" dictionary of the reply
    // (or the reply itself); none when the query failed or came back empty.
    std::optional<QVariantMap> query(const RegistryEntry &entry) const;
    // The query above as the hardware-report builders take it.
    RegistryQuery registryQuery() const;

private:
    explicit DiagnosticsRelay(ServiceClient<diagnostics_relay_client_t> client)
        : m_client(std::move(client))
    {
    }
    ServiceClient<diagnostics_relay_client_t> m_client;
};

// The whole hardware report of a phone. Opens and closes its own device
// session. Errors: those of DeviceHandle::open, LockdownSession::start and
// DiagnosticsRelay::start; InvalidReply when the relay answered not a single
// query. Each failure leaves one warning in "qivo.device".
DeviceResult<HardwareReport> readHardwareReport(const QString &udid);
// Only the battery entries, in the same session shape; the same errors, and
// NotFound without a smart-battery entry.
DeviceResult<HardwareReport::Battery> readBatteryReport(const QString &udid);

} // namespace Qivo
