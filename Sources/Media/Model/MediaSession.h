// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/Library/MediaItem.h"
#include "Media/Library/MediaPreviewResource.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace Qivo {

class MediaViewModel;
class Settings;

// What a duplicate scan is given when it starts.
struct DuplicateScanInputs
{
    QList<MediaItem> candidates; // photos, and videos with a library duration
    QString udid; // empty when no phone is active
    QSet<QString> screenshotIDs;
    QHash<QString, double> videoDurations; // item id → seconds
    QHash<QString, qint64> matches; // item id → asset id
    QHash<qint64, LibraryAsset> assetsByID;
};

// What the media model takes from its surroundings, given once as it is made
// (`MediaViewModel::Environment`).
struct MediaModelEnvironment
{
    using DuplicateScanRun = std::function<void(const QUuid &session, const QUuid &run, DuplicateScanInputs inputs)>;

    // The device-operation gate, asked before an export or a delete
    // starts; empty: always open.
    std::function<bool()> canStartOperation;
    // The maintenance ledger's two entries; empty: not recorded.
    std::function<void(qint64 freedBytes, qint64 photosRemoved, const QString &udid)> recordCleanup;
    std::function<void(qint64 bytes, const QString &udid)> recordTransfer;
    // Reads the phone's photo library; empty: the reader over AFC.
    std::function<QFuture<PhotoLibraryResult>(const QString &udid)> loadPhotoLibrary;
    // Makes the duplicate scan over the model it is given, once, at the
    // end of the model's making (its scanner, duplicate state and facts
    // exist by then); each run writes only while the model's
    // duplicateScan().isCurrentRun(session, run) holds. Empty: no scan
    // starts and the pages say duplicates are not available.
    std::function<DuplicateScanRun(MediaViewModel &model)> makeDuplicateScan;
    // Copies one item into the media preview cache for viewing; none
    // when it cannot; cancelled by the scanner's cancelPreviewDownloads().
    // Empty: the model's own scanner copies it.
    std::function<QFuture<std::optional<MediaPreviewResource>>(const MediaItem &item)> preparePreview;
    // The viewer's decoded-photo cache: decode a prepared photo ahead,
    // and drop every decoded photo; empty: nothing is decoded ahead.
    std::function<void(const MediaPreviewResource &resource)> prefetchDecodedPhoto;
    std::function<void()> clearDecodedPhotos;
    // Hands the memory a listing or a library read freed back to the
    // system, once either has finished; empty: the allocator's, off the
    // GUI thread (releaseFreeMemory).
    std::function<void()> releaseFreeMemory;
    // Where the export folder setting lives; none: the user's settings.
    Settings *settings = nullptr;
};

// What every part of the media model shares: the session token and the
// phone it is for, the environment, the scan's and the export's phase, the
// count of writes in flight, and whether a delete or a preview runs (the
// parts that would collide with them ask here, not each other). The model
// owns it and moves the session on; the parts read it and report their own
// jobs into it. Main thread; setters notify only on change.
class MediaSession : public QObject
{
    Q_OBJECT

public:
    using Environment = MediaModelEnvironment;

    // `environment` as made: the model fills its defaults first.
    explicit MediaSession(Environment environment, QObject *parent = nullptr);

    const Environment &environment() const { return m_env; }
    bool canStartOperation() const { return !m_env.canStartOperation || m_env.canStartOperation(); }

    QUuid id() const { return m_id; }
    // A new token: every task of the old one applies nothing.
    void renew() { m_id = QUuid::createUuid(); }
    const std::optional<QString> &udid() const { return m_udid; }
    void setUDID(const std::optional<QString> &udid) { m_udid = udid; }

    // The scan's, then the export's.
    const DesignSystem::OperationPhase &phase() const { return m_phase; }
    void setPhase(const DesignSystem::OperationPhase &phase);
    int activeWriteCount() const { return m_activeWriteCount; }
    void beginWrite() { setActiveWriteCount(m_activeWriteCount + 1); }
    void endWrite() { setActiveWriteCount(m_activeWriteCount - 1); }
    void setActiveWriteCount(int count);

    bool isDeleting() const { return m_deleting; }
    void setDeleting(bool deleting);
    bool isPreviewing() const { return m_previewing; }
    void setPreviewing(bool previewing);

Q_SIGNALS:
    void phaseChanged();
    void activeWriteCountChanged();
    // A delete or a preview started or ended.
    void jobsChanged();

private:
    Environment m_env;
    QUuid m_id = QUuid::createUuid();
    std::optional<QString> m_udid;
    DesignSystem::OperationPhase m_phase;
    int m_activeWriteCount = 0;
    bool m_deleting = false;
    bool m_previewing = false;
};

} // namespace Qivo
