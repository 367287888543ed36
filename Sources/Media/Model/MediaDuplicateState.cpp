// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Model/MediaDuplicateState.h"

namespace Qivo {

// Keeps the observable state of the duplicate scan and the marks set by hand, and works out which
// marked members a delete would really take. Setters go through one helper that signals only real
// changes. Hand marks outlive a reset by moving from the touched ids into a record for one phone
// and back, so the order is hold, reset, restore.
QSet<QString> duplicateDeletionIDs(const QSet<QString> &marked, const QList<DuplicateGroup> &groups)
{
    QSet<QString> ids;
    for (const DuplicateGroup &group : groups) {
        QSet<QString> members;
        for (const QString &id : group.itemIDs)
            if (marked.contains(id))
                members.insert(id);
        // Distinct ids are compared, not list lengths: for A, A with A marked, 1 is not less than
        // 1 and nothing is deleted, while the list length 2 would let A go.
        if (members.size() < QSet<QString>(group.itemIDs.cbegin(), group.itemIDs.cend()).size())
            ids.unite(members);
    }
    return ids;
}

namespace {

template <typename T, typename Signal> void store(MediaDuplicateState *state, T &field, const T &value, Signal signal)
{
    if (field == value)
        return;
    // Stored before the signal, so a connected slot already reads the new value.
    field = value;
    Q_EMIT(state->*signal)();
}

} // namespace

MediaDuplicateState::MediaDuplicateState(QObject *parent)
    : QObject(parent)
{
}

void MediaDuplicateState::setGroups(const QList<DuplicateGroup> &groups)
{
    store(this, m_groups, groups, &MediaDuplicateState::groupsChanged);
}

void MediaDuplicateState::setPhase(const DesignSystem::OperationPhase &phase)
{
    store(this, m_phase, phase, &MediaDuplicateState::phaseChanged);
}

void MediaDuplicateState::setProgress(double progress)
{
    store(this, m_progress, progress, &MediaDuplicateState::progressChanged);
}

void MediaDuplicateState::setSelection(const QSet<QString> &selection)
{
    store(this, m_selection, selection, &MediaDuplicateState::selectionChanged);
}

void MediaDuplicateState::setHasScanned(bool scanned)
{
    store(this, m_hasScanned, scanned, &MediaDuplicateState::hasScannedChanged);
}

void MediaDuplicateState::setScanned(int scanned)
{
    store(this, m_scanned, scanned, &MediaDuplicateState::scannedChanged);
}

void MediaDuplicateState::setTotal(int total)
{
    store(this, m_total, total, &MediaDuplicateState::totalChanged);
}

void MediaDuplicateState::setStage(Stage stage)
{
    store(this, m_stage, stage, &MediaDuplicateState::stageChanged);
}

void MediaDuplicateState::setScanSlots(const QList<std::optional<DuplicateScanThumbnail>> &thumbnails)
{
    store(this, m_scanSlots, thumbnails, &MediaDuplicateState::scanSlotsChanged);
}

void MediaDuplicateState::setMissed(int missed)
{
    store(this, m_missed, missed, &MediaDuplicateState::missedChanged);
}

// Leaves groups, selection, phase, progress and the held record of hand marks as they are. The
// touched ids are lost here, so holdHandMarks must run first.
void MediaDuplicateState::resetScanState()
{
    setScanned(0);
    setTotal(0);
    setMissed(0);
    setStage(Stage::Comparing);
    setScanSlots(QList<std::optional<DuplicateScanThumbnail>>(scanSlotCount));
    scanCursor = 0;
    order.clear();
    touched.clear();
    heldMarked.clear();
    interimGroupingRunning = false;
}

void MediaDuplicateState::holdHandMarks(const QString &udid)
{
    // With nothing touched, an earlier record for the same phone stays, so a second hold after a
    // reset does not wipe it.
    if (touched.isEmpty()) {
        if (m_handMarks && m_handMarks->udid != udid)
            m_handMarks.reset();
        return;
    }
    HandMarks marks { udid, {}, {} };
    // Marks still waiting for their group are not in the selection, so heldMarked is asked too.
    // With A, B, C touched, A selected and B held, A and B are recorded as marked and C as kept.
    for (const QString &id : std::as_const(touched))
        (m_selection.contains(id) || heldMarked.contains(id) ? marks.marked : marks.kept).insert(id);
    m_handMarks = std::move(marks);
}

void MediaDuplicateState::restoreHandMarks(const QString &udid)
{
    if (!m_handMarks || m_handMarks->udid != udid)
        return;
    // Replaces the touched ids and leaves the selection alone. The record itself stays for a later
    // restore.
    touched = m_handMarks->kept;
    touched.unite(m_handMarks->marked);
    heldMarked = m_handMarks->marked;
}

void MediaDuplicateState::dropHandMarksUnless(const QString &udid)
{
    if (m_handMarks && m_handMarks->udid != udid)
        m_handMarks.reset();
}

// The selection is emptied too, so hand marks must be held before this call. The run id does not
// change here.
void MediaDuplicateState::clear()
{
    setGroups({});
    setPhase(DesignSystem::OperationPhase::idle());
    setProgress(0);
    setSelection({});
    setHasScanned(false);
    resetScanState();
}

} // namespace Qivo

#include "moc_MediaDuplicateState.cpp"
