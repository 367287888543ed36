#include "Device/ConnectedDeviceReader.h"

#include "Device/DiagnosticsRelay.h"
#include "Device/LockdownRecords.h"
#include "Device/PhoneValues.h"
#include "Device/StorageInfo.h"
#include "DeviceServices/AirTrafficProbe.h"
#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/PropertyListBridge.h"

#include <libimobiledevice/companion_proxy.h>

namespace Qivo::ConnectedDeviceReader {

namespace {
constexpr qint64 watchCacheSeconds = 300;

std::optional<QVariant> lockdownValue(LockdownSession &lockdown, const char *domain, const char *key)
{
    auto value = lockdown.value(domain, key);
    if (!value)
        return std::nullopt;
    return *value;
}
} // namespace

PairedWatchCache &PairedWatchCache::shared()
{
    static PairedWatchCache cache;
    return cache;
}

std::optional<qint64> PairedWatchCache::count(const QString &udid, const std::function<std::optional<qint64>()> &read)
{
    std::optional<Entry> entry;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_entries.constFind(udid);
        if (found != m_entries.constEnd())
            entry = *found;
    }
    if (entry && entry->read.secsTo(m_now()) < watchCacheSeconds)
        return entry->count;
    const std::optional<qint64> count = read();
    if (count) {
        const std::lock_guard lock(m_mutex);
        m_entries.insert(udid, Entry { m_now(), *count });
    }
    return count;
}

DeviceRead handshakeOutcome(int lockdownCode)
{
    switch (lockdownCode) {
    case LOCKDOWN_E_PASSWORD_PROTECTED:
        return DeviceReads::Pairing { PairingStep::Unlock };
    case LOCKDOWN_E_USER_DENIED_PAIRING:
        return DeviceReads::Pairing { PairingStep::Denied };
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
    case LOCKDOWN_E_MISSING_HOST_ID:
    case LOCKDOWN_E_INVALID_HOST_ID:
    case LOCKDOWN_E_MISSING_PAIR_RECORD:
    case LOCKDOWN_E_INVALID_PAIR_RECORD:
        return DeviceReads::Pairing { PairingStep::Trust };
    default:
        // Saving the pair record failing, a dropped link and the rest: the
        // next round asks again, no pairing step can help.
        return DeviceReads::Unreadable {};
    }
}

std::optional<QVariantMap> lockdownDictionary(LockdownSession &lockdown, const char *domain, const char *key)
{
    const std::optional<QVariant> value = lockdownValue(lockdown, domain, key);
    return value ? PhoneValues::map(*value) : std::nullopt;
}

std::optional<QString> lockdownString(LockdownSession &lockdown, const char *domain, const char *key)
{
    const std::optional<QVariant> value = lockdownValue(lockdown, domain, key);
    return value ? PhoneValues::text(*value) : std::nullopt;
}

std::optional<bool> lockdownBool(LockdownSession &lockdown, const char *domain, const char *key)
{
    const std::optional<QVariant> value = lockdownValue(lockdown, domain, key);
    return value ? PhoneValues::flag(*value) : std::nullopt;
}

std::optional<DeviceInfo> readDeviceInfo(LockdownSession &lockdown, const QString &udid)
{
    const std::optional<QVariantMap> root = lockdownDictionary(lockdown, nullptr);
    if (!root)
        return std::nullopt;
    return LockdownRecords::deviceInfo(*root, udid,
        [&lockdown] { return lockdownString(lockdown, nullptr, Phone::Key::deviceEnclosureColor); });
}

