// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/FileContentPreview.h"
#include "Media/Library/AdoptedCamera.h"
#include "Media/Library/MediaItem.h"
#include "Media/Library/MediaPreviewResource.h"

#include <QFuture>
#include <QObject>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Qivo {

class ScannerBridge;
class ScannerDownloads;
class ScannerThumbnails;

// What makes a local file's own thumbnail: whether one can be made from the
// name alone, and the making. Either missing: a preview changes no thumbnail.
struct FileThumbnailer
{
    std::function<bool(const QString &name)> canMake;
    std::function<QFuture<std::optional<FileContentPreview>>(const QUrl &fileURL, const QString &id)> make;
};

// Phone items copied into the media preview cache for viewing. The cache
// folder itself is the memory between calls: an intact copy of an unchanged
// item is found again by its place (phone, source fingerprint, path).
// Main thread only.
class ScannerPreviews : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 previewCameraWaitMs = 3000;
    static constexpr qint64 previewCatalogWaitMs = 8000;

    // How the previews wait (bounded) for the scanner's camera, then for its
    // catalogue once its session is open.
    struct Waits
    {
        std::function<void(qint64 timeoutMs, std::function<void(bool found)> done)> camera;
        std::function<void(const Camera::CameraDevicePtr &camera, qint64 timeoutMs, std::function<void()> done)>
            catalog;
    };

    ScannerPreviews(const AdoptedCamera &adopted, ScannerDownloads &downloads, ScannerThumbnails &thumbnails,
        std::weak_ptr<ScannerBridge> bridge, Waits waits, FileThumbnailer thumbnailer, QObject *parent = nullptr);
    ~ScannerPreviews() override;

    // Copies the item's file into the media preview cache (under the
    // phone's UDID digest, then the item's source fingerprint, then its
    // path), unless an intact copy is there already, and hands it back
    // with a lease that keeps it out of the cache's sweep. None on every
    // failure: no camera within 3 s, the file changed or gone, an unsafe
    // path, a failed or cancelled download, a newer generation. Two
    // previews of one file share one download.
    QFuture<std::optional<MediaPreviewResource>> prepare(const MediaItem &item);
    // A preview that has not started its download by now starts none; the
    // downloads under way are cancelled.
    void cancelDownloads();

    // The shared "Media Previews" cache unless a test gives its own.
    void setCache(std::shared_ptr<PreviewCache> cache) { m_cache = std::move(cache); }
    const std::shared_ptr<PreviewCache> &cache() const;
    // Preview downloads under way, by local path (each shared by every
    // preview of that file).
    int downloadCount() const { return int(m_downloads.size()); }

private:
    struct Run;
    void proceed(const std::shared_ptr<Run> &run);
    void leaseFile(const std::shared_ptr<Run> &run);
    void placeFile(const std::shared_ptr<Run> &run);
    void finishDownload(const QString &path, bool outcome);
    void applyFileThumbnail(const MediaItem &item, const QString &path, std::function<void()> done);

    const AdoptedCamera &m_adopted;
    ScannerDownloads &m_scannerDownloads;
    ScannerThumbnails &m_thumbnails;
    std::weak_ptr<ScannerBridge> m_bridge;
    Waits m_waits;
    FileThumbnailer m_thumbnailer;
    std::shared_ptr<PreviewCache> m_cache;
    // Bumped by cancelDownloads: a preview that has not started its
    // download by then does not start one.
    quint64 m_epoch = 0;
    // The callers waiting on each preview download, by local path.
    std::map<QString, QList<std::function<void(bool)>>> m_downloads;
};

} // namespace Qivo
