#include "Media/Library/MediaLog.h"
#include "Media/Library/MediaScanner.h"

#include <QPointer>

#include <algorithm>

// The scanner's content catalogue: publishing the camera's files as items,
// coalescing bursts of additions, removals and the completion.
namespace Qivo {

namespace {

QString elapsedDescription(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 2) + u's';
}

} // namespace

void MediaScanner::publishCatalog(const QList<Camera::CameraFilePtr> &files)
{
    QHash<QString, MediaItem> existing;
    for (const MediaItem &item : std::as_const(m_items))
        if (!existing.contains(item.id))
            existing.insert(item.id, item);

    setCameraFilesByID(ScannerSupport::cameraFilesByItemID(files));

    QList<std::pair<MediaItem, std::optional<QString>>> records;
    records.reserve(files.size());
    for (const auto &file : files)
        records.append({ MediaItem::fromCameraFile(*file), file->groupUUID });
    QList<MediaItem> next = ScannerSupport::dropLivePhotoVideoHalves(records);
    for (MediaItem &record : next) {
        const auto it = existing.constFind(record.id);
        if (it == existing.constEnd() || !record.hasSameSource(*it))
            continue;
        record.thumbnailData = it->thumbnailData;
        if (it->thumbnailData) {
            record.pixelWidth = it->pixelWidth;
            record.pixelHeight = it->pixelHeight;
        }
    }
    if (next != m_items) {
        m_items = std::move(next);
        Q_EMIT itemsChanged();
    }
    itemsDidChange();
}

void MediaScanner::setItems(QList<MediaItem> items)
{
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

void MediaScanner::itemsDidChange()
{
    QHash<QString, int> index;
    for (int i = 0; i < m_items.size(); ++i)
        if (!index.contains(m_items[i].id))
            index.insert(m_items[i].id, i);
    if (index != m_itemIndexByID) {
        m_itemIndexByID = std::move(index);
        Q_EMIT itemIndexByIDChanged();
    }
    ++m_catalogRevision;
    Q_EMIT catalogRevisionChanged();

    QHash<QString, qint64> sizes;
    for (const MediaItem &item : std::as_const(m_items))
        if (item.thumbnailData && !sizes.contains(item.id))
            sizes.insert(item.id, item.thumbnailData->size());
    QSet<QString> live;
    for (auto it = m_itemIndexByID.cbegin(); it != m_itemIndexByID.cend(); ++it)
        live.insert(it.key());
    dropThumbnailData(m_thumbnailMemory.setVisibleThumbnails(sizes, live));
}

std::optional<MediaItem> MediaScanner::itemWithID(const QString &id) const
{
    const auto it = m_itemIndexByID.constFind(id);
    if (it == m_itemIndexByID.constEnd() || *it < 0 || *it >= m_items.size())
        return std::nullopt;
    return m_items[*it];
}

void MediaScanner::removeItems(const QSet<QString> &ids)
{
    QSet<QString> mapped;
    for (const QString &key : ids)
        if (const auto it = m_pendingDeleteIDsByItemKey.constFind(key); it != m_pendingDeleteIDsByItemKey.constEnd())
            mapped.insert(*it);
    m_items.removeIf([&](const MediaItem &item) { return ids.contains(item.id) || mapped.contains(item.id); });
    Q_EMIT itemsChanged();
    itemsDidChange();
    for (const QString &id : ids)
        if (m_cameraFilesByID.remove(id) > 0)
            Q_EMIT cameraFilesByIDChanged();
    clearPendingDeletes(ids | mapped);
}

void MediaScanner::clearPendingDeletes(const QSet<QString> &keys)
{
    bool changed = false;
    for (const QString &key : keys)
        changed |= m_pendingDeleteIDsByItemKey.remove(key) > 0;
    if (changed)
        Q_EMIT pendingDeletesChanged();
}

void MediaScanner::dropThumbnailData(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    // Found through the index rather than by walking the list: a thumbnail
    // let go costs the same in a roll of ten or ten thousand items.
    QStringList changed;
    for (const QString &id : ids) {
        const auto index = m_itemIndexByID.constFind(id);
        if (index == m_itemIndexByID.constEnd() || *index < 0 || *index >= m_items.size())
            continue;
        MediaItem &item = m_items[*index];
        if (!item.thumbnailData)
            continue;
        item.thumbnailData.reset();
        changed.append(id);
    }
    if (!changed.isEmpty())
        Q_EMIT thumbnailsChanged(changed);
}

QStringList MediaScanner::newestIDs(const QList<MediaItem> &items, int count)
{
    QList<MediaItem> sorted = items;
    // A missing date counts as the distant past.
    std::stable_sort(sorted.begin(), sorted.end(), [](const MediaItem &a, const MediaItem &b) {
        if (!a.date || !b.date)
            return a.date.has_value() && !b.date.has_value();
        return *a.date > *b.date;
    });
    QStringList ids;
    for (int i = 0; i < sorted.size() && i < count; ++i)
        ids.append(sorted[i].id);
    return ids;
}

void MediaScanner::scheduleCatalogPublish(const Camera::CameraDevicePtr &camera)
{
    if (!m_cameraDevice || m_cameraDevice != camera || m_isPublishScheduled)
        return;
    setPublishScheduled(true);
    m_clock.wait(publishDelayMs, this, [this, camera] {
        setPublishScheduled(false);
        if (m_cameraDevice == camera)
            publishCatalog(currentCameraFiles(camera));
    });
}

void MediaScanner::handleRemovedItemIDs(const Camera::CameraDevicePtr &camera, const QSet<QString> &ids)
{
    if (m_cameraDevice && m_cameraDevice == camera)
        removeItems(ids);
}

void MediaScanner::handleCompleteCatalog(const Camera::CameraDevicePtr &camera)
{
    if (!m_cameraDevice || m_cameraDevice != camera)
        return;
    // The scan waiting for the catalogue goes on once this handler is done.
    std::optional<ScanWaiter> waiter;
    std::swap(waiter, m_readyWaiter);
    if (waiter)
        Q_EMIT waitersChanged();
    // Published first: whoever hears the catalogue turn complete reads all
    // of it (a duplicate scan started on that notice found the list a
    // removed camera had emptied, and stood as done with nothing found).
    const QList<Camera::CameraFilePtr> files = currentCameraFiles(camera);
    publishCatalog(files);
    setCatalogComplete(true);
    loadThumbnails(newestIDs(m_items, warmUpCount));
    if (m_scanStartedAt)
        qCInfo(lcMedia, "catalog: %lld files in %s", qint64(files.size()),
            qPrintable(elapsedDescription(m_clock.continuousMs() - *m_scanStartedAt)));
    if (waiter && waiter->continuation)
        waiter->continuation();
}

} // namespace Qivo
