#include "Device/DiagnosticsRelay.h"

#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/PropertyListBridge.h"

namespace Qivo {

std::optional<DiagnosticsRelay> DiagnosticsRelay::start(const DeviceHandle &device)
{
    diagnostics_relay_client_t client = nullptr;
    const auto code = diagnostics_relay_client_start_service(device.get(), &client, Phone::Label::app);
    if (code != DIAGNOSTICS_RELAY_E_SUCCESS || !client) {
        if (client)
            diagnostics_relay_client_free(client);
        return std::nullopt;
    }
    return DiagnosticsRelay(client);
}

DiagnosticsRelay::DiagnosticsRelay(DiagnosticsRelay &&other) noexcept
    : m_client(other.m_client)
{
    other.m_client = nullptr;
}

DiagnosticsRelay::~DiagnosticsRelay()
{
    if (!m_client)
        return;
    // The phone may already have gone (after a restart request); the goodbye's
    // own result tells nothing then.
    diagnostics_relay_goodbye(m_client);
    diagnostics_relay_client_free(m_client);
}

std::optional<QVariantMap> DiagnosticsRelay::query(const RegistryEntry &entry) const
{
    const QByteArray value = entry.value.toUtf8();
    const char *name = entry.by == RegistryEntry::By::Name ? value.constData() : nullptr;
    const char *entryClass = entry.by == RegistryEntry::By::Class ? value.constData() : nullptr;
    plist_t reply = nullptr;
    const auto code = diagnostics_relay_query_ioregistry_entry(m_client, name, entryClass, &reply);
    const OwnedHandle<plist_t, plist_free> owned(reply);
    if (code != DIAGNOSTICS_RELAY_E_SUCCESS || !owned)
        return std::nullopt;
    return registryEntryFromReply(plistToFoundation(owned.get()));
}

RegistryQuery DiagnosticsRelay::registryQuery() const
{
    return [this](const RegistryEntry &entry) { return query(entry); };
}

namespace {

template <typename Read>
auto withRelay(const QString &udid, Read read) -> decltype(read(std::declval<const DiagnosticsRelay &>()))
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return std::nullopt;
    const std::optional<DiagnosticsRelay> relay = DiagnosticsRelay::start(*device);
    if (!relay)
        return std::nullopt;
    return read(*relay);
}

} // namespace

std::optional<HardwareReport> readHardwareReport(const QString &udid)
{
    return withRelay(udid, [](const DiagnosticsRelay &relay) { return buildHardwareReport(relay.registryQuery()); });
}

std::optional<HardwareReport::Battery> readBatteryReport(const QString &udid)
{
    return withRelay(
        udid, [](const DiagnosticsRelay &relay) { return Qivo::readBatteryReport(relay.registryQuery()); });
}

} // namespace Qivo
