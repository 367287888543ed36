// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/Tile.h"
#include "Media/Pages/MediaPageRules.h"
#include "Platform/Text/ByteCountText.h"
#include "Platform/Text/DateText.h"
#include "Platform/Text/Localized.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qivo;
using namespace Qivo::MediaPages;
using DesignSystem::MenuCardItem;
using DesignSystem::OperationPhase;

namespace {

// These phases are shared by the tests below. The failed one carries the message "Disk full",
// which albumButtonTooltip is later expected to return word for word.
const OperationPhase running = OperationPhase::running();
const OperationPhase failed = OperationPhase::failed(QStringLiteral("Disk full"));
const OperationPhase idle = OperationPhase::idle();

// Builds an album from the parts the title and menu rules read. Leaving out the title gives an
// empty one, which the album title cases need to reach the fallback from title to app name to
// identifier. Leaving out the members gives an album that matches no asset.
PhotoAlbum album(QString id, PhotoAlbum::Kind kind, QString title = {}, QSet<qint64> members = {})
{
    PhotoAlbum a;
    a.id = std::move(id);
    a.kind = kind;
    a.title = std::move(title);
    a.memberAssets = std::move(members);
    return a;
}

// Menu items as lines: "[x] Title (3)", "- note", "---".
QStringList lines(const QList<MenuCardItem> &items)
{
    QStringList out;
    for (const MenuCardItem &item : items) {
        switch (item.kind) {
        case MenuCardItem::Kind::Divider:
            out.append(QStringLiteral("---"));
            break;
        case MenuCardItem::Kind::Note:
            out.append(QStringLiteral("- ") + item.note);
            break;
        case MenuCardItem::Kind::Action:
            // The trailing text is tested for being set, not for its content, so a count of zero
            // still prints as " (0)". The album menu test relies on that to tell a listed empty
            // album from an entry without a count.
            out.append(QString(item.action.isChecked ? QStringLiteral("[x] ") : QStringLiteral("[ ] "))
                + item.action.title
                + (item.action.trailing ? QStringLiteral(" (") + *item.action.trailing + u')' : QString()));
            break;
        }
    }
    return out;
}

} // namespace

