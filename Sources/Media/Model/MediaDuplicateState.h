// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/OperationPhase.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace Qivo {

// Why the first member of a duplicate group is the one proposed to keep.
enum class DuplicateKeepReason { Faces, Sharpness, Aesthetics, Resolution };

// One group of duplicates found by the duplicate scan: the members' media item
// ids in order, the first the member proposed to keep.
struct DuplicateGroup
{
    enum class Kind { Identical, Similar };
    Kind kind = Kind::Similar;
    QStringList itemIDs;
    std::optional<DuplicateKeepReason> keepReason;
    bool operator==(const DuplicateGroup &) const = default;
};

// The marked members a delete of duplicates removes: every marked member of
// a group that keeps at least one member unmarked (a group lists each member
// once, but a repeated id still counts as one member); a wholly marked group
// deletes nothing. The media, duplicates and clean pages all count by it.
QSet<QString> duplicateDeletionIDs(const QSet<QString> &marked, const QList<DuplicateGroup> &groups);

// One slot of the scan strip: an item the scan is reading and its thumbnail.
struct DuplicateScanThumbnail
{
    QString id;
    QByteArray data;
    bool operator==(const DuplicateScanThumbnail &) const = default;
};

// The media model's duplicate state, kept in an object of its own that the
// model owns: the scan (run elsewhere, given this object) writes its progress
// and results here, the duplicates and clean pages read them. Main thread only.
// Setters store and notify only when the value differs.
class MediaDuplicateState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool hasScanned READ hasScanned NOTIFY hasScannedChanged)
    Q_PROPERTY(int scanned READ scanned NOTIFY scannedChanged)
    Q_PROPERTY(int total READ total NOTIFY totalChanged)
    Q_PROPERTY(Stage stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY groupsChanged)
    Q_PROPERTY(int selectionCount READ selectionCount NOTIFY selectionChanged)
    Q_PROPERTY(int missed READ missed NOTIFY missedChanged)

public:
    enum class Stage { Comparing, Rating };
    Q_ENUM(Stage)
    static constexpr int scanSlotCount = 7;

    explicit MediaDuplicateState(QObject *parent = nullptr);

    // Observed.
    const QList<DuplicateGroup> &groups() const { return m_groups; }
    void setGroups(const QList<DuplicateGroup> &groups);
    const DesignSystem::OperationPhase &phase() const { return m_phase; }
    void setPhase(const DesignSystem::OperationPhase &phase);
    double progress() const { return m_progress; }
    void setProgress(double progress);
    const QSet<QString> &selection() const { return m_selection; }
    void setSelection(const QSet<QString> &selection);
    int selectionCount() const { return int(m_selection.size()); }
    int groupCount() const { return int(m_groups.size()); }
    bool hasScanned() const { return m_hasScanned; }
    void setHasScanned(bool scanned);
    int scanned() const { return m_scanned; }
    void setScanned(int scanned);
    int total() const { return m_total; }
    void setTotal(int total);
    Stage stage() const { return m_stage; }
    void setStage(Stage stage);
    const QList<std::optional<DuplicateScanThumbnail>> &scanSlots() const { return m_scanSlots; }
    void setScanSlots(const QList<std::optional<DuplicateScanThumbnail>> &thumbnails);
    // Items of the last finished scan whose thumbnail never arrived: that
    // scan is incomplete (hasScanned stays false) and the page offers a rescan.
    int missed() const { return m_missed; }
    void setMissed(int missed);

    // Not observed.
    int scanCursor = 0;
    QHash<QString, int> order;
    QSet<QString> touched;
    // Touched ids the user marked for deletion in an earlier scan of this
    // phone whose groups have not been found again yet.
    QSet<QString> heldMarked;
    bool interimGroupingRunning = false;

    // Run control: one run id per scan; a result of another run is dropped.
    QUuid run = QUuid::createUuid();

    // Back to the state before any scan: counts 0, stage comparing, seven
    // empty slots, cursor 0, order, touched and held marks empty, no
    // interim grouping.
    void resetScanState();

    // The marks the user set by hand belong to the phone, not to one scan
    // or one connection: a photo chosen to keep must stay kept when the
    // phone's daemon restarts or the same phone is plugged in again, or a
    // confirmation could delete it. `holdHandMarks` keeps this scan's hand
    // marks for the phone, before a rescan or a reset empties them;
    // `restoreHandMarks` hands them to a new scan of the same phone (as
    // touched ids, the marked ones waiting in heldMarked for their group);
    // `dropHandMarksUnless` forgets them when another phone is chosen.
    void holdHandMarks(const QString &udid);
    void restoreHandMarks(const QString &udid);
    void dropHandMarksUnless(const QString &udid);
    // Everything of the phone gone: no groups, idle, progress 0, nothing
    // selected, not scanned, then resetScanState().
    void clear();

Q_SIGNALS:
    void groupsChanged();
    void phaseChanged();
    void progressChanged();
    void selectionChanged();
    void hasScannedChanged();
    void scannedChanged();
    void totalChanged();
    void stageChanged();
    void scanSlotsChanged();
    void missedChanged();

private:
    struct HandMarks
    {
        QString udid;
        QSet<QString> kept;
        QSet<QString> marked;
    };

    std::optional<HandMarks> m_handMarks;
    QList<DuplicateGroup> m_groups;
    DesignSystem::OperationPhase m_phase;
    double m_progress = 0;
    QSet<QString> m_selection;
    bool m_hasScanned = false;
    int m_scanned = 0;
    int m_total = 0;
    int m_missed = 0;
    Stage m_stage = Stage::Comparing;
    QList<std::optional<DuplicateScanThumbnail>> m_scanSlots
        = QList<std::optional<DuplicateScanThumbnail>>(scanSlotCount);
};

} // namespace Qivo
