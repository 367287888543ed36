// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/ScannerCatalog.h"

#include "Media/PhotoLibrary/CatalogHelpers.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace Qivo {

namespace {

// Sizes of one shape: proportional, or both without one.
bool sameShape(const QSize &a, const QSize &b)
{
    const bool aSized = a.width() > 0 && a.height() > 0;
    const bool bSized = b.width() > 0 && b.height() > 0;
    if (!aSized || !bSized)
        return aSized == bSized;
    return qint64(a.width()) * b.height() == qint64(b.width()) * a.height();
}

// The group a file shares with its Live Photo or edit halves; none when it
// has none.
std::optional<QString> groupOf(const Camera::CameraFile &file)
{
    return file.groupUUID() && !file.groupUUID()->isEmpty() ? file.groupUUID() : std::nullopt;
}

quint32 groupHash(const QString &group)
{
    return quint32(qHash(group));
}

} // namespace

void ScannerCatalog::publish(const QList<Camera::CameraItemPtr> &files)
{
    // Told again of a listing already shown (the catalogue's completion
    // after its last burst, the scan's own end): remaking every item of a
    // large roll would hold up the scan's end for nothing.
    if (m_published && *m_published == files) {
        // The same files in another list of the camera's: kept, so the
        // catalogue holds the camera's list itself, not one of its own.
        m_published = files;
        return;
    }
    if (appendPublished(files))
        return;
    QHash<QString, MediaItem> existing;
    for (const MediaItem &item : std::as_const(m_items))
        if (!existing.contains(item.id))
            existing.insert(item.id, item);

    QList<std::pair<MediaItem, std::optional<QString>>> records;
    records.reserve(files.size());
    std::vector<GroupHash> groups;
    for (const auto &item : files) {
        const Camera::CameraFile *file = item ? item->asFile() : nullptr;
        if (!file)
            continue;
        records.append({ MediaItem::fromCameraFile(*file), file->groupUUID() });
        if (const auto group = groupOf(*file))
            groups.push_back(groupHash(*group));
    }
    QList<MediaItem> next = hideGroupedVideos(records);
    // A thumbnail stays with an item whose source is unchanged; a size as
    // shown only with its thumbnail (the listing's comes back without it).
    QSet<QString> kept;
    if (!m_thumbnailData.isEmpty())
        for (const MediaItem &record : std::as_const(next))
            if (m_thumbnailData.contains(record.id))
                if (const auto before = existing.constFind(record.id);
                    before != existing.cend() && record.hasSameSource(*before))
                    kept.insert(record.id);
    for (auto it = m_thumbnailData.begin(); it != m_thumbnailData.end();)
        it = kept.contains(it.key()) ? std::next(it) : m_thumbnailData.erase(it);
    for (auto it = m_shownSizes.begin(); it != m_shownSizes.end();)
        it = kept.contains(it.key()) ? std::next(it) : m_shownSizes.erase(it);
    if (next != m_items) {
        m_items = std::move(next);
        Q_EMIT m_notices.itemsChanged();
    }
    reindex(ScannerSupport::cameraFilesByItemID(files));
    m_published = files;
    m_publishedGroups.clear();
    addPublishedGroups(std::move(groups));
    m_appendable = true;
}

bool ScannerCatalog::appendPublished(const QList<Camera::CameraItemPtr> &files)
{
    // The first listing tells its catalogue folder by folder, each burst the
    // whole list so far: remaking every item of the list on each burst cost
    // the end of a large roll's listing the time of all of them. The files
    // published last, followed by new ones that share no group with them, are
    // the same items followed by those of the new files, as a publish afresh
    // makes them.
    // Repeated ids share a thumbnail on a publish afresh: such a list is
    // published so.
    if (!m_published || !m_appendable || files.size() <= m_published->size() || m_index.size() != m_items.size())
        return false;
    const qsizetype known = m_published->size();
    if (!std::equal(m_published->cbegin(), m_published->cend(), files.cbegin()))
        return false;
    QList<std::pair<MediaItem, std::optional<QString>>> records;
    records.reserve(files.size() - known);
    std::vector<GroupHash> groups;
    for (qsizetype i = known; i < files.size(); ++i) {
        const Camera::CameraFile *file = files[i] ? files[i]->asFile() : nullptr;
        if (!file)
            return false;
        const std::optional<QString> group = groupOf(*file);
        if (group) {
            const GroupHash hash = groupHash(*group);
            if (std::binary_search(m_publishedGroups.cbegin(), m_publishedGroups.cend(), hash))
                return false;
            groups.push_back(hash);
        }
        records.append({ MediaItem::fromCameraFile(*file), file->groupUUID() });
    }
    // An id listed again shares the thumbnail kept for it by id.
    QList<MediaItem> added = hideGroupedVideos(records);
    for (qsizetype i = known; i < files.size(); ++i) {
        const QString id = MediaItem::cameraItemID(*files[i]);
        if (!cameraFileWithID(id))
            m_otherFiles.insert(id, Camera::asCameraFile(files[i]));
    }
    const qsizetype listed = m_items.size();
    if (!added.isEmpty()) {
        // At its exact size: the list is the catalogue for as long as it
        // lasts, and one grown by appends keeps spare room.
        QList<MediaItem> next;
        next.reserve(m_items.size() + added.size());
        next.append(std::as_const(m_items));
        next.append(std::move(added));
        m_items = std::move(next);
        Q_EMIT m_notices.itemsChanged();
    }
    reindexAppended(listed);
    m_published = files;
    addPublishedGroups(std::move(groups));
    return true;
}

