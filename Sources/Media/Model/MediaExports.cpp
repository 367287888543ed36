// SPDX-License-Identifier: GPL-3.0-or-later
// Export of the selection to a folder on this computer, whole photo groups
// at a time: the scanner copies and verifies, the model keeps what a later
// deletion relies on (manifest, folder, verified ids, ids to check again).
#include "Media/Model/MediaExports.h"
#include "DesignSystem/Tile.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaPageValues.h"
#include "Media/Model/MediaSession.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/ByteCountText.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"

#include <QDir>
#include <QHash>
#include <QPointer>
#include <QPromise>

#include <algorithm>

namespace Qivo {

// Carries an export from the page's request to its stored outcome, using the session for the phase
// and write count, the filters for the selection and the scanner for the copying. startExport
// takes a snapshot in ExportStart and begins a write; finishExport compares that snapshot with the
// present session and selection, then publishes the result and ends the write. A change of
// selection discards the result through selectionDidChange, and clear empties the stored values.
// Derived properties hold no value of their own: followInputs ties their change signals to the
// inputs they are computed from.
struct MediaExports::ExportStart
{
    QUuid session;
    std::optional<QString> udid;
    QSet<QString> selection;
    std::shared_ptr<QPromise<void>> done;
};

MediaExports::MediaExports(
    MediaSession &session, MediaScanner &scanner, MediaLibraryFacts &library, MediaFilters &filters, QObject *parent)
    : MediaExportsSource(parent)
    , m_session(session)
    , m_scanner(scanner)
    , m_library(library)
    , m_filters(filters)
{
    followInputs();
}

// Qt runs the slots of one signal in the order they were connected, so the order of these calls
// matters. An input newly read by isSelectionVerified or canResumeExport needs a connection here,
// or bindings keep the old answer.
void MediaExports::followInputs()
{
    // Another selection: the last result no longer describes it. Heard
    // before the derived values below, so they read the result already gone.
    connect(&m_filters, &MediaFilters::selectedItemsChanged, this, &MediaExports::selectionDidChange);
    connect(&m_filters, &MediaFilters::selectedItemsChanged, this, &MediaExports::selectionVerifiedChanged);
    connect(this, &MediaExports::verifiedSelectionIDsChanged, this, &MediaExports::selectionVerifiedChanged);

    connect(&m_filters, &MediaFilters::selectedItemsChanged, this, &MediaExports::canResumeExportChanged);
    using Signal = void (MediaExports::*)();
    // The list type is spelled out because exportResultChanged comes from the base class and the
    // other two from this one; their pointer types differ until converted to Signal.
    for (const Signal signal : std::initializer_list<Signal> { &MediaExports::exportResultChanged,
             &MediaExports::retryExportDirectoryChanged, &MediaExports::exportSelectionChanged })
        connect(this, signal, this, &MediaExports::canResumeExportChanged);
    // canResumeExport also reads the session's phase, write count and deletion state, so it can
    // change while the selection and result stay the same.
    for (const auto signal :
        { &MediaSession::phaseChanged, &MediaSession::activeWriteCountChanged, &MediaSession::jobsChanged })
        connect(&m_session, signal, this, &MediaExports::canResumeExportChanged);
}

void MediaExports::setProgress(double progress)
{
    setIfChanged(this, m_progress, progress, &MediaExports::progressChanged);
}

void MediaExports::setLastExportManifest(const std::optional<MediaExportManifest> &manifest)
{
    setIfChanged(this, m_lastExportManifest, manifest, &MediaExports::lastExportManifestChanged);
}

void MediaExports::setLastExportDirectory(const std::optional<QString> &folder)
{
    setIfChanged(this, m_lastExportDirectory, folder, &MediaExports::lastExportDirectoryChanged);
}

void MediaExports::setExportResult(const std::optional<MediaExportResult> &result)
{
    setIfChanged(this, m_exportResult, result, &MediaExports::exportResultChanged);
}

void MediaExports::setRetryExportDirectory(const std::optional<QString> &folder)
{
    setIfChanged(this, m_retryExportDirectory, folder, &MediaExports::retryExportDirectoryChanged);
}

void MediaExports::setExportSelection(const QSet<QString> &ids)
{
    setIfChanged(this, m_exportSelection, ids, &MediaExports::exportSelectionChanged);
}

void MediaExports::setVerifiedSelectionIDs(const QSet<QString> &ids)
{
    setIfChanged(this, m_verifiedSelectionIDs, ids, &MediaExports::verifiedSelectionIDsChanged);
}

void MediaExports::setRecheckIDs(const QSet<QString> &ids)
{
    setIfChanged(this, m_recheckIDs, ids, &MediaExports::recheckIDsChanged);
}

// A refused call has changed nothing: the result, retry folder and phase are first written after
// the last check. The future it returns is already finished, so callers cannot tell a refusal from
// a completed run by it.
QFuture<void> MediaExports::startExport(const QString &folder)
{
    if (!m_session.canStartOperation())
        return QtFuture::makeReadyFuture();
    QList<MediaItem> selected;
    for (const MediaItem &item : m_scanner.items())
        if (m_filters.selectedItems().contains(item.id))
            selected.append(item);
    // Selecting one member of a group exports the others as well, so items can be longer than
    // selected. It is empty when none of the selected ids is in the scanner's list.
    const QList<MediaItem> items = m_library.expandToPhotoGroups(selected);
    if (items.isEmpty())
        return QtFuture::makeReadyFuture();
    if (m_session.phase().isRunning() || m_session.isDeleting() || m_session.isPreviewing())
        return QtFuture::makeReadyFuture();

    // Paired with the endWrite in finishExport. A new early return placed below this line would
    // leave the write open and keep canResumeExport false.
    m_session.beginWrite();
    ExportStart start { m_session.id(), m_session.udid(), m_filters.selectedItems(),
        std::make_shared<QPromise<void>>() };
    start.done->start();
    const QSet<QString> recheck = m_recheckIDs;
    setRetryExportDirectory(folder);
    // Remembered so that canResumeExport can tell whether the selection is still the one this run
    // was started for.
    setExportSelection(m_filters.selectedItems());
    setExportResult(std::nullopt);
    m_session.setPhase(DesignSystem::OperationPhase::running());
    setProgress(0);

    auto task = std::make_shared<MediaTask>();
    // Kept so that cancel can reach the run; the completion callback holds its own reference, so
    // the task outlives a reset of this member.
    m_exportTask = task;
    QPointer<MediaExports> self(this);
    const QUuid session = m_session.id();
    // The callback reports through a queued call, which runs in this object's own thread, so the
    // scanner may call it from another one. It takes the session id by value, to recognise reports
    // that arrive after a change of phone.
    MediaScanner::ExportProgress progress = [self, session](int completed, int total) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, session, completed, total] {
                if (self && self->m_session.id() == session)
                    self->setProgress(double(completed) / double(std::max(total, 1)));
            },
            Qt::QueuedConnection);
    };
    QFuture<void> future = start.done->future();
    awaitFuture<MediaExportResult>(m_scanner.exportItems(items, folder, recheck, progress, task->token), this,
        [self, start, task](std::optional<MediaExportResult> result) {
            task->finished = true;
            if (!self)
                return;
            // A missing result is turned into a failed one instead of being dropped, because
            // finishExport must still run to end the write and finish the promise.
            MediaExportResult ended = result.value_or(MediaExportResult {});
            if (!result) {
                // The scanner always answers; a future without a value means its
                // run was torn down, which the user sees as a failed export.
                ended.failure = MediaExportFailure {};
            }
            self->finishExport(start, ended);
        });
    return future;
}

