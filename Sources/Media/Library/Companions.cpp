// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/MediaScanner.h"

#include <unordered_set>

// Companion files: the halves, versions and sidecars that travel with an item.
namespace Qivo {

namespace {

// Works out which camera files belong together, so that a chosen item takes its companions along.
// The adopted device's listing is flattened into one list, each file followed by its sidecars, and
// the item id keeps a file from entering twice or a sidecar loop from running on. Both queries
// start from that list and relate files by an equal group id, an equal originating asset id or a
// sidecar link: one returns the chosen items with their companions appended, the other a map from
// each item to its companions.
void collect(const Camera::CameraFilePtr &file, QSet<QString> &seen, QList<Camera::CameraFilePtr> &out)
{
    const QString key = MediaItem::cameraItemID(*file);
    if (seen.contains(key))
        return;
    seen.insert(key);
    out.append(file);
    for (const auto &sidecar : file->sidecarFiles())
        if (auto sidecarFile = Camera::asCameraFile(sidecar))
            collect(sidecarFile, seen, out);
}

// An empty id counts as none. Otherwise all files with an empty group id would form one group and
// drag each other along.
bool present(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

QList<Camera::CameraFilePtr> MediaScanner::allCameraFiles() const
{
    QList<Camera::CameraFilePtr> files;
    if (!m_adopted.device)
        return files;
    QSet<QString> seen;
    for (const auto &item : m_adopted.device->mediaFiles().value_or(QList<Camera::CameraItemPtr>()))
        if (auto file = Camera::asCameraFile(item))
            collect(file, seen, files);
    return files;
}

// The given items stay first, in their order, and the companions follow in the camera's listing
// order.
QList<MediaItem> MediaScanner::expandToCompanions(const QList<MediaItem> &items) const
{
    const QList<Camera::CameraFilePtr> files = allCameraFiles();
    if (files.isEmpty())
        return items;
    QSet<QString> requested;
    for (const MediaItem &item : items)
        requested.insert(item.id);

    std::unordered_set<const Camera::CameraFile *> selected;
    QSet<QString> groups;
    QSet<QString> origins;
    for (const auto &file : files) {
        if (!requested.contains(MediaItem::cameraItemID(*file)))
            continue;
        selected.insert(file.get());
        if (present(file->groupUUID()))
            groups.insert(*file->groupUUID());
        if (present(file->originatingAssetID()))
            origins.insert(*file->originatingAssetID());
    }

    // Relations are followed one step only. If A and B share a group and B and C share an origin,
    // choosing A brings B but not C, because groups and origins come from the chosen files alone.
    QSet<QString> wanted = requested;
    for (const auto &file : files) {
        const bool belongs = selected.count(file.get()) || (file->groupUUID() && groups.contains(*file->groupUUID()))
            || (file->originatingAssetID() && origins.contains(*file->originatingAssetID()));
        if (!belongs)
            continue;
        wanted.insert(MediaItem::cameraItemID(*file));
        // A sidecar's id is noted whatever its type, but the last loop appends only ids found in
        // the flattened list.
        for (const auto &sidecar : file->sidecarFiles())
            if (sidecar)
                wanted.insert(MediaItem::cameraItemID(*sidecar));
    }

    QList<MediaItem> result = items;
    for (const auto &file : files) {
        const QString key = MediaItem::cameraItemID(*file);
        if (wanted.contains(key) && !requested.contains(key))
            result.append(MediaItem::fromCameraFile(*file));
    }
    return result;
}

QHash<QString, QList<MediaItem>> MediaScanner::companionsByID(const QList<MediaItem> &items) const
{
    QHash<QString, QList<MediaItem>> companions;
    const QList<Camera::CameraFilePtr> files = allCameraFiles();
    if (files.isEmpty())
        return companions;
    QHash<QString, QList<const Camera::CameraFile *>> byGroup;
    QHash<QString, QList<const Camera::CameraFile *>> byOrigin;
    // The three indexes hold bare pointers, which stay valid because `files` keeps the objects
    // alive until the return.
    QHash<QString, const Camera::CameraFile *> byID;
    for (const auto &file : files) {
        byID.insert(MediaItem::cameraItemID(*file), file.get());
        if (present(file->groupUUID()))
            byGroup[*file->groupUUID()].append(file.get());
        if (present(file->originatingAssetID()))
            byOrigin[*file->originatingAssetID()].append(file.get());
    }
    for (const MediaItem &item : items) {
        const Camera::CameraFile *own = byID.value(item.id);
        if (!own)
            continue;
        // The item's own file leads the list so that its sidecars are visited too. Its id is
        // already in `seen`, so it never becomes its own companion.
        QList<const Camera::CameraFile *> related { own };
        if (present(own->groupUUID()))
            related += byGroup.value(*own->groupUUID());
        if (present(own->originatingAssetID()))
            related += byOrigin.value(*own->originatingAssetID());
        QSet<QString> seen { item.id };
        QList<MediaItem> found;
        const auto add = [&](const Camera::CameraItem &file) {
            const QString id = MediaItem::cameraItemID(file);
            if (seen.contains(id))
                return;
            seen.insert(id);
            if (const auto *camera = byID.value(id))
                found.append(MediaItem::fromCameraFile(*camera));
        };
        for (const Camera::CameraFile *file : std::as_const(related)) {
            add(*file);
            for (const auto &sidecar : file->sidecarFiles())
                if (sidecar)
                    add(*sidecar);
        }
        // An item without companions gets no entry, so a missing key means none were found.
        if (!found.isEmpty())
            companions.insert(item.id, found);
    }
    return companions;
}

} // namespace Qivo
