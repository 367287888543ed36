#pragma once

#include "Media/Camera/CameraDevice.h"
#include "Media/Camera/CameraItem.h"
#include "Media/Library/MediaItem.h"

#include <QHash>
#include <QList>

#include <optional>
#include <utility>

// The media scanner's glue to the camera layer: the camera's files by item
// id and the camera file behind an item, built on the catalogue helpers the
// scanner shares with its tests (Media/PhotoLibrary/CatalogHelpers.h), and
// two path facts of its own.
namespace Qivo::ScannerSupport {

using CameraFileMap = QHash<QString, Camera::CameraFilePtr>;
// First file of an id wins.
CameraFileMap cameraFilesByItemID(const QList<Camera::CameraFilePtr> &files);
// The same of a camera's list as it holds it (folders left out).
CameraFileMap cameraFilesByItemID(const QList<Camera::CameraItemPtr> &items);
// The file under the item's id when it still describes the same source.
Camera::CameraFilePtr matchingCameraFile(const MediaItem &item, const CameraFileMap &files);

// The camera's media files listed so far, as the camera holds them: the
// list is the camera's own, shared, not a copy (a catalogue keeps the list
// it published, and a copy held a second pointer a file of a large roll).
// None without a camera.
QList<Camera::CameraItemPtr> cameraItemsOf(const Camera::CameraDevicePtr &camera);

// The path without its leading and trailing slashes.
QString trimmedSlashes(const QString &path);

} // namespace Qivo::ScannerSupport
