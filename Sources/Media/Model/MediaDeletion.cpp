// SPDX-License-Identifier: GPL-3.0-or-later
// Deleting on the phone: the marked duplicates (never a whole group, never
// a file that belongs with a kept member) and the selected items whose
// copies on this computer are proven by content first.
#include "Media/Model/MediaDeletion.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDeletionRules.h"
#include "Media/Model/MediaExports.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaPageValues.h"
#include "Media/Model/MediaSession.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"

#include <QPointer>
#include <QPromise>

namespace Qivo {

// The state of one delete, shared by the callbacks that carry it from the start to finishDelete.
// It keeps the session and device id it began with, so a late result can be told from one of the
// current session, and its promise is what the caller's future waits on.
struct MediaDeletion::DeleteRun
{
    QUuid session;
    std::optional<QString> udid;
    QList<MediaItem> files; // what is handed to the phone, companions included
    QList<MediaItem> userItems; // what the user chose: counted in the summary and the ledger
    bool exported = false; // a delete of exported items (narrows the verified ids)
    std::shared_ptr<QPromise<void>> done = std::make_shared<QPromise<void>>();
};

namespace {

// The deep check of every copy, stopping at the token: the ids whose copy
// holds exactly the recorded bytes.
QSet<QString> verifyCopies(const MediaExportManifest &manifest, const QString &udid, const QList<MediaItem> &items,
    const QString &folder, const std::shared_ptr<Cancellation> &token)
{
    // A manifest of another schema or another phone proves nothing, so the empty set makes every
    // file count as unverified.
    QSet<QString> ids;
    if (manifest.schemaVersion != MediaExportManifest::currentSchema || manifest.deviceID != udid)
        return ids;
    // The map points into items, which must stay alive and unchanged until the loop ends. With a
    // repeated id the first item wins.
    QHash<QString, const MediaItem *> byID;
    for (const MediaItem &item : items)
        if (!byID.contains(item.id))
            byID.insert(item.id, &item);
    for (const auto &entry : manifest.items) {
        // Stopping here returns a partial set, so the caller has to look at the token before it
        // reads missing ids as failed copies.
        if (token->isCancelled())
            break;
        if (const MediaItem *item = byID.value(entry.id);
            item && MediaExportStore::verifyEntry(entry, *item, folder, token))
            ids.insert(entry.id);
    }
    return ids;
}

} // namespace

MediaDeletion::MediaDeletion(Parts parts, QObject *parent)
    : MediaDeletionSource(parent)
    , m_parts(parts)
{
}

// Every phase change goes through here, so that the session's deleting flag follows it: running
// sets the flag, and idle, succeeded or failed clears it. Setting an equal phase again does
// nothing and emits nothing.
void MediaDeletion::setDeletePhase(const DesignSystem::OperationPhase &phase)
{
    if (m_deletePhase == phase)
        return;
    // The session knows first: whoever hears the phase reads both alike.
    m_deletePhase = phase;
    m_parts.session.setDeleting(phase.isRunning());
    Q_EMIT deletePhaseChanged();
}

void MediaDeletion::setDeleteProgress(double progress)
{
    setIfChanged(this, m_deleteProgress, progress, &MediaDeletion::deleteProgressChanged);
}

void MediaDeletion::setLastHeldOriginalCount(int count)
{
    setIfChanged(this, m_lastHeldOriginalCount, count, &MediaDeletion::lastHeldOriginalCountChanged);
}

QSet<QString> MediaDeletion::libraryStatus(const QList<MediaItem> &items)
{
    return MediaDeletionRules::heldItemIDs(items, m_parts.scanner.items(), m_parts.library.assetMatches(),
        m_parts.library.libraryAssets(), m_parts.library.librarySyncsWithICloud());
}

// Progress of a run from an earlier session is dropped. Three of four files gives 0.75, and a
// total of 0 gives 0 instead of a division by zero.
void MediaDeletion::applyDeleteProgress(const QUuid &session, int completed, int total)
{
    if (m_parts.session.id() == session)
        setDeleteProgress(total < 1 ? 0.0 : double(completed) / double(total));
}

// Deletes the marked duplicates without the copy check that deleteExportedItems makes. The future
// only tells that the run is over; how it went is in the phase. When nothing can start, a finished
// future comes back and the phase stays as it was.
QFuture<void> MediaDeletion::deleteItems(const std::optional<QSet<QString>> &confirmed)
{
    if (!m_parts.session.canStartOperation() || m_deletePhase.isRunning() || m_parts.session.phase().isRunning())
        return QtFuture::makeReadyFuture();
    // The groups may still name items the scanner no longer lists. They are narrowed first, and
    // the selection is cut to their members, so that the marks below are worked out from what is
    // listed now.
    const QSet<QString> listed = mediaItemIDs(m_parts.scanner.items());
    QList<DuplicateGroup> pruned;
    for (const DuplicateGroup &group : m_parts.duplicates.groups())
        if (auto narrowed = MediaDeletionRules::restrictGroup(group, listed))
            pruned.append(*narrowed);
    m_parts.duplicates.setGroups(pruned);
    QSet<QString> members;
    for (const DuplicateGroup &group : std::as_const(pruned))
        members.unite(QSet<QString>(group.itemIDs.cbegin(), group.itemIDs.cend()));
    m_parts.duplicates.setSelection(m_parts.duplicates.selection() & members);

    QSet<QString> marked = duplicateDeletionIDs(m_parts.duplicates.selection(), pruned);
    // Only ids both confirmed and still marked go on: with A, B and C marked and A and B
    // confirmed, C stays on the phone.
    if (confirmed)
        marked &= *confirmed;
    auto run = std::make_shared<DeleteRun>();
    run->session = m_parts.session.id();
    run->udid = m_parts.session.udid();
    run->files = MediaDeletionRules::duplicateDeletionItems(
        marked, pruned, m_parts.scanner.items(), m_parts.library.assetMatches(), m_parts.scanner);
    for (const MediaItem &item : m_parts.scanner.items())
        if (marked.contains(item.id))
            run->userItems.append(item);
    // Returning before beginWrite leaves no write to close and no phase to reset.
    if (run->files.isEmpty())
        return QtFuture::makeReadyFuture();
    // This is matched by the endWrite in finishDelete, which runs on each of its paths, including
    // a changed session.
    m_parts.session.beginWrite();
    setDeletePhase(DesignSystem::OperationPhase::running());
    setDeleteProgress(0);
    run->done->start();
    startDeletion(run);
    return run->done->future();
}

// Works in two stages: a worker first checks the exported copies, then startDeletion hands the
// files to the phone. The write opened here spans both, so each way out of the check has to end it
// and finish the promise, except the one that passes the run on.
QFuture<void> MediaDeletion::deleteExportedItems(std::shared_ptr<Cancellation> caller)
{
    if (!m_parts.session.canStartOperation())
        return QtFuture::makeReadyFuture();
    setLastHeldOriginalCount(0);
    if (m_deletePhase.isRunning() || m_parts.session.phase().isRunning())
        return QtFuture::makeReadyFuture();
    const MediaExports &exports = m_parts.exports;
    if (!exports.lastExportManifest() || !exports.lastExportDirectory() || !m_parts.session.udid())
        return QtFuture::makeReadyFuture();
    QList<MediaItem> selected;
    for (const MediaItem &item : m_parts.scanner.items())
        if (m_parts.filters.selectedItems().contains(item.id))
            selected.append(item);
    // Items found held are left out of the user's choice and only counted. With five selected and
    // two held, three go on to the check.
    const QSet<QString> held = libraryStatus(selected);
    setLastHeldOriginalCount(int(held.size()));
    auto run = std::make_shared<DeleteRun>();
    run->session = m_parts.session.id();
    run->udid = m_parts.session.udid();
    run->exported = true;
    for (const MediaItem &item : std::as_const(selected))
        if (!held.contains(item.id))
            run->userItems.append(item);
    // The files grow from the user's items to their photo groups and companions, and it is this
    // larger list that is verified and deleted.
    run->files = m_parts.scanner.expandToCompanions(m_parts.library.expandToPhotoGroups(run->userItems));
    // With nothing left to delete, a failure is shown only if held items are the reason; an empty
    // selection ends silently.
    if (run->files.isEmpty()) {
        if (!held.isEmpty())
            setDeletePhase(DesignSystem::OperationPhase::failed(localized(u"media.deleteHeld", int(held.size()))));
        return QtFuture::makeReadyFuture();
    }
    m_parts.session.beginWrite();
    setDeletePhase(DesignSystem::OperationPhase::running());
    setDeleteProgress(0);
    run->done->start();

    // The worker gets its own copies of the manifest, folder, device id and files, so it reads
    // nothing of this object from its thread. The token is shared instead, so that a cancel
    // reaches the running check; it is not passed on to the deletion.
    const std::shared_ptr<Cancellation> token = caller ? caller : std::make_shared<Cancellation>();
    const MediaExportManifest manifest = *exports.lastExportManifest();
    const QString folder = *exports.lastExportDirectory();
    const QString udid = *m_parts.session.udid();
    const QList<MediaItem> files = run->files;
    QPointer<MediaDeletion> self(this);
    auto verify = Workers::longJob([=] { return verifyCopies(manifest, udid, files, folder, token); });
    awaitFuture<QSet<QString>>(verify, this, [self, run, token](std::optional<QSet<QString>> verified) {
        if (!self)
            return;
        const auto end = [&] {
            self->m_parts.session.endWrite();
            run->done->finish();
        };
        // The session changed during the check, so nothing is deleted and the phase is not
        // touched.
        if (self->m_parts.session.id() != run->session)
            return end();
        if (token->isCancelled() || !verified) {
            // Left running, every later export and delete would refuse to start.
            self->setDeletePhase(DesignSystem::OperationPhase::idle());
            return end();
        }
        const QSet<QString> fileIDs = mediaItemIDs(run->files);
        // All or nothing: one unproven file stops the whole run before anything is deleted. With
        // files A, B and C and only A and B verified, C joins the recheck ids.
        if (!verified->contains(fileIDs)) {
            // An item whose group lost any copy is no longer verified, so
            // the bar offers to export it again instead of deleting it.
            MediaExports &exported = self->m_parts.exports;
            exported.setVerifiedSelectionIDs(exported.wholeGroupsVerified(run->userItems, *verified));
            exported.setRecheckIDs(exported.recheckIDs() | (fileIDs - *verified));
            self->setDeletePhase(DesignSystem::OperationPhase::failed(localized(u"media.exportVerificationFailed")));
            return end();
        }
        self->startDeletion(run);
    });
    return run->done->future();
}

// Both kinds of delete meet here, with the write open and the promise started. Progress is queued
// to this object's thread and carries the session id, so that applyDeleteProgress can drop stale
// reports.
void MediaDeletion::startDeletion(const std::shared_ptr<DeleteRun> &run)
{
    QPointer<MediaDeletion> self(this);
    const QUuid session = run->session;
    MediaScanner::DeleteProgress progress = [self, session](int completed, int total) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, session, completed, total] {
                if (self)
                    self->applyDeleteProgress(session, completed, total);
            },
            Qt::QueuedConnection);
    };
    awaitFuture<MediaDeleteResult>(
        m_parts.scanner.deleteFiles(run->files, progress), this, [self, run](std::optional<MediaDeleteResult> result) {
            // No result at all counts as every file failed and none deleted, so the selections and
            // groups keep their ids and the phase becomes failed.
            if (self)
                self->finishDelete(*run, result.value_or(MediaDeleteResult { {}, int(run->files.size()) }));
        });
}