void ScannerCatalog::reindexAppended(qsizetype listed)
{
    // Renewing the whole index took every file out by id and placed it
    // back, most of the end of a large roll's listing: the items before the
    // appended ones keep their places, their files and their thumbnails
    // (none left the list), so only the appended ones are placed.
    if (m_heldFiles || m_itemFiles.size() != listed || m_index.size() != listed)
        return reindex();
    m_index.extend(m_items);
    // At the list's exact size, as placing them all made it.
    QList<Camera::CameraFilePtr> placed;
    placed.reserve(m_items.size());
    placed.append(std::exchange(m_itemFiles, {}));
    placed.resize(m_items.size());
    const QList<MediaItem> &items = m_items;
    for (qsizetype i = listed; i < items.size(); ++i)
        if (indexOf(items[i].id) == i)
            placed[i] = m_otherFiles.take(items[i].id);
    // Every appended file passed through the table of other files on its way
    // to its item, and a table keeps the storage of what it held: at its own
    // size again, or it holds the room of a listing's files for good.
    m_otherFiles.squeeze();
    m_itemFiles = std::move(placed);
    renewed();
}

void ScannerCatalog::addPublishedGroups(std::vector<GroupHash> groups)
{
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    std::vector<GroupHash> merged;
    merged.reserve(m_publishedGroups.size() + groups.size());
    std::set_union(m_publishedGroups.cbegin(), m_publishedGroups.cend(), groups.cbegin(), groups.cend(),
        std::back_inserter(merged));
    m_publishedGroups = std::move(merged);
}

void ScannerCatalog::setItems(QList<MediaItem> items)
{
    m_published.reset();
    holdFiles();
    m_thumbnailData.clear();
    m_shownSizes.clear();
    for (MediaItem &item : items) {
        if (!item.thumbnailData)
            continue;
        if (!m_thumbnailData.contains(item.id)) {
            m_thumbnailData.insert(item.id, *item.thumbnailData);
            m_shownSizes.insert(item.id, QSize(item.pixelWidth, item.pixelHeight));
        }
        item.thumbnailData.reset();
    }
    m_items = std::move(items);
    Q_EMIT m_notices.itemsChanged();
}

void ScannerCatalog::clear()
{
    m_published.reset();
    holdFiles();
    m_items.clear();
    m_thumbnailData.clear();
    m_shownSizes.clear();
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
    ScannerSupport::CameraFileMap kept = files ? ScannerSupport::CameraFileMap() : takeFiles();
    m_heldFiles.reset();
    m_index.rebuild(m_items);
    pruneThumbnails();
    placeFiles(files ? std::move(*files) : std::move(kept));
    renewed();
}

void ScannerCatalog::renewed()
{
    ++m_revision;
    Q_EMIT m_notices.catalogRevisionChanged();
    if (m_reindexed)
        m_reindexed();
}

ScannerSupport::CameraFileMap ScannerCatalog::takeFiles()
{
    if (m_heldFiles)
        return *std::exchange(m_heldFiles, std::nullopt);
    ScannerSupport::CameraFileMap files = std::exchange(m_otherFiles, {});
    const QList<Camera::CameraFilePtr> placed = std::exchange(m_itemFiles, {});
    // Read through a const view: the list is shared with everyone told of
    // it, and a non-const read would copy the whole catalogue.
    const QList<MediaItem> &items = m_items;
    for (qsizetype i = 0; i < std::min(placed.size(), items.size()); ++i)
        if (placed[i])
            files.insert(items[i].id, placed[i]);
    return files;
}

void ScannerCatalog::holdFiles()
{
    if (!m_heldFiles)
        m_heldFiles = takeFiles();
    m_index.clear();
}

void ScannerCatalog::placeFiles(ScannerSupport::CameraFileMap files)
{
    // The other files go to a table of their own size: one erased down to
    // them would keep the storage of every file it held.
    m_itemFiles = QList<Camera::CameraFilePtr>(m_items.size());
    m_otherFiles.clear();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const int index = indexOf(it.key());
        if (index >= 0 && index < m_itemFiles.size())
            m_itemFiles[index] = it.value();
        else
            m_otherFiles.insert(it.key(), it.value());
    }
}

