// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/MediaLog.h"
#include "Media/Library/MediaScanner.h"

// The camera's catalogue events: bursts of additions coalesced into one
// publishing, removals, the completion.
namespace Qivo {

namespace {

QString elapsedDescription(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 2) + u's';
}

} // namespace

void MediaScanner::scheduleCatalogPublish(const Camera::CameraDevicePtr &camera)
{
    if (!m_adopted.device || m_adopted.device != camera || m_isPublishScheduled)
        return;
    m_isPublishScheduled = true;
    m_clock.wait(publishDelayMs, this, [this, camera] {
        m_isPublishScheduled = false;
        if (m_adopted.device == camera)
            m_catalog.publish(ScannerSupport::cameraItemsOf(camera));
    });
}

void MediaScanner::handleRemovedItemIDs(const Camera::CameraDevicePtr &camera, const QSet<QString> &ids)
{
    if (m_adopted.device && m_adopted.device == camera)
        m_catalog.removeItems(ids);
}

void MediaScanner::handleCompleteCatalog(const Camera::CameraDevicePtr &camera)
{
    if (!m_adopted.device || m_adopted.device != camera)
        return;
    // The scan waiting for the catalogue goes on once this handler is done.
    std::optional<ScanWaiter> waiter;
    std::swap(waiter, m_readyWaiter);
    // Published first: whoever hears the catalogue turn complete reads all
    // of it (a duplicate scan started on that notice found the list a
    // removed camera had emptied, and stood as done with nothing found).
    const QList<Camera::CameraItemPtr> files = ScannerSupport::cameraItemsOf(camera);
    m_catalog.publish(files);
    setCatalogComplete(true);
    m_thumbnails->loadAhead(ScannerCatalog::newestIDs(m_catalog.items(), warmUpCount));
    if (m_scanStartedAt)
        qCInfo(lcMedia, "catalog: %lld files in %s", qint64(files.size()),
            qPrintable(elapsedDescription(m_clock.continuousMs() - *m_scanStartedAt)));
    if (waiter && waiter->continuation)
        waiter->continuation();
}

} // namespace Qivo