void MediaDeletion::finishDelete(const DeleteRun &run, const MediaDeleteResult &result)
{
    const auto &recordCleanup = m_parts.session.environment().recordCleanup;
    // Recorded before the session check, since the files are gone from the phone even if the
    // session has changed. The device id is the run's own, not the current one.
    if (run.udid && recordCleanup) {
        const auto tally = MediaDeletionRules::cleanupTally(run.files, run.userItems, result.deletedIDs);
        recordCleanup(tally.freedBytes, tally.photosRemoved, *run.udid);
    }
    const auto end = [&] {
        m_parts.session.endWrite();
        run.done->finish();
    };
    if (m_parts.session.id() != run.session)
        return end();
    const QSet<QString> &deleted = result.deletedIDs;
    // Only ids reported as deleted leave the selection, so after a partial failure the rest stay
    // selected.
    m_parts.filters.setSelection(m_parts.filters.selectedItems() - deleted);
    if (run.exported) {
        MediaExports &exports = m_parts.exports;
        exports.setVerifiedSelectionIDs(exports.verifiedSelectionIDs() - deleted);
    } else {
        m_parts.duplicates.setSelection(m_parts.duplicates.selection() - deleted);
        QList<DuplicateGroup> groups;
        for (const DuplicateGroup &group : m_parts.duplicates.groups()) {
            QStringList left;
            for (const QString &id : group.itemIDs)
                if (!deleted.contains(id))
                    left.append(id);
            // A group needs two members to hold duplicates. The keep reason belongs to the first
            // member: A, B, C without B keeps it, without A the group becomes B, C with no reason,
            // and without B and C the group is dropped.
            if (left.size() < 2)
                continue;
            const bool sameFirst = left.first() == group.itemIDs.first();
            groups.append({ group.kind, left, sameFirst ? group.keepReason : std::nullopt });
        }
        m_parts.duplicates.setGroups(groups);
    }
    setDeleteProgress(1);
    if (result.failedCount < 1) {
        // Counts the items the user chose, not the files: one photo deleted with one companion is
        // reported as 1.
        int count = 0;
        for (const MediaItem &item : run.userItems)
            if (deleted.contains(item.id))
                ++count;
        setDeletePhase(DesignSystem::OperationPhase::succeeded(
            { localized(u"media.deleteComplete"), localized(u"media.deleteCompleteDetail", count) }));
    } else {
        setDeletePhase(DesignSystem::OperationPhase::failed(localized(u"media.deleteFailed")));
    }
    // The write ends and the future finishes last, so whoever waits on it finds the selection,
    // groups and phase already updated.
    end();
}

void MediaDeletion::clear()
{
    setDeletePhase(DesignSystem::OperationPhase::idle());
    setDeleteProgress(0);
}

// The same lookup for callers that pass a QVariant; the set comes back as a sorted list, so its
// order is stable.
QStringList MediaDeletion::libraryStatus(const QVariant &items)
{
    return MediaPageValues::sortedList(libraryStatus(MediaPageValues::listOf<MediaItem>(items)));
}

// A new operation may have started since the notice showed: only a phase
// that is still failed goes back to idle.
void MediaDeletion::dismissFailure()
{
    if (m_deletePhase.kind() == DesignSystem::OperationPhase::Kind::Failed)
        setDeletePhase(DesignSystem::OperationPhase::idle());
}

} // namespace Qivo

#include "moc_MediaDeletion.cpp"
