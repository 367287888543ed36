// Export of the selection to a folder on this computer, whole photo groups
// at a time: the scanner copies and verifies, the model keeps what a later
// deletion relies on (manifest, folder, verified ids, ids to check again).
#include "Media/Model/MediaExports.h"
#include "DesignSystem/Tile.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaLibraryFacts.h"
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

struct MediaExports::ExportStart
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

MediaExports::MediaExports(MediaViewModel &model)
    : m_model(model)
{
}

void MediaExports::setExportedIDs(const std::optional<QSet<QString>> &ids)
{
    // Both values are stored before either signal: a binding that reads the
    // filtered list inside a signal caches it under the new revision.
    const bool changed = m_exportedIDs != ids;
    m_exportedIDs = ids;
    ++m_exportedRevision;
    Q_EMIT m_model.exportedRevisionChanged();
    if (changed)
        Q_EMIT m_model.exportedIDsChanged();
}

void MediaExports::setBackupProgress(double progress)
{
    setIfChanged(&m_model, m_backupProgress, progress, &MediaViewModel::backupProgressChanged);
}

void MediaExports::setLastBackupManifest(const std::optional<BackupManifest> &manifest)
{
    setIfChanged(&m_model, m_lastBackupManifest, manifest, &MediaViewModel::lastBackupManifestChanged);
}

void MediaExports::setLastBackupDirectory(const std::optional<QString> &folder)
{
    setIfChanged(&m_model, m_lastBackupDirectory, folder, &MediaViewModel::lastBackupDirectoryChanged);
}

void MediaExports::setExportResult(const std::optional<MediaBackupResult> &result)
{
    setIfChanged(&m_model, m_exportResult, result, &MediaViewModel::exportResultChanged);
}

void MediaExports::setRetryExportDirectory(const std::optional<QString> &folder)
{
    setIfChanged(&m_model, m_retryExportDirectory, folder, &MediaViewModel::retryExportDirectoryChanged);
}

void MediaExports::setExportSelection(const QSet<QString> &ids)
{
    setIfChanged(&m_model, m_exportSelection, ids, &MediaViewModel::exportSelectionChanged);
}

void MediaExports::setVerifiedSelectionIDs(const QSet<QString> &ids)
{
    setIfChanged(&m_model, m_verifiedSelectionIDs, ids, &MediaViewModel::verifiedSelectionIDsChanged);
}

void MediaExports::setRecheckIDs(const QSet<QString> &ids)
{
    setIfChanged(&m_model, m_recheckIDs, ids, &MediaViewModel::recheckIDsChanged);
}

QFuture<void> MediaExports::startExport(const QString &folder)
{
    if (!m_model.canStartOperation())
        return finished();
    QList<MediaItem> selected;
    for (const MediaItem &item : m_model.scanner()->items())
        if (m_model.filters().selectedItems().contains(item.id))
            selected.append(item);
    const QList<MediaItem> items = m_model.library().expandToPhotoGroups(selected);
    if (items.isEmpty())
        return finished();
    if (m_model.phase().isRunning() || m_model.deletePhase().isRunning() || m_model.previewPhase().isRunning())
        return finished();

    m_model.setActiveWriteCount(m_model.activeWriteCount() + 1);
    ExportStart start { m_model.sessionID(), m_model.currentUDID(), m_model.filters().selectedItems(),
        std::make_shared<QPromise<void>>() };
    start.done->start();
    const QSet<QString> recheck = m_recheckIDs;
    setRetryExportDirectory(folder);
    setExportSelection(m_model.filters().selectedItems());
    setExportResult(std::nullopt);
    m_model.setPhase(DesignSystem::OperationPhase::running());
    setBackupProgress(0);

    auto task = std::make_shared<MediaTask>();
    m_exportTask = task;
    QPointer<MediaViewModel> self(&m_model);
    const QUuid session = m_model.sessionID();
    MediaScanner::ExportProgress progress = [self, session](int completed, int total) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, session, completed, total] {
                if (self && self->sessionID() == session)
                    self->exports().setBackupProgress(double(completed) / double(std::max(total, 1)));
            },
            Qt::QueuedConnection);
    };
    QFuture<void> future = start.done->future();
    awaitFuture<MediaBackupResult>(m_model.scanner()->exportItems(items, folder, recheck, progress, task->token),
        &m_model, [self, start, task](std::optional<MediaBackupResult> result) {
            task->finished = true;
            if (!self)
                return;
            MediaBackupResult ended = result.value_or(MediaBackupResult {});
            if (!result) {
                // The scanner always answers; a future without a value means its
                // run was torn down, which the user sees as a failed export.
                ended.failureMessage = localized(u"media.exportFailed");
            }
            self->exports().finishExport(start, ended);
        });
    return future;
}

