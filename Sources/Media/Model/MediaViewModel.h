// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/Library/MediaBrowse.h"
#include "Media/Library/MediaItem.h"
#include "Media/Library/MediaPreviewResource.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Media/Model/MediaPageSource.h"
#include "Media/Model/MediaSession.h"
#include "Media/Model/MediaTask.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

Q_MOC_INCLUDE("Media/Library/MediaScanner.h")

namespace Qivo {

class MediaDeletion;
class MediaDuplicateScan;
class MediaExports;
class MediaFilters;
class MediaLibraryFacts;
class MediaPreviews;
class MediaScanner;

// The media page's model: the phone's photos and videos as the scanner
// lists them, and a part of its own for each job, each a QObject in its own
// header with its own notices: the photo library's facts with the matches
// and photo groups (`library()`), the grid's filters, order and selection
// (`filters()`), export to this computer (`exports()`), deletion on the phone
// (`deletion()`), previews and the viewer (`previews()`), the duplicate
// scan's start and selection (`duplicateScan()`) and state (`duplicates()`).
// Each part is given the parts it works with when it is made. The model
// holds the session (`session()`, which the parts share) and moves it on.
//
// Main thread only; nothing is locked. Every task the model starts copies
// `sessionID` (the duplicate scan also its run id) and applies nothing once
// the copy no longer matches: a reset or a change of phone makes every late
// result harmless. Observed values notify only when they change; caches and
// task bookkeeping never notify.
class MediaViewModel : public Qivo::MediaPageSource
{
    Q_OBJECT
    Q_PROPERTY(int activeWriteCount READ activeWriteCount NOTIFY activeWriteCountChanged)
    Q_PROPERTY(QString currentUDID READ currentUDIDText NOTIFY sessionChanged)

public:
    using DuplicateScanRun = MediaModelEnvironment::DuplicateScanRun;
    using Environment = MediaModelEnvironment;

    // The real scanner over the phone's camera layer.
    explicit MediaViewModel(Environment environment = {}, QObject *parent = nullptr);
    // Takes the scanner (its parent becomes the model).
    MediaViewModel(MediaScanner *scanner, Environment environment = {}, QObject *parent = nullptr);
    ~MediaViewModel() override;

    // As made: the reader, the preview copier and the settings filled.
    const Environment &environment() const;
    bool canStartOperation() const;
    // False when no duplicate scan was made.
    bool canScanDuplicates() const;

    MediaScanner *scanner() const { return m_scanner; }
    MediaSession &session() const { return *m_session; }
    MediaDuplicateState *duplicates() const override { return m_duplicates; }

    // ---- the parts ----
    MediaLibraryFacts &library() const { return *m_library; }
    MediaFilters &filters() const { return *m_filters; }
    MediaExports &exports() const { return *m_exports; }
    MediaDeletion &deletion() const { return *m_deletion; }
    MediaPreviews &previews() const { return *m_previews; }
    MediaDuplicateScan &duplicateScan() const { return *m_duplicateScan; }

    // ---- session (state, reset, activation) ----
    const std::optional<QString> &currentUDID() const;
    QString currentUDIDText() const { return currentUDID().value_or(QString()); }
    QUuid sessionID() const;
    int activeWriteCount() const;
    void setActiveWriteCount(int count);

    void resetMediaSession(const std::optional<QString> &udid);
    void activate(const QString &udid) override;
    void startScan() override;
    // "Try Again" on a catalogue that could not be read: a fresh camera
    // session, then a scan.
    void retryScan() override;

    // The scan's, then the export's.
    const DesignSystem::OperationPhase &phase() const override;
    void setPhase(const DesignSystem::OperationPhase &phase);
    const MediaTaskHandle &scanTask() const { return m_scanTask; }

    // ---- the page's parts ----
    MediaCatalogSource *catalogSource() const override;
    MediaFiltersSource *filtersSource() const override;
    MediaLibrarySource *librarySource() const override;
    MediaExportsSource *exportsSource() const override;
    MediaDeletionSource *deletionSource() const override;
    MediaPreviewsSource *previewsSource() const override;
    MediaDuplicateScanSource *duplicateScanSource() const override;

Q_SIGNALS:
    void activeWriteCountChanged();
    void sessionChanged();

private:
    void cancelOldSession();
    bool activateSession(const QString &udid); // true when a new session began
    void holdHandMarks();
    void clearSessionState();

    MediaScanner *m_scanner;
    MediaSession *m_session;
    MediaDuplicateState *m_duplicates;
    MediaLibraryFacts *m_library;
    MediaFilters *m_filters;
    MediaExports *m_exports;
    MediaDeletion *m_deletion;
    MediaPreviews *m_previews;
    MediaDuplicateScan *m_duplicateScan;
    MediaTaskHandle m_scanTask;
};

} // namespace Qivo
