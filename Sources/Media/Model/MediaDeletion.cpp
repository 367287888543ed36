// Deleting on the phone: the marked duplicates (never a whole group, never
// a file that belongs with a kept member) and the selected items whose
// copies on this computer are proven by content first.
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"

#include <QPointer>
#include <QPromise>

namespace Qivo {

struct MediaViewModel::DeleteRun
{
    QUuid session;
    std::optional<QString> udid;
    QList<MediaItem> files; // what is handed to the phone, companions included
    QList<MediaItem> userItems; // what the user chose: counted in the summary and the ledger
    bool exported = false; // a delete of exported items (narrows the verified ids)
    std::shared_ptr<QPromise<void>> done = std::make_shared<QPromise<void>>();
};

namespace {

QFuture<void> finished()
{
    return QtFuture::makeReadyFuture();
}

QSet<QString> idsOf(const QList<MediaItem> &items)
{
    QSet<QString> ids;
    for (const MediaItem &item : items)
        ids.insert(item.id);
    return ids;
}

// The deep check of every copy, stopping at the token: the ids whose copy
// holds exactly the recorded bytes.
QSet<QString> verifyCopies(const BackupManifest &manifest, const QString &udid, const QList<MediaItem> &items,
    const QString &folder, const std::shared_ptr<Cancellation> &token)
{
    QSet<QString> ids;
    if (manifest.schemaVersion != BackupManifest::currentSchema || manifest.deviceID != udid)
        return ids;
    QHash<QString, const MediaItem *> byID;
    for (const MediaItem &item : items)
        if (!byID.contains(item.id))
            byID.insert(item.id, &item);
    for (const auto &entry : manifest.items) {
        if (token->isCancelled())
            break;
        if (const MediaItem *item = byID.value(entry.id);
            item && MediaExportStore::verifyEntry(entry, *item, folder, token))
            ids.insert(entry.id);
    }
    return ids;
}

} // namespace

void MediaViewModel::setDeletePhase(const DesignSystem::OperationPhase &phase)
{
    setIfChanged(this, m_deletePhase, phase, &MediaViewModel::deletePhaseChanged);
}

void MediaViewModel::setDeleteProgress(double progress)
{
    setIfChanged(this, m_deleteProgress, progress, &MediaViewModel::deleteProgressChanged);
}

void MediaViewModel::setLastHeldOriginalCount(int count)
{
    setIfChanged(this, m_lastHeldOriginalCount, count, &MediaViewModel::lastHeldOriginalCountChanged);
}

std::optional<DuplicateGroup> MediaViewModel::restrictGroup(const DuplicateGroup &group, const QSet<QString> &ids)
{
    QStringList kept;
    for (const QString &id : group.itemIDs)
        if (ids.contains(id))
            kept.append(id);
    if (kept.size() < 2)
        return std::nullopt;
    const bool sameFirst = kept.first() == group.itemIDs.first();
    return DuplicateGroup { group.kind, kept, sameFirst ? group.keepReason : std::nullopt };
}

QSet<QString> MediaViewModel::markedDuplicateIDs(const QSet<QString> &selection, const QList<DuplicateGroup> &groups)
{
    QSet<QString> marked;
    for (const DuplicateGroup &group : groups) {
        QSet<QString> members;
        for (const QString &id : group.itemIDs)
            if (selection.contains(id))
                members.insert(id);
        // A group keeps at least one member whatever is marked.
        if (members.size() < QSet<QString>(group.itemIDs.cbegin(), group.itemIDs.cend()).size())
            marked.unite(members);
    }
    return marked;
}

QList<MediaItem> MediaViewModel::duplicateDeletionItems(const QSet<QString> &marked,
    const QList<DuplicateGroup> &groups, const QList<MediaItem> &items, const QHash<QString, qint64> &matches) const
{
    QSet<QString> kept;
    for (const DuplicateGroup &group : groups)
        for (const QString &id : group.itemIDs)
            if (!marked.contains(id))
                kept.insert(id);
    QSet<qint64> keptAssets;
    for (const QString &id : std::as_const(kept))
        if (const auto match = matches.constFind(id); match != matches.cend())
            keptAssets.insert(*match);
    QSet<qint64> deletedAssets;
    for (const QString &id : marked)
        if (const auto match = matches.constFind(id); match != matches.cend() && !keptAssets.contains(*match))
            deletedAssets.insert(*match);

    const auto assetOf = [&](const MediaItem &item) -> std::optional<qint64> {
        const auto match = matches.constFind(item.id);
        return match == matches.cend() ? std::nullopt : std::optional(*match);
    };
    QList<MediaItem> targets;
    QList<MediaItem> protectedItems;
    for (const MediaItem &item : items) {
        const auto asset = assetOf(item);
        const bool keptAsset = asset && keptAssets.contains(*asset);
        if (kept.contains(item.id) || keptAsset)
            protectedItems.append(item);
        else if (marked.contains(item.id) || (asset && deletedAssets.contains(*asset)))
            targets.append(item);
    }
    const QSet<QString> protectedIDs = idsOf(m_scanner->expandToCompanions(protectedItems));
    QList<MediaItem> result;
    for (const MediaItem &item : m_scanner->expandToCompanions(targets)) {
        const auto asset = assetOf(item);
        if (!kept.contains(item.id) && !protectedIDs.contains(item.id) && !(asset && keptAssets.contains(*asset)))
            result.append(item);
    }
    return result;
}

QSet<QString> MediaViewModel::heldItemIDs(const QList<MediaItem> &items, const QList<MediaItem> &all,
    const QHash<QString, qint64> &matches, const QList<LibraryAsset> &assets, std::optional<bool> iCloud)
{
    QSet<QString> held;
    if (iCloud == false)
        return held;
    QHash<qint64, qint64> sizes;
    for (const LibraryAsset &asset : assets)
        if (asset.size)
            sizes.insert(asset.id, *asset.size);
    QSet<qint64> confirmed;
    for (const MediaItem &item : all)
        if (const auto match = matches.constFind(item.id); match != matches.cend()) {
            const auto size = sizes.constFind(*match);
            if (size != sizes.cend() && *size == item.size)
                confirmed.insert(*match);
        }
    for (const MediaItem &item : items) {
        const auto match = matches.constFind(item.id);
        if (match == matches.cend() || !confirmed.contains(*match))
            held.insert(item.id);
    }
    return held;
}

QSet<QString> MediaViewModel::libraryStatus(const QList<MediaItem> &items)
{
    return heldItemIDs(items, m_scanner->items(), assetMatches(), m_libraryAssets, m_librarySyncsWithICloud);
}

void MediaViewModel::recordDeletion(const QList<MediaItem> &deleted, const QList<MediaItem> &userItems,
    const QSet<QString> &ids, const QString &udid) const
{
    qint64 freed = 0;
    for (const MediaItem &item : deleted)
        if (ids.contains(item.id))
            freed += item.size;
    qint64 photos = 0;
    for (const MediaItem &item : userItems)
        if (item.type == MediaItem::MediaType::Photo && ids.contains(item.id))
            ++photos;
    if (recordCleanup)
        recordCleanup(freed, photos, udid);
}

void MediaViewModel::applyDeleteProgress(const QUuid &session, int completed, int total)
{
    if (m_session == session)
        setDeleteProgress(total < 1 ? 0.0 : double(completed) / double(total));
}

QFuture<void> MediaViewModel::deleteItems(const std::optional<QSet<QString>> &confirmed)
{
    if (!canStartOperation() || m_deletePhase.isRunning() || m_phase.isRunning())
        return finished();
    const QSet<QString> listed = idsOf(m_scanner->items());
    QList<DuplicateGroup> pruned;
    for (const DuplicateGroup &group : m_duplicates->groups())
        if (auto narrowed = restrictGroup(group, listed))
            pruned.append(*narrowed);
    m_duplicates->setGroups(pruned);
    QSet<QString> members;
    for (const DuplicateGroup &group : std::as_const(pruned))
        members.unite(QSet<QString>(group.itemIDs.cbegin(), group.itemIDs.cend()));
    m_duplicates->setSelection(m_duplicates->selection() & members);

    QSet<QString> marked = markedDuplicateIDs(m_duplicates->selection(), pruned);
    if (confirmed)
        marked &= *confirmed;
    auto run = std::make_shared<DeleteRun>();
    run->session = m_session;
    run->udid = m_udid;
    run->files = duplicateDeletionItems(marked, pruned, m_scanner->items(), assetMatches());
    for (const MediaItem &item : m_scanner->items())
        if (marked.contains(item.id))
            run->userItems.append(item);
    if (run->files.isEmpty())
        return finished();
    setActiveWriteCount(m_activeWriteCount + 1);
    setDeletePhase(DesignSystem::OperationPhase::running());
    setDeleteProgress(0);
    run->done->start();
    startDeletion(run);
    return run->done->future();
}

QFuture<void> MediaViewModel::deleteExportedItems(std::shared_ptr<Cancellation> caller)
{
    if (!canStartOperation())
        return finished();
    setLastHeldOriginalCount(0);
    if (m_deletePhase.isRunning() || m_phase.isRunning())
        return finished();
    if (!m_lastBackupManifest || !m_lastBackupDirectory || !m_udid)
        return finished();
    QList<MediaItem> selected;
    for (const MediaItem &item : m_scanner->items())
        if (m_selectedItems.contains(item.id))
            selected.append(item);
    const QSet<QString> held = libraryStatus(selected);
    setLastHeldOriginalCount(int(held.size()));
    auto run = std::make_shared<DeleteRun>();
    run->session = m_session;
    run->udid = m_udid;
    run->exported = true;
    for (const MediaItem &item : std::as_const(selected))
        if (!held.contains(item.id))
            run->userItems.append(item);
    run->files = m_scanner->expandToCompanions(expandToPhotoGroups(run->userItems));
    if (run->files.isEmpty()) {
        if (!held.isEmpty())
            setDeletePhase(DesignSystem::OperationPhase::failed(localized(u"media.deleteHeld", int(held.size()))));
        return finished();
    }
    setActiveWriteCount(m_activeWriteCount + 1);
    setDeletePhase(DesignSystem::OperationPhase::running());
    setDeleteProgress(0);
    run->done->start();

    const std::shared_ptr<Cancellation> token = caller ? caller : std::make_shared<Cancellation>();
    const BackupManifest manifest = *m_lastBackupManifest;
    const QString folder = *m_lastBackupDirectory;
    const QString udid = *m_udid;
    const QList<MediaItem> files = run->files;
    QPointer<MediaViewModel> self(this);
    auto verify = Workers::longJob([=] { return verifyCopies(manifest, udid, files, folder, token); });
    awaitFuture<QSet<QString>>(verify, this, [self, run, token](std::optional<QSet<QString>> verified) {
        if (!self)
            return;
        const auto end = [&] {
            self->setActiveWriteCount(self->m_activeWriteCount - 1);
            run->done->finish();
        };
        if (self->m_session != run->session)
            return end();
        if (token->isCancelled() || !verified) {
            // Left running, every later export and delete would refuse to start.
            self->setDeletePhase(DesignSystem::OperationPhase::idle());
            return end();
        }
        const QSet<QString> fileIDs = idsOf(run->files);
        if (!verified->contains(fileIDs)) {
            // An item whose group lost any copy is no longer verified, so
            // the bar offers to export it again instead of deleting it.
            self->setVerifiedSelectionIDs(self->wholeGroupsVerified(run->userItems, *verified));
            self->setRecheckIDs(self->m_recheckIDs | (fileIDs - *verified));
            self->setDeletePhase(DesignSystem::OperationPhase::failed(localized(u"media.exportVerificationFailed")));
            return end();
        }
        self->startDeletion(run);
    });
    return run->done->future();
}

QSet<QString> MediaViewModel::wholeGroupsVerified(const QList<MediaItem> &items, const QSet<QString> &verified)
{
    QSet<QString> result = verified;
    for (const MediaItem &item : items) {
        const QList<MediaItem> members = expandToPhotoGroups({ item });
        const QHash<QString, QList<MediaItem>> companions = m_scanner->companionsByID(members);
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

void MediaViewModel::startDeletion(const std::shared_ptr<DeleteRun> &run)
{
    QPointer<MediaViewModel> self(this);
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
        m_scanner->deleteFiles(run->files, progress), this, [self, run](std::optional<MediaDeleteResult> result) {
            if (self)
                self->finishDelete(*run, result.value_or(MediaDeleteResult { {}, int(run->files.size()) }));
        });
}

void MediaViewModel::finishDelete(const DeleteRun &run, const MediaDeleteResult &result)
{
    if (run.udid)
        recordDeletion(run.files, run.userItems, result.deletedIDs, *run.udid);
    const auto end = [&] {
        setActiveWriteCount(m_activeWriteCount - 1);
        run.done->finish();
    };
    if (m_session != run.session)
        return end();
    const QSet<QString> &deleted = result.deletedIDs;
    setSelectedItems(m_selectedItems - deleted);
    if (run.exported) {
        setVerifiedSelectionIDs(m_verifiedSelectionIDs - deleted);
    } else {
        m_duplicates->setSelection(m_duplicates->selection() - deleted);
        QList<DuplicateGroup> groups;
        for (const DuplicateGroup &group : m_duplicates->groups()) {
            QStringList left;
            for (const QString &id : group.itemIDs)
                if (!deleted.contains(id))
                    left.append(id);
            if (left.size() < 2)
                continue;
            const bool sameFirst = left.first() == group.itemIDs.first();
            groups.append({ group.kind, left, sameFirst ? group.keepReason : std::nullopt });
        }
        m_duplicates->setGroups(groups);
    }
    setDeleteProgress(1);
    if (result.failedCount < 1) {
        int count = 0;
        for (const MediaItem &item : run.userItems)
            if (deleted.contains(item.id))
                ++count;
        setDeletePhase(DesignSystem::OperationPhase::succeeded(
            { localized(u"media.deleteComplete"), localized(u"media.deleteCompleteDetail", count) }));
    } else {
        setDeletePhase(DesignSystem::OperationPhase::failed(localized(u"media.deleteFailed")));
    }
    end();
}

} // namespace Qivo
