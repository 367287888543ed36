// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Model/MediaPhotoGroups.h"

#include <algorithm>

namespace Qivo::MediaPhotoGroups {

namespace {

// The character's Unicode numeric property, not only ASCII digits.
bool isNumeric(QChar c)
{
    return c.isNumber();
}

bool allNumeric(QStringView text)
{
    // True for empty text as well, since all_of finds nothing to reject. The length checks in
    // stemKey keep "IMG_" and "IMG_E" from passing as numbered names.
    return std::all_of(text.begin(), text.end(), isNumeric);
}

QString parentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // A path without a slash and a file directly under the root both give an empty folder.
    return slash < 0 ? QString() : path.left(slash);
}

} // namespace

std::optional<StemKey> stemKey(const MediaItem &item)
{
    // The first piece between dots that is not empty.
    const QString &name = item.name;
    // Leading dots are skipped, so ".IMG_1234.HEIC" has the base "img_1234". A name made of dots
    // alone leaves an empty base and gets no key.
    qsizetype from = 0;
    while (from < name.size() && name[from] == u'.')
        ++from;
    qsizetype to = name.indexOf(u'.', from);
    if (to < 0)
        to = name.size();
    const QString base = name.mid(from, to - from).toLower();
    if (base.size() < 5)
        return std::nullopt;
    int prefix = 0;
    bool edited = false;
    // "img_e1234" has its "e" at index 4 and digits from 5 on, so five characters are skipped;
    // "img_1234" skips four. "img_e12x" fails here and then below, where the "e" itself is not
    // numeric.
    if (base[4] == u'e' && base.size() > 5 && allNumeric(QStringView(base).mid(5))) {
        prefix = 5;
        edited = true;
    } else if (allNumeric(QStringView(base).mid(4))) {
        prefix = 4;
    } else {
        return std::nullopt;
    }
    // DCIM/100/IMG_E1234.JPG gives "dcim/100/img_1234", the same key as IMG_1234.HEIC in that
    // folder.
    return StemKey { parentFolder(item.path()).toLower() + u'/' + base.left(4) + base.mid(prefix), edited };
}

QHash<qint64, qint64> burstCovers(const QList<LibraryAsset> &assets)
{
    QHash<qint64, qint64> covers;
    for (const LibraryAsset &asset : assets)
        if (asset.burstCover && !covers.contains(asset.id))
            covers.insert(asset.id, *asset.burstCover);
    return covers;
}

int photoMemberRank(const MediaItem &item, const QHash<QString, qint64> &matches, const QHash<qint64, qint64> &covers)
{
    // Tested before the name, so a hidden burst shot ranks last even when its name marks it as an
    // edit.
    if (const auto match = matches.constFind(item.id); match != matches.cend() && covers.contains(*match))
        return 2;
    const auto stem = stemKey(item);
    return stem && stem->isEdited ? 0 : 1;
}

PhotoGroups groupIntoPhotos(
    const QList<MediaItem> &items, const QHash<QString, qint64> &matches, const QHash<qint64, qint64> &covers)
{
    // Edited stems are gathered over the whole list first, because an edit may come after its
    // original. IMG_1234.HEIC and IMG_1234.MOV are not joined by name unless an IMG_E1234 is in
    // the list.
    QList<std::optional<StemKey>> stems;
    stems.reserve(items.size());
    QSet<QString> editedStems;
    for (const MediaItem &item : items) {
        stems.append(stemKey(item));
        if (stems.last() && stems.last()->isEdited)
            editedStems.insert(stems.last()->key);
    }

    QList<int> groupOf;
    groupOf.reserve(items.size());
    int groupCount = 0;
    QHash<QString, int> groupOfKey;
    groupOfKey.reserve(items.size() * 2);
    QStringList keys;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const MediaItem &item = items[i];
        keys.clear();
        keys.append(QStringLiteral("file:") + item.id);
        // If asset 7 has cover 3, files matched to 7 and to 3 both get "asset:3".
        if (const auto match = matches.constFind(item.id); match != matches.cend())
            keys.append(QStringLiteral("asset:") + QString::number(covers.value(*match, *match)));
        if (stems[i] && editedStems.contains(stems[i]->key))
            keys.append(QStringLiteral("stem:") + stems[i]->key);
        // The first key already known decides, and then all of the item's keys point to that
        // group. If its asset key leads to group 0 and its stem key to group 1, the item joins
        // group 0 and later stem matches follow it; the two groups are not merged.
        int group = -1;
        for (const QString &key : std::as_const(keys))
            if (const auto found = groupOfKey.constFind(key); found != groupOfKey.cend()) {
                group = *found;
                break;
            }
        if (group < 0)
            group = groupCount++;
        groupOf.append(group);
        for (const QString &key : std::as_const(keys))
            groupOfKey.insert(key, group);
    }

    // Each group's run, its members in their order of appearance.
    PhotoGroups groups;
    // A counting sort. Groups 0, 1, 0 are counted as starts 0, 2, 1, summed to 0, 2, 3, and give
    // members 0, 2, 1.
    groups.starts.fill(0, groupCount + 1);
    for (const int group : std::as_const(groupOf))
        ++groups.starts[group + 1];
    for (int g = 0; g < groupCount; ++g)
        groups.starts[g + 1] += groups.starts[g];
    groups.members.resize(items.size());
    QList<int> filled = groups.starts;
    for (int i = 0; i < int(groupOf.size()); ++i)
        groups.members[filled[groupOf[i]]++] = i;
    for (int g = 0; g < groupCount; ++g) {
        if (groups.starts[g + 1] - groups.starts[g] < 2)
            continue;
        const auto begin = groups.members.begin() + groups.starts[g];
        const auto end = groups.members.begin() + groups.starts[g + 1];
        // Sorting stays inside one run, so starts remain valid, and the lowest rank lands where
        // primary() reads.
        std::stable_sort(begin, end, [&](int a, int b) {
            return photoMemberRank(items[a], matches, covers) < photoMemberRank(items[b], matches, covers);
        });
    }
    return groups;
}

QSet<QString> sharedLibraryItemIDs(
    const QList<MediaItem> &items, const QHash<QString, qint64> &matches, const QList<LibraryAsset> &assets)
{
    QSet<qint64> shared;
    for (const LibraryAsset &asset : assets)
        if (asset.isShared)
            shared.insert(asset.id);
    QSet<QString> ids;
    if (shared.isEmpty())
        return ids;
    for (const MediaItem &item : items)
        if (const auto match = matches.constFind(item.id); match != matches.cend() && shared.contains(*match))
            ids.insert(item.id);
    return ids;
}

} // namespace Qivo::MediaPhotoGroups
