// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicatePublication.h"

#include "Media/Model/MediaDuplicateState.h"

#include <algorithm>
#include <climits>
#include <map>

namespace Qivo::Duplicates {

// Turns the detector's groups into the published duplicate state: publishDuplicateGroups numbers
// members by discovery, collapses repeats of one picture through their identity keys, sorts the
// groups, and lays the user's own marks over the default ones. toggleDuplicateSelection and
// setDuplicateSelection write to the same state and record the ids they handle in `touched`, which
// the next publication reads to keep those marks as the user left them. libraryDuplicateLists
// stands apart: it touches no state and groups candidates by library album and media type.
QList<QStringList> libraryDuplicateLists(
    const QList<MediaItem> &candidates, const AssetMatches &assetMatches, const QHash<qint64, LibraryAsset> &assetsByID)
{
    // The map sorts its keys as text, not as numbers, so album 10 comes before album 9. Within a
    // list the ids keep the order of the candidates.
    std::map<QString, QStringList> lists;
    for (const MediaItem &item : candidates) {
        const auto match = assetMatches.constFind(item.id);
        if (match == assetMatches.constEnd())
            continue;
        const auto asset = assetsByID.constFind(*match);
        if (asset == assetsByID.constEnd() || !asset->duplicateAlbum)
            continue;
        lists[QString::number(*asset->duplicateAlbum) + QLatin1Char('|') + rawValue(item.type)].append(item.id);
    }
    QList<QStringList> result;
    for (const auto &[key, ids] : lists) {
        if (ids.size() > 1)
            result.append(ids);
    }
    return result;
}

std::optional<StemKey> stemKey(const MediaItem &item)
{
    // Only the part before the first dot counts, so the extension plays no role. An empty name, or
    // one made of dots, has no parts and no stem.
    const QStringList parts = item.name.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;
    const QString base = parts.first().toLower();
    if (!base.startsWith(QStringLiteral("img_")))
        return std::nullopt;
    const auto allDigits = [](QStringView text) {
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    };
    StemKey stem;
    // A view into `base`, which has to outlive it. For "img_e1234" it starts as "e1234" and ends
    // as "1234" with `edited` set, so the copy gets the same key as "img_1234".
    QStringView number = QStringView(base).mid(4);
    if (number.startsWith(QLatin1Char('e')) && allDigits(number.mid(1))) {
        stem.edited = true;
        number = number.mid(1);
    } else if (!allDigits(number)) {
        return std::nullopt;
    }
    // The folder keeps IMG_0001 of 100APPLE and IMG_0001 of 101APPLE apart:
    // the numbers start again in every folder.
    const int slash = int(item.path().lastIndexOf(QLatin1Char('/')));
    const QString folder = slash > 0 ? item.path().left(slash).toLower() : QString();
    stem.key = folder + QStringLiteral("/img_") + number.toString();
    return stem;
}

// The order of the keys is their priority: collapseEditedCopies stops at the first one it has seen
// before. Without an item there is no name to read, so the id can match only by file or asset.
QStringList duplicateIdentityKeys(
    const QString &id, const AssetMatches &assetMatches, const std::optional<MediaItem> &item)
{
    QStringList keys { QStringLiteral("file:") + id };
    const auto match = assetMatches.constFind(id);
    if (match != assetMatches.constEnd())
        keys.append(QStringLiteral("asset:") + QString::number(*match));
    if (item) {
        if (const auto stem = stemKey(*item))
            keys.append(QStringLiteral("stem:") + stem->key);
    }
    return keys;
}

// Walks the group once. `kept` holds the survivors in group order, and `positions` maps every
// identity key seen so far to the survivor it belongs to.
std::optional<DuplicateGroup> collapseEditedCopies(
    const DuplicateGroup &group, const AssetMatches &assetMatches, const ItemLookup &itemOf)
{
    struct Kept
    {
        QString id;
        bool edited = false;
    };
    QList<Kept> kept;
    QHash<QString, int> positions;
    for (const QString &id : group.itemIDs) {
        const std::optional<MediaItem> item = itemOf ? itemOf(id) : std::nullopt;
        const QStringList keys = duplicateIdentityKeys(id, assetMatches, item);
        const auto stem = item ? stemKey(*item) : std::nullopt;
        const bool edited = stem && stem->edited;
        int position = -1;
        for (const QString &key : keys) {
            const auto found = positions.constFind(key);
            if (found != positions.constEnd()) {
                position = *found;
                break;
            }
        }
        if (position < 0) {
            position = int(kept.size());
            kept.append({ id, edited });
        } else if (kept[position].edited && !edited) {
            // The original takes over the place of its edited copy instead of going to the end, so
            // the ranking of the group holds. In any other match the earlier member stays.
            kept[position] = { id, edited };
        }
        // The keys of a dropped member are recorded too, which links members that share no key
        // directly: if A and B share an asset, and B and C a stem, C collapses into A.
        for (const QString &key : keys)
            positions.insert(key, position);
    }
    if (kept.size() < 2)
        return std::nullopt;
    QStringList ids;
    for (const Kept &k : kept)
        ids.append(k.id);
    if (ids == group.itemIDs)
        return group;
    DuplicateGroup collapsed;
    collapsed.kind = group.kind;
    collapsed.itemIDs = ids;
    // The reason explains why the first member leads, so it is carried over only while that member
    // is still first.
    if (ids.first() == group.itemIDs.first())
        collapsed.keepReason = group.keepReason;
    return collapsed;
}

// Ids without an index are passed over. INT_MAX as the start value puts a group with no indexed id
// behind the others.
int groupOrder(const MediaDuplicateState &state, const QStringList &itemIDs)
{
    int smallest = INT_MAX;
    for (const QString &id : itemIDs) {
        const auto found = state.order.constFind(id);
        if (found != state.order.constEnd())
            smallest = std::min(smallest, *found);
    }
    return smallest;
}

void publishDuplicateGroups(MediaDuplicateState &state, const QList<DuplicateGroup> &groups, const Catalog &catalog)
{
    // Runs over the groups before collapsing, so dropped members get an index as well. An index
    // once given is not changed here: after [a,b],[c,d] a later pass that brings [d,c],[b,a] still
    // shows the group of a and b first.
    for (const DuplicateGroup &group : groups) {
        for (const QString &id : group.itemIDs) {
            if (!state.order.contains(id))
                state.order.insert(id, int(state.order.size()));
        }
    }
    const AssetMatches matches = catalog.assetMatches ? catalog.assetMatches() : AssetMatches();
    QList<DuplicateGroup> collapsed;
    for (const DuplicateGroup &group : groups) {
        if (auto kept = collapseEditedCopies(group, matches, catalog.itemWithID))
            collapsed.append(std::move(*kept));
    }
    // Stable, so groups with the same smallest index stay in the order they came in.
    std::stable_sort(collapsed.begin(), collapsed.end(), [&state](const DuplicateGroup &a, const DuplicateGroup &b) {
        return groupOrder(state, a.itemIDs) < groupOrder(state, b.itemIDs);
    });

    QHash<QString, MediaItem> items;
    QList<MediaItem> itemList;
    for (const DuplicateGroup &group : std::as_const(collapsed)) {
        for (const QString &id : group.itemIDs) {
            // An item found once is not looked up again, and `itemList` gets it only once, even
            // when several groups hold the id.
            if (items.contains(id) || !catalog.itemWithID)
                continue;
            if (auto item = catalog.itemWithID(id)) {
                items.insert(id, *item);
                itemList.append(*item);
            }
        }
    }
    const QSet<QString> shared = catalog.sharedItemIDs ? catalog.sharedItemIDs(itemList) : QSet<QString>();

    QSet<QString> marks;
    QSet<QString> members;
    for (const DuplicateGroup &group : std::as_const(collapsed)) {
        bool hasVideo = false;
        for (const QString &id : group.itemIDs) {
            members.insert(id);
            const auto item = items.constFind(id);
            hasVideo = hasVideo || (item != items.constEnd() && item->type == MediaItem::MediaType::Video);
        }
        // Videos get no default marks, but the `touched` loop below can still mark a member of
        // such a group.
        if (hasVideo)
            continue;
        // Starts at 1 because the first member is the one to keep.
        for (qsizetype k = 1; k < group.itemIDs.size(); ++k) {
            if (!shared.contains(group.itemIDs[k]))
                marks.insert(group.itemIDs[k]);
        }
    }
    // Has to run after the default marks, which it overrides in both directions, and before
    // setSelection, because it reads the previous selection from the state.
    for (const QString &id : std::as_const(state.touched)) {
        if (state.selection().contains(id) || state.heldMarked.contains(id))
            marks.insert(id);
        else
            marks.remove(id);
    }
    // Marks on ids that are in none of the published groups are left out of the selection.
    QSet<QString> selection;
    for (const QString &id : std::as_const(marks)) {
        if (members.contains(id))
            selection.insert(id);
    }
    // A held mark that met its group is in the selection from now on.
    for (const QString &id : std::as_const(members))
        state.heldMarked.remove(id);
    state.setGroups(collapsed);
    state.setSelection(selection);
}

// For [a, b, c] with a and c marked the answer is b.
std::optional<QString> duplicateKeeper(const DuplicateGroup &group, const QSet<QString> &marked)
{
    for (const QString &id : group.itemIDs) {
        if (!marked.contains(id))
            return id;
    }
    if (group.itemIDs.isEmpty())
        return std::nullopt;
    return group.itemIDs.first();
}

void toggleDuplicateSelection(MediaDuplicateState &state, const QString &id, const QStringList &groupIDs)
{
    // Recorded before the outcome is known, so the next publication follows the selection for this
    // id and not the default mark.
    state.touched.insert(id);
    QSet<QString> selection = state.selection();
    // remove() is true only when the id was marked. Unmarking needs no further check, since it can
    // only leave more members in place.
    if (selection.remove(id)) {
        state.setSelection(selection);
        return;
    }
    // In [a, b] with b marked, a toggle of a finds no other unmarked member and changes nothing in
    // the selection. The same goes for a group of one.
    const bool otherStays = std::any_of(groupIDs.begin(), groupIDs.end(),
        [&](const QString &other) { return other != id && !selection.contains(other); });
    if (!otherStays)
        return;
    selection.insert(id);
    state.setSelection(selection);
}

void setDuplicateSelection(MediaDuplicateState &state, const QString &keep, const QStringList &groupIDs)
{
    QSet<QString> selection = state.selection();
    for (const QString &id : groupIDs) {
        // The kept id is recorded as well; otherwise a later grouping that ranks it second would
        // mark it by default.
        state.touched.insert(id);
        selection.remove(id);
    }
    for (const QString &id : groupIDs) {
        if (id != keep)
            selection.insert(id);
    }
    state.setSelection(selection);
}

} // namespace Qivo::Duplicates
