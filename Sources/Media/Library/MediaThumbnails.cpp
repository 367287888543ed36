/*
 * Resolves an item's thumbnail step by step: a request that finds no data on the item starts a
 * disk lookup on a worker, and a miss there puts the item in a queue with a limited number of
 * phone requests at a time. Results from both sources meet in applyThumbnail, which updates the
 * item and tells the views. Late answers are told apart by the scanner's generation plus a token
 * (disk) or a fetch number (phone), so results must pass those checks before they touch shared
 * state. Cells coming and going and the load-ahead list steer the same tables, which
 * clearThumbnailCaches empties together.
 */
#include "Media/Library/MediaLog.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Library/ScannerBridge.h"
#include "Media/PhotoLibrary/MediaThumbnailImages.h"
#include "Platform/Workers/WhenReady.h"
#include "Platform/Workers/Workers.h"

#include <QBuffer>
#include <QImageReader>

#include <utility>

// The scanner's thumbnails for the grid: from the item, the disk cache or
// the phone, in the order the views want them.
namespace Qivo {

namespace {

// The thumbnail's size as shown: a quarter turn swaps width and height.
std::optional<QSize> shownSize(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // size() reports the stored size, so the turn is applied by hand below.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    // The rotate-90 bit is also set in the 270-degree and mirrored quarter turns, so one test
    // covers them all: 160x120 stored with such a turn gives 120x160.
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90) ? size.transposed() : size;
}

} // namespace

Camera::CameraFilePtr MediaScanner::cameraFileWithID(const QString &id) const
{
    // An unknown id gives a null pointer, which the callers take as nothing to fetch.
    return m_cameraFilesByID.value(id);
}

void MediaScanner::requestThumbnail(const QString &id)
{
    const auto index = m_itemIndexByID.constFind(id);
    if (index == m_itemIndexByID.constEnd())
        return;
    // Counted up even when the thumbnail is already there, so an item that appears again gets a
    // newer place than those requested before it.
    m_appearOrder.insert(id, m_nextAppearOrder++);
    m_thumbnailMemory.touchThumbnail(id);
    const MediaItem &item = m_items[*index];
    if (item.thumbnailData || !cameraFileWithID(id))
        return;
    // The disk cache is keyed by the phone's UDID: without one there is nothing to look up, and a
    // known miss would only be read in vain again.
    if (!m_expectedUDID || m_diskMisses.contains(id)) {
        enqueueThumbnailFetch(id);
        return;
    }
    startDiskLookup(id, item);
}

void MediaScanner::startDiskLookup(const QString &id, const MediaItem &item)
{
    // A lookup still wanted is shared by later requests. A cancelled one may already have skipped
    // its read, so it is replaced under a new token.
    if (const auto running = m_diskLookups.constFind(id);
        running != m_diskLookups.constEnd() && !Cancellation::raised(*running))
        return;
    auto token = std::make_shared<Cancellation>();
    m_diskLookups.insert(id, token);
    // The job gets copies of all it needs and never reads the scanner's members from the worker
    // thread.
    const auto read = Workers::shortJob([cache = m_thumbnailCache, udid = *m_expectedUDID,
                                            name = item.sourceFingerprint(), token]() -> std::optional<QByteArray> {
        // A long scroll queues a lookup for every cell it passes: one whose
        // cell left the screen before its turn reads nothing.
        if (token->isCancelled())
            return std::nullopt;
        return cache.readThumbnailFile(udid, name);
    });
    whenReady(read, this, [this, id, generation = m_generation, token](const std::optional<QByteArray> &data) {
        finishDiskLookup(id, data, generation, token);
    });
}

void MediaScanner::finishDiskLookup(const QString &id, const std::optional<QByteArray> &data, const QUuid &generation,
    const std::shared_ptr<Cancellation> &token)
{
    if (generation != m_generation)
        return;
    const auto running = m_diskLookups.constFind(id);
    // Tokens are compared by identity: after cancel and restart the table holds the second token,
    // and the first lookup's result must not remove that entry.
    if (running == m_diskLookups.constEnd() || *running != token)
        return; // a newer lookup of the item stands there
    m_diskLookups.erase(running);
    // Its cell left the screen: the thumbnail would only land off screen
    // (a row laid out again, a frame drawn for nothing), and the item is
    // not known to be missing from the disk.
    if (token->isCancelled())
        return;
    if (data) {
        applyThumbnail(*data, id);
        if (++m_diskHits % 10 == 0)
            qCInfo(lcMedia) << "thumbnails:" << m_diskHits << "from disk";
        return;
    }
    // The miss is remembered even when nobody wants the item now, so its next request goes
    // straight to the phone.
    m_diskMisses.insert(id);
    if (m_thumbnailMemory.visible.contains(id) || m_aheadIDs.contains(id))
        enqueueThumbnailFetch(id);
}

