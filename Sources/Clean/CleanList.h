// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clean/CleanModel.h"
#include "Device/DeviceState.h"
#include "Media/Library/MediaItem.h"

#include <QDateTime>
#include <QList>
#include <QSet>

namespace Qivo {

class CleanMediaPort;

// The clean page's selection presets, in value order.
enum class CleanPreset { All, None, Recommended };

// What the clean list's numbers are computed from, read afresh at each call.
struct CleanInputs
{
    DeviceState device;
    CleanMediaPort *media = nullptr;
    CleanModel *clean = nullptr;
    QDateTime now;
};

// The candidates of each kind, the duplicates to delete and the numbers the
// clean page, its footer, its presets and the dashboard show. Plain reads of
// the inputs; only applyPreset writes, and only selections. Main thread only.
namespace CleanList {

inline constexpr qint64 largeVideoBytes = 100'000'000;

struct CandidateLists
{
    QList<MediaItem> screenshots, recordings, largeVideos, oldMedia;
    const QList<MediaItem> &of(CleanModel::Kind kind) const;
};

CandidateLists candidateLists(const CleanInputs &in);
// On the cable with a complete catalogue: every member but a group's keeper
// (the member the duplicates page keeps, not necessarily the first) that the
// scanner still lists, in group order.
QList<MediaItem> duplicateDeletionItems(const CleanInputs &in);
// The keeper of every duplicate group, as the duplicates page keeps it.
QSet<QString> duplicateKeeperIDs(const CleanInputs &in);
// The duplicate selection with `ids` marked and every group's keeper left
// unmarked, so that a group wholly marked elsewhere keeps a copy again.
QSet<QString> markedDuplicates(const CleanInputs &in, const QSet<QString> &ids);
qint64 duplicateBytes(const CleanInputs &in);
qint64 reclaimableBytes(const CleanInputs &in);
bool duplicatesReady(const CleanInputs &in);
// The selected duplicates a run would delete: a wholly selected group
// gives none, since it would lose every copy.
QSet<QString> pickedDuplicateIDs(const CleanInputs &in);
// The scanned sizes of pickedDuplicateIDs.
qint64 pickedDuplicateBytes(const CleanInputs &in);
qint64 selectedBytes(const CleanInputs &in);
int selectedCount(const CleanInputs &in);
// Picked media (duplicates aside) the scanner still lists.
int pickedMediaCount(const CleanInputs &in);
QSet<QString> moveIDs(const CleanInputs &in);
int candidateCount(const CleanInputs &in);
bool isRecommendedSelection(const CleanInputs &in);
void applyPreset(const CleanInputs &in, CleanPreset preset);

// On the cable: connected and not over the network.
bool isOnCable(const DeviceState &device);

} // namespace CleanList

} // namespace Qivo
