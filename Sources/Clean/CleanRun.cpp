// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clean/CleanFutures.h"
#include "Clean/CleanLog.h"
#include "Clean/CleanMediaPort.h"
#include "Clean/CleanModel.h"
#include "Device/DeviceErrorText.h"
#include "Platform/Text/Localized.h"

#include <QPointer>
#include <QPromise>

namespace Qivo {

using DesignSystem::OperationPhase;

namespace {

// Why a run fell short. A run can fall short for more than one reason, and
// the user is told each, so that nobody retries what cannot work.
struct Shortfall
{
    // LogsUnreachable takes its reason from error; DeleteFailed and NotVerified take theirs from
    // mediaText. The other kinds have a fixed text.
    enum class Kind {
        LogsUnreachable, // the crash-report store could not be reached
        LogsKept, // the phone answered but removed no crash log
        KeeperMissing, // duplicates kept: the copies they duplicate are gone
        DeleteFailed, // the media model could not delete every item
        NoFolder, // items to move but no folder to move them to
        NotVerified, // the moved items' copies were not all verified
    };
    Kind kind;
    QString mediaText; // the media model's own account, where it gave one
    std::optional<DeviceError> error; // LogsUnreachable: why

    // DeleteFailed and NotVerified leave the switch on purpose: both prefer the media model's own
    // message and fall back to a fixed text only when it gave none.
    QString text() const
    {
        switch (kind) {
        case Kind::LogsUnreachable:
            return error ? failureText(localized(u"clean.run.failed.logsUnreachable"), *error)
                         : localized(u"clean.run.failed.logsUnreachable");
        case Kind::LogsKept:
            return localized(u"clean.run.failed.logsKept");
        case Kind::KeeperMissing:
            return localized(u"clean.run.failed.keeperMissing");
        case Kind::NoFolder:
            return localized(u"clean.run.failed.noFolder");
        case Kind::DeleteFailed:
        case Kind::NotVerified:
            break;
        }
        if (!mediaText.isEmpty())
            return mediaText;
        return kind == Kind::NotVerified ? localized(u"clean.run.failed.notVerified")
                                         : localized(u"clean.run.failed.deleteFailed");
    }
};

} // namespace

// One clean run, from its start to its outcome. It lives as a child of the
// model and suspends at each awaited step; every continuation first checks
// that the phone is still the one the run started for.
class CleanRun : public QObject
{
public:
    // The model becomes the parent, so the run cannot outlive the reference it holds. The media
    // port is not owned and may go away during a wait, hence the QPointer. Starting the promise
    // here makes the future count as running before the first step.
    CleanRun(CleanModel &model, CleanMediaPort &media, bool includeDuplicates, std::optional<QString> folder)
        : QObject(&model)
        , m_model(model)
        , m_media(&media)
        , m_includeDuplicates(includeDuplicates)
        , m_folder(std::move(folder))
    {
        m_promise.start();
    }

    QFuture<void> future() { return m_promise.future(); }

    // Steps run one after another: crash logs, duplicates, moved items, outcome. A step that falls
    // short adds a Shortfall and the next one still runs, so one run can report several causes.
    void start()
    {
        // Remembered so that stillCurrent() can tell after each wait whether the model has moved
        // on to another session.
        m_session = m_model.m_session;
        // Raised once here and lowered once in end(); a path that skipped end() would leave the
        // model counting a write for good.
        m_model.setActiveWriteCount(m_model.activeWriteCount() + 1);
        m_model.setRun(OperationPhase::running());
        // Sizes are taken before anything is deleted, because the freed total is added up later
        // from ids that have left the phone by then. These ids also bound what plannedMoves() may
        // move.
        m_itemBytes = m_media->cleanCandidates();
        const CleanModel::LogsState logs = m_model.logs();
        // Logs that are not picked, not measured or already empty are no shortfall; the run goes
        // straight on to the duplicates.
        if (!m_model.logsPicked() || !logs.isMeasured() || logs.summary.fileCount < 1) {
            planDuplicates();
            return;
        }
        m_logsBefore = logs.summary;
        afterDone(m_model.clearLogs(), this, [this] {
            if (!stillCurrent())
                return;
            const CleanModel::LogsState after = m_model.logs();
            // A clearing that removed nothing failed, whatever the phone said.
            const bool removedNothing = after.isMeasured() && after.summary.fileCount >= m_logsBefore.fileCount
                && after.summary.bytes >= m_logsBefore.bytes;
            // Both figures must fail to drop for the clearing to count as failed. From 10 files
            // and 5000 bytes to 12 files and 4000 bytes is a success that freed 1000. From 10
            // files to 8 with more bytes than before is also a success, but the max keeps the
            // freed figure at 0 instead of going negative.
            if (after.isMeasured() && !removedNothing) {
                m_freed = std::max<qint64>(0, m_logsBefore.bytes - after.summary.bytes);
            } else {
                // A store that cannot be measured afterwards proves nothing, so no bytes are
                // credited and the read error is kept for the message.
                m_shortfalls.append({ after.isMeasured() ? Shortfall::Kind::LogsKept : Shortfall::Kind::LogsUnreachable,
                    {}, after.error });
                qCWarning(lcClean) << "The crash logs were not cleared:"
                                   << (after.isMeasured() ? "nothing was removed" : "the store was unreadable");
            }
            planDuplicates();
        });
    }

private:
    // Not a plain query: when the phone or the media port is gone it ends the run itself. A caller
    // that gets false must return at once and touch nothing more. No outcome is set in that case.
    bool stillCurrent()
    {
        if (m_media && m_session == m_model.m_session)
            return true;
        end();
        return false;
    }