// The three flags of pageContent are read in order: no connection gives Offline, a wireless
// connection gives NeedsCable, and only then does an empty listing choose between StateScreen and
// Working. The table after that covers which message the state screen shows.
TEST(MediaPageRules, ContentAndStateScreens)
{
    EXPECT_EQ(pageContent(false, false, false), PageContent::Offline);
    // A phone over Wi-Fi needs a cable even with a catalogue from before.
    EXPECT_EQ(pageContent(true, true, false), PageContent::NeedsCable);
    EXPECT_EQ(pageContent(true, false, true), PageContent::StateScreen);
    // Items shown even while a scan runs or access is restricted.
    EXPECT_EQ(pageContent(true, false, false), PageContent::Working);

    struct Case
    {
        const char *name;
        ScannerFacts scanner;
        bool exportRunning;
        StatusScreen expected;
    };
    // The scanner flags are positional. The second means locked, the third a running scan, the
    // fourth an open session, the fifth a complete listing and the optional sixth a cut listing.
    // Locked wins, then a cut listing, then loading, then incomplete, then empty. An open session
    // counts as loading only while the listing is incomplete: with the fifth flag set as well, the
    // "complete and empty" row gives the empty title. The expected screen is title key, spinner,
    // retry; loading has the spinner and unreadable has the retry.
    const Case cases[] = {
        { "locked wins", { true, true, true, true, false }, true,
            { QStringLiteral("media.lockedTitle"), false, false } },
        { "scanning", { true, false, true, false, false }, false, { QStringLiteral("media.loading"), true, false } },
        { "export running", { true, false, false, false, true }, true,
            { QStringLiteral("media.loading"), true, false } },
        { "open session, incomplete", { true, false, false, true, false }, false,
            { QStringLiteral("media.loading"), true, false } },
        { "incomplete", { true, false, false, false, false }, false,
            { QStringLiteral("media.unreadableTitle"), false, true } },
        { "complete and empty", { true, false, false, true, true }, false,
            { QStringLiteral("media.emptyTitle"), false, false } },
        // A cut listing says so while the scan still waits, and whether or
        // not the camera still holds its dropped session.
        { "listing cut while scanning", { true, false, true, true, false, true }, false,
            { QStringLiteral("media.unreadableTitle"), false, true } },
        { "listing cut after a complete one", { true, false, false, false, true, true }, true,
            { QStringLiteral("media.unreadableTitle"), false, true } },
        { "locked over a cut listing", { true, true, false, false, false, true }, false,
            { QStringLiteral("media.lockedTitle"), false, false } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // StatusScreen is compared as a whole, so a right title with a wrong spinner or retry flag
        // fails too. The check is non-fatal and the trace names the row, so one run reports all
        // the rows that fail.
        EXPECT_EQ(stateScreen(c.scanner, c.exportRunning), c.expected);
    }
}

// Checks the precedence of the layers over the page. Several facts can hold at once, but one layer
// is shown, so the order of the rules decides what the user sees.
TEST(MediaPageRules, OverlayLayerTakesTheFirstRuleThatHolds)
{
    struct Case
    {
        const char *name;
        OverlayFacts facts;
        OverlayLayer expected;
    };
    // The facts are, in order: viewer open, preview phase, comparing, export phase, export result
    // present, delete phase and, last, listing cut. From the viewer row down to the failed export,
    // the lower facts stay set while the winning one is taken away, so each step uncovers the next
    // rule. In the compare row, for example, both the export and the delete have failed, yet
    // Compare is expected. A new rule needs a row where the rules below it hold as well, or its
    // place in the order is untested.
    const Case cases[] = {
        { "nothing", {}, OverlayLayer::None },
        { "viewer over everything", { true, running, true, failed, false, failed }, OverlayLayer::Viewer },
        { "preparing", { false, running, true, failed, false, failed }, OverlayLayer::PreviewPreparing },
        { "preview failed", { false, failed, true, failed, false, failed }, OverlayLayer::PreviewFailed },
        { "compare", { false, idle, true, failed, false, failed }, OverlayLayer::Compare },
        { "export failed without a result", { false, idle, false, failed, false, failed }, OverlayLayer::ExportFailed },
        // The action bar reports a failed export that left a result.
        { "export failed with a result", { false, idle, false, failed, true, idle }, OverlayLayer::None },
        { "delete failed", { false, idle, false, idle, true, failed }, OverlayLayer::DeleteFailed },
        { "delete failed over a cut listing", { false, idle, false, idle, true, failed, true },
            OverlayLayer::DeleteFailed },
        { "viewer over a cut listing", { true, idle, false, idle, false, idle, true }, OverlayLayer::Viewer },
        { "listing cut", { false, idle, false, idle, false, idle, true }, OverlayLayer::ListingFailed },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(overlayLayer(c.facts), c.expected);
    }
}

TEST(MediaPageRules, GridStatusAndHeaderButton)
{
    // Folds the optional screen into one string: the title key, with "+" added for a spinner, or
    // an empty string when the grid needs no status. Each expectation below can then be a single
    // comparison.
    auto title = [](std::optional<StatusScreen> s) {
        return s ? s->titleKey + (s->showsSpinner ? QStringLiteral("+") : QString()) : QString();
    };
    // Unexported only, ids not yet known: loading even with items.
    EXPECT_EQ(title(gridStatus(true, false, false, {})), u"media.loading+");
    // Once the exported ids are known, items in the grid mean no status at all.
    EXPECT_EQ(title(gridStatus(true, true, false, {})), QString());
    // An empty grid under the unexported filter reads as everything exported, but only without a
    // search text. With the text "x" the search may be the reason nothing is left, so the next
    // line expects "no matches" instead.
    EXPECT_EQ(title(gridStatus(true, true, true, {})), u"media.allExported");
    EXPECT_EQ(title(gridStatus(true, true, true, QStringLiteral("x"))), u"media.noMatches");
    // With the unexported filter off, unknown ids do not matter: the empty grid reports no matches
    // rather than loading.
    EXPECT_EQ(title(gridStatus(false, false, true, {})), u"media.noMatches");

    EXPECT_EQ(duplicatesButton(true, false), DuplicatesButton::Cancel);
    EXPECT_EQ(duplicatesButton(false, true), DuplicatesButton::Rescan);
    EXPECT_EQ(duplicatesButton(false, false), DuplicatesButton::None);
}

TEST(MediaPageRules, CellValues)
{
    // 4000 / 3000 is 1.33333..., so the ratio is compared within a tolerance instead of exactly.
    EXPECT_NEAR(aspectRatio(4000, 3000), 1.3333, 1e-4);
    // A zero width or height stands for an unknown size and gives a square cell. This keeps a zero
    // ratio and a division by zero out of the layout.
    EXPECT_EQ(aspectRatio(0, 3000), 1.0);
    EXPECT_EQ(aspectRatio(4000, 0), 1.0);
    // The layout width is the given width less 24, but at least 1: 1024 gives 1000, 24 would give
    // 0 and 10 would give -14, and both of those become 1. Layout code can therefore divide by the
    // result.
    EXPECT_EQ(layoutWidth(24), 1.0);
    EXPECT_EQ(layoutWidth(10), 1.0);
    EXPECT_EQ(layoutWidth(1024), 1000.0);

    EXPECT_EQ(upperExtension(QStringLiteral("IMG_0001.HEIC")), u"HEIC");
    EXPECT_EQ(upperExtension(QStringLiteral("clip.mov")), u"MOV");
    EXPECT_EQ(upperExtension(QStringLiteral("README")), QString());

    // Lengths are rounded to whole seconds before they are split, so a carry reaches the larger
    // units: 59.5 becomes 60 and reads "1:00", and 3599.5 becomes 3600 and reads "1:00:00". Halves
    // go up, as 0.5 shows. Minutes get a leading zero only behind hours. An absent or non-finite
    // length gives no text, while a negative one counts as zero. Huge values are capped before
    // conversion to an integer: 888888:53:20 is 3,200,000,000 seconds.
    const struct
    {
        std::optional<double> seconds;
        const char *expected;
    } lengths[] = {
        { std::nullopt, "" },
        { std::numeric_limits<double>::quiet_NaN(), "" },
        { std::numeric_limits<double>::infinity(), "" },
        { -3, "0:00" },
        { 0.49, "0:00" },
        { 0.5, "0:01" },
        { 3.5, "0:04" },
        { 59.4, "0:59" },
        { 59.5, "1:00" },
        { 754, "12:34" },
        { 3599.4, "59:59" },
        { 3599.5, "1:00:00" },
        { 36000 + 61, "10:01:01" },
        { 1e300, "888888:53:20" },
    };
    for (const auto &length : lengths) {
        // An absent length is traced as -1, a value that no row of the table uses.
        SCOPED_TRACE(length.seconds ? *length.seconds : -1);
        EXPECT_EQ(durationText(length.seconds), QString::fromLatin1(length.expected));
    }
    // A leading dot with nothing before it marks a hidden file, not an extension.
    EXPECT_EQ(upperExtension(QStringLiteral(".hidden")), QString());

    EXPECT_EQ(symbolName(MediaItem::MediaType::Photo), u"qivo.photo");
    EXPECT_EQ(symbolName(MediaItem::MediaType::Video), u"qivo.video");
    EXPECT_EQ(symbolName(MediaItem::MediaType::Other), u"qivo.file");

    // Sizes: the byte-count text below a billion, then gigabytes.
    EXPECT_EQ(DesignSystem::sizeText(999'999'999), byteCountText(999'999'999));
    // The switch to gigabytes happens at exactly one billion bytes, one more than the line above.
    // Small values keep one decimal and large ones drop it, as 150 GB shows.
    EXPECT_EQ(DesignSystem::sizeText(1'000'000'000), u"1.0 GB");
    EXPECT_EQ(DesignSystem::sizeText(150'000'000'000), u"150 GB");
    MediaItem item;
    item.name = QStringLiteral("IMG_0001.HEIC");
    item.size = 1'000'000'000;
    EXPECT_EQ(thumbnailTooltip(item), u"IMG_0001.HEIC \u00B7 1.0 GB");
}

TEST(MediaPageRules, AlbumTitles)
{
    // The keys are bare app identifiers. Source albums carry the same identifier behind "source.",
    // so the prefix has to come off before the lookup.
    const QHash<QString, QString> apps { { QStringLiteral("com.example.cam"), QStringLiteral("Camera+") } };
    struct Case
    {
        const char *name;
        PhotoAlbum album;
        QString expected;
    };
    // The title rules by kind: smart albums take a localized name, user albums their own title. A
    // source album is first checked for the AirDrop identifier, which beats even a stored title;
    // then come its title, the app name found in the map and, last, the bare identifier. The two
    // "com.example.cam" rows differ only in the title, which is what moves the result from "Cam"
    // to "Camera+".
    const Case cases[] = {
        { "smart", album(QStringLiteral("smart.favorites"), PhotoAlbum::Kind::Favorites),
            localized(u"media.albums.favorites") },
        { "smart screen recordings",
            album(QStringLiteral("smart.screenRecordings"), PhotoAlbum::Kind::ScreenRecordings),
            localized(u"media.albums.screenRecordings") },
        { "user", album(QStringLiteral("album.4"), PhotoAlbum::Kind::User, QStringLiteral("Trip")),
            QStringLiteral("Trip") },
        { "AirDrop even with a title",
            album(QStringLiteral("source.com.apple.sharingd"), PhotoAlbum::Kind::Source, QStringLiteral("Shared")),
            localized(u"media.albums.airDrop") },
        { "source with title",
            album(QStringLiteral("source.com.example.cam"), PhotoAlbum::Kind::Source, QStringLiteral("Cam")),
            QStringLiteral("Cam") },
        { "source by app name", album(QStringLiteral("source.com.example.cam"), PhotoAlbum::Kind::Source),
            QStringLiteral("Camera+") },
        { "source by identifier", album(QStringLiteral("source.org.other"), PhotoAlbum::Kind::Source),
            QStringLiteral("org.other") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(albumTitle(c.album, apps), c.expected);
    }
    // No chosen album means the whole library, so the button takes the library title.
    EXPECT_EQ(albumButtonTitle(std::nullopt, apps), localized(u"media.libraryTitle"));
    EXPECT_EQ(albumButtonTooltip(running), localized(u"media.albumsLoading"));
    // A failed album load puts its own message in the tooltip instead of a general text.
    EXPECT_EQ(albumButtonTooltip(failed), u"Disk full");
    EXPECT_EQ(albumButtonTooltip(idle), localized(u"media.albums"));
}

TEST(MediaPageRules, AlbumMenuListsKindsInSectionsWithCounts)
{
    AlbumMenuInput input;
    // A count is the number of members found among the asset matches below, not the size of the
    // member set. Favorites holds 1 and 2, both matched, so it shows 2. The source album "None"
    // holds only 99, which matches nothing, so it is left out; the user album "Empty" stays in the
    // list with a count of 0.
    input.albums = {
        album(QStringLiteral("smart.favorites"), PhotoAlbum::Kind::Favorites, {}, { 1, 2 }),
        album(QStringLiteral("album.9"), PhotoAlbum::Kind::User, QStringLiteral("Empty"), {}),
        album(QStringLiteral("source.app.one"), PhotoAlbum::Kind::Source, QStringLiteral("One"), { 3 }),
        album(QStringLiteral("source.app.none"), PhotoAlbum::Kind::Source, QStringLiteral("None"), { 99 }),
    };
    input.assetMatches = { { QStringLiteral("a"), 1 }, { QStringLiteral("b"), 2 }, { QStringLiteral("c"), 3 } };
    input.selectedAlbumID = QStringLiteral("album.9");
    input.albumsPhase = running;
    // Starts with a value no album has. The library entry reports nullopt, so starting from
    // nullopt could not show whether its handler ran at all.
    std::optional<QString> chosen = QStringLiteral("unset");
    const auto items = albumMenuItems(input, [&](std::optional<QString> id) { chosen = id; });
    // The expected order is the library entry, the loading note, then smart, user and source
    // albums, each section behind a divider. User and source albums also get a heading note; smart
    // albums do not. The tick follows selectedAlbumID, so it sits on "Empty" and not on the
    // library.
    EXPECT_EQ(lines(items),
        (QStringList { QStringLiteral("[ ] ") + localized(u"media.libraryTitle"),
            QStringLiteral("- ") + localized(u"media.albumsLoading"), QStringLiteral("---"),
            QStringLiteral("[ ] ") + localized(u"media.albums.favorites") + QStringLiteral(" (2)"),
            QStringLiteral("---"), QStringLiteral("- ") + localized(u"media.albums.mine"),
            QStringLiteral("[x] Empty (0)"), QStringLiteral("---"),
            QStringLiteral("- ") + localized(u"media.albums.sources"), QStringLiteral("[ ] One (1)") }));
    // The indexes count notes and dividers too: 0 is the library entry and 3 is Favorites, after
    // the loading note and the first divider.
    items[0].action.handler();
    EXPECT_EQ(chosen, std::nullopt);
    items[3].action.handler();
    EXPECT_EQ(chosen, u"smart.favorites");

    // No qualifying source album: neither its note nor its divider.
    input.albums = { input.albums[3] };
    input.albumsPhase = failed;
    // The selection still names album.9, which is no longer in the list, so the library entry
    // stays unticked. A failed load swaps the loading note for the unavailable one.
    EXPECT_EQ(lines(albumMenuItems(input, [](auto) {})),
        (QStringList { QStringLiteral("[ ] ") + localized(u"media.libraryTitle"),
            QStringLiteral("- ") + localized(u"media.albumsUnavailable") }));
}

TEST(MediaPageRules, FilterTitleAndMenu)
{
    // Newest first is the default order and adds nothing to the title. With no type and no
    // unexported filter either, the plain label is left.
    EXPECT_EQ(filterButtonTitle(std::nullopt, false, SortOrder::DateDesc), localized(u"media.filter"));
    // The parts that differ from the defaults are joined in a fixed order: type, unexported, sort
    // order.
    EXPECT_EQ(filterButtonTitle(MediaItem::MediaType::Video, true, SortOrder::SizeAsc),
        localized(u"media.type.video") + QStringLiteral(" \u00B7 ") + localized(u"media.filterUnexported")
            + QStringLiteral(" \u00B7 ") + localized(u"media.sort.smallest"));

    // The actions write to one shared list, so the final comparison checks which ones ran, with
    // which value and in what order.
    QStringList calls;
    FilterMenuActions actions;
    actions.chooseAll = [&] { calls.append(QStringLiteral("all")); };
    actions.chooseType = [&](MediaItem::MediaType t) { calls.append(rawValue(t)); };
    actions.toggleUnexported = [&] { calls.append(QStringLiteral("unexported")); };
    actions.chooseSort = [&](SortOrder o) { calls.append(QString::number(int(o))); };
    const auto items = filterMenuItems(MediaItem::MediaType::Photo, false, SortOrder::DateAsc, actions);
    const QStringList shown = lines(items);
    // Fatal on purpose: the lines below index up to 12 and would read past the end of a shorter
    // menu.
    ASSERT_EQ(shown.size(), 13);
    EXPECT_EQ(shown[2], QStringLiteral("[x] ") + localized(u"media.type.photo"));
    EXPECT_EQ(shown[10], QStringLiteral("[x] ") + localized(u"media.sort.oldest"));
    items[2].action.handler(); // the chosen type again keeps it
    items[6].action.handler();
    items[10].action.handler(); // the current order: nothing
    // The last entry is a different order from the current one, so it does call back. Its enum
    // value is 3, the "3" in the expected calls.
    items[12].action.handler();
    EXPECT_EQ(calls, (QStringList { QStringLiteral("photo"), QStringLiteral("unexported"), QStringLiteral("3") }));
}

TEST(MediaPageRules, DeleteMessageNotesFollowInOrder)
{
    const QString unknown = localized(u"clean.confirmICloud.unknown");
    // The second argument says whether the phone syncs with iCloud. When that is unknown, the
    // plain message gets a note saying so; when it is true, a different message takes its place
    // and needs no note.
    EXPECT_EQ(deleteMessage(3, std::nullopt, 0, 0), localized(u"media.deleteMessage", 3) + u'\n' + unknown);
    EXPECT_EQ(deleteMessage(3, true, 0, 0), localized(u"media.deleteMessage.iCloud", 3));
    // Notes follow one per line in a fixed order: sync unknown, then held items, then shared
    // items. The two numbers are the counts the notes quote, not parts of the 5.
    EXPECT_EQ(deleteMessage(5, std::nullopt, 2, 1),
        localized(u"media.deleteMessage", 5) + u'\n' + unknown + u'\n' + localized(u"media.deleteHeldNote", 2) + u'\n'
            + localized(u"media.deleteSharedNote", 1));
    // A count of zero leaves its note out along with the line break, so the shared note follows
    // the message directly.
    EXPECT_EQ(deleteMessage(1, false, 0, 4),
        localized(u"media.deleteMessage", 1) + u'\n' + localized(u"media.deleteSharedNote", 4));
    // The count takes the interface language's plural form, here English's.
    EXPECT_TRUE(deleteMessage(1, false, 0, 0).startsWith(QStringLiteral("Delete 1 item from the iPhone?")));
    // The iCloud wording opens with the same counted sentence as the plain one, so the plural has
    // to be right in both.
    EXPECT_TRUE(deleteMessage(2, true, 0, 0).startsWith(QStringLiteral("Delete 2 items from the iPhone?")));
}

TEST(MediaPageRules, StatusText)
{
    using DesignSystem::sizeText;
    // Builds a result with three files of 1000 bytes, the first two verified. That gives the
    // numbers expected below: 2 saved, 3 listed and 3000 bytes, the size being the sum over the
    // three entries.
    auto result = [](bool cancelled, std::optional<MediaExportFailure> failure, std::optional<int> requested) {
        MediaExportResult r;
        r.cancelled = cancelled;
        r.failure = std::move(failure);
        r.requestedFileCount = requested;
        for (int i = 0; i < 3; ++i) {
            MediaExportManifest::ManifestEntry e;
            e.id = QString::number(i);
            e.exportedSize = 1000;
            e.verified = i < 2;
            r.manifest.items.append(e);
        }
        return r;
    };
    StatusInput in;
    in.selectedCount = 2;
    in.selectedBytes = 5000;
    EXPECT_EQ(statusText(in), localized(u"media.selectedCount", 2, sizeText(5000)));
    // With the selection back at zero, the text falls through to the library summary. The filtered
    // count and size describe the grid, and the last number adds the iCloud part.
    in.selectedCount = 0;
    in.filteredCount = 7;
    in.filteredBytes = 9000;
    in.librarySummary = 4;
    EXPECT_EQ(statusText(in),
        localized(u"media.librarySummary", 7, sizeText(9000)) + QStringLiteral(" \u00B7 ")
            + localized(u"media.inICloud", 4));
    // The iCloud count is for the whole library, so it is dropped once filters narrow the grid
    // that the other two numbers describe.
    in.filtersActive = true;
    EXPECT_EQ(statusText(in), localized(u"media.librarySummary", 7, sizeText(9000)));

    // A result replaces the summary. This one is both cancelled and failed, and cancelled wins.
    // The total is the requested count of 10; the next case has none and falls back to the 3
    // manifest entries.
    in.result = result(true, MediaExportFailure {}, 10);
    EXPECT_EQ(statusText(in), localized(u"media.export.cancelled", 2, 10, sizeText(3000)));
    in.result = result(false, MediaExportFailure {}, std::nullopt);
    EXPECT_EQ(statusText(in), localized(u"media.export.incomplete", 2, 3, sizeText(3000)));
    in.result = result(false, std::nullopt, std::nullopt);
    EXPECT_EQ(statusText(in), localized(u"media.export.saved", 2, sizeText(3000)));
}

TEST(MediaPageRules, ActionBarButtons)
{
    struct Case
    {
        const char *name;
        ActionBarInput in;
        QString shown; // the buttons, in order
    };
    // Writes the visible buttons as words in bar order. A disabled button is marked with "-off",
    // or with "off:" before the export title key, so one string covers visibility, state and
    // title.
    auto shown = [](const ActionBarState &s) {
        QStringList out;
        if (s.showsSelect)
            out.append(s.selectEnabled ? QStringLiteral("select") : QStringLiteral("select-off"));
        if (s.showsMore)
            out.append(QStringLiteral("more"));
        if (s.showsDone)
            out.append(QStringLiteral("done"));
        if (s.showsDelete)
            out.append(s.deleteEnabled ? QStringLiteral("delete") : QStringLiteral("delete-off"));
        if (s.showsProgress)
            out.append(QStringLiteral("progress"));
        if (s.showsExport)
            out.append((s.exportEnabled ? QString() : QStringLiteral("off:")) + s.exportTitleKey);
        if (s.showsPresets)
            out.append(QStringLiteral("presets"));
        if (s.showsChangeFolder)
            out.append(QStringLiteral("changeFolder"));
        return out.join(u' ');
    };
    // Each input is a copy of an earlier one with a fact or two added, so a change to an early one
    // reaches those built from it. The defaults describe an empty grid and an empty selection,
    // which is why emptyLibrary can be used as it is.
    ActionBarInput idleBar;
    idleBar.filteredEmpty = false;
    ActionBarInput selecting = idleBar;
    selecting.selectionMode = true;
    ActionBarInput picked = selecting;
    picked.selectionEmpty = false;
    ActionBarInput exporting = picked;
    exporting.exportRunning = true;
    ActionBarInput verified = picked;
    verified.selectionVerified = true;
    ActionBarInput deleting = verified;
    deleting.deleteRunning = true;
    ActionBarInput resumable = verified;
    resumable.hasResult = true;
    resumable.canResume = true;
    ActionBarInput emptyLibrary;
    // A running export leaves nothing but the progress. A verified selection offers delete in
    // place of export, and the button stays visible but disabled while a delete runs. A result
    // that can be resumed puts export back under the resume title, hides delete and swaps the
    // presets for the folder change.
    const Case cases[] = {
        { "idle", idleBar, QStringLiteral("select") },
        { "idle, nothing to select", emptyLibrary, QStringLiteral("select-off") },
        { "selecting nothing", selecting, QStringLiteral("done off:media.export presets") },
        { "selection", picked, QStringLiteral("more done media.export presets") },
        { "exporting", exporting, QStringLiteral("progress") },
        { "verified", verified, QStringLiteral("done delete presets") },
        { "verified while deleting", deleting, QStringLiteral("done delete-off presets") },
        { "verified but resumable", resumable, QStringLiteral("done media.export.resume changeFolder") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(actionBarState(c.in)), c.shown);
    }

    // A preset that would change nothing is disabled: "all" when the filtered items are already
    // selected, "none" when the selection is empty.
    ActionBarInput all = picked;
    all.allFilteredSelected = true;
    EXPECT_FALSE(actionBarState(all).allPresetEnabled);
    EXPECT_TRUE(actionBarState(picked).allPresetEnabled);
    EXPECT_FALSE(actionBarState(selecting).nonePresetEnabled);

    ActionBarInput result = picked;
    result.hasResult = true;
    EXPECT_TRUE(actionBarState(result).showsLocalOnlyNote); // sync unknown
    result.syncsWithICloud = false;
    EXPECT_FALSE(actionBarState(result).showsLocalOnlyNote);
}

TEST(MediaPageRules, ViewerInfoLine)
{
    // A zero width drops the dimensions altogether instead of showing "0 × 3000", and a missing
    // date leaves no separator behind.
    EXPECT_EQ(viewerInfoLine(std::nullopt, 0, 3000, 999'999'999), DesignSystem::sizeText(999'999'999));
    EXPECT_EQ(viewerInfoLine(std::nullopt, 4032, 3024, 1'000'000'000), u"4032 \u00D7 3024 \u00B7 1.0 GB");
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6));
    // The date leads the line. The expected text comes from the same formatter, so the check holds
    // in whatever locale the tests run.
    EXPECT_TRUE(viewerInfoLine(date, 1, 1, 10).startsWith(mediumDateTimeText(date)));
}
