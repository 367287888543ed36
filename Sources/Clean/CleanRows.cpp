// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clean/CleanRows.h"

#include "Clean/CleanMediaPort.h"
#include "DesignSystem/Tile.h"
#include "Duplicates/DuplicateImages.h"
#include "Platform/Text/Localized.h"

#include <QLocale>

#include <algorithm>

namespace Qivo {

using Kind = CleanModel::Kind;

// Copies the cells into variants so QML can read them, in the order expandWith appended them. A
// collapsed row has no cells, so its list is empty.
QVariantList CleanRowValues::cellList() const
{
    QVariantList list;
    for (const CleanCell &cell : cells)
        list.append(QVariant::fromValue(cell));
    return list;
}

// Builds a new variant list on each call, in section order. finishRows has already dropped the
// empty rows by the time sections() hands the section out.
QVariantList CleanSectionValues::rowList() const
{
    QVariantList list;
    for (const CleanRowValues &row : rows)
        list.append(QVariant::fromValue(row));
    return list;
}

namespace CleanRows {

namespace {

// The device and catalogue state that several rows branch on, read once per sections() call so
// that all rows agree on it.
struct Facts
{
    bool needsCable;
    bool catalogComplete;
};

Facts factsOf(const CleanInputs &in)
{
    // Positional initialisation: the order must match the fields of Facts. Both are bools, so
    // swapping them would still compile.
    return { !CleanList::isOnCable(in.device), in.media->scanner().isCatalogComplete() };
}

qint64 sizeOf(const QList<MediaItem> &items)
{
    qint64 bytes = 0;
    for (const MediaItem &item : items)
        bytes += item.size;
    return bytes;
}

// An unknown size counts as 0, so an app with only 300 bytes of data known totals 300, and one
// with neither size known totals 0.
qint64 appTotal(const CleanApp &app)
{
    return app.appBytes.value_or(0) + app.dataBytes.value_or(0);
}

// A thumbnail's picture URL: through the thumbnail provider when the page
// keeps an image set, else the bytes themselves.
QString thumbnailURL(DuplicateImageSet *thumbnails, const QString &itemID, const QByteArray &data)
{
    // Only non-empty bytes go into the image set. Empty data falls through to imageURL, which
    // turns it into an empty string.
    if (thumbnails && !data.isEmpty())
        return thumbnails->put(u"clean", itemID, data);
    return CleanRows::imageURL(data);
}

// The newest item (a missing date is the distant past; the earlier wins a tie).
const MediaItem *newestItem(const QList<MediaItem> &items)
{
    if (items.isEmpty())
        return nullptr;
    const MediaItem *newest = &items.first();
    for (const MediaItem &item : items)
        if (item.date.value_or(QDateTime()) > newest->date.value_or(QDateTime()))
            newest = &item;
    // Points into the caller's list, so it is valid only while that list lives and is unchanged.
    return newest;
}

// Shows the newest item's thumbnail and falls back to the Photos icon when the list is empty or no
// thumbnail is held yet. The rows set pictureItemID from the same newestItem() choice, so the id
// names the item pictured here.
QString mediaPicture(const QList<MediaItem> &items, CleanMediaScanner &scanner, const QByteArray &photosIcon,
    DuplicateImageSet *thumbnails)
{
    const MediaItem *newest = newestItem(items);
    if (!newest)
        return imageURL(photosIcon);
    // The scanner's entry for the id wins when it holds a thumbnail; the copy in the list is the
    // fallback.
    const std::optional<MediaItem> scanned = scanner.itemWithID(newest->id);
    const std::optional<QByteArray> data
        = scanned && scanned->thumbnailData ? scanned->thumbnailData : newest->thumbnailData;
    return data ? thumbnailURL(thumbnails, newest->id, *data) : imageURL(photosIcon);
}

// Counts only ticks on items in this list, so a ticked id that is no longer a candidate has no
// effect. With 5 items and 2 of them ticked, of is 5, ticked is 2 and checkState is 1. It adds to
// row.ticked, so call it once per fresh row.
void pickFrom(CleanRowValues &row, const QList<MediaItem> &items, const QSet<QString> &ticked)
{
    row.hasPick = true;
    row.of = int(items.size());
    for (const MediaItem &item : items)
        row.ticked += ticked.contains(item.id) ? 1 : 0;
    row.checkState = checkState(row.ticked, row.of);
}

// Marks the row expandable and, only if it is the expanded kind, fills in its cells and the titles
// of the select and see-all buttons.
void expandWith(CleanRowValues &row, const CleanRowInputs &inputs, Kind kind, const QList<MediaItem> &items,
    const QSet<QString> &ticked)
{
    const CleanInputs &in = inputs.in;
    row.isExpandable = true;
    row.isExpanded = in.clean->expanded() == kind;
    // Collapsed rows stop here, which avoids looking up and encoding a thumbnail for every item on
    // each refresh.
    if (!row.isExpanded)
        return;
    CleanMediaScanner &scanner = in.media->scanner();
    for (const MediaItem &item : items) {
        CleanCell cell { item.id, item.name, cellTooltip(item), {}, item.type == MediaItem::MediaType::Video,
            ticked.contains(item.id) };
        const std::optional<MediaItem> scanned = scanner.itemWithID(item.id);
        const std::optional<QByteArray> data
            = scanned && scanned->thumbnailData ? scanned->thumbnailData : item.thumbnailData;
        if (data)
            cell.thumbnail = thumbnailURL(inputs.thumbnails, item.id, *data);
        row.cells.append(cell);
    }
    // std::all_of is true for an empty list, so emptiness is tested first; otherwise an expanded
    // row without items would offer "deselect all".
    row.allPicked = !items.isEmpty()
        && std::all_of(items.begin(), items.end(), [&](const MediaItem &item) { return ticked.contains(item.id); });
    row.selectTitle = row.allPicked ? localized(u"media.deselectAll") : localized(u"media.selectAll");
    row.seeAllTitle = localized(u"clean.seeAll", int(items.size()));
}

// Runs through the states in order: no cable, still scanning, no groups, then results. The early
// returns leave the row without a value, checkbox or enabled action, so nothing can be picked from
// a partial scan.
CleanRowValues duplicatesRow(const CleanRowInputs &inputs, const Facts &facts)
{
    const CleanInputs &in = inputs.in;
    CleanRowValues row;
    row.id = CleanModel::rawValue(Kind::Duplicates);
    row.title = localized(u"clean.duplicates");
    row.actionTitle = localized(u"clean.review");
    // Fetched before the state checks so that the row has its picture in every state.
    const QList<MediaItem> items = CleanList::duplicateDeletionItems(in);
    row.picture = mediaPicture(items, in.media->scanner(), inputs.photosIcon, inputs.thumbnails);
    if (const MediaItem *newest = newestItem(items))
        row.pictureItemID = newest->id;
    row.isExpandable = true;
    if (facts.needsCable) {
        row.detail = localized(u"clean.needsCable");
        return row;
    }
    // Duplicates count as known only when the whole catalogue is read and the comparison has
    // stopped running.
    const bool ready = facts.catalogComplete && !in.media->duplicatePhase().isRunning();
    if (!ready) {
        row.isWorking = true;
        // Until the comparison has a total there is no progress to report, so the general reading
        // text is shown.
        row.detail = in.media->duplicateTotal() > 0
            ? localized(u"clean.duplicates.scanning", in.media->duplicateScanned(), in.media->duplicateTotal())
            : localized(u"clean.reading");
        return row;
    }
    const QList<DuplicateGroup> groups = in.media->duplicateGroups();
    if (groups.isEmpty()) {
        row.detail = localized(u"clean.duplicates.none");
        // Makes finishRows drop the row. The scanning state above leaves this unset, so the row
        // stays visible until the answer is known.
        row.isEmpty = true;
        return row;
    }
    const QSet<QString> ticked = tickedDuplicates(in);
    int tickedItems = 0;
    for (const MediaItem &item : items)
        tickedItems += ticked.contains(item.id) ? 1 : 0;
    row.detail = localized(u"clean.duplicates.detail", int(groups.size()), tickedItems);
    row.value = CleanModel::byteText(CleanList::duplicateBytes(in));
    row.isActionEnabled = !items.isEmpty();
    // Groups may exist with nothing in them to delete; the row then keeps its text but gets no
    // checkbox or cells.
    if (!items.isEmpty()) {
        pickFrom(row, items, ticked);
        expandWith(row, inputs, Kind::Duplicates, items, ticked);
    }
    return row;
}

// Shared by the four media kinds that sections() passes in. Unlike the duplicates row, it fills in
// the value, checkbox and cells even while reading or without a cable; only the detail text and
// the working and empty flags depend on the state.
CleanRowValues mediaRow(const CleanRowInputs &inputs, const Facts &facts, Kind kind, const QList<MediaItem> &items)
{
    const CleanInputs &in = inputs.in;
    CleanRowValues row;
    row.id = CleanModel::rawValue(kind);
    switch (kind) {
    case Kind::Screenshots:
        row.title = localized(u"clean.screenshots");
        break;
    case Kind::Recordings:
        row.title = localized(u"clean.recordings");
        break;
    case Kind::LargeVideos:
        row.title = localized(u"clean.largeVideos");
        break;
    case Kind::OldMedia:
    case Kind::Duplicates:
    case Kind::Logs:
        row.title = localized(u"clean.oldMedia");
        break;
    }
    row.actionTitle = localized(u"clean.review");
    row.isActionEnabled = !items.isEmpty();
    row.picture = mediaPicture(items, in.media->scanner(), inputs.photosIcon, inputs.thumbnails);
    if (const MediaItem *newest = newestItem(items))
        row.pictureItemID = newest->id;
    const QSet<QString> ticked = in.clean->picked().value(kind);
    if (!items.isEmpty()) {
        row.value = CleanModel::byteText(sizeOf(items));
        pickFrom(row, items, ticked);
    }
    expandWith(row, inputs, kind, items, ticked);
    const QString ownDetail
        = kind == Kind::LargeVideos ? localized(u"clean.largeVideos.detail", int(items.size())) : QString();
    // Screenshots and recordings also wait for the albums to be read; large videos and old media
    // need only the catalogue.
    const bool reading = !facts.catalogComplete
        || ((kind == Kind::Screenshots || kind == Kind::Recordings) && in.media->albumsPhase().isRunning());
    // The order matters: a missing cable hides the reading state, and reading comes before the
    // empty test, so a list that is empty only because it is still loading is not dropped by
    // finishRows.
    if (facts.needsCable) {
        row.detail = localized(u"clean.needsCable");
    } else if (reading) {
        row.detail = localized(u"clean.reading");
        row.isWorking = true;
    } else if (items.isEmpty()) {
        row.detail = ownDetail.isEmpty() ? localized(u"clean.itemCount", 0) : ownDetail;
        row.isEmpty = true;
    } else if (row.ticked == 0) {
        row.detail = ownDetail.isEmpty() ? localized(u"clean.itemCount", int(items.size())) : ownDetail;
    } else {
        // With 3 of 12 items ticked the arguments are 3 and 12. This replaces the large videos'
        // own text as well.
        row.detail = localized(u"clean.tickedCount", row.ticked, int(items.size()));
    }
    return row;
}

// The logs are picked as a whole, so the row counts as one item and its checkState is either 0 or
// 2, never partial.
CleanRowValues logsRow(const CleanRowInputs &inputs)
{
    const CleanModel &clean = *inputs.in.clean;
    CleanRowValues row;
    row.id = CleanModel::rawValue(Kind::Logs);
    row.title = localized(u"clean.logs");
    row.actionTitle = localized(u"clean.clear");
    row.picture = imageURL(inputs.settingsIcon);
    row.pictureIsIcon = true;
    const CleanModel::LogsState &logs = clean.logs();
    switch (logs.state) {
    // Same text as Measuring, but without the working flag because no measurement is running.
    case CleanModel::LogsState::Case::Unknown:
        row.detail = localized(u"clean.reading");
        break;
    case CleanModel::LogsState::Case::Measuring:
        row.detail = localized(u"clean.reading");
        row.isWorking = true;
        break;
    case CleanModel::LogsState::Case::Clearing:
        row.detail = localized(u"clean.logs.clearing");
        row.isWorking = true;
        break;
    // Not marked empty, so the row stays in the list and says why there is nothing to clear.
    case CleanModel::LogsState::Case::Unavailable:
        row.detail = localized(u"clean.logs.unavailable");
        break;
    case CleanModel::LogsState::Case::Measured:
        if (logs.summary.fileCount < 1) {
            row.detail = localized(u"clean.none");
            row.isEmpty = true;
            break;
        }
        row.detail = localized(u"clean.logs.detail", logs.summary.fileCount);
        row.value = CleanModel::byteText(logs.summary.bytes);
        row.isActionEnabled = true;
        row.hasPick = true;
        row.of = 1;
        row.ticked = clean.logsPicked() ? 1 : 0;
        row.checkState = checkState(row.ticked, row.of);
        break;
    }
    return row;
}

// Has no checkbox, so its ticks never take part in a pick; its action leads to the how-to, for
// which anchorsHowTo marks the row.
CleanRowValues recentlyDeletedRow(const CleanRowInputs &inputs, const Facts &facts)
{
    CleanRowValues row;
    row.kind = RowKind::RecentlyDeleted;
    row.id = rowID(row.kind);
    row.anchorsHowTo = true;
    row.title = localized(u"clean.recentlyDeleted");
    row.actionTitle = localized(u"clean.recentlyDeleted.howTo");
    row.picture = imageURL(inputs.photosIcon);
    row.pictureIsIcon = true;
    const auto trash = inputs.in.media->recentlyDeleted();
    // A known count is shown first, even without a cable. The cable and albums checks only explain
    // why a count is missing.
    if (trash && trash->count > 0) {
        row.detail = localized(u"clean.recentlyDeleted.detail", trash->count);
        row.value = CleanModel::byteText(trash->bytes);
        row.isActionEnabled = true;
    } else if (trash) {
        row.detail = localized(u"clean.none");
        row.isEmpty = true;
    } else if (facts.needsCable) {
        row.detail = localized(u"clean.needsCable");
    } else if (inputs.in.media->albumsPhase().isRunning()) {
        row.detail = localized(u"clean.reading");
        row.isWorking = true;
    } else {
        // The count is unknown here, so the row shows the same text as a known zero but is not
        // marked empty and stays in the list.
        row.detail = localized(u"clean.none");
    }
    return row;
}

// Names the three largest apps and adds up their sizes; apps beyond those three are not in the
// value.
CleanRowValues appsRow(const CleanRowInputs &inputs, bool weChatShown)
{
    CleanRowValues row;
    row.kind = RowKind::Apps;
    row.id = rowID(row.kind);
    row.title = localized(u"clean.apps");
    row.actionTitle = localized(u"clean.manage");
    row.pictureIsIcon = true;
    const QList<CleanApp> top = largestApps(inputs.apps);
    // Uses the icon of the largest app, skipping WeChat when it has its own row, so the same icon
    // does not appear twice. WeChat still counts in the names and the total below.
    for (const CleanApp &app : top) {
        if (weChatShown && app.id == weChatID)
            continue;
        row.picture = imageURL(app.iconData);
        break;
    }
    // Without sizes the ranking means nothing yet, so no names or value are shown. The working
    // flag follows the actual load, as sizes may be missing while nothing is loading.
    if (!inputs.sizedApps) {
        row.detail = localized(u"clean.reading");
        row.isWorking = inputs.appsLoading;
        return row;
    }
    QStringList names;
    qint64 bytes = 0;
    for (const CleanApp &app : top) {
        names << app.name;
        bytes += appTotal(app);
    }
    row.detail = QLocale().createSeparatedList(names);
    row.value = CleanModel::byteText(bytes);
    row.isActionEnabled = true;
    return row;
}

// Expects an app that weChat() returned. The value covers the app's data only, not the app itself,
// which is the same figure the threshold is tested on.
CleanRowValues weChatRow(const CleanApp &app)
{
    CleanRowValues row;
    row.kind = RowKind::WeChat;
    row.id = rowID(row.kind);
    row.anchorsHowTo = true;
    row.title = app.name;
    row.detail = localized(u"clean.weChat.detail");
    row.value = DesignSystem::formatGigabytes(app.dataBytes.value_or(0)) + QStringLiteral(" GB");
    row.actionTitle = localized(u"clean.weChat.howTo");
    row.isActionEnabled = true;
    row.picture = imageURL(app.iconData);
    row.pictureIsIcon = true;
    return row;
}

// Runs after the rows are complete, because the chevron depends on the action, pick and expandable
// fields they set. Rows marked empty are then removed.
void finishRows(QList<CleanRowValues> &rows)
{
    for (CleanRowValues &row : rows)
        row.showsChevron = showsChevron(row);
    rows.removeIf([](const CleanRowValues &row) { return row.isEmpty; });
}

} // namespace

QString rowID(RowKind kind)
{
    switch (kind) {
    case RowKind::RecentlyDeleted:
        return QStringLiteral("recentlyDeleted");
    case RowKind::Apps:
        return QStringLiteral("apps");
    case RowKind::WeChat:
        return QStringLiteral("weChat");
    case RowKind::Category:
        break;
    }
    // Category rows have no fixed id here; they use CleanModel::rawValue of their kind instead.
    return {};
}

// The reverse of rowID(). Any other string, including an empty one, is taken as a category row, so
// callers must still check that it names a real category.
RowKind rowKind(const QString &rowID)
{
    // The parameter hides the function of the same name, hence the qualified call in the loop.
    for (const RowKind kind : { RowKind::RecentlyDeleted, RowKind::Apps, RowKind::WeChat })
        if (rowID == CleanRows::rowID(kind))
            return kind;
    return RowKind::Category;
}

// Returns 0 for none, 1 for some and 2 for all, the same numbers as Qt::CheckState. Zero is tested
// first, so 0 of 0 is unchecked rather than fully checked; 2 of 5 gives 1 and 5 of 5 gives 2.
int checkState(int ticked, int of)
{
    if (ticked == 0)
        return 0;
    return ticked == of ? 2 : 1;
}

bool showsChevron(const CleanRowValues &row)
{
    // A row with a checkbox gets a chevron only if it can expand. Measured logs have a pick but no
    // cells, so they get none; recently deleted has no pick, so it gets one when its action is
    // enabled.
    return !row.actionTitle.isEmpty() && row.isActionEnabled && (row.isExpandable || !row.hasPick);
}

QString cellTooltip(const MediaItem &item)
{
    return item.name + QStringLiteral(" · ") + DesignSystem::sizeText(item.size);
}

QString imageURL(const QByteArray &data)
{
    // Without this, empty data would give a URL with no picture behind it instead of an empty
    // string.
    if (data.isEmpty())
        return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(data.toBase64());
}

QSet<QString> tickedDuplicates(const CleanInputs &in)
{
    return CleanList::pickedDuplicateIDs(in);
}

// The first app with the id decides. It is returned only if its data size is known and at least
// weChatBytes; exactly the threshold is enough.
std::optional<CleanApp> weChat(const QList<CleanApp> &apps)
{
    for (const CleanApp &app : apps)
        if (app.id == weChatID)
            return app.dataBytes && *app.dataBytes >= weChatBytes ? std::optional(app) : std::nullopt;
    return std::nullopt;
}

// The stable sort keeps apps of equal size in their given order, so they do not swap places
// between refreshes. Totals of 2, 5, 2 and 1 give 5, 2, 2; with fewer than three apps all are
// returned.
QList<CleanApp> largestApps(const QList<CleanApp> &apps)
{
    QList<CleanApp> sorted = apps;
    std::stable_sort(
        sorted.begin(), sorted.end(), [](const CleanApp &a, const CleanApp &b) { return appTotal(a) > appTotal(b); });
    return sorted.mid(0, 3);
}

// Builds every row first, then finishes and filters the rows, then drops sections left without
// any. The candidate lists are computed once and shared by the four media rows.
QList<CleanSectionValues> sections(const CleanRowInputs &inputs)
{
    const CleanInputs &in = inputs.in;
    const Facts facts = factsOf(in);
    const CleanList::CandidateLists lists = CleanList::candidateLists(in);
    QList<CleanSectionValues> all {
        { QStringLiteral("reclaimable"), localized(u"clean.section.reclaimable"),
            { duplicatesRow(inputs, facts), mediaRow(inputs, facts, Kind::Screenshots, lists.screenshots),
                mediaRow(inputs, facts, Kind::Recordings, lists.recordings), logsRow(inputs),
                recentlyDeletedRow(inputs, facts) } },
        { QStringLiteral("move"), localized(u"clean.section.move"),
            { mediaRow(inputs, facts, Kind::LargeVideos, lists.largeVideos),
                mediaRow(inputs, facts, Kind::OldMedia, lists.oldMedia) } },
    };
    // Decided before the apps row is built, since that row picks its icon according to whether
    // WeChat gets a row of its own.
    const std::optional<CleanApp> chat = weChat(inputs.apps);
    CleanSectionValues largest { QStringLiteral("largest"), localized(u"clean.section.largest"),
        { appsRow(inputs, chat.has_value()) } };
    if (chat)
        largest.rows.append(weChatRow(*chat));
    all.append(largest);
    for (CleanSectionValues &section : all)
        finishRows(section.rows);
    // Must follow finishRows, which is what empties a section. The largest section stays, because
    // the apps row is never marked empty.
    all.removeIf([](const CleanSectionValues &section) { return section.rows.isEmpty(); });
    return all;
}

} // namespace CleanRows

} // namespace Qivo

#include "moc_CleanRows.cpp"