void MediaScanner::cancelUnwantedDiskLookup(const QString &id)
{
    if (m_thumbnailMemory.visible.contains(id) || m_aheadIDs.contains(id))
        return;
    // The entry stays in the table until the job finishes or a new lookup replaces it.
    if (const auto running = m_diskLookups.constFind(id); running != m_diskLookups.constEnd())
        (*running)->cancel();
}

void MediaScanner::enqueueThumbnailFetch(const QString &id)
{
    // An item both on screen and in the load-ahead list is queued by its appearance order.
    const QHash<QString, qint64> &orders = m_thumbnailMemory.visible.contains(id) ? m_appearOrder : m_aheadOrder;
    m_thumbnailQueue.enqueueThumbnail(id, orders.value(id, MediaThumbnailQueue::noOrder));
    Q_EMIT thumbnailQueueChanged();
    pumpThumbnailQueue();
}

void MediaScanner::pumpThumbnailQueue()
{
    while (m_thumbnailQueue.active.size() < m_thumbnailQueue.limit && !m_thumbnailQueue.pending.isEmpty()) {
        const QString id = m_thumbnailQueue.pending.takeFirst();
        m_thumbnailQueue.orders.remove(id);
        // The slot is taken before the fetch starts, so a fetch that ends at once can give it back
        // and the loop goes on with the next item.
        m_thumbnailQueue.active.insert(id);
        Q_EMIT thumbnailQueueChanged();
        fetchThumbnailFromPhone(id);
    }
}

void MediaScanner::fetchThumbnailFromPhone(const QString &id)
{
    const Camera::CameraFilePtr file = cameraFileWithID(id);
    const Camera::CameraDevicePtr camera = m_cameraDevice;
    if (!file || !camera) {
        m_thumbnailQueue.active.remove(id);
        Q_EMIT thumbnailQueueChanged();
        return;
    }
    const QUuid generation = m_generation;
    const qint64 start = m_clock.continuousMs();
    // The number tells two requests for the same id apart: if fetch 7 timed out and fetch 8 is
    // running, a late answer to 7 no longer matches.
    const quint64 fetch = ++m_nextFetch;
    // A phone that never answers would hold the slot for good: the request
    // is given up after a while, and its late answer finds no fetch.
    const Clock::WaitId timeout = m_clock.wait(thumbnailRequestTimeoutMs, this,
        [this, id, generation, start, fetch] { finishPhoneThumbnail(id, std::nullopt, generation, start, fetch); });
    // Recorded before the camera is asked, so that an answer finds its entry however soon it
    // comes.
    m_phoneFetches.insert(id, { fetch, timeout });
    // The camera's callback holds the bridge weakly: an answer that comes after the bridge is gone
    // is dropped, and `this` is used only inside the posted job.
    std::weak_ptr<ScannerBridge> bridge = m_bridge;
    camera->requestThumbnailData(file, thumbnailPixelSize,
        [bridge, this, id, generation, start, fetch](
            const std::optional<QByteArray> &data, const std::optional<DeviceError> &error) {
            const std::optional<QByteArray> result = error ? std::nullopt : data;
            if (const auto target = bridge.lock())
                target->post([this, id, result, generation, start, fetch] {
                    finishPhoneThumbnail(id, result, generation, start, fetch);
                });
        });
}

void MediaScanner::finishPhoneThumbnail(
    const QString &id, const std::optional<QByteArray> &data, const QUuid &generation, qint64 start, quint64 fetch)
{
    if (generation != m_generation)
        return;
    const auto running = m_phoneFetches.constFind(id);
    if (running == m_phoneFetches.constEnd() || running->fetch != fetch)
        return; // the request timed out before, or its answer came first
    m_clock.cancel(running->timeout);
    m_phoneFetches.erase(running);
    m_thumbnailQueue.active.remove(id);
    Q_EMIT thumbnailQueueChanged();
    // Failed and timed-out requests count too: 10 requests taking 2500 ms together are logged as
    // 0.250 s each.
    recordPhoneTiming(m_clock.continuousMs() - start);
    // Without data the item keeps its miss mark, if it has one, and is not queued again here; a
    // later request may try the phone anew.
    if (data) {
        applyThumbnail(*data, id);
        storeThumbnailOnDisk(*data, id);
    }
    pumpThumbnailQueue();
}

void MediaScanner::recordPhoneTiming(qint64 milliseconds)
{
    m_thumbnailTimings.count += 1;
    m_thumbnailTimings.totalMs += milliseconds;
    if (m_thumbnailTimings.count % 10 == 0)
        qCInfo(lcMedia).noquote() << "thumbnails:" << m_thumbnailTimings.count << "from the phone,"
                                  << QString::number(
                                         double(m_thumbnailTimings.totalMs) / m_thumbnailTimings.count / 1000.0, 'f', 3)
                                  << "s each";
}