void MediaExports::finishExport(const ExportStart &start, const MediaExportResult &result)
{
    // recordTransfer is optional in the environment, and a run begun without a phone id has
    // nothing to record against.
    if (start.udid && m_session.environment().recordTransfer)
        m_session.environment().recordTransfer(result.copiedBytes, *start.udid);
    const auto end = [&] {
        m_session.endWrite();
        start.done->finish();
    };
    // The session has moved on: its phase, ids and task are left alone, but the write begun by
    // this run is still ended.
    if (m_session.id() != start.session)
        return end();
    m_exportTask.reset();
    setLastExportManifest(result.manifest);
    setLastExportDirectory(result.destination);
    // The copies are counted per file; an item is exported only when every
    // file of its group is (a Live Photo whose movie did not arrive is not).
    QList<MediaItem> chosen;
    // Uses the selection of the start, not the present one, which may have changed during the run.
    for (const MediaItem &item : m_scanner.items())
        if (start.selection.contains(item.id))
            chosen.append(item);
    setVerifiedSelectionIDs(wholeGroupsVerified(chosen, result.verifiedIDs));
    // Taken from the present set, not the copy made at the start, so ids added during the run
    // stay. {A, B, C} with A and C verified leaves {B}.
    setRecheckIDs(m_recheckIDs - result.verifiedIDs);
    if (result.phoneLost) {
        // The page now asks for a phone: a card over it says what became of
        // the export (the copies stay recorded, so exporting again goes on
        // where it stopped).
        const int requested = result.requestedFileCount.value_or(int(result.manifest.items.size()));
        m_session.setPhase(DesignSystem::OperationPhase::failed(
            localized(u"media.export.phoneGone", result.verifiedCount(), requested)));
        // No result is stored on this path, so a later change of selection finds none in
        // selectionDidChange and leaves the failed phase standing.
        return end();
    }
    // With another selection by now, the result would describe items that are no longer chosen;
    // the phase below is set all the same.
    if (m_filters.selectedItems() == start.selection)
        setExportResult(result);
    if (result.cancelled) {
        m_session.setPhase(DesignSystem::OperationPhase::idle());
    } else if (!result.failure) {
        qint64 bytes = 0;
        for (const auto &entry : result.manifest.items)
            bytes += entry.exportedSize;
        // Falls back to the number of manifest entries when the result gives no requested count.
        // With 12 requested and 9 verified, the text receives 9 and 12.
        const int requested = result.requestedFileCount.value_or(int(result.manifest.items.size()));
        m_session.setPhase(DesignSystem::OperationPhase::succeeded(
            { exportSizeText(bytes), localized(u"media.exportComplete", result.verifiedCount(), requested) }));
    } else {
        m_session.setPhase(DesignSystem::OperationPhase::failed(failureText(*result.failure)));
    }
    end();
}

