// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceSession.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <optional>

namespace Qivo {

// Asks the phone's AirTraffic service for its asset metrics and reads the
// purgeable bytes from them, for the storage figures of a device read.
// Blocking; no failure is reported beyond none.
namespace AirTrafficProbe {

inline constexpr quint32 maxMessageBytes = 16 * 1024 * 1024;
inline constexpr int maxMessagesBeforeMetrics = 8;
inline constexpr unsigned receiveTimeoutMs = 3000;
inline constexpr qint64 freshForSeconds = 300;

// The byte stream of the service: a message is a 4-byte little-endian length
// followed by a binary property list whose top level is a dictionary.
class Channel
{
public:
    virtual ~Channel() = default;
    // True when every byte was sent.
    virtual bool send(const QByteArray &bytes) = 0;
    // Up to `count` bytes; none on an error or when nothing came in time.
    virtual std::optional<QByteArray> receive(quint32 count, unsigned timeoutMs) = 0;
};

// Readings of the purgeable size per phone, fresh for 300 s. Thread-safe;
// the lock is never held during device I/O.
class PurgeableSizeCache
{
public:
    std::optional<qint64> fresh(const QString &udid, const QDateTime &now) const;
    void store(const QString &udid, const QDateTime &now, qint64 bytes);

    static PurgeableSizeCache &shared();

private:
    struct Entry
    {
        QDateTime readAt;
        qint64 bytes = 0;
    };
    mutable std::mutex m_lock;
    QHash<QString, Entry> m_entries;
};

// The purgeable bytes (never negative), from the cache when fresh, else from
// the phone through the caller's device and lockdown session, which stay
// open and the caller's.
std::optional<qint64> readPurgeableSize(const QString &udid, const DeviceHandle &device, LockdownSession &lockdown);

// The same over an injected clock, cache and metrics read.
std::optional<qint64> readPurgeableSize(const QString &udid, PurgeableSizeCache &cache, const QDateTime &now,
    const std::function<std::optional<QVariantMap>()> &readMetrics);

// The "Params" of the "AssetMetrics" message; none when the service cannot be
// started, a TLS switch it asks for fails, or the exchange fails.
std::optional<QVariantMap> readAssetMetrics(const DeviceHandle &device, LockdownSession &lockdown);

// Sends the ping and reads up to 8 messages for the metrics.
std::optional<QVariantMap> exchangeAssetMetrics(Channel &channel);

QByteArray encodeMessage(plist_t dictionary); // empty when it cannot be serialised
bool writeMessage(Channel &channel, plist_t dictionary);
std::optional<QVariantMap> readMessage(Channel &channel);
std::optional<QByteArray> readBytes(Channel &channel, quint32 count);

} // namespace AirTrafficProbe

} // namespace Qivo