void readDeviceProfile(LockdownSession &lockdown, DeviceInfo &info)
{
    DeviceProfile &profile = info.profile;
    if (const auto international = lockdownDictionary(lockdown, Phone::Domain::international))
        LockdownRecords::applyInternational(profile, *international);
    if (const auto backup = lockdownDictionary(lockdown, Phone::Domain::backup))
        LockdownRecords::applyBackup(profile, *backup);
    if (const auto setup = lockdownDictionary(lockdown, Phone::Domain::purpleBuddy))
        profile.applySetup(*setup);
    profile.findMyEnabled = lockdownBool(lockdown, Phone::Domain::findMy, Phone::Key::findMyAssociated);
    profile.restoreState = lockdownString(lockdown, Phone::Domain::restore, Phone::Key::restoreState);
    if (const auto dataSync = lockdownDictionary(lockdown, Phone::Domain::dataSync))
        LockdownRecords::applyDataSync(profile, *dataSync);
}

std::optional<BatteryInfo> readBatteryInfo(LockdownSession &lockdown)
{
    const auto domain = lockdownDictionary(lockdown, Phone::Domain::battery);
    return domain ? LockdownRecords::batteryInfo(*domain) : std::nullopt;
}

std::optional<qint64> readPairedWatches(const DeviceHandle &device)
{
    companion_proxy_client_t raw = nullptr;
    if (companion_proxy_client_start_service(device.get(), &raw, Phone::Label::app) != COMPANION_PROXY_E_SUCCESS
        || !raw) {
        if (raw)
            companion_proxy_client_free(raw);
        return std::nullopt;
    }
    const OwnedHandle<companion_proxy_client_t, companion_proxy_client_free> client(raw);
    const OwnedHandle<plist_t, plist_free> request(plist_new_dict());
    plist_dict_set_item(
        request.get(), Phone::Companion::commandKey, plist_new_string(Phone::Companion::deviceRegistry));
    if (companion_proxy_send(client.get(), request.get()) != COMPANION_PROXY_E_SUCCESS)
        return std::nullopt;
    plist_t replyNode = nullptr;
    const auto code = companion_proxy_receive(client.get(), &replyNode);
    const OwnedHandle<plist_t, plist_free> reply(replyNode);
    if (code != COMPANION_PROXY_E_SUCCESS || !reply)
        return std::nullopt;
    const std::optional<QVariant> converted = plistToFoundation(reply.get());
    const std::optional<QVariantMap> map = converted ? PhoneValues::map(*converted) : std::nullopt;
    return map ? LockdownRecords::pairedWatchCount(*map) : std::nullopt;
}

DeviceRead readConnectedDevice(const QString &udid, bool isWireless, const ReadOptions &options)
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return DeviceReads::Unreadable {};
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown)
        return handshakeOutcome(lockdown.error().code);

    // Without the root dictionary the read is unreadable whatever the other
    // domains say, so they are not asked.
    std::optional<DeviceInfo> info = readDeviceInfo(*lockdown, udid);
    if (!info)
        return DeviceReads::Unreadable {};
    readDeviceProfile(*lockdown, *info);
    PairedWatchCache &watches = options.watches ? *options.watches : PairedWatchCache::shared();
    info->profile.pairedWatchCount = watches.count(udid, [&] { return readPairedWatches(*device); });

    std::optional<BatteryInfo> battery = readBatteryInfo(*lockdown);
    if (battery && LockdownRecords::needsBatteryReport(*battery)) {
        const auto report = options.batteryReport ? options.batteryReport(udid) : readBatteryReport(udid);
        if (report)
            LockdownRecords::completeBattery(*battery, *report);
    }

    std::optional<StorageInfo> storage;
    if (const auto diskUsage = lockdownDictionary(*lockdown, Phone::Domain::diskUsage)) {
        const std::optional<qint64> purgeable = AirTrafficProbe::readPurgeableSize(udid, *device, *lockdown);
        storage = StorageInfo::fromDiskUsage(*diskUsage, purgeable);
    }

    const std::optional<bool> wifi
        = lockdownBool(*lockdown, Phone::Domain::wirelessLockdown, Phone::Key::enableWifiConnections);

    return DeviceReads::Device { ConnectedDevice { *info, battery, storage, isWireless, wifi } };
}

} // namespace Qivo::ConnectedDeviceReader
