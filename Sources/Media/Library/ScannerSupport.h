// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Camera/CameraDevice.h"
#include "Media/Camera/CameraItem.h"
#include "Media/Library/MediaItem.h"

#include <QHash>
#include <QList>

#include <optional>
#include <utility>

// The media scanner's small pure helpers: matching a phone to its camera,
// the Live Photo halves, and finding the camera file behind an item.
namespace Qivo::ScannerSupport {

// Lower case; "8 hex digits - 1 to 16 hex digits" becomes the first group
// followed by the second padded to 16 digits with leading zeros; any other
// text loses its "-". Empty gives none.
std::optional<QString> normalizedUDID(const std::optional<QString> &text);
std::optional<int> indexOfMatchingSerial(
    const QList<std::optional<QString>> &serials, const std::optional<QString> &expectedUDID);

// Drops the videos whose group identifier a photo of the list also has.
QList<MediaItem> dropLivePhotoVideoHalves(const QList<std::pair<MediaItem, std::optional<QString>>> &records);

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

// The size of a local file, or -1 when it cannot be read.
qint64 fileSizeOnDisk(const QString &path);

// The path without its leading and trailing slashes.
QString trimmedSlashes(const QString &path);

} // namespace Qivo::ScannerSupport
