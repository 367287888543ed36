// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Duplicates/DuplicateRecords.h"
#include "Media/Library/MediaItem.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

namespace Qivo {
class MediaDuplicateState;
}

// What happens to duplicate groups between the detector and the page: the
// phone library's own duplicate albums as id lists, edited copies and repeats
// of one picture collapsed, groups kept in the order their members were
// found, and the default marks. Main thread (it writes the duplicate state).
namespace Qivo::Duplicates {

using AssetMatches = QHash<QString, qint64>;
using ItemLookup = std::function<std::optional<MediaItem>(const QString &id)>;

// What the publication reads of the media model at the time it runs.
struct Catalog
{
    ItemLookup itemWithID;
    std::function<AssetMatches()> assetMatches;
    // The ids of these items whose library asset takes part in the shared library.
    std::function<QSet<QString>(const QList<MediaItem> &)> sharedItemIDs;
};

// Lists of the candidates that one library duplicates album holds, one per
// album and media type, in the ascending order of "<album>|<type>"; only lists
// of two or more.
QList<QStringList> libraryDuplicateLists(const QList<MediaItem> &candidates, const AssetMatches &assetMatches,
    const QHash<qint64, LibraryAsset> &assetsByID);

// The camera stem of an item: its folder (lower case), "/" and the file
// number, shared by IMG_1234.HEIC, IMG_1234.MOV and IMG_E1234.JPG of one
// folder; `edited` for the IMG_E copy. None for names that are no camera
// name (IMG_ or IMG_E followed by digits only).
struct StemKey
{
    QString key;
    bool edited = false;
};
std::optional<StemKey> stemKey(const MediaItem &item);

// "file:<id>", then "asset:<asset id>" when matched, then "stem:<stem key>".
QStringList duplicateIdentityKeys(
    const QString &id, const AssetMatches &assetMatches, const std::optional<MediaItem> &item);

// The group without members that are the same picture as an earlier one (the
// original kept over its edited copy); none when fewer than two are left.
std::optional<DuplicateGroup> collapseEditedCopies(
    const DuplicateGroup &group, const AssetMatches &assetMatches, const ItemLookup &itemOf);

// The smallest discovery index of the ids; the largest int when none has one.
int groupOrder(const MediaDuplicateState &state, const QStringList &itemIDs);

// Writes the groups (collapsed, in order of discovery) and the default marks
// (every member after the first, but none of a video group and no shared
// item), with the marks the user changed kept as the user left them.
void publishDuplicateGroups(MediaDuplicateState &state, const QList<DuplicateGroup> &groups, const Catalog &catalog);

// The member of the group the duplicates page keeps: the first one left
// unmarked (the detector's keeper unless the user chose another, as "Keep
// Only This" does without reordering the group); the first when every member
// is marked, since such a group deletes nothing; none for an empty group.
std::optional<QString> duplicateKeeper(const DuplicateGroup &group, const QSet<QString> &marked);

// Marks or unmarks one member; never marks the last unmarked one.
void toggleDuplicateSelection(MediaDuplicateState &state, const QString &id, const QStringList &groupIDs);
// Marks every member of the group but `keep`.
void setDuplicateSelection(MediaDuplicateState &state, const QString &keep, const QStringList &groupIDs);

} // namespace Qivo::Duplicates
