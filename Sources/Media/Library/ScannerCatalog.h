// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Library/MediaCatalogSource.h"
#include "Media/Library/MediaItem.h"
#include "Media/Library/MediaItemIndex.h"
#include "Media/Library/ScannerSupport.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QSize>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace Qivo {

// The scanner's published catalogue: the items made of the camera's files
// (a Live Photo's video half left out), their index, the camera file behind
// each, the thumbnails kept beside the items (across a listing while an
// item's source is unchanged), and the items marked as being deleted. Tells its changes through the
// catalogue source it is given (itemsChanged, thumbnailsChanged,
// catalogRevisionChanged). Main thread only.
class ScannerCatalog
{
public:
    // `reindexed` runs after every renewal of the index (the thumbnails
    // then let go of what left the list).
    ScannerCatalog(MediaCatalogSource &notices, std::function<void()> reindexed)
        : m_notices(notices)
        , m_reindexed(std::move(reindexed))
    {
    }

    // The items as listed: never a thumbnail, nor a size as shown (those are
    // kept beside them, so the list is never written in place and stays the
    // one every view of it shares).
    const QList<MediaItem> &items() const { return m_items; }
    // Replaces the items; the index is the caller's to renew (reindex), and
    // until then finds no item (the camera files are still found by id).
    // Thumbnails the items carry are taken beside them.
    void setItems(QList<MediaItem> items);
    // Empties the list and renews the index.
    void clear();
    // The items of these camera files (a folder among them is passed by);
    // the index is renewed. The very files published last time (the same
    // objects, in the same order), with nothing changed since, are no
    // change: nothing is redone or told. The list is kept as given: the
    // camera's own, shared with it.
    void publish(const QList<Camera::CameraItemPtr> &files);
    // Renews the index and counts a new revision.
    void reindex();
    qint64 revision() const { return m_revision; }
    // The first position of the id in the list, or -1.
    int indexOf(const QString &id) const { return m_index.indexOf(m_items, id); }
    // The item with its thumbnail, when it has one. Its pixel size stays
    // the listing's, the photo's own: a thumbnail's size says nothing of
    // the photo's resolution.
    std::optional<MediaItem> itemWithID(const QString &id) const;
    // The size the item's thumbnail is shown at, when one came with a size.
    std::optional<QSize> shownSizeOf(const QString &id) const;
    // The ids with a thumbnail or a size as shown kept beside their items.
    QStringList thumbnailIDs() const;
    // The bytes of each thumbnail kept, by id.
    QHash<QString, qint64> thumbnailSizes() const;

    // Every camera file by item id (those of items left out of the list,
    // such as a Live Photo's video half, included), made on each call.
    ScannerSupport::CameraFileMap cameraFilesByID() const;
    Camera::CameraFilePtr cameraFileWithID(const QString &id) const;
    void setCameraFiles(ScannerSupport::CameraFileMap files)
    {
        placeFiles(std::move(files));
        m_published.reset();
    }

    // Removes the items of these ids (and those marked as being deleted
    // under them), their camera files and their marks.
    void removeItems(const QSet<QString> &ids);
    // Gives the item this thumbnail (and the size it is shown at, when
    // known) and tells it; the item as it is then, or none for an unknown id.
    std::optional<MediaItem> setThumbnail(const QString &id, const QByteArray &data, std::optional<QSize> shownSize);
    // Drops the thumbnail data of these items, telling the ones that had any.
    void dropThumbnailData(const QStringList &ids);

    // The items a deletion under way waits to see gone, by item key.
    const QHash<QString, QString> &pendingDeleteIDsByItemKey() const { return m_pendingDeleteIDsByItemKey; }
    void markPendingDelete(const QString &id) { m_pendingDeleteIDsByItemKey.insert(id, id); }
    void clearPendingDeletes(const QSet<QString> &keys);
    void clearAllPendingDeletes() { m_pendingDeleteIDsByItemKey.clear(); }

    // The ids of the newest items (no date last), at most `count`.
    static QStringList newestIDs(const QList<MediaItem> &items, int count);

private:
    void reindex(std::optional<ScannerSupport::CameraFileMap> files);
    // The index extended over the items appended after the first `listed`,
    // which stand as the index last found them.
    void reindexAppended(qsizetype listed);
    // Tells of the index renewed.
    void renewed();
    // The files by id, taken out of the places the index gave them.
    ScannerSupport::CameraFileMap takeFiles();
    // Takes the files out while the index still answers the list, before
    // the list changes.
    void holdFiles();
    void placeFiles(ScannerSupport::CameraFileMap files);

    MediaCatalogSource &m_notices;
    std::function<void()> m_reindexed;
    QList<MediaItem> m_items;
    qint64 m_revision = 0;
    MediaItemIndex m_index;
    // The camera file of each listed item at the item's place in the list
    // (the first of a repeated id only), and the files of ids the list does
    // not hold: a table keyed by id for every item cost more than the file's
    // own record. Between a change of the list and its index, all by id.
    QList<Camera::CameraFilePtr> m_itemFiles;
    ScannerSupport::CameraFileMap m_otherFiles;
    std::optional<ScannerSupport::CameraFileMap> m_heldFiles;
    // Publishes a list that continues the one published last in place, the
    // published items kept as they stand; false when it does not continue
    // it so (another prefix, a group the new files share with it, or items
    // changed since as a publish afresh would not keep them).
    bool appendPublished(const QList<Camera::CameraItemPtr> &files);

    // The files the items were last made of; none once anything else changed them.
    std::optional<QList<Camera::CameraItemPtr>> m_published;
    // The groups of those files as the sorted hashes of their names, four
    // bytes of each (a set of the names cost 30 bytes an item; two groups
    // of one hash only send a list to be published afresh), and whether
    // their items still stand as a publish of them afresh would make them.
    using GroupHash = quint32;
    std::vector<GroupHash> m_publishedGroups;
    void addPublishedGroups(std::vector<GroupHash> groups);
    bool m_appendable = false;
    QHash<QString, QString> m_pendingDeleteIDsByItemKey;

    // What a thumbnail gave an item: its data, as many as the memory's
    // budget allows thumbnails, and the size it is shown at, kept after its
    // data goes where its shape differs from the listing's (the grid's rows
    // keep their layout), so for every item a scroll passed that is shown in
    // another shape than listed. Apart, so such a size costs a size alone
    // beside its id, not the room of a thumbnail it no longer has.
    QHash<QString, QByteArray> m_thumbnailData;
    QHash<QString, QSize> m_shownSizes;
    // Keeps only the thumbnails of ids the list holds, once its index is new.
    void pruneThumbnails();
};

} // namespace Qivo
