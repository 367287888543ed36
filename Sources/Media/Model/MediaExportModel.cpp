// Export of the selection to a folder on this computer, whole photo groups
// at a time: the scanner copies and verifies, the model keeps what a later
// deletion relies on (manifest, folder, verified ids, ids to check again).
#include "DesignSystem/Tile.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"

#include <QDir>
#include <QHash>
#include <QPointer>
#include <QPromise>

#include <algorithm>

namespace Qivo {

// Runs the export of the selection for the view model and publishes how it went. startExport
// widens the selection to whole groups, raises the write count and hands the files to the scanner;
// finishExport takes the result, stores what was verified, sets the phase and lowers the count. An
// ExportStart travels with the run and holds the session, phone and selection it began with, so a
// late result can be held against the model's present state. resumeExport feeds the remembered
// folder back into startExport. refreshExportedIDs works apart from this and reads an earlier
// export's store for the filtered list.
struct MediaViewModel::ExportStart
{
    QUuid session;
    std::optional<QString> udid;
    QSet<QString> selection;
    std::shared_ptr<QPromise<void>> done;
};

namespace {

QFuture<void> finished()
{
    return QtFuture::makeReadyFuture();
}

} // namespace

// The revision grows and is announced even when the ids are equal, so a list cached by revision is
// built afresh; exportedIDsChanged follows a real change only.
void MediaViewModel::setExportedIDs(const std::optional<QSet<QString>> &ids)
{
    // Both values are stored before either signal: a binding that reads the
    // filtered list inside a signal caches it under the new revision.
    const bool changed = m_exportedIDs != ids;
    m_exportedIDs = ids;
    ++m_exportedRevision;
    Q_EMIT exportedRevisionChanged();
    if (changed)
        Q_EMIT exportedIDsChanged();
}

void MediaViewModel::setBackupProgress(double progress)
{
    setIfChanged(this, m_backupProgress, progress, &MediaViewModel::backupProgressChanged);
}

void MediaViewModel::setLastBackupManifest(const std::optional<BackupManifest> &manifest)
{
    setIfChanged(this, m_lastBackupManifest, manifest, &MediaViewModel::lastBackupManifestChanged);
}

void MediaViewModel::setLastBackupDirectory(const std::optional<QString> &folder)
{
    setIfChanged(this, m_lastBackupDirectory, folder, &MediaViewModel::lastBackupDirectoryChanged);
}

void MediaViewModel::setExportResult(const std::optional<MediaBackupResult> &result)
{
    setIfChanged(this, m_exportResult, result, &MediaViewModel::exportResultChanged);
}

void MediaViewModel::setRetryExportDirectory(const std::optional<QString> &folder)
{
    setIfChanged(this, m_retryExportDirectory, folder, &MediaViewModel::retryExportDirectoryChanged);
}

void MediaViewModel::setExportSelection(const QSet<QString> &ids)
{
    setIfChanged(this, m_exportSelection, ids, &MediaViewModel::exportSelectionChanged);
}

void MediaViewModel::setVerifiedSelectionIDs(const QSet<QString> &ids)
{
    setIfChanged(this, m_verifiedSelectionIDs, ids, &MediaViewModel::verifiedSelectionIDsChanged);
}

void MediaViewModel::setRecheckIDs(const QSet<QString> &ids)
{
    setIfChanged(this, m_recheckIDs, ids, &MediaViewModel::recheckIDsChanged);
}

// Replaces a grouped item by its whole group, at the place of the first member met. With A and B
// in group 2 and C in no group, [A, C, B] gives the members of group 2 and then C; B adds nothing
// because 2 is already in met.
QList<MediaItem> MediaViewModel::expandToPhotoGroups(const QList<MediaItem> &items)
{
    const PhotoCache &cache = photoCache();
    QList<MediaItem> expanded;
    QSet<int> met;
    for (const MediaItem &item : items) {
        const auto group = cache.photoOf.constFind(item.id);
        if (group == cache.photoOf.cend()) {
            expanded.append(item);
            continue;
        }
        if (met.contains(*group))
            continue;
        met.insert(*group);
        expanded.append(cache.photos[*group]);
    }
    return expanded;
}

// The checks that can refuse come before the first change of state, so a refused call returns a
// finished future and leaves the last result and retry folder as they were.
QFuture<void> MediaViewModel::startExport(const QString &folder)
{
    if (!canStartOperation())
        return finished();
    // Walking the scanner's items instead of the selected ids keeps the scanner's order and drops
    // ids it no longer lists.
    QList<MediaItem> selected;
    for (const MediaItem &item : m_scanner->items())
        if (m_selectedItems.contains(item.id))
            selected.append(item);
    const QList<MediaItem> items = expandToPhotoGroups(selected);
    if (items.isEmpty())
        return finished();
    if (m_phase.isRunning() || m_deletePhase.isRunning() || m_previewPhase.isRunning())
        return finished();

    // Raised after the last refusal, because finishExport lowers it once for a run that got this
    // far.
    setActiveWriteCount(m_activeWriteCount + 1);
    ExportStart start { m_session, m_udid, m_selectedItems, std::make_shared<QPromise<void>>() };
    start.done->start();
    // Copied before the setters below emit their signals, so no handler can alter what this run
    // checks again.
    const QSet<QString> recheck = m_recheckIDs;
    setRetryExportDirectory(folder);
    setExportSelection(m_selectedItems);
    setExportResult(std::nullopt);
    setPhase(DesignSystem::OperationPhase::running());
    setBackupProgress(0);

    auto task = std::make_shared<MediaTask>();
    setExportTask(task);
    QPointer<MediaViewModel> self(this);
    const QUuid session = m_session;
    MediaScanner::ExportProgress progress = [self, session](int completed, int total) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, session, completed, total] {
                // Tested when the queued call runs, as the model may be gone or the session
                // replaced since it was posted. A total of 0 is divided as 1: 0 of 0 gives 0, 3 of
                // 12 gives 0.25.
                if (self && self->m_session == session)
                    self->setBackupProgress(double(completed) / double(std::max(total, 1)));
            },
            Qt::QueuedConnection);
    };
    QFuture<void> future = start.done->future();
    awaitFuture<MediaBackupResult>(m_scanner->exportItems(items, folder, recheck, progress, task->token), this,
        [self, start, task](std::optional<MediaBackupResult> result) {
            // Marked before the model is looked at, so a holder of the task sees its end even when
            // the model is gone.
            task->finished = true;
            if (!self)
                return;
            MediaBackupResult ended = result.value_or(MediaBackupResult {});
            if (!result) {
                // The scanner always answers; a future without a value means its
                // run was torn down, which the user sees as a failed export.
                ended.failureMessage = localized(u"media.exportFailed");
            }
            self->finishExport(start, ended);
        });
    return future;
}

