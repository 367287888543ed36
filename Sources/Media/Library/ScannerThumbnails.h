// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceError.h"
#include "Media/Library/AdoptedCamera.h"
#include "Media/Library/Cancellation.h"
#include "Media/Library/ScannerCatalog.h"
#include "Media/PhotoLibrary/MediaThumbnailCache.h"
#include "Media/PhotoLibrary/MediaThumbnailMemory.h"
#include "Media/PhotoLibrary/MediaThumbnailQueue.h"
#include "Platform/Time/Clock.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>

namespace Qivo {

class ScannerBridge;

// The grid's thumbnails of the catalogue's items. Each comes from the item
// itself, else the disk cache (one folder per phone, a file per source
// fingerprint), else the phone: at most four requests in flight, on-screen
// items first in the order they appeared, then the ahead items. The result
// changes the item in place, told by the catalogue's `thumbnailsChanged`
// (never `itemsChanged`: the list stays). Main thread only.
class ScannerThumbnails : public QObject
{
    Q_OBJECT

public:
    static constexpr int thumbnailPixelSize = 640;
    // A phone request that has not answered by then gives up its slot; a
    // late answer is dropped.
    static constexpr qint64 thumbnailRequestTimeoutMs = 20000;
    static constexpr int pruneEveryWrites = 200;
    // A read the link cut (a lost connection, a session refused, a phone
    // that timed out or never answered) is asked again while its cell
    // stays, as the cell does not ask twice: after a wait doubled at each
    // try, or sooner once another read is answered (the phone is back),
    // at most this many times. A file that does not decode is not.
    static constexpr int retryLimit = 3;
    static constexpr qint64 firstRetryDelayMs = 2000;

    ScannerThumbnails(Clock &clock, const AdoptedCamera &adopted, ScannerCatalog &catalog,
        std::weak_ptr<ScannerBridge> bridge, QObject *parent = nullptr);

    // An item came on screen (counted: each call wants one release).
    void request(const QString &id);
    // An item left the screen.
    void release(const QString &id);
    // The ids wanted soon, in order: replaces the previous list.
    void loadAhead(const QStringList &ids);
    // Stores the data in the item and accounts for it; the pixel size
    // becomes the thumbnail's as shown.
    void apply(const QByteArray &data, const QString &id);
    // The catalogue's list changed: thumbnails of items that left it, or
    // past the memory's budget, are let go.
    void catalogChanged();
    // Forgets every request, lookup and miss (a new camera or generation).
    void clear();

    const MediaThumbnailQueue &queue() const { return m_queue; }
    const MediaThumbnailMemory &memory() const { return m_memory; }
    // The shared cache unless a test gives its own.
    void setCache(MediaThumbnailCache cache) { m_cache = std::move(cache); }
    const QSet<QString> &diskMisses() const { return m_diskMisses; }
    // The ids whose read the link cut and that wait to be asked again.
    qsizetype waitingRetryCount() const;
    qint64 diskHits() const { return m_diskHits; }
    qint64 cacheWrites() const { return m_cacheWrites; }
    int phoneThumbnailCount() const { return m_timings.count; }
    // The ids any of its per-item tables holds (orders, misses, lookups,
    // fetches, pins), beside the thumbnails the memory's budget bounds: a
    // scroll leaves about a screen of them, whatever the library's size.
    qsizetype trackedIDCount() const;
    // A disk read or a phone request is waiting or under way.
    bool hasWork() const { return !m_diskLookups.isEmpty() || !m_queue.pending.isEmpty() || !m_queue.active.isEmpty(); }

Q_SIGNALS:
    // A disk write of a thumbnail ended.
    void stored(const QString &id);

private:
    void startDiskLookup(const QString &id, const MediaItem &item);
    void finishDiskLookup(const QString &id, const std::optional<QByteArray> &data, const QUuid &generation,
        const std::shared_ptr<Cancellation> &token);
    // Cancels the item's disk lookup once it is neither on screen nor ahead.
    void cancelUnwantedDiskLookup(const QString &id);
    void enqueueFetch(const QString &id);
    void pumpQueue();
    void fetchFromPhone(const QString &id);
    // How a phone request ended without a picture.
    enum class Failure {
        None,
        Transient, // the link: asked again, sooner once the phone answers
        Unanswered, // our own bound: asked again after the wait only
        Final, // the file itself (gone, undecodable)
    };
    static Failure failureOf(const std::optional<DeviceError> &error);
    void finishPhoneFetch(const QString &id, const std::optional<QByteArray> &data, Failure failure,
        const QUuid &generation, qint64 start, quint64 fetch);
    void scheduleRetry(const QString &id, bool soonerOnAnswer);
    void retry(const QString &id);
    // Another read was answered: the retries waiting for the phone go now.
    void retryOnAnswer();
    void forgetRetry(const QString &id);
    void storeOnDisk(const QByteArray &data, const QString &id);
    void recordPhoneTiming(qint64 milliseconds);

    Clock &m_clock;
    const AdoptedCamera &m_adopted;
    ScannerCatalog &m_catalog;
    std::weak_ptr<ScannerBridge> m_bridge;
    MediaThumbnailMemory m_memory { scannerThumbnailMemoryBudget, scannerThumbnailEntryLimit };
    MediaThumbnailQueue m_queue;
    QSet<QString> m_aheadIDs;
    QHash<QString, qint64> m_aheadOrder;
    qint64 m_nextAheadOrder = 0;
    MediaThumbnailCache m_cache = sharedThumbnailCache();
    QHash<QString, std::shared_ptr<Cancellation>> m_diskLookups;
    QSet<QString> m_diskMisses;
    qint64 m_cacheWrites = 0;
    qint64 m_diskHits = 0;
    QHash<QString, qint64> m_appearOrder;
    // Cells on screen whose item the catalogue does not hold now (a camera
    // being read again after the phone's daemon restarted), with their pins:
    // asked for again once it does, as the cells themselves do not ask twice.
    QHash<QString, qint64> m_awaitingItem;
    qint64 m_nextAppearOrder = 0;
    struct PhoneFetch
    {
        quint64 fetch = 0;
        Clock::WaitId timeout = 0;
    };
    QHash<QString, PhoneFetch> m_phoneFetches; // the request in flight per id
    quint64 m_nextFetch = 0;
    struct Retry
    {
        int tries = 0;
        Clock::WaitId wait = 0; // 0: none waiting (asked again, or the tries spent)
        bool soonerOnAnswer = false;
    };
    QHash<QString, Retry> m_retries; // the ids whose last read the link cut
    struct
    {
        int count = 0;
        qint64 totalMs = 0;
    } m_timings;
};

} // namespace Qivo
