// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Library/MediaItem.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <span>

namespace Qivo {

// Which scanned files make one photo as a person sees it: an edited copy
// beside its original and the files that share their name, the hidden shots
// of a burst with its cover, files matched to one library asset. Pure
// functions; any thread.
namespace MediaPhotoGroups {

struct StemKey
{
    QString key; // lower-cased parent folder, "/", the name without the edit marker
    bool isEdited = false;
    bool operator==(const StemKey &) const = default;
};

// IMG_1234.HEIC, IMG_1234.MOV and IMG_E1234.JPG in one folder share a key,
// the last marked edited. None for names whose base is shorter than five
// characters or not four characters followed by digits (an "e" first for
// an edit).
std::optional<StemKey> stemKey(const MediaItem &item);

// Asset id → its burst's cover, for the hidden shots of bursts; the first
// entry stays when an id repeats.
QHash<qint64, qint64> burstCovers(const QList<LibraryAsset> &assets);

// 2 for a hidden burst shot, 0 for an edited copy, 1 otherwise.
int photoMemberRank(const MediaItem &item, const QHash<QString, qint64> &matches, const QHash<qint64, qint64> &covers);

// Groups of a list as positions in it, each group's members one run of
// `members`: group g runs from starts[g] up to starts[g + 1]. Positions
// rather than copies of the items: a copy of every item for its group cost
// as much again as the catalogue's own list.
struct PhotoGroups
{
    QList<int> members;
    QList<int> starts { 0 };

    qsizetype count() const { return starts.size() - 1; }
    std::span<const int> group(qsizetype g) const
    {
        return { members.constData() + starts[g], size_t(starts[g + 1] - starts[g]) };
    }
    int primary(qsizetype g) const { return members[starts[g]]; }
    bool operator==(const PhotoGroups &) const = default;
};

// The groups in the order of their first item; members ordered by rank,
// equal ranks in their order of appearance.
PhotoGroups groupIntoPhotos(
    const QList<MediaItem> &items, const QHash<QString, qint64> &matches, const QHash<qint64, qint64> &covers);

// The ids of the items whose matched library asset is in the shared
// library (the clean page, the duplicates and the delete confirmation count
// them alike).
QSet<QString> sharedLibraryItemIDs(
    const QList<MediaItem> &items, const QHash<QString, qint64> &matches, const QList<LibraryAsset> &assets);

} // namespace MediaPhotoGroups

} // namespace Qivo