QString MediaExports::exportSizeText(qint64 bytes)
{
    return DesignSystem::sizeText(bytes);
}

// A reason that matches no case leaves the switch and gets the general text. The number of
// vanished files, the volume and its free bytes are read for their own reasons alone.
QString MediaExports::failureText(const MediaExportFailure &failure)
{
    using Reason = MediaExportFailure::Reason;
    switch (failure.reason) {
    case Reason::CopyFailed:
        return localized(u"media.exportFailed");
    case Reason::Vanished:
        return localized(u"media.exportVanished", failure.vanishedCount);
    case Reason::PhoneLocked:
        return localized(u"media.exportLocked");
    case Reason::DiskFull:
        return localized(u"media.exportDiskFull", failure.volume, byteCountText(failure.bytesFree));
    }
    return localized(u"media.exportFailed");
}

// Asks canResumeExport again, since the state may have changed after the page offered the action.
QFuture<void> MediaExports::resumeExport()
{
    if (!canResumeExport() || !m_retryExportDirectory)
        return QtFuture::makeReadyFuture();
    return startExport(*m_retryExportDirectory);
}

bool MediaExports::canResumeExport() const
{
    return m_exportResult && (m_exportResult->cancelled || m_exportResult->failure) && m_retryExportDirectory
        && m_exportSelection == m_filters.selectedItems() && !m_session.phase().isRunning()
        && m_session.activeWriteCount() < 1 && !m_session.isDeleting();
}

std::optional<QString> MediaExports::exportFolder() const
{
    const auto stored = m_session.environment().settings
        ? m_session.environment().settings->stringValue(SettingsKey::mediaExportFolder)
        : std::nullopt;
    // An empty stored string counts as no folder, so cleanPath is not given one.
    if (!stored || stored->isEmpty())
        return std::nullopt;
    return QDir::cleanPath(*stored);
}

void MediaExports::setExportFolder(const std::optional<QString> &folder)
{
    if (!m_session.environment().settings)
        return;
    if (folder == exportFolder())
        return;
    if (folder)
        m_session.environment().settings->setValue(SettingsKey::mediaExportFolder, *folder);
    else
        m_session.environment().settings->remove(SettingsKey::mediaExportFolder);
    Q_EMIT exportFolderChanged();
}

bool MediaExports::isSelectionVerified() const
{
    // An empty selection is not verified; a deletion that relies on this answer must not get true
    // for nothing.
    if (m_filters.selectedItems().isEmpty())
        return false;
    for (const QString &id : m_filters.selectedItems())
        if (!m_verifiedSelectionIDs.contains(id))
            return false;
    return true;
}

