#include "Media/Library/MediaScanner.h"

#include <unordered_set>

// Companion files: the halves, versions and sidecars that travel with an item.
namespace Qivo {

namespace {

void collect(const Camera::CameraFilePtr &file, QSet<QString> &seen, QList<Camera::CameraFilePtr> &out)
{
    const QString key = MediaItem::cameraItemID(*file);
    if (seen.contains(key))
        return;
    seen.insert(key);
    out.append(file);
    for (const auto &sidecar : file->sidecarFiles)
        if (auto sidecarFile = Camera::asCameraFile(sidecar))
            collect(sidecarFile, seen, out);
}

bool present(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

QList<Camera::CameraFilePtr> MediaScanner::allCameraFiles() const
{
    QList<Camera::CameraFilePtr> files;
    if (!m_cameraDevice)
        return files;
    QSet<QString> seen;
    for (const auto &item : m_cameraDevice->mediaFiles().value_or(QList<Camera::CameraItemPtr>()))
        if (auto file = Camera::asCameraFile(item))
            collect(file, seen, files);
    return files;
}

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
        if (present(file->groupUUID))
            groups.insert(*file->groupUUID);
        if (present(file->originatingAssetID))
            origins.insert(*file->originatingAssetID);
    }

    QSet<QString> wanted = requested;
    for (const auto &file : files) {
        const bool belongs = selected.count(file.get()) || (file->groupUUID && groups.contains(*file->groupUUID))
            || (file->originatingAssetID && origins.contains(*file->originatingAssetID));
        if (!belongs)
            continue;
        wanted.insert(MediaItem::cameraItemID(*file));
        for (const auto &sidecar : file->sidecarFiles)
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

} // namespace Qivo
