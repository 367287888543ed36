// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/PhotoLibrary/MediaThumbnailMemory.h"
#include "Previews/PreviewLease.h"
#include "Transfer/TransferTypes.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

class TransferBrowser;

// Previews of phone files for the transfer page: the full preview (copied
// into the leased transfer preview cache, with its preparing and failed
// phases), the selected file's content thumbnail and the rows' thumbnails,
// kept within their memory budget. Main thread only; what was started for
// an older browser is dropped when it comes back.
class TransferPreviews : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The transfer page model owns its previews.")
    Q_PROPERTY(State state READ state NOTIFY previewChanged)
    Q_PROPERTY(double progress READ previewProgress NOTIFY previewChanged)
    Q_PROPERTY(QString message READ previewMessage NOTIFY previewChanged)
    // The shown copy's lease, which the light preview holds while it shows it.
    Q_PROPERTY(Qivo::PreviewLease lease READ previewLease NOTIFY previewChanged)

public:
    // What the preview cards show.
    enum State { Idle, Preparing, Failed, Showing };
    Q_ENUM(State)

    using ThumbnailMaker
        = std::function<QFuture<std::optional<FileContentPreview>>(const QString &path, const QString &id)>;

    struct Environment
    {
        // The thumbnailer of local files; empty: the shared one (Previews).
        ThumbnailMaker makeFileThumbnail;
        std::function<bool(const QString &fileName)> canMakeFileThumbnail;
        // Empty: the shared transfer preview cache.
        std::shared_ptr<PreviewCache> previewCache;
    };

    // `download` copies a phone file into the cache (the page model hands
    // the queue's, so that a copy made while the queue runs shares its session).
    TransferPreviews(TransferBrowser *browser, Environment environment, TransferDownloader download, QObject *parent);

    // As made: every field filled.
    const Environment &environment() const { return m_env; }

    // ---- State --------------------------------------------------------------
    int activePreviews() const { return m_activePreviews; }
    void setActivePreviews(int count);
    State state() const;
    const DesignSystem::OperationPhase &previewPhase() const { return m_previewPhase; }
    void setPreviewPhase(const DesignSystem::OperationPhase &phase);
    const std::optional<TransferPreviewResource> &previewResource() const { return m_previewResource; }
    const std::optional<QString> &previewingItemID() const { return m_previewingItemID; }
    const std::optional<QString> &thumbnailLoadingID() const { return m_thumbnailLoadingID; }
    double previewProgress() const { return m_previewProgress; }
    QString previewMessage() const { return m_previewPhase.message(); }
    PreviewLease previewLease() const
    {
        return m_previewResource ? PreviewLease(m_previewResource->lease) : PreviewLease();
    }
    const QHash<QString, FileContentPreview> &contentPreviewsByItemID() const { return m_contentPreviews; }
    const QList<TransferItem> &rowThumbnailQueue() const { return m_rowThumbnailQueue; }
    bool hasRowThumbnailWorker() const { return m_rowWorkerGeneration.has_value(); }

    // ---- Thumbnails ---------------------------------------------------------
    bool canPreview(const TransferItem &item) const;
    std::optional<FileContentPreview> cachedContentPreview(const TransferItem &item) const;
    // The row's picture as an image URL, or "".
    QString pictureOf(const TransferItem &item) const;
    void storeContentPreview(const FileContentPreview &preview);
    void requestRowThumbnail(const TransferItem &item);
    void cancelRowThumbnail(const TransferItem &item);
    QFuture<void> loadContentThumbnail(const TransferItem &item);

    // ---- The full preview ---------------------------------------------------
    void openPreview(const TransferItem &item, const QString &udid);
    // The preparing card's Cancel: the copy stops and the preview ends now.
    Q_INVOKABLE void cancelPreview();
    Q_INVOKABLE void closePreview();
    Q_INVOKABLE void dismissPreviewFailure();
    QString previewLocation(
        const TransferItem &item, const QString &udid, const TransferSource &source, const QUuid &session) const;

Q_SIGNALS:
    void activePreviewsChanged();
    void contentPreviewsChanged();
    void previewChanged();

private:
    QFuture<std::optional<TransferPreviewResource>> fetchPreviewResource(const TransferItem &item, const QString &udid,
        const TransferSource &source, const QUuid &session, std::shared_ptr<TransferCancellation> cancellation,
        const QUuid &requestID);
    void updatePreviewProgress(const QUuid &requestID, const std::shared_ptr<TransferCancellation> &cancellation,
        qint64 done, qint64 expected);
    void reset();
    void dropStale(const QStringList &ids);
    void selectionMoved();
    void setPreviewProgressValue(double progress);
    void setPreviewingItemID(const std::optional<QString> &id);
    void setThumbnailLoadingID(const std::optional<QString> &id);
    void setPreviewResource(const std::optional<TransferPreviewResource> &resource);
    void endPreviewTask(const QUuid &requestID);
    void startRowWorker();
    void rowWorkerStep(const QUuid &generation);
    QFuture<void> makeContentPreview(const TransferPreviewResource &resource, const QUuid &generation);
    void preparePreview(const TransferItem &item, const QString &udid, const TransferSource &source,
        const QUuid &session, std::shared_ptr<TransferCancellation> cancellation, const QUuid &requestID,
        const QUuid &generation);
    bool isLeasedByPreview(const QString &path) const;
    void picturesChanged();

    Environment m_env;
    TransferDownloader m_download;
    TransferBrowser *m_browser;
    int m_activePreviews = 0;
    QSet<QUuid> m_previewTasks; // requests whose task still counts in activePreviews
    QUuid m_previewRequestID = QUuid::createUuid();
    std::shared_ptr<TransferCancellation> m_previewCancellation;
    std::shared_ptr<TransferCancellation> m_thumbnailCancellation;
    QList<TransferItem> m_rowThumbnailQueue;
    std::optional<QUuid> m_rowWorkerGeneration; // the running row worker's generation
    DesignSystem::OperationPhase m_previewPhase;
    std::optional<TransferPreviewResource> m_previewResource;
    std::optional<QString> m_previewingItemID;
    std::optional<QString> m_thumbnailLoadingID;
    double m_previewProgress = 0;
    QHash<QString, FileContentPreview> m_contentPreviews;
    MediaThumbnailMemory m_contentPreviewMemory { transferThumbnailMemoryBudget };
    // Preview copies in flight by cache location: a second request of one
    // location waits for the first instead of copying over it.
    QHash<QString, QList<std::function<void()>>> m_copiesInFlight;
    std::optional<QString> m_paneThumbnailID; // the single file the pane's thumbnail belongs to
};

} // namespace Qivo
