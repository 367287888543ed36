// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaPageRules.h"

#include "DesignSystem/Tile.h"
#include "Platform/Text/DateText.h"
#include "Platform/Text/Localized.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace Qivo::MediaPages {

using DesignSystem::MenuCardAction;
using DesignSystem::MenuCardItem;
using DesignSystem::OperationPhase;

namespace {

// Decides what the media page shows and says from facts handed in: which screen or overlay, the
// grid's status, menu rows, button states and texts. The functions keep no state and call nothing
// on the phone, so the same facts give the same answer in the same language. Many are chains of
// tests where the first match wins, which makes the order of the tests the rule itself. Menu rows
// carry handlers that run after the builder has returned, so those handlers hold copies of what
// they need.
const QString separator = QStringLiteral(" \u00B7 ");

bool isFailed(const OperationPhase &phase)
{
    return phase.kind() == OperationPhase::Kind::Failed;
}

} // namespace

// The order ranks the reasons: a connected wireless phone with an empty catalogue gives
// NeedsCable, not StateScreen.
PageContent pageContent(bool connected, bool wireless, bool catalogueEmpty)
{
    if (!connected)
        return PageContent::Offline;
    if (wireless)
        return PageContent::NeedsCable;
    return catalogueEmpty ? PageContent::StateScreen : PageContent::Working;
}

StatusScreen stateScreen(const ScannerFacts &scanner, bool exportRunning)
{
    // Comes first because a locked phone explains the other states: it wins even while a scan runs
    // or after a listing failed.
    if (scanner.isAccessRestricted)
        return { textKey(u"media.lockedTitle").toString(), false, false };
    // A cut listing is no catalogue still coming, though a scan may still wait for it.
    if (scanner.listingFailed)
        return { textKey(u"media.unreadableTitle").toString(), false, true };
    // An open session whose catalogue is incomplete counts as loading even with no scan running,
    // and a running export does so even with a complete catalogue.
    if (scanner.isScanning || exportRunning || (scanner.hasOpenSession && !scanner.isCatalogComplete))
        return { textKey(u"media.loading").toString(), true, false };
    // Reached only with no scan, export or open session going on, so an incomplete catalogue will
    // not finish by itself.
    if (!scanner.isCatalogComplete)
        return { textKey(u"media.unreadableTitle").toString(), false, true };
    return { textKey(u"media.emptyTitle").toString(), false, false };
}

// One layer shows at a time and the tests are its priority: an open viewer hides a failed preview,
// and a failed listing shows only when nothing above it applies.
OverlayLayer overlayLayer(const OverlayFacts &facts)
{
    if (facts.viewerItemExists)
        return OverlayLayer::Viewer;
    if (facts.previewPhase.isRunning())
        return OverlayLayer::PreviewPreparing;
    if (isFailed(facts.previewPhase))
        return OverlayLayer::PreviewFailed;
    if (facts.hasComparison)
        return OverlayLayer::Compare;
    // With a result at hand a failed export takes no overlay, as statusText reports it; the tests
    // below still run.
    if (isFailed(facts.phase) && !facts.hasExportResult)
        return OverlayLayer::ExportFailed;
    if (isFailed(facts.deletePhase))
        return OverlayLayer::DeleteFailed;
    if (facts.listingFailed)
        return OverlayLayer::ListingFailed;
    return OverlayLayer::None;
}

std::optional<StatusScreen> gridStatus(
    bool showsUnexported, bool exportedIDsKnown, bool filteredEmpty, const QString &searchText)
{
    // Tested before emptiness: until the exported ids are known the filtered list means nothing,
    // and an empty one would wrongly read as everything exported.
    if (showsUnexported && !exportedIDsKnown)
        return StatusScreen { textKey(u"media.loading").toString(), true, false };
    if (!filteredEmpty)
        return std::nullopt;
    // With a search text the search may be what emptied the list, so "all exported" is said only
    // without one.
    if (showsUnexported && searchText.isEmpty())
        return StatusScreen { textKey(u"media.allExported").toString(), false, false };
    return StatusScreen { textKey(u"media.noMatches").toString(), false, false };
}