void MediaScanner::applyThumbnail(const QByteArray &data, const QString &id)
{
    const auto index = m_itemIndexByID.constFind(id);
    if (index == m_itemIndexByID.constEnd() || *index >= m_items.size())
        return;
    MediaItem &item = m_items[*index];
    item.thumbnailData = data;
    // If the size cannot be read, the item keeps the width and height it had.
    if (const auto size = shownSize(data)) {
        item.pixelWidth = size->width();
        item.pixelHeight = size->height();
    }
    // A copy, because `item` refers into m_items, which the signal's receivers and the drop below
    // may change before the image step uses it.
    const MediaItem applied = item;
    Q_EMIT thumbnailsChanged({ id });
    dropThumbnailData(m_thumbnailMemory.recordThumbnail(id, data.size()));
    if (m_aheadIDs.contains(id)) {
        MediaThumbnailImages &images = MediaThumbnailImages::shared();
        if (!images.contains(thumbnailCacheKey(applied)))
            images.thumbnailImage(applied, data);
    }
}

void MediaScanner::storeThumbnailOnDisk(const QByteArray &data, const QString &id)
{
    if (!m_expectedUDID)
        return;
    const std::optional<MediaItem> item = itemWithID(id);
    if (!item)
        return;
    m_diskMisses.remove(id);
    // With pruneEveryWrites at 50, for example, writes 1, 51 and 101 would prune, so the first
    // write of a run already tidies the cache.
    const bool prune = ++m_cacheWrites % pruneEveryWrites == 1;
    const auto write = Workers::shortJob(
        [cache = m_thumbnailCache, udid = *m_expectedUDID, name = item->sourceFingerprint(), data, prune] {
            cache.storeThumbnailFile(data, udid, name);
            if (prune)
                cache.pruneThumbnailFiles();
            return true;
        });
    whenReady(write, this, [this, id](bool) { Q_EMIT thumbnailStored(id); });
}

void MediaScanner::releaseThumbnail(const QString &id)
{
    m_thumbnailQueue.removeQueuedThumbnail(id);
    Q_EMIT thumbnailQueueChanged();
    // Released before the lookup is checked, since that check reads the visible set. A request
    // already sent to the phone runs on and keeps its slot until it ends.
    dropThumbnailData(m_thumbnailMemory.releaseThumbnail(id));
    cancelUnwantedDiskLookup(id);
}

void MediaScanner::loadThumbnails(const QStringList &ids)
{
    // The new list is in place before the old one is checked: going from a, b, c to b, c, d
    // cancels only the lookup of a, and only if a is not visible.
    const QSet<QString> before = std::exchange(m_aheadIDs, QSet<QString>(ids.cbegin(), ids.cend()));
    for (const QString &id : before)
        cancelUnwantedDiskLookup(id);
    m_thumbnailQueue.trimAheadThumbnails(m_aheadIDs);
    Q_EMIT thumbnailQueueChanged();
    for (auto it = m_aheadOrder.begin(); it != m_aheadOrder.end();)
        it = m_aheadIDs.contains(it.key()) ? std::next(it) : m_aheadOrder.erase(it);
    for (const QString &id : ids) {
        const auto index = m_itemIndexByID.constFind(id);
        if (index == m_itemIndexByID.constEnd())
            continue;
        const MediaItem &item = m_items[*index];
        if (item.thumbnailData) {
            MediaThumbnailImages &images = MediaThumbnailImages::shared();
            if (!images.contains(thumbnailCacheKey(item)))
                images.thumbnailImage(item, *item.thumbnailData);
            continue;
        }
        if (!cameraFileWithID(id))
            continue;
        // Items kept from the previous list keep their order; new ones are numbered in list order,
        // starting from the aheadOrders offset.
        if (!m_aheadOrder.contains(id))
            m_aheadOrder.insert(id, MediaThumbnailQueue::aheadOrders + m_nextAheadOrder++);
        if (m_expectedUDID && !m_diskMisses.contains(id))
            startDiskLookup(id, item);
        else
            enqueueThumbnailFetch(id);
    }
}

void MediaScanner::clearThumbnailCaches()
{
    // The timeouts go first, while their ids are still known. With the tables emptied, late phone
    // answers and disk results find no entry and are dropped, and the fresh queue starts with no
    // slot taken.
    for (const PhoneFetch &fetch : std::as_const(m_phoneFetches))
        m_clock.cancel(fetch.timeout);
    m_phoneFetches.clear();
    m_thumbnailQueue = MediaThumbnailQueue();
    Q_EMIT thumbnailQueueChanged();
    m_diskLookups.clear();
    m_diskMisses.clear();
    m_aheadIDs.clear();
    m_aheadOrder.clear();
    MediaThumbnailImages::shared().clear();
}

} // namespace Qivo