QSet<QString> MediaExports::exportedItemIDs(const std::optional<QString> &folder, const QString &udid,
    const QList<MediaItem> &items, const QHash<QString, QList<MediaItem>> &companions)
{
    QSet<QString> ids;
    // No folder and no store both give an empty set, which the caller stores as "nothing
    // exported", unlike the absent set that clear leaves.
    if (!folder)
        return ids;
    const auto store = MediaExportStore::findExisting(*folder, udid);
    if (!store)
        return ids;
    // Indexed by id, so each item and companion is a lookup rather than a walk through the
    // manifest. If two entries share an id, the later one replaces the earlier.
    QHash<QString, MediaExportManifest::ManifestEntry> entries;
    for (const auto &entry : store->second.items)
        entries.insert(entry.id, entry);
    const auto exported = [&](const MediaItem &item) {
        const auto entry = entries.constFind(item.id);
        // An entry alone is not enough: isExported also judges it against the item and the store's
        // location.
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
    // The exported set is worked out for the unexported-only view, with a known phone, and not
    // while the user is selecting, when a new set could change the list under the selection.
    if (!m_filters.showsUnexported() || m_filters.isSelecting() || !m_session.udid())
        return QtFuture::makeReadyFuture();
    const QUuid session = m_session.id();
    const QString udid = *m_session.udid();
    const QList<MediaItem> items = m_scanner.items();
    const QHash<QString, QList<MediaItem>> companions = m_scanner.companionsByID(items);
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QPointer<MediaExports> self(this);
    // The job gets copies of everything it needs and calls a static method, so it reads nothing of
    // this object while the main thread goes on.
    awaitFuture<QSet<QString>>(Workers::longJob([folder, udid, items, companions] {
        return exportedItemIDs(folder, udid, items, companions);
    }),
        this, [self, session, done](std::optional<QSet<QString>> ids) {
            if (self && ids && self->m_session.id() == session)
                self->m_filters.setExportedIDs(*ids);
            done->finish();
        });
    return done->future();
}

// Takes ids away from the verified set and adds none. If A and B form a group and B has a
// companion M, verified {A, B} loses both ids when both are in items, as M is missing; with {A, B,
// M} all three stay.
QSet<QString> MediaExports::wholeGroupsVerified(const QList<MediaItem> &items, const QSet<QString> &verified)
{
    // Starting from the full set keeps verified ids that are not in items, such as those of
    // companions.
    QSet<QString> result = verified;
    for (const MediaItem &item : items) {
        const QList<MediaItem> members = m_library.expandToPhotoGroups(QList<MediaItem> { item });
        // Looked up for the whole group, so an unverified companion of another member also holds
        // this item back.
        const QHash<QString, QList<MediaItem>> companions = m_scanner.companionsByID(members);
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

// Leaves the phase alone: finishExport sets it to idle when the cancelled result arrives. Without
// a task there is nothing to do.
void MediaExports::cancel()
{
    if (m_exportTask)
        m_exportTask->cancel();
}

void MediaExports::selectionDidChange()
{
    // startExport clears the result, so a change of selection during a run stops here and does not
    // disturb the running phase.
    if (!m_exportResult)
        return;
    // The failed notice goes with the result it spoke of; a succeeded phase is left as it is.
    if (m_session.phase().kind() == DesignSystem::OperationPhase::Kind::Failed)
        m_session.setPhase(DesignSystem::OperationPhase::idle());
    setExportResult(std::nullopt);
}

// The phase belongs to the session and is not reset here. The exported set becomes absent rather
// than empty, which tells "not looked up" from "nothing found".
void MediaExports::clear()
{
    setVerifiedSelectionIDs({});
    setRecheckIDs({});
    m_filters.setExportedIDs(std::nullopt);
    setLastExportManifest(std::nullopt);
    setLastExportDirectory(std::nullopt);
    setExportResult(std::nullopt);
    setRetryExportDirectory(std::nullopt);
    setExportSelection({});
    setProgress(0);
}

// ---- the page's names ----

QUrl MediaExports::exportFolderURL() const
{
    const std::optional<QString> folder = exportFolder();
    return folder ? QUrl::fromLocalFile(*folder) : QUrl();
}

QString MediaExports::lastExportDirectoryText() const
{
    return m_lastExportDirectory.value_or(QString());
}

QVariant MediaExports::exportResultValue() const
{
    // Without a result the page gets an invalid QVariant, not a default result that could pass for
    // a finished export.
    return m_exportResult ? QVariant::fromValue(*m_exportResult) : QVariant();
}

void MediaExports::exportTo(const QUrl &folder)
{
    const std::optional<QString> path = MediaPageValues::folderOf(folder);
    // Stored before the export starts, so the choice is remembered even if startExport refuses.
    // When the URL gives no path, the setting is removed and no export begins.
    setExportFolder(path);
    if (path)
        startExport(*path);
}

void MediaExports::cancelExport()
{
    // The task is told first and the downloads are cut after it, so the export has its request to
    // stop by the time a download breaks off.
    cancel();
    // The export's files come through the scanner's downloads, which would
    // otherwise run on to their end for an export nobody waits for.
    m_scanner.cancelDownloads();
}

void MediaExports::refreshExportedIDs(const QUrl &folder)
{
    // The future is not kept: the page learns of the new set through the filters, which receive it
    // when the job ends.
    refreshExportedIDs(MediaPageValues::folderOf(folder));
}

// A new operation may have started since the notice showed: only a phase
// that is still failed goes back to idle.
void MediaExports::dismissFailure()
{
    if (m_session.phase().kind() == DesignSystem::OperationPhase::Kind::Failed)
        m_session.setPhase(DesignSystem::OperationPhase::idle());
}

} // namespace Qivo

#include "moc_MediaExports.cpp"
