#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace Qivo::Camera {

class CameraFile;

// One entry of a camera's catalogue: a folder or a file. Items are immutable
// and shared; the camera hands out the same object for a file as long as the
// file is unchanged, so callers may compare items by identity.
class CameraItem
{
public:
    virtual ~CameraItem() = default;

    std::optional<QString> name; // as the phone lists it; never trusted as a local path
    std::shared_ptr<const CameraItem> parentFolder; // none at the top

    virtual const CameraFile *asFile() const { return nullptr; }
};

using CameraItemPtr = std::shared_ptr<const CameraItem>;

class CameraFile final : public CameraItem
{
public:
    qint64 fileSize = 0;
    // The capture date read from the file (EXIF, QuickTime), else the
    // phone's birth time of the file.
    std::optional<QDateTime> creationDate;
    std::optional<QDateTime> modificationDate;
    std::optional<QString> uti;
    // Both "<folder>/<number>" for the camera's numbered files, so the two
    // halves of a Live Photo and an edit with its original share them.
    std::optional<QString> originatingAssetID;
    std::optional<QString> groupUUID;
    QList<CameraItemPtr> sidecarFiles; // the .AAE adjustments of the same number
    int width = 0;
    int height = 0;

    // The file's full phone path, for the layer's own requests.
    QString devicePath;

    const CameraFile *asFile() const override { return this; }
};

using CameraFilePtr = std::shared_ptr<const CameraFile>;

// The file behind an item, sharing its ownership; none for a folder.
inline CameraFilePtr asCameraFile(const CameraItemPtr &item)
{
    if (!item || !item->asFile())
        return {};
    return CameraFilePtr(item, item->asFile());
}

} // namespace Qivo::Camera
