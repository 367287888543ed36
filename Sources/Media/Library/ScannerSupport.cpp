// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/ScannerSupport.h"

#include "Media/PhotoLibrary/CatalogHelpers.h"

namespace Qivo::ScannerSupport {

namespace {

// Needs a file that is not null, as it is dereferenced; the index below drops null entries before
// using this.
QString itemIDOf(const Camera::CameraFilePtr &file)
{
    return MediaItem::cameraItemID(*file);
}

} // namespace

CameraFileMap cameraFilesByItemID(const QList<Camera::CameraItemPtr> &items)
{
    // Folders are no media: only the camera's files are indexed.
    QList<Camera::CameraFilePtr> files;
    files.reserve(items.size());
    for (const Camera::CameraItemPtr &entry : items)
        if (Camera::CameraFilePtr file = Camera::asCameraFile(entry))
            files.append(std::move(file));
    // The list now holds files, so this picks the other overload and does not call itself.
    return cameraFilesByItemID(files);
}

CameraFileMap cameraFilesByItemID(const QList<Camera::CameraFilePtr> &files)
{
    // Null entries go before indexing because `itemIDOf` reads through each pointer.
    QList<Camera::CameraFilePtr> present;
    present.reserve(files.size());
    for (const Camera::CameraFilePtr &file : files)
        if (file)
            present.append(file);
    return indexCameraFiles(present, itemIDOf);
}

Camera::CameraFilePtr matchingCameraFile(const MediaItem &item, const CameraFileMap &files)
{
    // The file found under the id is read into a fresh item and compared with the listed one. No
    // file and a changed source both end as a null pointer.
    return Qivo::matchingCameraFile(
        item, files, [](const Camera::CameraFilePtr &file) { return MediaItem::fromCameraFile(*file); },
        [](const MediaItem &fresh, const MediaItem &listed) { return fresh.hasSameSource(listed); })
        .value_or(Camera::CameraFilePtr());
}

QSet<QString> cameraItemIDs(const QList<Camera::CameraItemPtr> &items)
{
    // Lists are shared until written, so `removeAll` changes only this copy and not the caller's
    // list.
    QList<Camera::CameraItemPtr> present = items;
    present.removeAll(nullptr);
    const QStringList keys
        = cameraItemKeys(present, [](const Camera::CameraItemPtr &item) { return MediaItem::cameraItemID(*item); });
    return QSet<QString>(keys.cbegin(), keys.cend());
}

QString trimmedSlashes(const QString &path)
{
    // "/DCIM/100/" has 10 characters: `from` stops at 1 and `to` at 9, which leaves "DCIM/100".
    // For "///" `from` reaches the end, the second loop does not run and the result is empty.
    qsizetype from = 0;
    qsizetype to = path.size();
    while (from < to && path[from] == u'/')
        ++from;
    while (to > from && path[to - 1] == u'/')
        --to;
    return path.mid(from, to - from);
}

QList<Camera::CameraItemPtr> cameraItemsOf(const Camera::CameraDevicePtr &camera)
{
    if (!camera)
        return {};
    // A camera that has no list yet gives an empty list, the same answer as one without files.
    return camera->mediaFiles().value_or(QList<Camera::CameraItemPtr>());
}

} // namespace Qivo::ScannerSupport
