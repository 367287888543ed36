#pragma once

#include "Device/HardwareReport.h"
#include "DeviceServices/DeviceSession.h"

#include <libimobiledevice/diagnostics_relay.h>

#include <optional>

namespace Qivo {

// A diagnostics-relay client on an open device handle, which must outlive
// it. The relay is told goodbye and freed when the owner goes, on every path.
// Blocking: worker threads only.
class DiagnosticsRelay
{
public:
    // None when the phone refuses or lacks the service.
    static std::optional<DiagnosticsRelay> start(const DeviceHandle &device);

    DiagnosticsRelay(DiagnosticsRelay &&other) noexcept;
    DiagnosticsRelay &operator=(DiagnosticsRelay &&) = delete;
    ~DiagnosticsRelay();

    diagnostics_relay_client_t get() const { return m_client; }

    // One IORegistry entry: the inner "IORegistry" dictionary of the reply
    // (or the reply itself); none when the query failed or came back empty.
    std::optional<QVariantMap> query(const RegistryEntry &entry) const;
    // The query above as the hardware-report builders take it.
    RegistryQuery registryQuery() const;

private:
    explicit DiagnosticsRelay(diagnostics_relay_client_t client)
        : m_client(client)
    {
    }
    diagnostics_relay_client_t m_client = nullptr;
};

// The whole hardware report of a phone; none when the phone cannot be opened,
// has no diagnostics relay, or answered not a single query. Opens and closes
// its own device session.
std::optional<HardwareReport> readHardwareReport(const QString &udid);
// Only the battery entries, in the same session shape; none likewise, or
// without a smart-battery entry.
std::optional<HardwareReport::Battery> readBatteryReport(const QString &udid);

} // namespace Qivo
