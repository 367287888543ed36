#pragma once

#include "Media/Library/MediaExportStore.h"
#include "Media/Library/MediaItem.h"
#include "Media/Model/MediaTask.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace Qivo {

class MediaViewModel;

// Export of the selection to a folder on this computer, whole photo groups
// at a time, through the scanner, and what a later deletion relies on: the
// manifest and folder of the last export, the verified ids, the ids to
// check again; the exported set for the unexported-only view and the
// export-folder setting. Owned by the model; its notices are the model's
// signals. Main thread.
class MediaExports
{
public:
    explicit MediaExports(MediaViewModel &model);

    QFuture<void> startExport(const QString &folder);
    // Again into the folder of a cancelled or failed export of the same selection.
    QFuture<void> resumeExport();
    bool canResumeExport() const;
    // Stops the running export; its result comes back marked cancelled.
    void cancel();
    std::optional<QString> exportFolder() const;
    void setExportFolder(const std::optional<QString> &folder);
    QFuture<void> refreshExportedIDs(const std::optional<QString> &folder);
    bool isSelectionVerified() const;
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

    const std::optional<QSet<QString>> &exportedIDs() const { return m_exportedIDs; }
    void setExportedIDs(const std::optional<QSet<QString>> &ids); // always bumps exportedRevision
    int exportedRevision() const { return m_exportedRevision; }
    double backupProgress() const { return m_backupProgress; }
    const std::optional<BackupManifest> &lastBackupManifest() const { return m_lastBackupManifest; }
    const std::optional<QString> &lastBackupDirectory() const { return m_lastBackupDirectory; }
    const std::optional<MediaBackupResult> &exportResult() const { return m_exportResult; }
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

private:
    struct ExportStart;

    void finishExport(const ExportStart &start, const MediaBackupResult &result);
    void setBackupProgress(double progress);
    void setLastBackupManifest(const std::optional<BackupManifest> &manifest);
    void setLastBackupDirectory(const std::optional<QString> &folder);
    void setExportResult(const std::optional<MediaBackupResult> &result);
    void setRetryExportDirectory(const std::optional<QString> &folder);
    void setExportSelection(const QSet<QString> &ids);

    MediaViewModel &m_model;
    std::optional<QSet<QString>> m_exportedIDs;
    int m_exportedRevision = 0;
    double m_backupProgress = 0;
    std::optional<BackupManifest> m_lastBackupManifest;
    std::optional<QString> m_lastBackupDirectory;
    std::optional<MediaBackupResult> m_exportResult;
    std::optional<QString> m_retryExportDirectory;
    QSet<QString> m_exportSelection;
    QSet<QString> m_verifiedSelectionIDs;
    QSet<QString> m_recheckIDs;
    MediaTaskHandle m_exportTask;
};

} // namespace Qivo
