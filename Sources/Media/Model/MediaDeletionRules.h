// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Library/MediaItem.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace Qivo {

class MediaScanner;

// What a deletion on the phone may take: the rules the deletion part runs
// before it deletes anything, free of its state.
namespace MediaDeletionRules {

// The group cut down to the ids still listed; none when fewer than two
// remain. The keep reason stays only while the same member leads.
std::optional<DuplicateGroup> restrictGroup(const DuplicateGroup &group, const QSet<QString> &ids);

// The files deleting the marked duplicates removes: the marked members and
// the items matched to the same library asset, each with its companions,
// never a member left unmarked, a file that belongs with one, or an item of
// an asset a kept member holds.
QList<MediaItem> duplicateDeletionItems(const QSet<QString> &marked, const QList<DuplicateGroup> &groups,
    const QList<MediaItem> &items, const QHash<QString, qint64> &matches, const MediaScanner &scanner);

// The items the phone's iCloud library cannot confirm: with iCloud (or not
// known), those whose matched library asset no item of `all` confirms by
// size; none without iCloud.
QSet<QString> heldItemIDs(const QList<MediaItem> &items, const QList<MediaItem> &all,
    const QHash<QString, qint64> &matches, const QList<LibraryAsset> &assets, std::optional<bool> iCloud);

// What a finished deletion tells the maintenance ledger.
struct CleanupTally
{
    qint64 freedBytes = 0; // every deleted file, companions included
    qint64 photosRemoved = 0; // the deleted photos among what the user chose
    bool operator==(const CleanupTally &) const = default;
};

// The tally of a deletion that handed `files` (the user's items and their
// companions) to the phone, which removed `deletedIDs`.
CleanupTally cleanupTally(
    const QList<MediaItem> &files, const QList<MediaItem> &userItems, const QSet<QString> &deletedIDs);

} // namespace MediaDeletionRules

} // namespace Qivo
