// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Camera/CameraDevice.h"
#include "Media/Camera/CameraItem.h"
#include "Media/Library/MediaItem.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <optional>
#include <utility>

// The media scanner's glue to the camera layer. The index of the camera's
// files, the match of an item with its file and the items' ids are the
// catalogue helpers (Media/PhotoLibrary/CatalogHelpers.h) applied to the
// camera's own types; the rest is what only the scanner needs.
namespace Qivo::ScannerSupport {

using CameraFileMap = QHash<QString, Camera::CameraFilePtr>;
// Indexes the files by their item id. When two files share an id the first
// one wins, as the catalogue lists the first.
CameraFileMap cameraFilesByItemID(const QList<Camera::CameraFilePtr> &files);
// Does the same for a camera's list as the camera holds it; folders are left
// out because they are no media.
CameraFileMap cameraFilesByItemID(const QList<Camera::CameraItemPtr> &items);
// Gives the file under the item's id only while it still describes the same
// source, so that a file changed on the phone since the listing is never
// exported or shown in the item's place; a null pointer otherwise.
Camera::CameraFilePtr matchingCameraFile(const MediaItem &item, const CameraFileMap &files);
// The item ids of camera items (the ids the catalogue lists them under); a
// null item has none.
QSet<QString> cameraItemIDs(const QList<Camera::CameraItemPtr> &items);

// The camera's media files listed so far, as the camera holds them: the
// list is the camera's own, shared, not a copy (a catalogue keeps the list
// it published, and a copy held a second pointer a file of a large roll).
// None without a camera.
QList<Camera::CameraItemPtr> cameraItemsOf(const Camera::CameraDevicePtr &camera);

// The path without its leading and trailing slashes.
QString trimmedSlashes(const QString &path);

} // namespace Qivo::ScannerSupport