ScannerSupport::CameraFileMap ScannerCatalog::cameraFilesByID() const
{
    ScannerSupport::CameraFileMap files = m_heldFiles.value_or(m_otherFiles);
    if (m_heldFiles)
        return files;
    const QList<MediaItem> &items = m_items;
    for (qsizetype i = 0; i < std::min(m_itemFiles.size(), items.size()); ++i)
        if (m_itemFiles[i])
            files.insert(items[i].id, m_itemFiles[i]);
    return files;
}

Camera::CameraFilePtr ScannerCatalog::cameraFileWithID(const QString &id) const
{
    if (m_heldFiles)
        return m_heldFiles->value(id);
    if (const int index = indexOf(id); index >= 0 && index < m_itemFiles.size() && m_itemFiles[index])
        return m_itemFiles[index];
    return m_otherFiles.value(id);
}

std::optional<MediaItem> ScannerCatalog::itemWithID(const QString &id) const
{
    const int index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    MediaItem item = m_items.at(index);
    if (const auto held = m_thumbnailData.constFind(id); held != m_thumbnailData.cend())
        item.thumbnailData = *held;
    return item;
}

std::optional<QSize> ScannerCatalog::shownSizeOf(const QString &id) const
{
    if (const auto held = m_shownSizes.constFind(id); held != m_shownSizes.cend() && indexOf(id) >= 0)
        return *held;
    return std::nullopt;
}

QStringList ScannerCatalog::thumbnailIDs() const
{
    QStringList ids = m_shownSizes.keys();
    for (auto it = m_thumbnailData.keyBegin(); it != m_thumbnailData.keyEnd(); ++it)
        if (!m_shownSizes.contains(*it))
            ids.append(*it);
    return ids;
}

QHash<QString, qint64> ScannerCatalog::thumbnailSizes() const
{
    QHash<QString, qint64> sizes;
    for (auto it = m_thumbnailData.cbegin(); it != m_thumbnailData.cend(); ++it)
        sizes.insert(it.key(), it->size());
    return sizes;
}

void ScannerCatalog::pruneThumbnails()
{
    for (auto it = m_thumbnailData.begin(); it != m_thumbnailData.end();)
        it = indexOf(it.key()) >= 0 ? std::next(it) : m_thumbnailData.erase(it);
    for (auto it = m_shownSizes.begin(); it != m_shownSizes.end();)
        it = indexOf(it.key()) >= 0 ? std::next(it) : m_shownSizes.erase(it);
}

void ScannerCatalog::removeItems(const QSet<QString> &ids)
{
    m_published.reset();
    QSet<QString> mapped;
    for (const QString &key : ids)
        if (const auto it = m_pendingDeleteIDsByItemKey.constFind(key); it != m_pendingDeleteIDsByItemKey.constEnd())
            mapped.insert(*it);
    // The files go with the index renewed, so none is told of afterwards.
    ScannerSupport::CameraFileMap files = takeFiles();
    m_index.clear();
    m_items.removeIf([&](const MediaItem &item) { return ids.contains(item.id) || mapped.contains(item.id); });
    Q_EMIT m_notices.itemsChanged();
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
    const int index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    // Keyed by the list's own id, whose text the list holds already.
    const QString &key = m_items.at(index).id;
    m_thumbnailData.insert(key, data);
    if (shownSize)
        m_shownSizes.insert(key, *shownSize);
    const std::optional<MediaItem> applied = itemWithID(id);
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
        if (!m_thumbnailData.remove(id))
            continue;
        // The size it was shown at stays where its shape differs
        // from the listing's (the rows keep their layout); one of the
        // listing's shape goes back to it, so what a scroll leaves here is
        // not an entry for every item it passed.
        const int index = indexOf(id);
        const MediaItem *listed = index >= 0 ? &m_items.at(index) : nullptr;
        if (const auto shown = m_shownSizes.find(id); shown != m_shownSizes.end()) {
            if (!listed || sameShape(*shown, QSize(listed->pixelWidth, listed->pixelHeight)))
                m_shownSizes.erase(shown);
            else
                m_appendable = false; // a publish afresh gives the listing's size back
        }
        changed.append(id);
    }
    if (!changed.isEmpty())
        Q_EMIT m_notices.thumbnailsChanged(changed);
}

QStringList ScannerCatalog::newestIDs(const QList<MediaItem> &items, int count)
{
    // The catalogue's order (sortMediaItems') over positions and their keys,
    // not over copies of the items: this runs at the end of every listing,
    // over the whole catalogue.
    std::vector<std::pair<qint64, qsizetype>> order;
    order.reserve(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i)
        order.emplace_back(catalogueOrderKey(items[i]), i);
    std::stable_sort(
        order.begin(), order.end(), [](const auto &left, const auto &right) { return left.first > right.first; });
    QStringList ids;
    for (size_t i = 0; i < order.size() && int(i) < count; ++i)
        ids.append(items[order[i].second].id);
    return ids;
}

} // namespace Qivo
