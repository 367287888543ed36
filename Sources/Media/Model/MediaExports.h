// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Library/MediaExportStore.h"
#include "Media/Library/MediaItem.h"
#include "Media/Model/MediaPageSource.h"
#include "Media/Model/MediaTask.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace Qivo {

class MediaFilters;
class MediaLibraryFacts;
class MediaScanner;
class MediaSession;

// Export of the selection to a folder on this computer, whole photo groups
// at a time, through the scanner, and what a later deletion relies on: the
// manifest and folder of the last export, the verified ids, the ids to
// check again; the refresh of the unexported-only view's exported set and
// the export-folder setting. The export's phase is the session's. Owned by
// the model, over its session, scanner, library facts and filters. Main thread.
class MediaExports : public Qivo::MediaExportsSource
{
    Q_OBJECT

public:
    MediaExports(MediaSession &session, MediaScanner &scanner, MediaLibraryFacts &library, MediaFilters &filters,
        QObject *parent = nullptr);

    QFuture<void> startExport(const QString &folder);
    // Again into the folder of a cancelled or failed export of the same selection.
    QFuture<void> resumeExport() override;
    bool canResumeExport() const override;
    // Stops the running export; its result comes back marked cancelled.
    void cancel();
    std::optional<QString> exportFolder() const;
    void setExportFolder(const std::optional<QString> &folder);
    QFuture<void> refreshExportedIDs(const std::optional<QString> &folder);
    bool isSelectionVerified() const override;
    // The verified ids without the items whose photo group or companions
    // hold a file that is not verified.
    QSet<QString> wholeGroupsVerified(const QList<MediaItem> &items, const QSet<QString> &verified);
    // The items with a good copy in the phone's export folder: an item
    // counts only when each of its companions (a Live Photo's movie, an
    // edit's original, sidecars) has one too.
    static QSet<QString> exportedItemIDs(const std::optional<QString> &folder, const QString &udid,
        const QList<MediaItem> &items, const QHash<QString, QList<MediaItem>> &companions = {});
    // The headline of a finished export: the size of the whole folder.
    static QString exportSizeText(qint64 bytes);
    // What the page says of an export that ended short of its files.
    static QString failureText(const MediaExportFailure &failure);

    double progress() const override { return m_progress; }
    const std::optional<MediaExportManifest> &lastExportManifest() const { return m_lastExportManifest; }
    const std::optional<QString> &lastExportDirectory() const { return m_lastExportDirectory; }
    const std::optional<MediaExportResult> &exportResult() const { return m_exportResult; }
    const std::optional<QString> &retryExportDirectory() const { return m_retryExportDirectory; }
    const QSet<QString> &exportSelection() const { return m_exportSelection; }
    const QSet<QString> &verifiedSelectionIDs() const { return m_verifiedSelectionIDs; }
    void setVerifiedSelectionIDs(const QSet<QString> &ids);
    const QSet<QString> &recheckIDs() const { return m_recheckIDs; }
    void setRecheckIDs(const QSet<QString> &ids);
    const MediaTaskHandle &exportTask() const { return m_exportTask; }

    // Another selection: the last result no longer describes it.
    void selectionDidChange();
    // A change of phone: everything of the last one goes.
    void clear();

    // ---- the page's names ----
    QUrl exportFolderURL() const override;
    QString lastExportDirectoryText() const override;
    QVariant exportResultValue() const override;
    void exportTo(const QUrl &folder) override;
    void refreshExportedIDs(const QUrl &folder) override;
    void cancelExport() override;
    void dismissFailure() override;

Q_SIGNALS:
    void lastExportManifestChanged();
    void retryExportDirectoryChanged();
    void exportSelectionChanged();
    void verifiedSelectionIDsChanged();
    void recheckIDsChanged();

private:
    struct ExportStart;

    void followInputs();
    void finishExport(const ExportStart &start, const MediaExportResult &result);
    void setProgress(double progress);
    void setLastExportManifest(const std::optional<MediaExportManifest> &manifest);
    void setLastExportDirectory(const std::optional<QString> &folder);
    void setExportResult(const std::optional<MediaExportResult> &result);
    void setRetryExportDirectory(const std::optional<QString> &folder);
    void setExportSelection(const QSet<QString> &ids);

    MediaSession &m_session;
    MediaScanner &m_scanner;
    MediaLibraryFacts &m_library;
    MediaFilters &m_filters;
    double m_progress = 0;
    std::optional<MediaExportManifest> m_lastExportManifest;
    std::optional<QString> m_lastExportDirectory;
    std::optional<MediaExportResult> m_exportResult;
    std::optional<QString> m_retryExportDirectory;
    QSet<QString> m_exportSelection;
    QSet<QString> m_verifiedSelectionIDs;
    QSet<QString> m_recheckIDs;
    MediaTaskHandle m_exportTask;
};

} // namespace Qivo
