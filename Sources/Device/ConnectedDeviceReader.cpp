// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/ConnectedDeviceReader.h"

#include "Device/DeviceLog.h"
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
// The comparison is strict: an entry 299 s old is used, one of 300 s is read anew.
constexpr qint64 watchCacheSeconds = 300;

// Drops the error of a failed call without logging it, so the typed helpers below report a failed
// request and a value of the wrong kind in the same way.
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

// Threads that miss the cache for one phone at the same time may each call read(); the last insert
// wins.
std::optional<qint64> PairedWatchCache::count(const QString &udid, const std::function<std::optional<qint64>()> &read)
{
    // Copied out of the hash, because the entry is still needed after the lock is released and
    // another thread may change the hash by then.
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
    // A count of 0 is a result and is stored. A failure is not, so the next call asks again; an
    // expired entry stays in the hash but is not handed out in its place.
    if (count) {
        const std::lock_guard lock(m_mutex);
        m_entries.insert(udid, Entry { m_now(), *count });
    }
    return count;
}

DeviceRead handshakeOutcome(const DeviceError &error)
{
    using Kind = DeviceError::Kind;
    // There is no default label, so a compiler that warns about unhandled enum values points here
    // when a kind is added, and someone has to decide whether it is a pairing step.
    switch (error.kind) {
    case Kind::Locked:
        return DeviceReads::Pairing { PairingStep::Unlock };
    case Kind::TrustDenied:
        return DeviceReads::Pairing { PairingStep::Denied };
    case Kind::NotTrusted:
        return DeviceReads::Pairing { PairingStep::Trust };
    case Kind::NoDevice:
    case Kind::Timeout:
    case Kind::ConnectionLost:
    case Kind::ServiceUnavailable:
    case Kind::NotFound:
    case Kind::AlreadyExists:
    case Kind::NoSpace:
    case Kind::PermissionDenied:
    case Kind::InvalidReply:
    case Kind::InvalidArgument:
    case Kind::Cancelled:
    case Kind::Failed:
        // Saving the pair record failing, a dropped link and the rest: the
        // next round asks again, no pairing step can help.
        break;
    }
    return DeviceReads::Unreadable { error };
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

// With domain and key both null, lockdown returns its root dictionary. The enclosure colour is
// passed as a callable, so that extra request is made only if deviceInfo calls it.
DeviceResult<DeviceInfo> readDeviceInfo(LockdownSession &lockdown, const QString &udid)
{
    const auto value = lockdown.value(nullptr, nullptr);
    if (!value)
        return value.error();
    const std::optional<QVariantMap> root = PhoneValues::map(*value);
    if (!root)
        return deviceError(
            DeviceError::Kind::InvalidReply, QStringLiteral("lockdownd_get_value"), QStringLiteral("root"));
    return LockdownRecords::deviceInfo(
        *root, udid, [&lockdown] { return lockdownString(lockdown, nullptr, Phone::Key::deviceEnclosureColor); });
}

// Each domain is a request of its own, and one that fails does not stop the next.
void readDeviceProfile(LockdownSession &lockdown, DeviceInfo &info)
{
    DeviceProfile &profile = info.profile;
    if (const auto international = lockdownDictionary(lockdown, Phone::Domain::international))
        LockdownRecords::applyInternational(profile, *international);
    if (const auto backup = lockdownDictionary(lockdown, Phone::Domain::backup))
        LockdownRecords::applyBackup(profile, *backup);
    if (const auto setup = lockdownDictionary(lockdown, Phone::Domain::purpleBuddy))
        profile.applySetup(*setup);
    // These two are assigned directly, so a failed read resets them to none, whereas a failed
    // dictionary above leaves its fields as they were.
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

std::optional<qint64> readPairedWatches(const DeviceHandle &device, LockdownSession &lockdown)
{
    // Every failure below leaves through this lambda, which gives one warning per attempt.
    auto fail = [](const DeviceError &error) -> std::optional<qint64> {
        qCWarning(lcDevice).noquote() << "paired watches unread:" << describe(error);
        return std::nullopt;
    };
    auto client = startService<companion_proxy_client_t>(device, lockdown, Phone::Service::companionProxy);
    if (!client)
        return fail(client.error());
    const OwnedHandle<plist_t, plist_free> request(plist_new_dict());
    // The dictionary takes over the string node, so freeing the request frees both.
    plist_dict_set_item(
        request.get(), Phone::Companion::commandKey, plist_new_string(Phone::Companion::deviceRegistry));
    if (const auto sent = companion_proxy_send(client->get(), request.get()); sent != COMPANION_PROXY_E_SUCCESS)
        return fail(deviceError(sent, QStringLiteral("companion_proxy_send")));
    plist_t replyNode = nullptr;
    const auto code = companion_proxy_receive(client->get(), &replyNode);
    // Takes ownership before the code is checked, so a node that came with an error is freed too.
    const OwnedHandle<plist_t, plist_free> reply(replyNode);
    if (code != COMPANION_PROXY_E_SUCCESS)
        return fail(deviceError(code, QStringLiteral("companion_proxy_receive")));
    // None passes down the chain: a missing node, a reply that is no dictionary and one without a
    // usable count all end in the single InvalidReply below.
    const std::optional<QVariant> converted = reply ? plistToFoundation(reply.get()) : std::nullopt;
    const std::optional<QVariantMap> map = converted ? PhoneValues::map(*converted) : std::nullopt;
    const std::optional<qint64> count = map ? LockdownRecords::pairedWatchCount(*map) : std::nullopt;
    if (!count)
        return fail(deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("companion_proxy_receive")));
    return count;
}

// The device handle, the handshake and the root dictionary come first, and only they can end the
// read early. Watches, battery, storage and the Wi-Fi flag come later, and a failure there just
// leaves that value none.
DeviceRead readConnectedDevice(const QString &udid, bool isWireless, const ReadOptions &options)
{
    auto unreadable = [](const DeviceError &error) -> DeviceRead {
        qCWarning(lcDevice).noquote() << "phone unreadable:" << describe(error);
        return DeviceReads::Unreadable { error };
    };
    auto device = DeviceHandle::open(udid);
    if (!device)
        return unreadable(device.error());
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown) {
        // Decides between the two ways out: a pairing step is returned with a debug line, anything
        // else goes through unreadable() and its warning.
        DeviceRead outcome = handshakeOutcome(lockdown.error());
        if (std::holds_alternative<DeviceReads::Unreadable>(outcome))
            return unreadable(lockdown.error());
        // A pairing step is a state the page shows, asked again every round.
        qCDebug(lcDevice).noquote() << "pairing pending:" << describe(lockdown.error());
        return outcome;
    }

    // Without the root dictionary the read is unreadable whatever the other
    // domains say, so they are not asked.
    auto info = readDeviceInfo(*lockdown, udid);
    if (!info)
        return unreadable(info.error());
    readDeviceProfile(*lockdown, *info);
    PairedWatchCache &watches = options.watches ? *options.watches : PairedWatchCache::shared();
    // The lambda runs only on a cache miss and before count() returns, so capturing the local
    // handles by reference is sound.
    info->profile.pairedWatchCount = watches.count(udid, [&] { return readPairedWatches(*device, *lockdown); });

    std::optional<BatteryInfo> battery = readBatteryInfo(*lockdown);
    // The report is a second request to the phone, made only when the lockdown values have gaps.
    if (battery && LockdownRecords::needsBatteryReport(*battery)) {
        std::optional<HardwareReport::Battery> report;
        // An injected reader replaces the relay entirely: if it returns none, the relay is not
        // tried and the battery keeps its lockdown values.
        if (options.batteryReport) {
            report = options.batteryReport(udid);
        } else if (auto read = readBatteryReport(udid)) {
            report = *read;
        }
        if (report)
            LockdownRecords::completeBattery(*battery, *report);
    }

    std::optional<StorageInfo> storage;
    if (const auto diskUsage = lockdownDictionary(*lockdown, Phone::Domain::diskUsage)) {
        // Asked only once disk usage is known, as the purgeable size merely supplements it. It is
        // passed on as an optional, so none does not prevent the call that builds the storage
        // value.
        const std::optional<qint64> purgeable = AirTrafficProbe::readPurgeableSize(udid, *device, *lockdown);
        storage = StorageInfo::fromDiskUsage(*diskUsage, purgeable);
    }

    // None means the phone gave no answer or no boolean, which is different from false.
    const std::optional<bool> wifi
        = lockdownBool(*lockdown, Phone::Domain::wirelessLockdown, Phone::Key::enableWifiConnections);

    return DeviceReads::Device { ConnectedDevice { *info, battery, storage, isWireless, wifi } };
}

} // namespace Qivo::ConnectedDeviceReader
