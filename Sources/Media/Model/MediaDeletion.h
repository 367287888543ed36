// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/Library/Cancellation.h"
#include "Media/Library/MediaItem.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Media/Model/MediaPageSource.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace Qivo {

class MediaExports;
class MediaFilters;
class MediaLibraryFacts;
class MediaScanner;
class MediaSession;

// Deleting on the phone: the marked duplicates (never every member of a
// group, never a file of a kept member or of a kept library asset) and the
// selected items whose copies on this computer are first proven by content
// on a worker; items the phone's iCloud library cannot confirm are held
// back. Owned by the model; it works on the scanner's files with the
// library's matches, the filters' selection, the last export's copies and
// the duplicate state's groups. Main thread.
class MediaDeletion : public Qivo::MediaDeletionSource
{
    Q_OBJECT

public:
    struct Parts
    {
        MediaSession &session;
        MediaScanner &scanner;
        MediaLibraryFacts &library;
        MediaFilters &filters;
        MediaExports &exports;
        MediaDuplicateState &duplicates;
    };

    explicit MediaDeletion(Parts parts, QObject *parent = nullptr);

    // `confirmed`: the ids a confirmation showed; only those still marked
    // for deletion are deleted.
    QFuture<void> deleteItems(const std::optional<QSet<QString>> &confirmed = std::nullopt);
    // The calling task's token, when it has one: raised while the copies are
    // verified, nothing is deleted and the delete ends idle.
    QFuture<void> deleteExportedItems(std::shared_ptr<Cancellation> caller);
    QFuture<void> deleteExportedItems() override { return deleteExportedItems(nullptr); }

    const DesignSystem::OperationPhase &deletePhase() const override { return m_deletePhase; }
    void setDeletePhase(const DesignSystem::OperationPhase &phase);
    double deleteProgress() const { return m_deleteProgress; }
    int lastHeldOriginalCount() const { return m_lastHeldOriginalCount; }

    // The items the phone's iCloud library cannot confirm.
    QSet<QString> libraryStatus(const QList<MediaItem> &items);

    // A change of phone.
    void clear();

    // ---- the page's names ----
    QStringList libraryStatus(const QVariant &items) override;
    void dismissFailure() override;

Q_SIGNALS:
    void deleteProgressChanged();
    void lastHeldOriginalCountChanged();

private:
    struct DeleteRun;

    void startDeletion(const std::shared_ptr<DeleteRun> &run);
    void finishDelete(const DeleteRun &run, const MediaDeleteResult &result);
    void applyDeleteProgress(const QUuid &session, int completed, int total);
    void setDeleteProgress(double progress);
    void setLastHeldOriginalCount(int count);

    Parts m_parts;
    DesignSystem::OperationPhase m_deletePhase;
    double m_deleteProgress = 0;
    int m_lastHeldOriginalCount = 0;
};

} // namespace Qivo
