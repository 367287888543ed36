#include "Media/Library/ScannerCatalog.h"

#include <algorithm>

namespace Qivo {

void ScannerCatalog::publish(const QList<Camera::CameraFilePtr> &files)
{
    // Told again of a listing already shown (the catalogue's completion
    // after its last burst, the scan's own end): remaking every item of a
    // large roll would hold up the scan's end for nothing.
    if (m_published && *m_published == files)
        return;
    QHash<QString, MediaItem> existing;
    for (const MediaItem &item : std::as_const(m_items))
        if (!existing.contains(item.id))
            existing.insert(item.id, item);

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
        Q_EMIT m_notices.itemsChanged();
    }
    reindex(ScannerSupport::cameraFilesByItemID(files));
    m_published = files;
}

void ScannerCatalog::setItems(QList<MediaItem> items)
{
    m_published.reset();
    m_items = std::move(items);
    Q_EMIT m_notices.itemsChanged();
}

void ScannerCatalog::clear()
{
    m_published.reset();
    m_items.clear();
    Q_EMIT m_notices.itemsChanged();
    reindex();
}

void ScannerCatalog::reindex()
{
    reindex(std::nullopt);
}

void ScannerCatalog::reindex(std::optional<ScannerSupport::CameraFileMap> files)
{
    // The files keep their ids across the new index unless new ones came.
    ScannerSupport::CameraFileMap kept = takeFiles();
    // Read through a const view: the list is shared with everyone told of
    // it, and a non-const read would copy the whole catalogue.
    QHash<QString, int> index;
    index.reserve(m_items.size());
    const QList<MediaItem> &items = m_items;
    for (int i = 0; i < items.size(); ++i)
        if (!index.contains(items[i].id))
            index.insert(items[i].id, i);
    m_indexByID = std::move(index);
    placeFiles(files ? std::move(*files) : std::move(kept));
    ++m_revision;
    Q_EMIT m_notices.catalogRevisionChanged();
    if (m_reindexed)
        m_reindexed();
}

ScannerSupport::CameraFileMap ScannerCatalog::takeFiles()
{
    ScannerSupport::CameraFileMap files = std::exchange(m_otherFiles, {});
    const QList<Camera::CameraFilePtr> placed = std::exchange(m_itemFiles, {});
    for (auto it = m_indexByID.cbegin(); it != m_indexByID.cend(); ++it)
        if (*it >= 0 && *it < placed.size() && placed[*it])
            files.insert(it.key(), placed[*it]);
    return files;
}

void ScannerCatalog::placeFiles(ScannerSupport::CameraFileMap files)
{
    // The other files go to a table of their own size: one erased down to
    // them would keep the storage of every file it held.
    m_itemFiles = QList<Camera::CameraFilePtr>(m_items.size());
    m_otherFiles.clear();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const int index = m_indexByID.value(it.key(), -1);
        if (index >= 0 && index < m_itemFiles.size())
            m_itemFiles[index] = it.value();
        else
            m_otherFiles.insert(it.key(), it.value());
    }
}

ScannerSupport::CameraFileMap ScannerCatalog::cameraFilesByID() const
{
    ScannerSupport::CameraFileMap files = m_otherFiles;
    for (auto it = m_indexByID.cbegin(); it != m_indexByID.cend(); ++it)
        if (*it >= 0 && *it < m_itemFiles.size() && m_itemFiles[*it])
            files.insert(it.key(), m_itemFiles[*it]);
    return files;
}

Camera::CameraFilePtr ScannerCatalog::cameraFileWithID(const QString &id) const
{
    if (const auto it = m_indexByID.constFind(id); it != m_indexByID.constEnd()) {
        if (*it >= 0 && *it < m_itemFiles.size() && m_itemFiles[*it])
            return m_itemFiles[*it];
    }
    return m_otherFiles.value(id);
}

std::optional<MediaItem> ScannerCatalog::itemWithID(const QString &id) const
{
    const auto it = m_indexByID.constFind(id);
    if (it == m_indexByID.constEnd() || *it < 0 || *it >= m_items.size())
        return std::nullopt;
    return m_items[*it];
}

MediaItem *ScannerCatalog::itemSlot(const QString &id)
{
    const auto it = m_indexByID.constFind(id);
    if (it == m_indexByID.constEnd() || *it < 0 || *it >= m_items.size())
        return nullptr;
    return &m_items[*it];
}

void ScannerCatalog::removeItems(const QSet<QString> &ids)
{
    m_published.reset();
    QSet<QString> mapped;
    for (const QString &key : ids)
        if (const auto it = m_pendingDeleteIDsByItemKey.constFind(key); it != m_pendingDeleteIDsByItemKey.constEnd())
            mapped.insert(*it);
    m_items.removeIf([&](const MediaItem &item) { return ids.contains(item.id) || mapped.contains(item.id); });
    Q_EMIT m_notices.itemsChanged();
    // The files go with the index renewed, so none is told of afterwards.
    ScannerSupport::CameraFileMap files = takeFiles();
    for (const QString &id : ids)
        files.remove(id);
    reindex(std::move(files));
    clearPendingDeletes(ids | mapped);
}

void ScannerCatalog::clearPendingDeletes(const QSet<QString> &keys)
{
    for (const QString &key : keys)
        m_pendingDeleteIDsByItemKey.remove(key);
}

std::optional<MediaItem> ScannerCatalog::setThumbnail(
    const QString &id, const QByteArray &data, std::optional<QSize> shownSize)
{
    MediaItem *item = itemSlot(id);
    if (!item)
        return std::nullopt;
    item->thumbnailData = data;
    if (shownSize) {
        item->pixelWidth = shownSize->width();
        item->pixelHeight = shownSize->height();
    }
    const MediaItem applied = *item;
    Q_EMIT m_notices.thumbnailsChanged({ id });
    return applied;
}

void ScannerCatalog::dropThumbnailData(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    // Found through the index rather than by walking the list: a thumbnail
    // let go costs the same in a roll of ten or ten thousand items.
    QStringList changed;
    for (const QString &id : ids) {
        MediaItem *item = itemSlot(id);
        if (!item || !item->thumbnailData)
            continue;
        item->thumbnailData.reset();
        changed.append(id);
    }
    if (!changed.isEmpty())
        Q_EMIT m_notices.thumbnailsChanged(changed);
}

QStringList ScannerCatalog::newestIDs(const QList<MediaItem> &items, int count)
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

} // namespace Qivo