DuplicatesButton duplicatesButton(bool scanRunning, bool hasGroups)
{
    if (scanRunning)
        return DuplicatesButton::Cancel;
    return hasGroups ? DuplicatesButton::Rescan : DuplicatesButton::None;
}

double aspectRatio(int pixelWidth, int pixelHeight)
{
    // Both sides must be at least 1, which rules out a division by zero; an unknown size is
    // treated as a square. 4032 by 3024 gives about 1.33.
    if (pixelWidth >= 1 && pixelHeight >= 1)
        return double(pixelWidth) / double(pixelHeight);
    return 1.0;
}

double layoutWidth(double offeredWidth)
{
    // Takes 24 off the offered width and keeps at least 1, so the result stays positive before the
    // page has a size: 800 gives 776, 0 gives 1.
    return std::max(offeredWidth - 24.0, 1.0);
}

QString durationText(std::optional<double> seconds)
{
    // NaN has to leave here, since clamp would let it through to the integer conversion. No length
    // gives an empty text, while a length of 0 gives "0:00".
    if (!seconds || !std::isfinite(*seconds))
        return {};
    // Bounded before it becomes an integer: a library's length is its own
    // number, and a century of seconds already reads as nothing real.
    const qint64 whole = qint64(std::round(std::clamp(*seconds, 0.0, 3.2e9)));
    // Minutes within the hour: 3725 seconds leave 125 after the hours, so 2 minutes, and 5 seconds
    // remain, giving "1:02:05". Rounding came first, so 59.6 seconds read "1:00" and not "0:60".
    const qint64 minutes = whole % 3600 / 60;
    const qint64 rest = whole % 60;
    // Minutes are padded only behind an hour; 65 seconds read "1:05".
    if (whole >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(whole / 3600)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

QString upperExtension(const QString &name)
{
    // The last dot of the last path component; a leading dot names a hidden
    // file, not an extension.
    const QString file = QFileInfo(name).fileName();
    const qsizetype dot = file.lastIndexOf(u'.');
    // Covers both no dot (-1) and a leading one (0). "clip.tar.gz" gives "GZ", ".hidden" gives
    // nothing.
    if (dot <= 0)
        return {};
    return file.mid(dot + 1).toUpper();
}

QString thumbnailTooltip(const MediaItem &item)
{
    return item.name + separator + DesignSystem::sizeText(item.size);
}

QString selectionTooltip(bool selected)
{
    // Names what a click will do, not the present state.
    return selected ? localized(u"media.deselect") : localized(u"media.select");
}

QString symbolName(MediaItem::MediaType type)
{
    switch (type) {
    case MediaItem::MediaType::Photo:
        return QStringLiteral("qivo.photo");
    case MediaItem::MediaType::Video:
        return QStringLiteral("qivo.video");
    case MediaItem::MediaType::Other:
        return QStringLiteral("qivo.file");
    }
    return QStringLiteral("qivo.file");
}

// Smart albums are named by their kind and the user's albums by their own title. A source album
// tries a fixed name, its title, the installed app's name and at last the bundle identifier.
QString albumTitle(const PhotoAlbum &album, const QHash<QString, QString> &appNamesByBundleID)
{
    switch (album.kind) {
    case PhotoAlbum::Kind::Favorites:
        return localized(u"media.albums.favorites");
    case PhotoAlbum::Kind::Selfies:
        return localized(u"media.albums.selfies");
    case PhotoAlbum::Kind::LivePhotos:
        return localized(u"media.albums.livePhotos");
    case PhotoAlbum::Kind::Portrait:
        return localized(u"media.albums.portrait");
    case PhotoAlbum::Kind::Panoramas:
        return localized(u"media.albums.panoramas");
    case PhotoAlbum::Kind::TimeLapse:
        return localized(u"media.albums.timeLapse");
    case PhotoAlbum::Kind::SlowMotion:
        return localized(u"media.albums.slowMotion");
    case PhotoAlbum::Kind::Bursts:
        return localized(u"media.albums.bursts");
    case PhotoAlbum::Kind::Screenshots:
        return localized(u"media.albums.screenshots");
    case PhotoAlbum::Kind::ScreenRecordings:
        return localized(u"media.albums.screenRecordings");
    case PhotoAlbum::Kind::Hidden:
        return localized(u"media.albums.hidden");
    case PhotoAlbum::Kind::User:
        return album.title;
    case PhotoAlbum::Kind::Source:
        break;
    }
    // The prefix "source." is dropped by length, unchecked.
    const QString bundleID = album.id.mid(7);
    // "source.com.apple.sharingd" without its first 7 characters. Tested before the title, so a
    // title on this album is not used.
    if (bundleID == u"com.apple.sharingd")
        return localized(u"media.albums.airDrop");
    if (!album.title.isEmpty())
        return album.title;
    const auto app = appNamesByBundleID.constFind(bundleID);
    return app != appNamesByBundleID.cend() ? *app : bundleID;
}

QString albumButtonTitle(const std::optional<PhotoAlbum> &selected, const QHash<QString, QString> &appNames)
{
    return selected ? albumTitle(*selected, appNames) : localized(u"media.libraryTitle");
}

QString albumButtonTooltip(const OperationPhase &albumsPhase)
{
    if (albumsPhase.isRunning())
        return localized(u"media.albumsLoading");
    if (isFailed(albumsPhase))
        return albumsPhase.message();
    return localized(u"media.albums");
}

QString sortTitle(SortOrder order)
{
    switch (order) {
    case SortOrder::DateDesc:
        return localized(u"media.sort.newest");
    case SortOrder::DateAsc:
        return localized(u"media.sort.oldest");
    case SortOrder::SizeDesc:
        return localized(u"media.sort.largest");
    case SortOrder::SizeAsc:
        return localized(u"media.sort.smallest");
    }
    return {};
}

QString typeTitle(MediaItem::MediaType type)
{
    switch (type) {
    case MediaItem::MediaType::Photo:
        return localized(u"media.type.photo");
    case MediaItem::MediaType::Video:
        return localized(u"media.type.video");
    case MediaItem::MediaType::Other:
        return localized(u"media.type.other");
    }
    return {};
}

QString filterButtonTitle(std::optional<MediaItem::MediaType> filter, bool showsUnexported, SortOrder order)
{
    QStringList parts;
    if (filter)
        parts.append(typeTitle(*filter));
    if (showsUnexported)
        parts.append(localized(u"media.filterUnexported"));
    // Newest first is the default and adds nothing, so the plain filter label returns when no type
    // and no export filter is set either. Videos by largest size give two parts with the dot
    // between them.
    if (order != SortOrder::DateDesc)
        parts.append(sortTitle(order));
    return parts.isEmpty() ? localized(u"media.filter") : parts.join(separator);
}

// Counts scanned items, not library assets: with members {1, 2} and matches a→1, b→1, c→3 the
// count is 2. An album member that no item matched adds nothing.
int albumItemCount(const QSet<qint64> &memberAssets, const QHash<QString, qint64> &assetMatches)
{
    int count = 0;
    for (auto it = assetMatches.cbegin(); it != assetMatches.cend(); ++it) {
        if (memberAssets.contains(it.value()))
            ++count;
    }
    return count;
}

namespace {

bool isSmart(PhotoAlbum::Kind kind)
{
    // Told by exclusion, so a kind added later lands among the smart albums until it is named
    // here.
    return kind != PhotoAlbum::Kind::User && kind != PhotoAlbum::Kind::Source;
}

MenuCardItem action(
    QString title, bool checked, std::function<void()> handler, std::optional<QString> trailing = std::nullopt)
{
    MenuCardAction a;
    a.title = std::move(title);
    a.trailing = std::move(trailing);
    a.isChecked = checked;
    a.handler = std::move(handler);
    return MenuCardItem::makeAction(std::move(a));
}

} // namespace

QList<MenuCardItem> albumMenuItems(
    const AlbumMenuInput &input, const std::function<void(std::optional<QString>)> &choose)
{
    QList<MenuCardItem> items;
    // The handler copies `choose`, because the reference is only good during this call and the row
    // is clicked later. The row is checked when no album is selected.
    items.append(action(localized(u"media.libraryTitle"), !input.selectedAlbumID, [choose] { choose(std::nullopt); }));
    // The note is added to the rows and does not replace them: albums already held stay listed
    // while a new read runs or after it failed.
    if (input.albumsPhase.isRunning())
        items.append(MenuCardItem::makeNote(localized(u"media.albumsLoading")));
    else if (isFailed(input.albumsPhase))
        items.append(MenuCardItem::makeNote(localized(u"media.albumsUnavailable")));

    // Captures by reference, which holds only because it is used within this call; the handler
    // made inside takes its own copies of `choose` and the id.
    auto albumAction = [&](const PhotoAlbum &album, int count) {
        const QString id = album.id;
        return action(
            albumTitle(album, input.appNames), input.selectedAlbumID == id, [choose, id] { choose(id); },
            QString::number(count));
    };
    // Gathered apart first, as the albums may come in mixed order; within a group the given order
    // stays.
    QList<MenuCardItem> smart, mine, sources;
    for (const PhotoAlbum &album : input.albums) {
        // The count also decides on showing: a source album with no scanned items is left out,
        // while smart and user albums appear even with 0.
        const int count = albumItemCount(album.memberAssets, input.assetMatches);
        if (isSmart(album.kind))
            smart.append(albumAction(album, count));
        else if (album.kind == PhotoAlbum::Kind::User)
            mine.append(albumAction(album, count));
        else if (count > 0)
            sources.append(albumAction(album, count));
    }
    // The divider belongs to the group, so an empty group leaves no stray line or heading behind.
    if (!smart.isEmpty()) {
        items.append(MenuCardItem::makeDivider());
        items.append(smart);
    }
    if (!mine.isEmpty()) {
        items.append(MenuCardItem::makeDivider());
        items.append(MenuCardItem::makeNote(localized(u"media.albums.mine")));
        items.append(mine);
    }
    if (!sources.isEmpty()) {
        items.append(MenuCardItem::makeDivider());
        items.append(MenuCardItem::makeNote(localized(u"media.albums.sources")));
        items.append(sources);
    }
    return items;
}

QList<MenuCardItem> filterMenuItems(
    std::optional<MediaItem::MediaType> filter, bool showsUnexported, SortOrder order, const FilterMenuActions &actions)
{
    QList<MenuCardItem> items;
    items.append(MenuCardItem::makeNote(localized(u"media.filter.type")));
    // An unset filter checks this row, and no type row then matches, as an empty optional equals
    // no type.
    items.append(action(localized(u"media.filterAll"), !filter, actions.chooseAll));
    for (MediaItem::MediaType type :
        { MediaItem::MediaType::Photo, MediaItem::MediaType::Video, MediaItem::MediaType::Other }) {
        items.append(action(typeTitle(type), filter == type, [actions, type] { actions.chooseType(type); }));
    }
    items.append(MenuCardItem::makeDivider());
    items.append(action(localized(u"media.filterUnexported"), showsUnexported, actions.toggleUnexported));
    items.append(MenuCardItem::makeDivider());
    items.append(MenuCardItem::makeNote(localized(u"media.filter.sort")));
    for (SortOrder sort : { SortOrder::DateDesc, SortOrder::DateAsc, SortOrder::SizeDesc, SortOrder::SizeAsc }) {
        // `order` is the one in force when the rows were built; picking the checked row again does
        // nothing, so the list is not sorted anew for no change.
        items.append(action(sortTitle(sort), order == sort, [actions, order, sort] {
            if (sort != order)
                actions.chooseSort(sort);
        }));
    }
    return items;
}

QString deleteMessage(int selectedCount, std::optional<bool> syncsWithICloud, int heldCount, int sharedCount)
{
    // An unset optional does not equal true, so both "off" and "unknown" take the plain text; the
    // next test adds a line for unknown alone.
    QString message = syncsWithICloud == true ? localized(u"media.deleteMessage.iCloud", selectedCount)
                                              : localized(u"media.deleteMessage", selectedCount);
    if (!syncsWithICloud)
        message += u'\n' + localized(u"clean.confirmICloud.unknown");
    // The held-back and shared notes are independent and may both follow, each on its own line.
    if (heldCount != 0)
        message += u'\n' + localized(u"media.deleteHeldNote", heldCount);
    if (sharedCount != 0)
        message += u'\n' + localized(u"media.deleteSharedNote", sharedCount);
    return message;
}

qint64 exportedBytes(const MediaExportResult &result)
{
    qint64 sum = 0;
    for (const auto &entry : result.manifest.items)
        sum += entry.exportedSize;
    return sum;
}

QString statusText(const StatusInput &input)
{
    using DesignSystem::sizeText;
    // Without an export result the line describes the selection if there is one, else the filtered
    // list; a result takes precedence over both.
    if (!input.result) {
        if (input.selectedCount > 0)
            return localized(u"media.selectedCount", input.selectedCount, sizeText(input.selectedBytes));
        QString text = localized(u"media.librarySummary", input.filteredCount, sizeText(input.filteredBytes));
        // Only with no filter active, since the text before it then covers the whole library as
        // well.
        if (!input.filtersActive && input.librarySummary)
            text += separator + localized(u"media.inICloud", *input.librarySummary);
        return text;
    }
    const MediaExportResult &result = *input.result;
    const int verified = result.verifiedCount();
    // The requested count is preferred, since the manifest's entries may be fewer than the files
    // asked for; its size serves when no count was noted.
    const int total = result.requestedFileCount.value_or(int(result.manifest.items.size()));
    const QString bytes = sizeText(exportedBytes(result));
    // Tested before the failure, so a result that carries both reads as cancelled.
    if (result.cancelled)
        return localized(u"media.export.cancelled", verified, total, bytes);
    if (result.failure)
        return localized(u"media.export.incomplete", verified, total, bytes);
    return localized(u"media.export.saved", verified, bytes);
}

// Fills the bar in stages with early returns: the flags set before the first return hold in every
// mode, the later ones only in selection mode. What a branch does not set keeps its default.
ActionBarState actionBarState(const ActionBarInput &in)
{
    ActionBarState s;
    // Unknown counts as syncing here: only a known "off" removes the note.
    s.showsLocalOnlyNote = in.hasResult && in.syncsWithICloud != false;
    s.resultIsLink = in.hasResult && in.resultVerifiedAny;
    s.showsChangeFolder = in.hasResult && in.canResume;
    s.showsPresets = !in.hasResult && in.selectionMode && !in.exportRunning;
    s.allPresetEnabled = !in.filteredEmpty && !in.allFilteredSelected;
    s.nonePresetEnabled = !in.selectionEmpty;
    // Outside selection mode the bar offers only the way into it, and that needs at least one item
    // in the filtered list.
    if (!in.selectionMode) {
        s.showsSelect = true;
        s.selectEnabled = !in.filteredEmpty;
        return s;
    }
    // Gives way once the selection is verified, when the branch below can offer the real delete
    // button.
    s.showsMore = !in.selectionEmpty && !in.exportRunning && !in.selectionVerified && !in.hasResult;
    s.showsDone = !in.exportRunning;
    // A resumable export keeps a verified selection out of this branch, so the bar goes on to the
    // export button with its resume title. While a deletion runs the button stays visible but
    // disabled.
    if (in.selectionVerified && !in.exportRunning && !in.canResume) {
        s.showsDelete = true;
        s.deleteEnabled = !in.deleteRunning;
        return s;
    }
    // Progress and the export button are exact opposites, so one of the two shows whenever this
    // point is reached.
    s.showsProgress = in.exportRunning;
    s.showsExport = !in.exportRunning;
    s.exportEnabled = !in.selectionEmpty;
    s.exportTitleKey = in.canResume ? textKey(u"media.export.resume").toString() : textKey(u"media.export").toString();
    return s;
}

QString viewerInfoLine(const std::optional<QDateTime> &date, int pixelWidth, int pixelHeight, qint64 size)
{
    QStringList parts;
    if (date)
        parts.append(mediumDateTimeText(*date));
    // Needs both sides, so a half-known size is left out: 4032 and 3024 add "4032 × 3024", 4032
    // and 0 add nothing. The file size follows in either case.
    if (pixelWidth > 0 && pixelHeight > 0)
        parts.append(QString::number(pixelWidth) + QStringLiteral(" \u00D7 ") + QString::number(pixelHeight));
    parts.append(DesignSystem::sizeText(size));
    return parts.join(separator);
}

} // namespace Qivo::MediaPages
