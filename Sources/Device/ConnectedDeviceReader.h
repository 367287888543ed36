// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/DeviceState.h"
#include "Device/HardwareReport.h"
#include "DeviceServices/DeviceSession.h"

#include <QDateTime>
#include <QHash>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <optional>

// The one full read of a phone and the lockdown value helpers the other
// reads of the device session share. Everything here blocks on the phone:
// worker threads only. Nothing throws; a read that ends unreadable carries
// its DeviceError and leaves one warning in "qivo.device", a profile value
// that cannot be read leaves its field none.
namespace Qivo::ConnectedDeviceReader {

// The paired-watch counts of the process, so a phone is asked at most once
// per five minutes while its reads succeed. Thread-safe; the lock is never
// held while a phone is asked.
class PairedWatchCache
{
public:
    using Clock = std::function<QDateTime()>;
    explicit PairedWatchCache(Clock now = &QDateTime::currentDateTimeUtc)
        : m_now(std::move(now))
    {
    }

    static PairedWatchCache &shared();

    // The cached count when it is younger than 300 s (a date in the future
    // counts as fresh), else `read()`; only a count that came back is stored.
    std::optional<qint64> count(const QString &udid, const std::function<std::optional<qint64>()> &read);

private:
    struct Entry
    {
        QDateTime read;
        qint64 count = 0;
    };
    Clock m_now;
    std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
};

// How a failed pairing handshake shows, from the error's kind alone (the
// lockdown codes are mapped once, by deviceError): Locked asks to unlock,
// TrustDenied is denied, NotTrusted asks for trust; every other kind is
// unreadable and carries the error.
DeviceRead handshakeOutcome(const DeviceError &error);

// Lockdown values of one domain and key (either may be null): none when the
// call fails or the value is of another kind.
std::optional<QVariantMap> lockdownDictionary(LockdownSession &lockdown, const char *domain, const char *key = nullptr);
std::optional<QString> lockdownString(LockdownSession &lockdown, const char *domain, const char *key);
std::optional<bool> lockdownBool(LockdownSession &lockdown, const char *domain, const char *key);

// Identity and the root-dictionary profile fields. Errors: those of
// LockdownSession::value; InvalidReply when the root is no dictionary.
DeviceResult<DeviceInfo> readDeviceInfo(LockdownSession &lockdown, const QString &udid);
// The settings of the other profile domains; an unreadable domain leaves its
// fields none.
void readDeviceProfile(LockdownSession &lockdown, DeviceInfo &info);
std::optional<BatteryInfo> readBatteryInfo(LockdownSession &lockdown);
// The paired-watch count from the companion registry, over a service started
// through `lockdown`; none (and a warning) when the service, the exchange or
// the reply fails.
std::optional<qint64> readPairedWatches(const DeviceHandle &device, LockdownSession &lockdown);

// What a full read may use besides the phone: the watch cache and the battery
// report (injected so tests can count and replace them).
struct ReadOptions
{
    PairedWatchCache *watches = nullptr; // the shared cache when null
    std::function<std::optional<HardwareReport::Battery>(const QString &udid)>
        batteryReport; // diagnostics relay when empty
};

// Opens the phone (cable or network), runs the pairing handshake and reads
// identity, settings, watches, battery, storage and the Wi-Fi sync flag.
// Unreadable carries the error of DeviceHandle::open, of the handshake (other
// than the pairing steps) or of the root dictionary's read.
// `isWireless` is the caller's flag, copied into the result as it is.
DeviceRead readConnectedDevice(const QString &udid, bool isWireless, const ReadOptions &options = {});

} // namespace Qivo::ConnectedDeviceReader