void MediaViewModel::finishExport(const ExportStart &start, const MediaBackupResult &result)
{
    // Recorded ahead of the session check: the bytes belong to the phone the run began with,
    // whichever one is connected now.
    if (start.udid && recordTransfer)
        recordTransfer(result.copiedBytes, *start.udid);
    // Each way out of this method runs this once, as its last step, so code waiting on the future
    // finds the phase and ids already stored.
    const auto end = [&] {
        setActiveWriteCount(m_activeWriteCount - 1);
        start.done->finish();
    };
    // A result from an earlier session must not touch the phase, ids or task of the present one;
    // the count and the promise still have to be settled.
    if (m_session != start.session)
        return end();
    setExportTask(nullptr);
    setLastBackupManifest(result.manifest);
    setLastBackupDirectory(result.destination);
    // The copies are counted per file; an item is exported only when every
    // file of its group is (a Live Photo whose movie did not arrive is not).
    QList<MediaItem> chosen;
    for (const MediaItem &item : m_scanner->items())
        if (start.selection.contains(item.id))
            chosen.append(item);
    setVerifiedSelectionIDs(wholeGroupsVerified(chosen, result.verifiedIDs));
    setRecheckIDs(m_recheckIDs - result.verifiedIDs);
    if (result.phoneLost) {
        // The page now asks for a phone: a card over it says what became of
        // the export (the copies stay recorded, so exporting again goes on
        // where it stopped).
        const int requested = result.requestedFileCount.value_or(int(result.manifest.items.size()));
        setPhase(DesignSystem::OperationPhase::failed(
            localized(u"media.export.phoneGone", result.verifiedCount(), requested)));
        // Leaves before setExportResult. startExport cleared the old result, so this failure does
        // not make canResumeExport true.
        return end();
    }
    if (m_selectedItems == start.selection)
        setExportResult(result);
    // Cancelled is tested first: a result that also carries a failure message ends idle, not
    // failed.
    if (result.cancelled) {
        setPhase(DesignSystem::OperationPhase::idle());
    } else if (!result.failureMessage) {
        // Sums the whole manifest, not copiedBytes, so files recorded there count towards the size
        // whether or not this run copied them.
        qint64 bytes = 0;
        for (const auto &entry : result.manifest.items)
            bytes += entry.exportedSize;
        const int requested = result.requestedFileCount.value_or(int(result.manifest.items.size()));
        setPhase(DesignSystem::OperationPhase::succeeded(
            { exportSizeText(bytes), localized(u"media.backupComplete", result.verifiedCount(), requested) }));
    } else {
        setPhase(DesignSystem::OperationPhase::failed(*result.failureMessage));
    }
    end();
}

