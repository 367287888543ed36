// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/MediaScanner.h"
#include "Media/Library/ScannerBridge.h"
#include "Media/Library/ScannerSupport.h"
#include "Media/PhotoLibrary/CatalogHelpers.h"

#include <QPointer>
#include <QPromise>

// Deleting media on the phone, only files that are still what the user saw.
namespace Qivo {

namespace {

// Asks the camera to delete the chosen items and reports the outcome through a future. The choice
// is narrowed to files whose fingerprint still matches, the items are marked as pending in the
// catalogue, and then the request goes out. The camera answers with refusals and with a final
// result, and both are posted through the bridge before they touch the scanner.
QSet<QString> keysOf(const QList<Camera::CameraItemPtr> &items)
{
    return ScannerSupport::cameraItemIDs(items);
}

} // namespace

// An id alone is not enough, since the file behind it may have changed since it was listed.
// Companions are not added here, so a caller who wants them gone must pass them in.
QList<Camera::CameraFilePtr> MediaScanner::cameraFilesToDelete(const QList<MediaItem> &items) const
{
    QList<std::pair<QString, QString>> fingerprints;
    fingerprints.reserve(items.size());
    for (const MediaItem &item : items)
        fingerprints.append({ item.id, item.sourceFingerprint() });
    const QHash<QString, QString> expected = firstWinsMap(fingerprints);
    QList<Camera::CameraFilePtr> files;
    for (const auto &file : allCameraFiles()) {
        const QString key = MediaItem::cameraItemID(*file);
        const auto it = expected.constFind(key);
        if (it != expected.constEnd() && MediaItem::fromCameraFile(*file).sourceFingerprint() == *it)
            files.append(file);
    }
    return files;
}

QFuture<MediaDeleteResult> MediaScanner::deleteFiles(const QList<MediaItem> &items, DeleteProgress progress)
{
    auto promise = std::make_shared<QPromise<MediaDeleteResult>>();
    promise->start();
    QFuture<MediaDeleteResult> future = promise->future();
    // Counts the items as given, not the files sent. With 5 items of which 2 changed on the phone,
    // 3 are sent, and if all 3 go the result holds 3 deleted ids and 2 failures.
    const int total = int(items.size());
    const auto everyItemFailed = [&] {
        promise->addResult(MediaDeleteResult { {}, total });
        promise->finish();
        return future;
    };
    const Camera::CameraDevicePtr camera = m_adopted.device;
    if (!camera)
        return everyItemFailed();
    const QList<Camera::CameraFilePtr> files = cameraFilesToDelete(items);
    if (files.isEmpty())
        return everyItemFailed();
    // Marked before the request goes out, so that even an immediate refusal finds its marks to
    // clear.
    for (const MediaItem &item : items)
        m_catalog.markPendingDelete(item.id);

    QSet<QString> given;
    for (const MediaItem &item : items)
        given.insert(item.id);
    QPointer<MediaScanner> self(this);
    std::weak_ptr<ScannerBridge> bridge = m_bridge;
    const auto onMain = [bridge](std::function<void()> job) {
        if (const auto target = bridge.lock())
            target->post(std::move(job));
    };
    camera->requestDeleteFiles(
        files,
        [onMain, self, camera](const QList<Camera::CameraItemPtr> &refused) {
            const QSet<QString> keys = keysOf(refused);
            onMain([self, camera, keys] {
                if (self && self->m_adopted.device && self->m_adopted.device == camera)
                    self->m_catalog.clearPendingDeletes(keys);
            });
        },
        [onMain, self, camera, given, total, progress, promise](
            const Camera::DeleteResult &result, const std::optional<DeviceError> &) {
            const QSet<QString> deletedKeys = keysOf(result.deleted);
            const QSet<QString> failedKeys = keysOf(result.failed);
            const int failedEntries = int(result.failed.size());
            // The camera's result may name files outside the request, so only ids that were given
            // count as deleted.
            const QSet<QString> deleted = given & deletedKeys;
            onMain([self, camera, failedKeys, deleted, failedEntries, total, progress, promise] {
                // The marks belong to the adopted camera's catalogue and are left alone once
                // another camera took its place. The progress call and the result below do not
                // depend on that.
                if (self && self->m_adopted.device && self->m_adopted.device == camera)
                    self->m_catalog.clearPendingDeletes(failedKeys);
                if (progress)
                    progress(int(deleted.size()) + failedEntries, total);
                promise->addResult(MediaDeleteResult { deleted, std::max(0, total - int(deleted.size())) });
                promise->finish();
            });
        });
    return future;
}

} // namespace Qivo