    // The single way out, to be reached once per run. Deletion is deferred because callers are
    // still inside this object's own methods or continuations.
    void end()
    {
        m_model.setActiveWriteCount(m_model.activeWriteCount() - 1);
        m_promise.finish();
        deleteLater();
    }

    // Picked items that were candidates at the start, less those in `deleting`. Picks made for
    // items that were not listed at the start are left out, as their size is unknown to the run.
    QSet<QString> plannedMoves(const QSet<QString> &deleting) const
    {
        const QSet<QString> picked = m_model.pickedIDs();
        QSet<QString> moves;
        for (auto it = m_itemBytes.constBegin(); it != m_itemBytes.constEnd(); ++it)
            if (picked.contains(it.key()) && !deleting.contains(it.key()))
                moves.insert(it.key());
        return moves;
    }

    // Which duplicates are deleted, and which marked ones stay because their
    // group would otherwise lose every copy on the phone: when every member
    // left unmarked is about to be moved away, or when none of them is on the
    // phone any more (the scanner's list lags a removal behind our back).
    void planDuplicates()
    {
        // Without this option the set stays empty and the run goes straight to the move.
        if (m_includeDuplicates)
            m_duplicateIDs = duplicateDeletionIDs(m_media->duplicateSelection(), m_media->duplicateGroups());
        if (m_duplicateIDs.isEmpty()) {
            move();
            return;
        }
        // Worked out as if each marked duplicate will be deleted, so a marked item that is also
        // picked does not count as moving here.
        const QSet<QString> moving = plannedMoves(m_duplicateIDs);
        QSet<QString> staying;
        for (const DuplicateGroup &group : m_media->duplicateGroups()) {
            QSet<QString> marked, kept;
            for (const QString &id : group.itemIDs)
                (m_duplicateIDs.contains(id) ? marked : kept).insert(id);
            // A group without marks loses nothing to the deletion, so it needs no keeper.
            if (marked.isEmpty())
                continue;
            // A member about to be moved cannot serve as the keeper. In a group A, B, C with A and
            // B marked and C picked for moving, nothing would remain, so A and B are both held
            // back.
            kept.subtract(moving);
            if (kept.isEmpty())
                m_heldDuplicates.unite(marked);
            // Survivors of all groups are gathered first, so the phone is asked once for the whole
            // set.
            staying.unite(kept);
        }
        afterFinished(m_media->itemsOnPhone(staying), this, [this](std::optional<QSet<QString>> onPhone) {
            if (!stillCurrent())
                return;
            // No answer counts as no keeper found: with an empty set, the marks that rely on a
            // keeper are held back instead of deleted.
            confirmKeepers(onPhone.value_or(QSet<QString> {}));
        });
    }