QString MediaViewModel::exportSizeText(qint64 bytes)
{
    return DesignSystem::sizeText(bytes);
}

QFuture<void> MediaViewModel::resumeExport()
{
    if (!canResumeExport() || !m_retryExportDirectory)
        return finished();
    // The argument refers to the string inside m_retryExportDirectory, so startExport must not
    // reset that field while it still needs the folder.
    return startExport(*m_retryExportDirectory);
}

// Needs a stored result that was cancelled or failed, the folder it went to and an unchanged
// selection, with no operation, write or deletion under way.
bool MediaViewModel::canResumeExport() const
{
    return m_exportResult && (m_exportResult->cancelled || m_exportResult->failureMessage) && m_retryExportDirectory
        && m_exportSelection == m_selectedItems && !m_phase.isRunning() && m_activeWriteCount < 1
        && !m_deletePhase.isRunning();
}

std::optional<QString> MediaViewModel::exportFolder() const
{
    const auto stored = settings ? settings->stringValue(SettingsKey::mediaExportFolder) : std::nullopt;
    if (!stored || stored->isEmpty())
        return std::nullopt;
    return QDir::cleanPath(*stored);
}

void MediaViewModel::setExportFolder(const std::optional<QString> &folder)
{
    if (!settings)
        return;
    // Compares with the cleaned form that exportFolder returns, while the value is stored as
    // given: "/a/b/" differs from a stored "/a/b" and is written again.
    if (folder == exportFolder())
        return;
    if (folder)
        settings->setValue(SettingsKey::mediaExportFolder, *folder);
    else
        settings->remove(SettingsKey::mediaExportFolder);
    Q_EMIT exportFolderChanged();
}

bool MediaViewModel::isSelectionVerified() const
{
    // Without this test the loop below would pass an empty selection as verified.
    if (m_selectedItems.isEmpty())
        return false;
    for (const QString &id : m_selectedItems)
        if (!m_verifiedSelectionIDs.contains(id))
            return false;
    return true;
}

// Static and fed by arguments alone, so it can run in a worker without reading the model.
QSet<QString> MediaViewModel::exportedItemIDs(const std::optional<QString> &folder, const QString &udid,
    const QList<MediaItem> &items, const QHash<QString, QList<MediaItem>> &companions)
{
    QSet<QString> ids;
    if (!folder)
        return ids;
    const auto store = MediaExportStore::findExisting(*folder, udid);
    if (!store)
        return ids;
    QHash<QString, BackupManifest::ManifestEntry> entries;
    for (const auto &entry : store->second.items)
        entries.insert(entry.id, entry);
    const auto exported = [&](const MediaItem &item) {
        const auto entry = entries.constFind(item.id);
        return entry != entries.cend() && MediaExportStore::isExported(*entry, item, store->first);
    };
    for (const MediaItem &item : items) {
        if (!exported(item))
            continue;
        const QList<MediaItem> others = companions.value(item.id);
        // An item without companions passes, since all_of is true for an empty list; one companion
        // missing from the store keeps the item out.
        if (std::all_of(others.cbegin(), others.cend(), exported))
            ids.insert(item.id);
    }
    return ids;
}

QFuture<void> MediaViewModel::refreshExportedIDs(const std::optional<QString> &folder)
{
    if (!m_showsUnexported || m_isSelecting || !m_udid)
        return finished();
    const QUuid session = m_session;
    const QString udid = *m_udid;
    const QList<MediaItem> items = m_scanner->items();
    const QHash<QString, QList<MediaItem>> companions = m_scanner->companionsByID(items);
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QPointer<MediaViewModel> self(this);
    awaitFuture<QSet<QString>>(Workers::longJob([folder, udid, items, companions] {
        return exportedItemIDs(folder, udid, items, companions);
    }),
        this, [self, session, done](std::optional<QSet<QString>> ids) {
            // The lists were taken when the job started, so its ids are dropped once the session
            // has changed. The promise is finished either way.
            if (self && ids && self->m_session == session)
                self->setExportedIDs(*ids);
            done->finish();
        });
    return done->future();
}

} // namespace Qivo
