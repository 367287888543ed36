// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/Library/MediaItem.h"
#include "Media/Library/MediaPreviewResource.h"
#include "Media/Model/MediaPageSource.h"
#include "Media/Model/MediaTask.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace Qivo {

class MediaFilters;
class MediaScanner;
class MediaSession;
class ScannerDownloads;
class ScannerThumbnails;

// The preview sheet, the photo viewer and the compare view: items copied
// from the phone for viewing (through the environment's `preparePreview`),
// the viewer's cache of its item and both neighbours in the filtered list,
// and the neighbour downloads, one at a time, photos of at most 64 MiB, none
// while an export copies. Owned by the model, over its session, scanner and
// filters. Main thread.
class MediaPreviews : public Qivo::MediaPreviewsSource
{
    Q_OBJECT

public:
    static constexpr qint64 neighborPreviewLimit = 67108864; // 64 MiB

    MediaPreviews(MediaSession &session, MediaScanner &scanner, MediaFilters &filters, QObject *parent = nullptr);

    // The item `offset` places from the viewer's in the filtered list.
    std::optional<MediaItem> viewerItem(int offset);
    void openPreview(const MediaItem &item);
    void openViewer(int offset) override;
    void closePreview() override;
    void compareItems(const QList<MediaItem> &items);
    void prefetchNeighbors();
    bool needsNeighborPreview(const MediaItem &item) const;
    void clearViewerCache() override;
    void closeViewer() override;
    // Stops preparing the preview file; the viewer and a comparison stay.
    void cancelPreparation() override;

    const std::optional<QString> &viewerItemID() const { return m_viewerItemID; }
    void setViewerItemID(const std::optional<QString> &id);
    const std::optional<QString> &previewingItemID() const { return m_previewingItemID; }
    const DesignSystem::OperationPhase &previewPhase() const override { return m_previewPhase; }
    void setPreviewPhase(const DesignSystem::OperationPhase &phase);
    const std::optional<MediaPreviewResource> &previewResource() const { return m_previewResource; }
    const QList<MediaPreviewResource> &comparisonResources() const { return m_comparisonResources; }
    const MediaTaskHandle &previewTask() const { return m_previewTask; }
    const QHash<QString, MediaPreviewResource> &viewerPreviews() const { return m_viewerPreviews; }
    // The neighbour download in flight, by item id.
    std::optional<QString> neighborFetchID() const;
    const MediaTaskHandle &neighborTask() const { return m_neighborTask; }

    // A change of phone: nothing shown, nothing cached.
    void clear();

    // ---- the page's names ----
    QString previewingItemIDText() const override;
    QString viewerItemIDText() const override;
    void setViewerItemIDText(const QString &id) override;
    QVariant previewResourceValue() const override;
    QVariantList comparisonResourceValues() const override;
    void openPreview(const QString &id) override;
    void dismissFailure() override;

private:
    using PreviewShared = MediaShared<std::optional<MediaPreviewResource>>;
    struct NeighborFetch
    {
        QString id;
        std::shared_ptr<PreviewShared> task;
    };

    void runPreviewTask(const MediaItem &item, const QUuid &session, std::shared_ptr<PreviewShared> pending,
        const MediaTaskHandle &task);
    void runCompareStep(QList<MediaItem> items, int index, QList<MediaPreviewResource> results, const QUuid &session,
        const MediaTaskHandle &task);
    void runNeighborStep(QList<MediaItem> items, int index, const QUuid &session, const std::optional<QString> &viewer,
        const MediaTaskHandle &task);
    std::shared_ptr<PreviewShared> startPreviewDownload(const MediaItem &item);
    void decodeAhead(const MediaPreviewResource &resource);
    void setPreviewResource(const std::optional<MediaPreviewResource> &resource);
    void setPreviewingItemID(const std::optional<QString> &id);
    void setComparisonResources(const QList<MediaPreviewResource> &resources);

    MediaSession &m_session;
    MediaScanner &m_scanner;
    // The scanner's own: a running export holds the neighbours back; the
    // viewer's window loads its thumbnails ahead.
    ScannerDownloads &m_downloads;
    ScannerThumbnails &m_thumbnails;
    MediaFilters &m_filters;
    std::optional<QString> m_viewerItemID;
    std::optional<QString> m_previewingItemID;
    DesignSystem::OperationPhase m_previewPhase;
    std::optional<MediaPreviewResource> m_previewResource;
    QList<MediaPreviewResource> m_comparisonResources;
    MediaTaskHandle m_previewTask;
    QHash<QString, MediaPreviewResource> m_viewerPreviews;
    std::optional<NeighborFetch> m_neighborFetch;
    MediaTaskHandle m_neighborTask;
};

} // namespace Qivo
