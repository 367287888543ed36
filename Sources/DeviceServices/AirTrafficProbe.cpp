// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/AirTrafficProbe.h"

#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/PropertyListBridge.h"

#include <QtEndian>

#include <cstdlib>

namespace Qivo::AirTrafficProbe {

namespace {

using PlistNode = OwnedHandle<plist_t, plist_free>;

// Adapts a connected service client to Channel, so the message code below can run over another
// byte stream as well. The handle is borrowed: this class does not free it, so the owner
// (`service` in readAssetMetrics) has to outlive the channel.
class ServiceChannel final : public Channel
{
public:
    explicit ServiceChannel(service_client_t client)
        : m_client(client)
    {
    }

    bool send(const QByteArray &bytes) override
    {
        uint32_t sent = 0;
        // A successful call that moved fewer bytes still counts as a failure, because the phone
        // would be left with a truncated message.
        return service_send(m_client, bytes.constData(), uint32_t(bytes.size()), &sent) == SERVICE_E_SUCCESS
            && sent == uint32_t(bytes.size());
    }

    std::optional<QByteArray> receive(quint32 count, unsigned timeoutMs) override
    {
        QByteArray buffer(qsizetype(count), '\0');
        uint32_t received = 0;
        // Success with zero bytes is turned into none, so a caller that loops for more data cannot
        // spin on empty reads.
        if (service_receive_with_timeout(m_client, buffer.data(), count, &received, timeoutMs) != SERVICE_E_SUCCESS
            || received == 0)
            return std::nullopt;
        // A short read is a normal result here: the buffer shrinks to what arrived and readBytes
        // asks again for the rest.
        buffer.truncate(qsizetype(received));
        return buffer;
    }

private:
    service_client_t m_client;
};

// plist_dict_set_item hands each value over to the dictionary, so freeing the root through
// PlistNode releases the whole request.
PlistNode pingRequest()
{
    PlistNode request(plist_new_dict());
    plist_dict_set_item(request.get(), Phone::AirTraffic::commandKey, plist_new_string(Phone::AirTraffic::ping));
    plist_dict_set_item(request.get(), Phone::AirTraffic::paramsKey, plist_new_dict());
    plist_dict_set_item(request.get(), Phone::AirTraffic::sessionKey, plist_new_uint(0));
    return request;
}

} // namespace

PurgeableSizeCache &PurgeableSizeCache::shared()
{
    static PurgeableSizeCache cache;
    return cache;
}

std::optional<qint64> PurgeableSizeCache::fresh(const QString &udid, const QDateTime &now) const
{
    std::lock_guard guard(m_lock);
    // With a limit of 300 s, a reading taken at 12:00:00 is still used at 12:04:59 and is stale at
    // 12:05:00. A stale entry stays in the table until store replaces it.
    const auto it = m_entries.constFind(udid);
    // A reading dated in the future (the clock moved back) counts as fresh.
    if (it == m_entries.constEnd() || it->readAt.secsTo(now) >= freshForSeconds)
        return std::nullopt;
    return it->bytes;
}

void PurgeableSizeCache::store(const QString &udid, const QDateTime &now, qint64 bytes)
{
    std::lock_guard guard(m_lock);
    m_entries.insert(udid, Entry { now, bytes });
}

// The lock is released between the lookup and the store, so two threads that both miss will both
// ask the phone and the later store wins. Failed reads are not cached, so the next call tries
// again.
std::optional<qint64> readPurgeableSize(const QString &udid, PurgeableSizeCache &cache, const QDateTime &now,
    const std::function<std::optional<QVariantMap>()> &readMetrics)
{
    if (const auto cached = cache.fresh(udid, now))
        return cached;
    const auto params = readMetrics();
    if (!params)
        return std::nullopt;
    const auto bytes = int64Value(params->value(QLatin1String(Phone::AirTraffic::purgeableSizeKey)));
    if (!bytes)
        return std::nullopt;
    // A negative count becomes 0 and is cached as 0, which keeps later cache hits non-negative
    // too.
    const qint64 count = std::max<qint64>(*bytes, 0);
    cache.store(udid, now, count);
    return count;
}

std::optional<qint64> readPurgeableSize(const QString &udid, const DeviceHandle &device, LockdownSession &lockdown)
{
    // The time is taken before the phone is asked, so a slow read counts towards the age of its
    // entry. The lambda runs within this call and on a cache miss only, which makes capturing by
    // reference sound.
    return readPurgeableSize(udid, PurgeableSizeCache::shared(), QDateTime::currentDateTimeUtc(),
        [&] { return readAssetMetrics(device, lockdown); });
}

std::optional<QVariantMap> readAssetMetrics(const DeviceHandle &device, LockdownSession &lockdown)
{
    auto service = startService<service_client_t>(device, lockdown, Phone::Service::airTraffic);
    if (!service)
        return std::nullopt;
    // service_client_new has already switched to TLS when the phone asked
    // for it; a second switch fails. A switch that failed there leaves a
    // connection the phone drops, so the exchange below fails.
    ServiceChannel channel(service->get());
    return exchangeAssetMetrics(channel);
}

// Sends one ping, then skips messages with another command until the metrics arrive. A failed read
// ends the exchange at once, since the position in the stream is then no longer known.
std::optional<QVariantMap> exchangeAssetMetrics(Channel &channel)
{
    PlistNode request = pingRequest();
    if (!writeMessage(channel, request.get()))
        return std::nullopt;
    for (int i = 0; i < maxMessagesBeforeMetrics; ++i) {
        const auto message = readMessage(channel);
        if (!message)
            return std::nullopt;
        const QVariant command = message->value(QLatin1String(Phone::AirTraffic::commandKey));
        // The type is checked first because QVariant would convert other values, such as numbers,
        // to a string.
        if (command.typeId() != QMetaType::QString
            || command.toString() != QLatin1String(Phone::AirTraffic::assetMetrics))
            continue;
        const QVariant params = message->value(QLatin1String(Phone::AirTraffic::paramsKey));
        // Metrics without a dictionary of parameters end the exchange; no later message is tried.
        if (params.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        return params.toMap();
    }
    return std::nullopt;
}

QByteArray encodeMessage(plist_t dictionary)
{
    char *body = nullptr;
    uint32_t length = 0;
    plist_to_bin(dictionary, &body, &length);
    if (!body || length == 0) {
        std::free(body);
        return {};
    }
    // The prefix counts the body alone, not its own four bytes. A 300-byte body (0x12C) is sent as
    // 2C 01 00 00 plus the body, 304 bytes in total.
    QByteArray message(4, '\0');
    qToLittleEndian<quint32>(length, message.data());
    message.append(body, qsizetype(length));
    std::free(body);
    return message;
}

bool writeMessage(Channel &channel, plist_t dictionary)
{
    const QByteArray message = encodeMessage(dictionary);
    return !message.isEmpty() && channel.send(message);
}

// Gathers exactly `count` bytes or gives none; bytes already received are dropped on failure. The
// timeout applies to each receive, so data that trickles in can keep this running well beyond 3 s.
std::optional<QByteArray> readBytes(Channel &channel, quint32 count)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(count));
    while (quint32(bytes.size()) < count) {
        // Asking for the missing part alone keeps the start of the next message in the stream:
        // with 10 wanted and 4 received, the next request is for 6.
        const auto part = channel.receive(count - quint32(bytes.size()), receiveTimeoutMs);
        if (!part || part->isEmpty())
            return std::nullopt;
        bytes.append(*part);
    }
    return bytes;
}

std::optional<QVariantMap> readMessage(Channel &channel)
{
    const auto prefix = readBytes(channel, 4);
    if (!prefix)
        return std::nullopt;
    const quint32 length = qFromLittleEndian<quint32>(prefix->constData());
    // The length comes from the phone and readBytes reserves that much memory, so it is bounded
    // before the body is read.
    if (length == 0 || length > maxMessageBytes)
        return std::nullopt;
    const auto body = readBytes(channel, length);
    if (!body)
        return std::nullopt;
    // The node is owned from here on, so the early returns below release it as well.
    PlistNode owned(parsePropertyList(*body));
    if (!owned || plist_get_node_type(owned.get()) != PLIST_DICT)
        return std::nullopt;
    const auto value = plistToFoundation(owned.get());
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

} // namespace Qivo::AirTrafficProbe
