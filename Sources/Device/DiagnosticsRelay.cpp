// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/DiagnosticsRelay.h"

#include "Device/DeviceLog.h"
#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/PropertyListBridge.h"

namespace Qivo {

// Reads hardware facts from a phone through its diagnostics relay. A shared helper opens the
// device, then a lockdown session, then the relay, hands the relay to one reader and turns a
// failure at any step into one logged error. The reader asks for IORegistry entries through a
// callable bound to that relay. The two public reports differ only in their reader and in the
// error given when it returns nothing.
DeviceResult<DiagnosticsRelay> DiagnosticsRelay::start(const DeviceHandle &device, LockdownSession &lockdown)
{
    auto client = startService<diagnostics_relay_client_t>(device, lockdown, Phone::Service::diagnosticsRelay);
    if (!client)
        return client.error();
    return DiagnosticsRelay(std::move(*client));
}

std::optional<QVariantMap> DiagnosticsRelay::query(const RegistryEntry &entry) const
{
    // Both pointers below look into this buffer, so it must stay alive until the query returns;
    // the selector not in use stays null.
    const QByteArray value = entry.value.toUtf8();
    const char *name = entry.by == RegistryEntry::By::Name ? value.constData() : nullptr;
    const char *entryClass = entry.by == RegistryEntry::By::Class ? value.constData() : nullptr;
    plist_t reply = nullptr;
    const auto code = diagnostics_relay_query_ioregistry_entry(get(), name, entryClass, &reply);
    // Takes ownership before the code is checked, so a reply that came with an error is freed too.
    const OwnedHandle<plist_t, plist_free> owned(reply);
    if (code != DIAGNOSTICS_RELAY_E_SUCCESS || !owned)
        return std::nullopt;
    return registryEntryFromReply(plistToFoundation(owned.get()));
}

RegistryQuery DiagnosticsRelay::registryQuery() const
{
    // Captures this, so the callable must not be used after the relay is destroyed or moved.
    return [this](const RegistryEntry &entry) { return query(entry); };
}

namespace {

template <typename T, typename Read>
DeviceResult<T> withRelay(const QString &udid, const char *what, DeviceError::Kind missing, Read read)
{
    auto fail = [&](const DeviceError &error) -> DeviceResult<T> {
        qCWarning(lcDevice).noquote() << what << "failed:" << describe(error);
        return error;
    };
    // Locals are destroyed in reverse order: the relay goes before the device handle it borrows.
    auto device = DeviceHandle::open(udid);
    if (!device)
        return fail(device.error());
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown)
        return fail(lockdown.error());
    auto relay = DiagnosticsRelay::start(*device, *lockdown);
    if (!relay)
        return fail(relay.error());
    std::optional<T> value = read(*relay);
    if (!value)
        return fail(deviceError(missing, QStringLiteral("diagnostics_relay_query_ioregistry_entry")));
    return std::move(*value);
}

} // namespace

DeviceResult<HardwareReport> readHardwareReport(const QString &udid)
{
    return withRelay<HardwareReport>(udid, "hardware report", DeviceError::Kind::InvalidReply,
        [](const DiagnosticsRelay &relay) { return buildHardwareReport(relay.registryQuery()); });
}

DeviceResult<HardwareReport::Battery> readBatteryReport(const QString &udid)
{
    return withRelay<HardwareReport::Battery>(udid, "battery report", DeviceError::Kind::NotFound,
        [](const DiagnosticsRelay &relay) { return Qivo::readBatteryReport(relay.registryQuery()); });
}

} // namespace Qivo
