// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Model/MediaDeletionRules.h"

#include "Media/Library/MediaScanner.h"

namespace Qivo::MediaDeletionRules {

// Decides which phone files a deletion may take and what is counted afterwards, from the arguments
// alone, with no state kept between calls. The matches map item ids to library asset ids, so items
// sharing an asset are treated together: a kept one shields the others from duplicate deletion,
// and one of the right size confirms the others as not held. The scanner adds companion files to
// the chosen items.
std::optional<DuplicateGroup> restrictGroup(const DuplicateGroup &group, const QSet<QString> &ids)
{
    QStringList kept;
    for (const QString &id : group.itemIDs)
        if (ids.contains(id))
            kept.append(id);
    if (kept.size() < 2)
        return std::nullopt;
    // At least two ids are left here, so both first() calls have an element. Cutting A, B, C down
    // to B, C drops the reason, because it was given for A.
    const bool sameFirst = kept.first() == group.itemIDs.first();
    return DuplicateGroup { group.kind, kept, sameFirst ? group.keepReason : std::nullopt };
}

QList<MediaItem> duplicateDeletionItems(const QSet<QString> &marked, const QList<DuplicateGroup> &groups,
    const QList<MediaItem> &items, const QHash<QString, qint64> &matches, const MediaScanner &scanner)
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
    // An asset held by any kept member is left out even when a marked item matches it too. With A
    // marked, B kept and both matched to asset 7, neither is deleted.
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
    // Both lists are expanded because a companion may belong to a kept and a marked item at once;
    // protection then wins.
    const QSet<QString> protectedIDs = mediaItemIDs(scanner.expandToCompanions(protectedItems));
    QList<MediaItem> result;
    for (const MediaItem &item : scanner.expandToCompanions(targets)) {
        const auto asset = assetOf(item);
        // Companions added by the expansion have not been through the loop above, so their own id
        // and asset are tested here.
        if (!kept.contains(item.id) && !protectedIDs.contains(item.id) && !(asset && keptAssets.contains(*asset)))
            result.append(item);
    }
    return result;
}

QSet<QString> heldItemIDs(const QList<MediaItem> &items, const QList<MediaItem> &all,
    const QHash<QString, qint64> &matches, const QList<LibraryAsset> &assets, std::optional<bool> iCloud)
{
    QSet<QString> held;
    // An unset value does not equal false, so an unknown iCloud state goes on to the size check.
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
            // An asset without a recorded size confirms nothing. If asset 7 has 3000 bytes, one
            // matched item of 3000 bytes confirms it, and a matched item of 1000 bytes is then not
            // held either.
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

CleanupTally cleanupTally(
    const QList<MediaItem> &files, const QList<MediaItem> &userItems, const QSet<QString> &deletedIDs)
{
    CleanupTally tally;
    for (const MediaItem &item : files)
        if (deletedIDs.contains(item.id))
            tally.freedBytes += item.size;
    for (const MediaItem &item : userItems)
        if (item.type == MediaItem::MediaType::Photo && deletedIDs.contains(item.id))
            ++tally.photosRemoved;
    return tally;
}

} // namespace Qivo::MediaDeletionRules