    // Second half of the keeper check, run with the phone's answer. Picks and groups are read
    // again because they are not frozen during the wait.
    void confirmKeepers(const QSet<QString> &onPhone)
    {
        bool keeperMissing = false;
        const QSet<QString> moving = plannedMoves(m_duplicateIDs);
        for (const DuplicateGroup &group : m_media->duplicateGroups()) {
            QSet<QString> marked, kept;
            for (const QString &id : group.itemIDs)
                (m_duplicateIDs.contains(id) ? marked : kept).insert(id);
            kept.subtract(moving);
            // One surviving member is enough. With A marked and B and C kept, finding only C on
            // the phone lets A go; finding neither holds A back. Groups whose other members are
            // all being moved are held in planDuplicates() and are not reported as missing a
            // keeper.
            if (marked.isEmpty() || kept.isEmpty() || kept.intersects(onPhone))
                continue;
            m_heldDuplicates.unite(marked);
            keeperMissing = true;
        }
        if (keeperMissing) {
            qCWarning(lcClean) << "Duplicates kept on the phone: the members they duplicate are no longer there";
            m_shortfalls.append({ Shortfall::Kind::KeeperMissing, {}, std::nullopt });
        }
        // From here on only these ids may be counted as deleted. With A, B, D marked and D held,
        // it is A and B.
        const QSet<QString> deleting = m_duplicateIDs - m_heldDuplicates;
        if (deleting.isEmpty()) {
            move();
            return;
        }
        // deleteItems() takes no ids and works from the port's duplicate selection, so the held
        // members must be taken out of it before the call. The full selection is kept to restore
        // their marks afterwards.
        const QSet<QString> selection = m_media->duplicateSelection();
        if (!m_heldDuplicates.isEmpty())
            m_media->replaceDuplicateSelection(selection - m_heldDuplicates);
        afterDone(m_media->deleteItems(), this, [this, deleting, selection] {
            if (!stillCurrent())
                return;
            // Read before the held marks are put back, so it shows what the deletion itself left
            // selected.
            const QSet<QString> after = m_media->duplicateSelection();
            // The user's marks on the members held back stay as they were.
            if (!m_heldDuplicates.isEmpty())
                m_media->replaceDuplicateSelection(after | (selection & m_heldDuplicates));
            // Leaving the selection is the sign that an item was deleted. After a partial failure
            // the items still selected are therefore neither credited as freed nor treated as
            // gone.
            for (const QString &id : deleting)
                if (!after.contains(id))
                    m_deletedDuplicates.insert(id);
            // An id without a recorded size adds 0.
            for (const QString &id : m_deletedDuplicates)
                m_freed += m_itemBytes.value(id);
            const OperationPhase deleted = m_media->deletePhase();
            if (deleted.kind() == OperationPhase::Kind::Failed)
                m_shortfalls.append({ Shortfall::Kind::DeleteFailed, deleted.message(), std::nullopt });
            move();
        });
    }

    // Plans the moves again from what was really deleted. A marked duplicate that was held back or
    // failed to delete is moved after all if it is also picked.
    void move()
    {
        m_moveIDs = plannedMoves(m_deletedDuplicates);
        const bool duplicatesDeleted = !m_deletedDuplicates.isEmpty();
        // A missing folder is a shortfall only when there is something to move; otherwise the run
        // just finishes.
        if (m_moveIDs.isEmpty() || !m_folder) {
            if (!m_moveIDs.isEmpty())
                m_shortfalls.append({ Shortfall::Kind::NoFolder, {}, std::nullopt });
            m_recentlyDeleted = duplicatesDeleted;
            finish();
            return;
        }
        // The export works on the port's selection, so this must come before startExport().
        m_media->setSelection(m_moveIDs);
        afterDone(m_media->startExport(*m_folder), this, [this, duplicatesDeleted] {
            if (!stillCurrent())
                return;
            const OperationPhase exported = m_media->phase();
            // The gate before originals are deleted: the export must not have failed and each copy
            // must be verified. One unverified copy leaves all originals on the phone.
            if (exported.kind() == OperationPhase::Kind::Failed || !m_media->isSelectionVerified()) {
                qCWarning(lcClean) << "Nothing moved was deleted from the phone: the copies were not all verified";
                m_media->endSelection();
                // The port's message is used only after a failed export; otherwise the empty text
                // makes Shortfall::text() fall back to its own wording.
                m_shortfalls.append({ Shortfall::Kind::NotVerified,
                    exported.kind() == OperationPhase::Kind::Failed ? exported.message() : QString(), std::nullopt });
                m_recentlyDeleted = duplicatesDeleted;
                finish();
                return;
            }
            afterDone(m_media->deleteExportedItems(), this, [this, duplicatesDeleted] {
                if (!stillCurrent())
                    return;
                deletedOriginals(duplicatesDeleted);
            });
        });
    }