void MediaExports::finishExport(const ExportStart &start, const MediaBackupResult &result)
{
    if (start.udid && m_model.environment().recordTransfer)
        m_model.environment().recordTransfer(result.copiedBytes, *start.udid);
    const auto end = [&] {
        m_model.setActiveWriteCount(m_model.activeWriteCount() - 1);
        start.done->finish();
    };
    if (m_model.sessionID() != start.session)
        return end();
    m_exportTask.reset();
    setLastBackupManifest(result.manifest);
    setLastBackupDirectory(result.destination);
    // The copies are counted per file; an item is exported only when every
    // file of its group is (a Live Photo whose movie did not arrive is not).
    QList<MediaItem> chosen;
    for (const MediaItem &item : m_model.scanner()->items())
        if (start.selection.contains(item.id))
            chosen.append(item);
    setVerifiedSelectionIDs(wholeGroupsVerified(chosen, result.verifiedIDs));
    setRecheckIDs(m_recheckIDs - result.verifiedIDs);
    if (result.phoneLost) {
        // The page now asks for a phone: a card over it says what became of
        // the export (the copies stay recorded, so exporting again goes on
        // where it stopped).
        const int requested = result.requestedFileCount.value_or(int(result.manifest.items.size()));
        m_model.setPhase(DesignSystem::OperationPhase::failed(
            localized(u"media.export.phoneGone", result.verifiedCount(), requested)));
        return end();
    }
    if (m_model.filters().selectedItems() == start.selection)
        setExportResult(result);
    if (result.cancelled) {
        m_model.setPhase(DesignSystem::OperationPhase::idle());
    } else if (!result.failureMessage) {
        qint64 bytes = 0;
        for (const auto &entry : result.manifest.items)
            bytes += entry.exportedSize;
        const int requested = result.requestedFileCount.value_or(int(result.manifest.items.size()));
        m_model.setPhase(DesignSystem::OperationPhase::succeeded(
            { exportSizeText(bytes), localized(u"media.backupComplete", result.verifiedCount(), requested) }));
    } else {
        m_model.setPhase(DesignSystem::OperationPhase::failed(*result.failureMessage));
    }
    end();
}

QString MediaExports::exportSizeText(qint64 bytes)
{
    return DesignSystem::sizeText(bytes);
}

QFuture<void> MediaExports::resumeExport()
{
    if (!canResumeExport() || !m_retryExportDirectory)
        return finished();
    return startExport(*m_retryExportDirectory);
}

bool MediaExports::canResumeExport() const
{
    return m_exportResult && (m_exportResult->cancelled || m_exportResult->failureMessage) && m_retryExportDirectory
        && m_exportSelection == m_model.filters().selectedItems() && !m_model.phase().isRunning()
        && m_model.activeWriteCount() < 1 && !m_model.deletePhase().isRunning();
}

std::optional<QString> MediaExports::exportFolder() const
{
    const auto stored = m_model.environment().settings
        ? m_model.environment().settings->stringValue(SettingsKey::mediaExportFolder)
        : std::nullopt;
    if (!stored || stored->isEmpty())
        return std::nullopt;
    return QDir::cleanPath(*stored);
}

void MediaExports::setExportFolder(const std::optional<QString> &folder)
{
    if (!m_model.environment().settings)
        return;
    if (folder == exportFolder())
        return;
    if (folder)
        m_model.environment().settings->setValue(SettingsKey::mediaExportFolder, *folder);
    else
        m_model.environment().settings->remove(SettingsKey::mediaExportFolder);
    Q_EMIT m_model.exportFolderChanged();
}

bool MediaExports::isSelectionVerified() const
{
    if (m_model.filters().selectedItems().isEmpty())
        return false;
    for (const QString &id : m_model.filters().selectedItems())
        if (!m_verifiedSelectionIDs.contains(id))
            return false;
    return true;
}

QSet<QString> MediaExports::exportedItemIDs(const std::optional<QString> &folder, const QString &udid,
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
        if (std::all_of(others.cbegin(), others.cend(), exported))
            ids.insert(item.id);
    }
    return ids;
}

QFuture<void> MediaExports::refreshExportedIDs(const std::optional<QString> &folder)
{
    if (!m_model.filters().showsUnexported() || m_model.filters().isSelecting() || !m_model.currentUDID())
        return finished();
    const QUuid session = m_model.sessionID();
    const QString udid = *m_model.currentUDID();
    const QList<MediaItem> items = m_model.scanner()->items();
    const QHash<QString, QList<MediaItem>> companions = m_model.scanner()->companionsByID(items);
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QPointer<MediaViewModel> self(&m_model);
    awaitFuture<QSet<QString>>(Workers::longJob([folder, udid, items, companions] {
        return exportedItemIDs(folder, udid, items, companions);
    }),
        &m_model, [self, session, done](std::optional<QSet<QString>> ids) {
            if (self && ids && self->sessionID() == session)
                self->exports().setExportedIDs(*ids);
            done->finish();
        });
    return done->future();
}

QSet<QString> MediaExports::wholeGroupsVerified(const QList<MediaItem> &items, const QSet<QString> &verified)
{
    QSet<QString> result = verified;
    for (const MediaItem &item : items) {
        const QList<MediaItem> members = m_model.library().expandToPhotoGroups({ item });
        const QHash<QString, QList<MediaItem>> companions = m_model.scanner()->companionsByID(members);
        bool whole = true;
        for (const MediaItem &member : members) {
            whole = whole && verified.contains(member.id);
            for (const MediaItem &companion : companions.value(member.id))
                whole = whole && verified.contains(companion.id);
        }
        if (!whole)
            result.remove(item.id);
    }
    return result;
}

void MediaExports::cancel()
{
    if (m_exportTask)
        m_exportTask->cancel();
}

void MediaExports::selectionDidChange()
{
    if (!m_exportResult)
        return;
    if (m_model.phase().kind() == DesignSystem::OperationPhase::Kind::Failed)
        m_model.setPhase(DesignSystem::OperationPhase::idle());
    setExportResult(std::nullopt);
}

void MediaExports::clear()
{
    setVerifiedSelectionIDs({});
    setRecheckIDs({});
    setExportedIDs(std::nullopt);
    setLastBackupManifest(std::nullopt);
    setLastBackupDirectory(std::nullopt);
    setExportResult(std::nullopt);
    setRetryExportDirectory(std::nullopt);
    setExportSelection({});
    setBackupProgress(0);
}

} // namespace Qivo
