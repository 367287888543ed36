// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clean/CleanList.h"

#include "Clean/CleanMediaPort.h"
#include "Duplicates/DuplicatePublication.h"

#include <algorithm>

namespace Qivo {

namespace CleanList {

namespace {

using Kind = CleanModel::Kind;

// Works out what the clean page can offer for deletion and what the current selection amounts to.
// Each function reads the media port and the clean model anew, so a changed selection shows at the
// next call; both pointers in CleanInputs must be set. Duplicates have two views:
// duplicateDeletionItems gives those that could go, pickedDuplicateIDs those marked to go. moveIDs
// takes the latter out of the media picks, so that the selected totals count an item in both once.
// applyPreset writes the selections that isRecommendedSelection later checks.
const QList<Kind> &mediaKinds()
{
    static const QList<Kind> kinds { Kind::Screenshots, Kind::Recordings, Kind::LargeVideos, Kind::OldMedia };
    return kinds;
}

// Sorts its own copy; items of equal size keep the order they came in.
QList<MediaItem> bySizeDescending(QList<MediaItem> items)
{
    std::stable_sort(
        items.begin(), items.end(), [](const MediaItem &a, const MediaItem &b) { return a.size > b.size; });
    return items;
}

bool catalogComplete(const CleanInputs &in)
{
    return in.media->scanner().isCatalogComplete();
}

QHash<QString, MediaItem> scannedByID(const CleanInputs &in)
{
    QHash<QString, MediaItem> byID;
    // The first item with an ID wins, so an ID listed twice is counted once in the sums built on
    // this.
    for (const MediaItem &item : in.media->scanner().items())
        if (!byID.contains(item.id))
            byID.insert(item.id, item);
    return byID;
}

std::optional<DiagnosticLogs::Summary> measuredLogs(const CleanInputs &in)
{
    const CleanModel::LogsState &logs = in.clean->logs();
    // None keeps logs not measured yet apart from logs measured as empty.
    return logs.isMeasured() ? std::optional(logs.summary) : std::nullopt;
}

} // namespace

const QList<MediaItem> &CandidateLists::of(CleanModel::Kind kind) const
{
    switch (kind) {
    case Kind::Screenshots:
        return screenshots;
    case Kind::Recordings:
        return recordings;
    case Kind::LargeVideos:
        return largeVideos;
    case Kind::OldMedia:
    case Kind::Duplicates:
    case Kind::Logs:
        break;
    }
    // Duplicates and Logs have no list here and would get the old media too; the callers in this
    // file pass only the kinds of mediaKinds().
    return oldMedia;
}

bool isOnCable(const DeviceState &device)
{
    const ConnectedDevice *connected = connectedDevice(device);
    return connected && !connected->isWireless;
}

// The lists may overlap: a 200 MB video from two years ago is in both largeVideos and oldMedia.
// Counts across them must therefore merge by ID, as candidateCount does.
CandidateLists candidateLists(const CleanInputs &in)
{
    CandidateLists lists;
    lists.screenshots = bySizeDescending(in.media->albumItems(PhotoAlbum::Kind::Screenshots));
    lists.recordings = bySizeDescending(in.media->albumItems(PhotoAlbum::Kind::ScreenRecordings));
    // The year is counted back on the user's calendar, then compared in UTC,
    // as the items' dates are: a comparison across two time specs converts
    // the local side on every call, and each conversion asks the C library,
    // which looks at the zone file again, once an item.
    const QDateTime cutoff = (in.now.addYears(-1).isValid() ? in.now.addYears(-1) : in.now).toUTC();
    const QList<MediaItem> items = in.media->itemsMatchingAssets();
    for (const MediaItem &item : items) {
        // The limit is inclusive: a video of 100,000,000 bytes is listed, one of 99,999,999 is
        // not.
        if (item.type == MediaItem::MediaType::Video && item.size >= largeVideoBytes)
            lists.largeVideos.append(item);
        // An item without a date is never old. The sort below relies on this, as it dereferences
        // the dates unchecked.
        if (item.date && *item.date < cutoff)
            lists.oldMedia.append(item);
    }
    lists.largeVideos = bySizeDescending(lists.largeVideos);
    // Oldest first, where the other three lists put the largest first.
    std::stable_sort(lists.oldMedia.begin(), lists.oldMedia.end(),
        [](const MediaItem &a, const MediaItem &b) { return *a.date < *b.date; });
    return lists;
}

QList<MediaItem> duplicateDeletionItems(const CleanInputs &in)
{
    QList<MediaItem> items;
    if (!isOnCable(in.device) || !catalogComplete(in))
        return items;
    const QHash<QString, MediaItem> byID = scannedByID(in);
    const QSet<QString> marked = in.media->duplicateSelection();
    for (const DuplicateGroup &group : in.media->duplicateGroups()) {
        // The keeper depends on the marks as well as the group, so changing the selection can
        // change which members are listed.
        const std::optional<QString> keeper = Duplicates::duplicateKeeper(group, marked);
        for (const QString &id : group.itemIDs) {
            if (id == keeper)
                continue;
            const auto found = byID.constFind(id);
            // A group may still name an item the scanner has since dropped; such a member is left
            // out.
            if (found != byID.constEnd())
                items.append(*found);
        }
    }
    return items;
}

QSet<QString> duplicateKeeperIDs(const CleanInputs &in)
{
    QSet<QString> keepers;
    const QSet<QString> marked = in.media->duplicateSelection();
    for (const DuplicateGroup &group : in.media->duplicateGroups()) {
        if (const std::optional<QString> keeper = Duplicates::duplicateKeeper(group, marked))
            keepers.insert(*keeper);
    }
    return keepers;
}

QSet<QString> markedDuplicates(const CleanInputs &in, const QSet<QString> &ids)
{
    QSet<QString> selection = in.media->duplicateSelection();
    // Keepers are subtracted last, so they end unmarked whether they came from the selection or
    // from `ids`: with A and B marked, B the keeper and `ids` holding A, {A, B} becomes {A}.
    return selection.unite(ids).subtract(duplicateKeeperIDs(in));
}

qint64 duplicateBytes(const CleanInputs &in)
{
    qint64 bytes = 0;
    for (const MediaItem &item : duplicateDeletionItems(in))
        bytes += item.size;
    return bytes;
}

// Large videos and old media are left out of this figure, though the page lists them as
// candidates.
qint64 reclaimableBytes(const CleanInputs &in)
{
    qint64 bytes = 0;
    for (PhotoAlbum::Kind kind : { PhotoAlbum::Kind::Screenshots, PhotoAlbum::Kind::ScreenRecordings })
        for (const MediaItem &item : in.media->albumItems(kind))
            bytes += item.size;
    bytes += duplicateBytes(in);
    if (const auto logs = measuredLogs(in))
        bytes += logs->bytes;
    return bytes;
}

bool duplicatesReady(const CleanInputs &in)
{
    // Stricter than duplicateDeletionItems, which does not ask whether the duplicates have been
    // scanned.
    return isOnCable(in.device) && catalogComplete(in) && in.media->hasScannedDuplicates();
}

QSet<QString> pickedDuplicateIDs(const CleanInputs &in)
{
    if (!duplicatesReady(in))
        return {};
    return duplicateDeletionIDs(in.media->duplicateSelection(), in.media->duplicateGroups());
}

qint64 pickedDuplicateBytes(const CleanInputs &in)
{
    const QSet<QString> ids = pickedDuplicateIDs(in);
    qint64 bytes = 0;
    if (ids.isEmpty())
        return bytes;
    // Walking the scanned items rather than the IDs means a marked ID the scanner no longer lists
    // adds nothing.
    for (const MediaItem &item : scannedByID(in))
        if (ids.contains(item.id))
            bytes += item.size;
    return bytes;
}

QSet<QString> moveIDs(const CleanInputs &in)
{
    // While duplicates are not ready the subtracted set is empty, and every pick stays a move.
    return in.clean->pickedIDs() - pickedDuplicateIDs(in);
}

qint64 selectedBytes(const CleanInputs &in)
{
    qint64 bytes = 0;
    if (const auto logs = measuredLogs(in); logs && in.clean->logsPicked())
        bytes += logs->bytes;
    bytes += pickedDuplicateBytes(in);
    const QHash<QString, qint64> sizes = in.media->cleanCandidates();
    // value() gives 0 for a pick that is not among the clean candidates, so it adds no bytes.
    for (const QString &id : moveIDs(in))
        bytes += sizes.value(id);
    return bytes;
}

int pickedMediaCount(const CleanInputs &in)
{
    const QSet<QString> moving = moveIDs(in);
    if (moving.isEmpty())
        return 0;
    int count = 0;
    // Counts only moves the scanner still lists, so the result can be smaller than the size of
    // moveIDs.
    for (const QString &id : scannedByID(in).keys())
        count += moving.contains(id) ? 1 : 0;
    return count;
}

int selectedCount(const CleanInputs &in)
{
    // The two sets cannot overlap, because moveIDs has the picked duplicates removed. Log files
    // count one by one: 3 duplicates, 4 media items and 120 log files make 127.
    int count = int(pickedDuplicateIDs(in).size()) + pickedMediaCount(in);
    if (const auto logs = measuredLogs(in); logs && in.clean->logsPicked())
        count += logs->fileCount;
    return count;
}

int candidateCount(const CleanInputs &in)
{
    const QSet<QString> duplicates = mediaItemIDs(duplicateDeletionItems(in));
    const CandidateLists lists = candidateLists(in);
    QSet<QString> media;
    for (Kind kind : mediaKinds())
        media.unite(mediaItemIDs(lists.of(kind)));
    // Adds only the media that are not duplicates already: 10 duplicates and 25 media items with 4
    // in common give 10 + 21 = 31.
    int count = int(duplicates.size() + (media - duplicates).size());
    if (const auto logs = measuredLogs(in))
        count += logs->fileCount;
    return count;
}

bool isRecommendedSelection(const CleanInputs &in)
{
    const QSet<QString> duplicates = mediaItemIDs(duplicateDeletionItems(in));
    const QSet<QString> selection = in.media->duplicateSelection();
    // Every deletable duplicate must be marked and no keeper may be. Other marks, such as one on
    // an item the scanner has dropped, do not count against it.
    if (!selection.contains(duplicates) || selection.intersects(duplicateKeeperIDs(in)))
        return false;
    if (!in.clean->pickedIDs().isEmpty())
        return false;
    const auto logs = measuredLogs(in);
    // With no log files measured there is nothing to pick, so unpicked logs still match the
    // preset.
    return in.clean->logsPicked() || !logs || logs->fileCount < 1;
}

void applyPreset(const CleanInputs &in, CleanPreset preset)
{
    // Read before anything is written: the keepers follow the marks, so the list could differ once
    // the selection is replaced.
    const QSet<QString> duplicates = mediaItemIDs(duplicateDeletionItems(in));
    const CandidateLists lists = candidateLists(in);
    QSet<QString> selection = in.media->duplicateSelection();
    // None unmarks just the deletable duplicates and leaves other marks alone; All and Recommended
    // both mark them and free the keepers.
    in.media->replaceDuplicateSelection(
        preset == CleanPreset::None ? selection.subtract(duplicates) : markedDuplicates(in, duplicates));
    // Every kind is written each time, so None and Recommended clear picks left from before; only
    // All picks media.
    for (Kind kind : mediaKinds())
        in.clean->setPicks(preset == CleanPreset::All ? mediaItemIDs(lists.of(kind)) : QSet<QString> {}, kind);
    in.clean->setLogsPicked(preset != CleanPreset::None);
}

} // namespace CleanList

} // namespace Qivo