    void deletedOriginals(bool duplicatesDeleted)
    {
        // Items still selected after the deletion are still on the phone. This has to be read
        // before endSelection() below.
        const QSet<QString> selected = m_media->selectedItems();
        QSet<QString> removed;
        for (const QString &id : m_moveIDs)
            if (!selected.contains(id))
                removed.insert(id);
        for (const QString &id : removed)
            m_freed += m_itemBytes.value(id);
        m_recentlyDeleted = duplicatesDeleted || !removed.isEmpty();
        m_heldCount = m_media->lastHeldOriginalCount();
        // Originals held back because the library could not confirm them are
        // told as held, not as a failure, when nothing else went wrong.
        const OperationPhase deleted = m_media->deletePhase();
        // With 2 held and nothing removed, a failed phase is told as held only. With 2 held and 3
        // removed, or with none held, the failure is reported.
        if (deleted.kind() == OperationPhase::Kind::Failed && (m_heldCount < 1 || !removed.isEmpty()))
            m_shortfalls.append({ Shortfall::Kind::DeleteFailed, deleted.message(), std::nullopt });
        m_media->endSelection();
        finish();
    }

    // Drops picks of items the scanner no longer lists, then sets the outcome. Kinds whose picks
    // are all gone keep their key with an empty set.
    void finish()
    {
        QSet<QString> onPhone;
        for (const MediaItem &item : m_media->scanner().items())
            onPhone.insert(item.id);
        CleanModel::Picks pruned;
        const CleanModel::Picks picks = m_model.picked();
        for (auto it = picks.constBegin(); it != picks.constEnd(); ++it)
            pruned.insert(it.key(), it.value() & onPhone);
        m_model.setPicked(pruned);

        const QString bytes = CleanModel::byteText(m_freed);
        if (!m_shortfalls.isEmpty()) {
            QStringList causes;
            // Equal texts are told once, for example when deleting duplicates and deleting
            // originals failed with the same message.
            for (const Shortfall &shortfall : m_shortfalls)
                if (const QString text = shortfall.text(); !causes.contains(text))
                    causes.append(text);
            // The bytes freed are stated here too, since other steps may have succeeded.
            m_model.setRun(OperationPhase::failed(localized(u"clean.run.failed", bytes) + u' ' + causes.join(u' ')));
        } else {
            QString detail;
            // Held originals take precedence over the note about recently deleted items; only one
            // of the three texts is shown.
            if (m_heldCount >= 1)
                detail = localized(u"clean.run.done.held", bytes, m_heldCount);
            else if (m_recentlyDeleted)
                detail = localized(u"clean.run.done.recentlyDeleted", bytes);
            else
                detail = localized(u"clean.run.done", bytes);
            m_model.setRun(OperationPhase::succeeded({ bytes, detail }));
        }
        // Comes after setRun(), so whoever waits on the future finds the outcome in place.
        end();
    }

    CleanModel &m_model;
    QPointer<CleanMediaPort> m_media;
    const bool m_includeDuplicates;
    const std::optional<QString> m_folder;
    QPromise<void> m_promise;
    QUuid m_session;
    QHash<QString, qint64> m_itemBytes;
    DiagnosticLogs::Summary m_logsBefore;
    // Bytes from cleared logs, deleted duplicates and removed originals together.
    qint64 m_freed = 0;
    QList<Shortfall> m_shortfalls;
    QSet<QString> m_duplicateIDs;
    // Marked duplicates this run must not delete; their marks survive it.
    QSet<QString> m_heldDuplicates;
    QSet<QString> m_deletedDuplicates;
    QSet<QString> m_moveIDs;
    int m_heldCount = 0;
    bool m_recentlyDeleted = false;
};

QFuture<void> CleanModel::runClean(CleanMediaPort &media, bool includeDuplicates, const std::optional<QString> &folder)
{
    // A refused run returns a finished future too, so the future alone does not tell whether
    // anything was done. The port's own export and deletion are checked as well, because a run
    // would replace their selection.
    if (!canStartOperation() || m_run.isRunning() || media.phase().isRunning() || media.deletePhase().isRunning())
        return QtFuture::makeReadyFuture();
    auto *run = new CleanRun(*this, media, includeDuplicates, folder);
    // Taken before start(), which can go through to end() without a single wait when there is
    // nothing to clean.
    QFuture<void> done = run->future();
    run->start();
    return done;
}

} // namespace Qivo
