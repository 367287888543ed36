// SPDX-License-Identifier: GPL-3.0-or-later
// The media model's rules over a catalogue the test sets: photo groups,
// the grid's list and its cache, selection and totals, held-back items,
// duplicate deletion and selection, library facts and the duplicate scan's
// start. No phone is involved.
#include "ModelFixture.h"
#include "ScribbledMemory.h"

#include "Media/Model/MediaDeletionRules.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/ByteCountText.h"
#include "Platform/Text/Localized.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <random>
#include <string>

using namespace Qivo;
using QivoTest::idsOf;
using QivoTest::mediaItem;
using QivoTest::ModelRig;
using QivoTest::namesOf;

namespace {

// Size and cover are optional because the rules tell "unknown" apart from a value. The cover is
// the id of another asset: asset(4, std::nullopt, 3) is a burst shot hidden behind asset 3. What
// is not set here keeps its default, so a test that needs a name or a date fills it in afterwards.
LibraryAsset asset(qint64 id, std::optional<qint64> size = std::nullopt, std::optional<qint64> cover = std::nullopt)
{
    LibraryAsset a;
    a.id = id;
    a.size = size;
    a.burstCover = cover;
    return a;
}

// A stem key is the lower-cased folder and file name without the extension, plus a flag for an
// edited copy. IMG_E1234.JPG loses its E and gives the text /dcim/100apple/img_1234 with true;
// IMG_1234.HEIC gives the same text with false. The equal text lets the two meet in one group, and
// the flag tells which of them is the edit.
TEST(MediaPhotoGroups, StemKeys)
{
    struct Case
    {
        const char *name;
        QString file;
        QString folder;
        // No value means the name has no stem to group by, so the file can join others through its
        // asset alone.
        std::optional<MediaPhotoGroups::StemKey> expected;
    };
    const QString dcim = QStringLiteral("/DCIM/100APPLE");
    // The folder is part of the key, so equal names in two folders give two keys. The refused
    // names show what a stem needs: digits after the prefix, and nothing else among them. IMG_12a4
    // fails on its letter and IMG_E for having no digit after the marker.
    const QList<Case> cases {
        { "original", QStringLiteral("IMG_1234.HEIC"), dcim,
            MediaPhotoGroups::StemKey { QStringLiteral("/dcim/100apple/img_1234"), false } },
        { "edited copy", QStringLiteral("IMG_E1234.JPG"), dcim,
            MediaPhotoGroups::StemKey { QStringLiteral("/dcim/100apple/img_1234"), true } },
        { "folder lower-cased", QStringLiteral("IMG_0001.MOV"), QStringLiteral("/DCIM/Trip"),
            MediaPhotoGroups::StemKey { QStringLiteral("/dcim/trip/img_0001"), false } },
        { "Arabic-Indic digits are numeric", QStringLiteral("IMG_\u0661\u0662.JPG"), dcim,
            MediaPhotoGroups::StemKey { QStringLiteral("/dcim/100apple/img_\u0661\u0662"), false } },
        { "five letters", QStringLiteral("abcde.jpg"), dcim, std::nullopt },
        { "too short", QStringLiteral("IMG.jpg"), dcim, std::nullopt },
        { "letters among digits", QStringLiteral("IMG_12a4.jpg"), dcim, std::nullopt },
        { "marker without digits", QStringLiteral("IMG_E.jpg"), dcim, std::nullopt },
    };
    // The items have no date, since a key is made from the name and the folder alone. The trace
    // puts the case's name on a failure, which would otherwise show just two keys.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaPhotoGroups::stemKey(mediaItem(c.file, 1, std::nullopt, c.folder)), c.expected);
    }
}

// Files become one photo by three routes: a shared stem with an edited copy among them, a shared
// library asset, or a shared burst cover. The cases take these one at a time and then mixed,
// because the order in which keys are tried decides who joins whom.
TEST(MediaPhotoGroups, GroupsJoinEditsBurstsAndAssets)
{
    const MediaItem heic = mediaItem(QStringLiteral("IMG_1234.HEIC"));
    const MediaItem mov = mediaItem(QStringLiteral("IMG_1234.MOV"));
    const MediaItem edit = mediaItem(QStringLiteral("IMG_E1234.JPG"));
    // Same number as the group above but in folder 101APPLE. It has to end up alone, or an edit in
    // one folder would swallow a stranger's original in another.
    const MediaItem other
        = mediaItem(QStringLiteral("IMG_1234.JPG"), 1, std::nullopt, QStringLiteral("/DCIM/101APPLE"));
    // A still and a movie with one stem and no edited copy. The stem by itself does not join them;
    // they become one photo when both are matched to asset 7.
    const MediaItem pairA = mediaItem(QStringLiteral("IMG_2000.HEIC"));
    const MediaItem pairB = mediaItem(QStringLiteral("IMG_2000.MOV"));
    const MediaItem shot1 = mediaItem(QStringLiteral("IMG_3001.JPG"));
    const MediaItem shot2 = mediaItem(QStringLiteral("IMG_3002.JPG"));
    const MediaItem cover = mediaItem(QStringLiteral("IMG_3000.JPG"));
    struct Case
    {
        const char *name;
        QList<MediaItem> items;
        // Matches lead from an item's id to its asset's id, covers from a hidden burst shot's
        // asset to its cover's asset. For a burst both are followed in turn: shot1 gives 11, and
        // 11 gives 10, which is the cover's own asset, so all three files meet at 10.
        QHash<QString, qint64> matches;
        QHash<qint64, qint64> covers;
        // Order counts in both lists: the first name in a group is the item that stands for it,
        // and the groups come in the order in which their first file was listed.
        QList<QStringList> expected; // names per group
    };
    // In the last case the second pairA joins the first by its id and heic joins through asset 7.
    // pairB has no match of its own and no edited copy to bind its stem, so it stays apart
    // although it shares pairA's stem.
    const QList<Case> cases {
        { "edited copy leads its stem group; other folders stay apart", { heic, mov, edit, other }, {}, {},
            { { edit.name, heic.name, mov.name }, { other.name } } },
        { "without an edited copy stems do not group", { pairA, pairB }, {}, {}, { { pairA.name }, { pairB.name } } },
        { "one asset joins its files", { pairA, pairB }, { { pairA.id, 7 }, { pairB.id, 7 } }, {},
            { { pairA.name, pairB.name } } },
        { "hidden burst shots follow their cover", { shot1, cover, shot2 },
            { { shot1.id, 11 }, { cover.id, 10 }, { shot2.id, 12 } }, { { 11, 10 }, { 12, 10 } },
            { { cover.name, shot1.name, shot2.name } } },
        { "a burst without its cover is still one group", { shot2, shot1 }, { { shot1.id, 11 }, { shot2.id, 12 } },
            { { 11, 10 }, { 12, 10 } }, { { shot2.name, shot1.name } } },
        { "the same id twice is one group", { heic, heic }, {}, {}, { { heic.name, heic.name } } },
        { "file key first, asset key taken along", { pairA, pairB, pairA, heic }, { { pairA.id, 7 }, { heic.id, 7 } },
            {}, { { pairA.name, pairA.name, heic.name }, { pairB.name } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QStringList> names;
        const MediaPhotoGroups::PhotoGroups groups = MediaPhotoGroups::groupIntoPhotos(c.items, c.matches, c.covers);
        // A group holds positions into the list it was made from, not items, so they mean
        // something just as long as that list is unchanged. They are turned back into names here
        // against the same c.items.
        for (qsizetype g = 0; g < groups.count(); ++g) {
            QList<MediaItem> members;
            for (const int member : groups.group(g))
                members.append(c.items[member]);
            names.append(namesOf(members));
        }
        EXPECT_EQ(names, c.expected);
        // Repeated items count too: two entries with the same id fill two places. A file lost or
        // put into two groups would change this sum.
        EXPECT_EQ(groups.members.size(), c.items.size()) << "every item in one group";
    }
}

// The groups depend on the catalogue and on the library's assets, so the cache has to notice a
// change in either. The test reads once, reads again unchanged, and then moves the library's
// revision alone.
TEST(MediaViewModelGroups, CachedByBothRevisions)
{
    ModelRig rig;
    rig.setItems({ mediaItem(QStringLiteral("IMG_1234.HEIC")), mediaItem(QStringLiteral("IMG_E1234.JPG")) });
    MediaViewModel &model = *rig.model;
    // This first read fills the cache that the reads below are measured against. It is kept as a
    // value to show later that groups made anew come out equal.
    const auto first = model.library().photos();
    ASSERT_EQ(first.count(), 1);
    EXPECT_EQ(model.library().primaryItems().first().name, QStringLiteral("IMG_E1234.JPG"));
    // The buffers' addresses are compared, not their contents: equal contents would also come from
    // working the groups out twice, the same address comes from sharing one result.
    EXPECT_EQ(model.library().photos().members.constData(), model.library().photos().members.constData())
        << "a second read returns the cache";
    // Storing an empty list over an empty list still raises the revision by one. Callers can
    // therefore take a changed revision to mean that the library was read, not that its assets
    // differ.
    const int revision = model.library().libraryRevision();
    model.library().setLibraryAssets({});
    EXPECT_EQ(model.library().libraryRevision(), revision + 1) << "an equal store still counts";
    EXPECT_EQ(model.library().photos(), first);
}

// Whoever hears the library's revision change reads that revision's assets:
// the dashboard's figures, read on that signal, kept the matches of no assets
// at all when the library's read came in after the catalogue was complete.
TEST(MediaViewModelGroups, TheRevisionsSignalSeesTheNewAssets)
{
    ModelRig rig;
    const MediaItem shot = mediaItem(QStringLiteral("IMG_0001.PNG"), 100, 5);
    rig.setItems({ shot });
    MediaViewModel &model = *rig.model;
    // This read is more than a check: it leaves a cached answer for "no assets". Without it the
    // test would pass even if the signal went out before that stale answer was dropped.
    ASSERT_TRUE(model.library().assetMatches().isEmpty());
    // The asset takes the item's own size, name and date, so that the two are certain to be
    // paired.
    LibraryAsset stored = asset(7, shot.size);
    stored.originalFileName = shot.name;
    stored.date = shot.date;
    QHash<QString, qint64> heard;
    // The matches are read inside the signal, at the earliest moment a listener can ask. Reading
    // them after setLibraryAssets returns would miss a store that announces the change first and
    // updates its data second.
    QObject::connect(
        &model.library(), &MediaLibraryFacts::libraryRevisionChanged, [&] { heard = model.library().assetMatches(); });
    model.library().setLibraryAssets({ stored });
    const QHash<QString, qint64> matched { { shot.id, 7 } };
    EXPECT_EQ(heard, matched);
    EXPECT_EQ(model.library().assetMatches(), matched) << "the cache holds the new assets' matches";
}

// The assets take the catalogue's text of their file names: the same names,
// whatever lends the text, and their own where no item has that name.
TEST(MediaLibraryFactsNames, AssetsShareTheCataloguesTextOfTheirNames)
{
    // A name made afresh, never a literal's text, so sharing shows.
    const auto fresh = [](const char *name) { return QString::fromLatin1(name).toUpper(); };
    // An item as the catalogue makes it: its name the end of its path's text.
    const auto listed = [](const char *folder, const char *name) {
        // The folders and the file are built as the catalogue would have them, with parent links
        // and a device path, and go through fromCameraFile. An item put together by hand would not
        // have its name lying inside its path's text.
        auto dcim = std::make_shared<Camera::CameraFolder>();
        dcim->setName(QStringLiteral("DCIM"));
        auto roll = std::make_shared<Camera::CameraFolder>();
        roll->setName(QString::fromLatin1(folder));
        roll->setParentFolder(dcim);
        Camera::CameraFile file;
        file.setParentFolder(roll);
        file.setDevicePath(QStringLiteral("/DCIM/") + QLatin1StringView(folder) + u'/' + QLatin1StringView(name));
        file.setName(QString::fromLatin1(name));
        return MediaItem::fromCameraFile(file);
    };
    QList<MediaItem> items { listed("100APPLE", "IMG_0001.HEIC"), listed("101APPLE", "IMG_0001.HEIC"),
        listed("100APPLE", "IMG_0002.MOV") };
    // Both strings point into one buffer: "/DCIM/100APPLE/" is 1 + 4 + 1 + 8 + 1 = 15 characters
    // long, so the name begins 15 characters into the id. The address checks further down rest on
    // this.
    ASSERT_EQ(items[0].name.constData(), items[0].id.constData() + 15) << "the item's name is its path's text";
    QList<LibraryAsset> assets;
    // The names are written in lower case and raised by fresh, so they equal the catalogue's names
    // as text while having buffers of their own. The third, IMG_0003.JPG, has no item to borrow
    // from.
    for (const char *name : { "img_0001.heic", "img_0002.mov", "img_0003.jpg" }) {
        LibraryAsset a = asset(assets.size() + 1, 100);
        a.originalFileName = fresh(name);
        assets.append(a);
    }
    // The same letters as IMG_0002.MOV in lower case. Sharing needs equal text exactly, because an
    // asset that took over the item's spelling would no longer read as the library gave it.
    LibraryAsset otherCase = asset(4, 100);
    otherCase.originalFileName = QString::fromLatin1("img_0002.mov");
    assets.append(otherCase);
    // Copying a QString shares its buffer, so each name is built again from its characters. The
    // list then stands as an independent record of what the names said, whatever happens to the
    // buffers afterwards.
    const QList<LibraryAsset> before = [&] {
        QList<LibraryAsset> copy;
        for (LibraryAsset a : assets) {
            a.originalFileName = QString(a.originalFileName.constData(), a.originalFileName.size());
            copy.append(a);
        }
        return copy;
    }();
    // The address is noted before sharing to show later that this name was left alone. Going
    // through std::as_const avoids the detach that a non-const operator[] on a QList may make.
    const QChar *thirdText = std::as_const(assets)[2].originalFileName.constData();

    // Assets are changed in place and items are just read. From here on equality of names is
    // checked against before, and sharing by comparing the addresses of the text.
    shareAssetNames(assets, items);
    EXPECT_EQ(assets, before) << "every name reads as the library gave it";
    EXPECT_EQ(assets[0].originalFileName.constData(), items[0].name.constData())
        << "of two folders with the name, the first lends it";
    EXPECT_EQ(assets[1].originalFileName.constData(), items[2].name.constData());
    EXPECT_EQ(assets[2].originalFileName.constData(), thirdText) << "a name no item has stays the asset's own";
    EXPECT_NE(assets[3].originalFileName.constData(), items[2].name.constData()) << "another case is another name";

    // Listed again: the movie renamed, the first folder gone. The names read
    // the same, the text they took outliving the items that lent it, and
    // the new catalogue lends what it has.
    items = { listed("101APPLE", "IMG_0001.HEIC"), listed("100APPLE", "IMG_0004.MOV") };
    // A second pass over assets that already share. Asset 0 has to move to the new item's text,
    // while asset 1 finds no IMG_0002.MOV any more and keeps the old buffer, which lives on
    // through its reference count.
    shareAssetNames(assets, items);
    EXPECT_EQ(assets, before);
    EXPECT_EQ(assets[0].originalFileName.constData(), items[0].name.constData());
    EXPECT_EQ(assets[1].originalFileName, QStringLiteral("IMG_0002.MOV"));
    items.clear();
    shareAssetNames(assets, items);
    EXPECT_EQ(assets, before) << "an empty catalogue takes nothing away";
    // A shared name lies within a longer path text, so appending has to give the asset its own
    // characters first. The outcome is the thirteen characters of the name and the mark, with
    // nothing of the path.
    for (LibraryAsset &a : assets)
        a.originalFileName.append(u'!');
    EXPECT_EQ(assets[0].originalFileName, QStringLiteral("IMG_0001.HEIC!")) << "a write to a shared name is its own";
}

// One catalogue, every filter: the rows are (what changes, names shown).
TEST(MediaViewModelFilters, OneTableOfFiltersOrdersAndSearch)
{
    ModelRig rig;
    MediaViewModel &model = *rig.model;
    // The list is set up for ties and groups: IMG_0002 and Beach day share a date, Beach day and
    // IMG_0005 share a size, IMG_0004 has no date, and IMG_0005 with its edited copy forms the one
    // group of two. That is why seven files give six rows.
    const QList<MediaItem> items {
        mediaItem(QStringLiteral("IMG_0001.JPG"), 300, 10),
        mediaItem(QStringLiteral("IMG_0002.MOV"), 900, 20),
        mediaItem(QStringLiteral("Beach day.JPG"), 200, 20),
        mediaItem(QStringLiteral("IMG_0004.PNG"), 100),
        mediaItem(QStringLiteral("IMG_0005.JPG"), 200, 5),
        mediaItem(QStringLiteral("IMG_E0005.JPG"), 250, 5),
        mediaItem(QStringLiteral("notes.txt"), 50, 1),
    };
    rig.setItems(items);
    PhotoAlbum album;
    album.id = QStringLiteral("album.1");
    album.kind = PhotoAlbum::Kind::User;
    album.memberAssets = { 1, 2 };
    struct Case
    {
        const char *name;
        std::function<void()> set;
        QStringList expected;
    };
    // The exported set is not put back here, since no case before the unexported ones touches it.
    // The case that expects it unread must therefore stay ahead of the one that sets it.
    const auto reset = [&] {
        model.filters().setFilter(std::nullopt);
        model.filters().setSearchText(QString());
        model.filters().setShowsUnexported(false);
        model.filters().setSelectedAlbumID(std::nullopt);
        model.filters().setSortOrder(MediaBrowse::SortOrder::DateDesc);
    };
    // A group is sorted by its primary item's own size, not by the sum of its files. The edited
    // copy has 250 bytes and stands between 300 and 200; the group's 450 would have put it above
    // IMG_0001. Equal dates keep the catalogue's order in both directions, so IMG_0002 comes
    // before Beach day each time.
    const QList<Case> cases {
        { "newest first, no date last; equal dates keep group order", [] {},
            { QStringLiteral("IMG_0002.MOV"), QStringLiteral("Beach day.JPG"), QStringLiteral("IMG_0001.JPG"),
                QStringLiteral("IMG_E0005.JPG"), QStringLiteral("notes.txt"), QStringLiteral("IMG_0004.PNG") } },
        { "oldest first, no date first", [&] { model.filters().setSortOrder(MediaBrowse::SortOrder::DateAsc); },
            { QStringLiteral("IMG_0004.PNG"), QStringLiteral("notes.txt"), QStringLiteral("IMG_E0005.JPG"),
                QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.MOV"), QStringLiteral("Beach day.JPG") } },
        { "largest first", [&] { model.filters().setSortOrder(MediaBrowse::SortOrder::SizeDesc); },
            { QStringLiteral("IMG_0002.MOV"), QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_E0005.JPG"),
                QStringLiteral("Beach day.JPG"), QStringLiteral("IMG_0004.PNG"), QStringLiteral("notes.txt") } },
        { "smallest first", [&] { model.filters().setSortOrder(MediaBrowse::SortOrder::SizeAsc); },
            { QStringLiteral("notes.txt"), QStringLiteral("IMG_0004.PNG"), QStringLiteral("Beach day.JPG"),
                QStringLiteral("IMG_E0005.JPG"), QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.MOV") } },
        { "videos", [&] { model.filters().setFilter(MediaItem::MediaType::Video); },
            { QStringLiteral("IMG_0002.MOV") } },
        { "other files", [&] { model.filters().setFilter(MediaItem::MediaType::Other); },
            { QStringLiteral("notes.txt") } },
        { "search ignores case", [&] { model.filters().setSearchText(QStringLiteral("img_e")); },
            { QStringLiteral("IMG_E0005.JPG") } },
        { "a space is searched as it is", [&] { model.filters().setSearchText(QStringLiteral(" ")); },
            { QStringLiteral("Beach day.JPG") } },
        { "unexported before the folder is read: nothing", [&] { model.filters().setShowsUnexported(true); }, {} },
        { "unexported once the folder is read",
            [&] {
                model.filters().setShowsUnexported(true);
                // The first four files count as exported. What remains is the group shown as
                // IMG_E0005, neither of whose files is in the set, and notes.txt.
                model.filters().setExportedIDs(QSet<QString> { items[0].id, items[1].id, items[2].id, items[3].id });
            },
            { QStringLiteral("IMG_E0005.JPG"), QStringLiteral("notes.txt") } },
        { "an album no longer listed filters nothing",
            [&] { model.filters().setSelectedAlbumID(QStringLiteral("album.9")); },
            { QStringLiteral("IMG_0002.MOV"), QStringLiteral("Beach day.JPG"), QStringLiteral("IMG_0001.JPG"),
                QStringLiteral("IMG_E0005.JPG"), QStringLiteral("notes.txt"), QStringLiteral("IMG_0004.PNG") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.set();
        // The counter is read after the case has changed the filters and before the list is asked
        // for. One computation is allowed for the two reads together, and none is fine too, as
        // when a case leaves the filters as they were.
        const int computed = model.filters().filterComputations();
        EXPECT_EQ(namesOf(model.filters().filteredItems()), c.expected);
        EXPECT_EQ(namesOf(model.filters().filteredItems()), c.expected);
        EXPECT_LE(model.filters().filterComputations(), computed + 1)
            << "the second read is a cache hit: nothing sorted";
    }
    Q_UNUSED(album);
}

TEST(MediaViewModelFilters, NotExportedReadInsideTheSignalIsTheNewSet)
{
    // The grid re-reads the list as soon as the model says the exported set
    // moved: a read inside the signal must already see the new set.
    ModelRig rig;
    MediaViewModel &model = *rig.model;
    const QList<MediaItem> items { mediaItem(QStringLiteral("IMG_0001.JPG"), 100, 1),
        mediaItem(QStringLiteral("IMG_0002.JPG"), 100, 2), mediaItem(QStringLiteral("IMG_0003.JPG"), 100, 3) };
    rig.setItems(items);
    model.filters().setShowsUnexported(true);
    // An empty set is not the same as no set: it says the folder was read and holds none of these
    // files, so all three photos are listed. Before any set arrives the unexported list is empty.
    model.filters().setExportedIDs(QSet<QString> {});
    EXPECT_EQ(namesOf(model.filters().filteredItems()).size(), 3);

    QList<QStringList> seen;
    // The handler does what the grid does and asks for the list at once. Every answer is kept, so
    // a first signal with the old list would show even if a second one put it right.
    QObject::connect(&model.filters(), &MediaFilters::filteredItemsChanged, &model,
        [&] { seen.append(namesOf(model.filters().filteredItems())); });
    model.filters().setExportedIDs(QSet<QString> { items[0].id, items[2].id });
    ASSERT_FALSE(seen.isEmpty());
    // The signal may come more than once for one change, so the number is left open, but every one
    // of them has to find the new set.
    for (const QStringList &names : std::as_const(seen))
        EXPECT_EQ(names, QStringList { QStringLiteral("IMG_0002.JPG") });
    EXPECT_EQ(namesOf(model.filters().filteredItems()), QStringList { QStringLiteral("IMG_0002.JPG") });

    // Now the last photo is exported as well. The list becoming empty is a change like any other
    // and has to be announced, or the grid would go on showing IMG_0002.
    seen.clear();
    model.filters().setExportedIDs(QSet<QString> { items[0].id, items[1].id, items[2].id });
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(seen.last().isEmpty());
    EXPECT_TRUE(model.filters().filteredItems().isEmpty());
}

// A selection belongs to what the user sees. A change of what is listed ends it, as marked items
// could otherwise be out of sight when an action runs on them; another order shows the same items
// and leaves it alone.
TEST(MediaViewModelFilters, ViewChangesEndTheSelectionButTheOrderDoesNot)
{
    ModelRig rig;
    MediaViewModel &model = *rig.model;
    rig.setItems({ mediaItem(QStringLiteral("IMG_0001.JPG")), mediaItem(QStringLiteral("IMG_0002.JPG")) });
    struct Case
    {
        const char *name;
        std::function<void()> change;
        bool endsSelection;
    };
    const QList<Case> cases {
        { "sort order", [&] { model.filters().setSortOrder(MediaBrowse::SortOrder::SizeAsc); }, false },
        { "type filter", [&] { model.filters().setFilter(MediaItem::MediaType::Photo); }, true },
        { "unexported switch", [&] { model.filters().setShowsUnexported(true); }, true },
        { "search", [&] { model.filters().setSearchText(QStringLiteral("x")); }, true },
        { "album", [&] { model.filters().setSelectedAlbumID(QStringLiteral("smart.favorites")); }, true },
        { "mode", [&] { model.filters().setMode(MediaBrowse::Mode::Duplicates); }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one model, so each begins by going back to the library with no type
        // filter, newest first. The change under test then differs from the current state and is a
        // real one.
        model.filters().showLibrary(std::nullopt, MediaBrowse::SortOrder::DateDesc);
        model.filters().toggleSelection(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"));
        ASSERT_TRUE(model.filters().isSelecting());
        c.change();
        // Two things are checked because they can come apart: selection mode may stay on with
        // nothing marked, as happens when a selection is cleared. Ending it means leaving the mode
        // and emptying the set.
        EXPECT_EQ(model.filters().isSelecting(), !c.endsSelection);
        EXPECT_EQ(model.filters().selectedItems().isEmpty(), c.endsSelection);
    }
}

TEST(MediaViewModelFilters, SelectionAndTotalsCountWholePhotoGroups)
{
    ModelRig rig;
    MediaViewModel &model = *rig.model;
    const MediaItem original = mediaItem(QStringLiteral("IMG_0005.JPG"), 200, 5);
    const MediaItem edit = mediaItem(QStringLiteral("IMG_E0005.JPG"), 250, 5);
    const MediaItem single = mediaItem(QStringLiteral("IMG_0007.JPG"), 40, 7);
    rig.setItems({ original, edit, single });

    // The item toggled is the original, which the grid does not show, since the edited copy stands
    // for the group. Either of the two has to bring in both files, 200 + 250 = 450 bytes.
    model.filters().toggleSelection(original.id);
    EXPECT_TRUE(model.filters().isSelecting());
    EXPECT_EQ(model.filters().selectedBytes(), 450) << "half a group counts the group";
    model.filters().toggleSelection(original.id);
    EXPECT_TRUE(model.filters().selectedItems().isEmpty());
    EXPECT_TRUE(model.filters().isSelecting()) << "toggling twice keeps selection mode";

    model.filters().setSearchText(QStringLiteral("0007"));
    model.filters().selectAllFiltered();
    EXPECT_EQ(model.filters().selectedItems(), QSet<QString> { single.id }) << "select all takes what the grid shows";
    model.filters().setSearchText(QString());
    model.filters().selectAllFiltered();
    // The selection holds two ids while the totals count three files: 450 for the group and 40 for
    // the single photo make 490. The same figure is expected for what is visible, because
    // everything shown is selected.
    EXPECT_EQ(model.filters().selectedItems(), (QSet<QString> { edit.id, single.id }))
        << "a group shows as its primary item";
    EXPECT_EQ(model.filters().visibleBytes(), 490);
    EXPECT_EQ(model.filters().selectedBytes(), 490);
    model.filters().setSelection({ QStringLiteral("/gone") });
    EXPECT_EQ(model.filters().selectedBytes(), 0) << "ids not in the catalogue count for nothing";
    model.filters().clearSelection();
    EXPECT_TRUE(model.filters().isSelecting()) << "clearing keeps selection mode";

    // Given the files of a group in any order, the result names the primary first and the others
    // after it. The group also appears once, although two of its files were passed in.
    EXPECT_EQ(idsOf(model.library().expandToPhotoGroups({ original, edit, single })),
        (QStringList { edit.id, original.id, single.id }));
}

TEST(MediaViewModelFilters, CachedPositionsNeverOutliveACatalogueChange)
{
    ModelRig rig;
    MediaViewModel &model = *rig.model;
    const QList<MediaItem> items { mediaItem(QStringLiteral("IMG_0001.JPG"), 1, 1),
        mediaItem(QStringLiteral("IMG_0002.JPG"), 1, 2), mediaItem(QStringLiteral("IMG_0003.JPG"), 1, 3) };
    rig.setItems(items);
    // This read makes the model remember positions into a list of three. If they outlived the next
    // setItems, position 2 would point past the end of the new list of two.
    ASSERT_EQ(model.filters().filteredItems().size(), 3);
    rig.setItems({ items[0], items[2] });
    model.filters().selectAllFiltered();
    EXPECT_EQ(model.filters().selectedItems(), (QSet<QString> { items[0].id, items[2].id }));
}

TEST(MediaViewModelFilters, AThumbnailLandsBesideTheListWithoutFilteringOrCopyingIt)
{
    ModelRig rig;
    MediaViewModel &model = *rig.model;
    QList<MediaItem> items;
    // Sizes rise with the index, so with the smallest first row i shows item i. The checks on row
    // 37 below depend on that.
    for (int i = 0; i < 200; ++i)
        items.append(mediaItem(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), 100 + i, i));
    rig.setItems(items);
    model.filters().setSortOrder(MediaBrowse::SortOrder::SizeAsc);
    // The view is positions plus the list they point into, and is kept to compare with the one
    // read after the thumbnail arrives. The records' address is kept too, since a write to a
    // shared QList would move them to a new buffer.
    const MediaItemView before = model.filters().filteredItems();
    const MediaItem *records = rig.scanner().items().constData();
    ASSERT_EQ(before.source().constData(), records) << "the list is positions into the scanner's own";
    const int computed = model.filters().filterComputations();
    QSignalSpy filtered(&model.filters(), &MediaFilters::filteredItemsChanged);
    QSignalSpy totals(&model.filters(), &MediaFilters::byteCountsChanged);

    // A picture that is no image keeps the listed size: only the data moves.
    const QString id = items[37].id;
    rig.scanner().thumbnails().apply(QByteArray("jpeg"), id);
    const MediaItemView after = model.filters().filteredItems();
    EXPECT_EQ(model.filters().filterComputations(), computed);
    EXPECT_EQ(filtered.count(), 0);
    EXPECT_EQ(totals.count(), 0);
    EXPECT_EQ(after, before);
    EXPECT_EQ(rig.scanner().items().constData(), records) << "no record was written, so none was copied";
    EXPECT_EQ(after.source().constData(), records);
    // The record in the list stays without its picture; itemWithID is what puts record and
    // thumbnail together. Code that needs the picture has to ask the scanner for the item and not
    // take it from a row of the view.
    EXPECT_FALSE(after[37].thumbnailData.has_value());
    EXPECT_EQ(rig.scanner().itemWithID(id)->thumbnailData, QByteArray("jpeg"));
    EXPECT_EQ(rig.scanner().thumbnailIDs(), QStringList { id });

    // Let go again, and a real list change still filters anew.
    rig.scanner().catalog().dropThumbnailData({ id });
    EXPECT_FALSE(rig.scanner().itemWithID(id)->thumbnailData.has_value());
    EXPECT_TRUE(rig.scanner().thumbnailIDs().isEmpty());
    EXPECT_EQ(filtered.count(), 0);
    // Here the list itself changes, which has to drop the cached positions. Together with the
    // reads above, the count shows one computation for the new list and none for the thumbnail
    // landing or leaving.
    rig.setItems(items.mid(0, 100));
    EXPECT_EQ(model.filters().filteredItems().size(), 100);
    EXPECT_GT(filtered.count(), 0);
    EXPECT_EQ(model.filters().filterComputations(), computed + 1);
}

// Generated runs of list changes, filters, removals, thumbnails landing and
// let go: the filtered list is always the reference filtering of the
// scanner's records, read out of the scanner's own list, and every
// thumbnail is found beside it as it last landed.
TEST(MediaViewModelFilters, PositionsFollowTheCatalogueThroughGeneratedChanges)
{
    const std::array<QString, 4> extensions { QStringLiteral("JPG"), QStringLiteral("MOV"), QStringLiteral("PNG"),
        QStringLiteral("txt") };
    // Each seed has a generator, a model and expected state of its own, so nothing carries over
    // from one run to the next. Seed and step are both in the trace, as a difference often shows
    // several steps after the change that caused it.
    for (quint32 seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // The result lies between 0 and n - 1. The argument must be above zero, because it is the
        // divisor; the loops that pick from a list check that it is not empty first.
        const auto below = [&](int n) { return int(random() % quint32(n)); };
        // Every number once, so each item is a photo group of its own.
        QList<MediaItem> pool;
        // Three hundred items share 40 sizes and 50 dates, so ties are certain. That puts the
        // order among equals to the test as well as the order by key.
        for (int i = 0; i < 300; ++i) {
            MediaItem item = mediaItem(
                QStringLiteral("IMG_%1.%2").arg(i, 4, 10, QLatin1Char('0')).arg(extensions[below(4)]), 1 + below(40));
            if (below(5)) // now and then none, which sorts as the earliest
                item.date = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC).addSecs(qint64(below(50)) * 60);
            pool.append(item);
        }
        ModelRig rig;
        MediaViewModel &model = *rig.model;
        MediaFilters &filters = model.filters();
        // Plain copies of the state are kept beside the model: listed for the catalogue, landed
        // for the thumbnails, and type, search and order for the filters. Every step changes both
        // sides, and the two are compared at its end.
        QList<MediaItem> listed = pool.mid(0, 150);
        rig.setItems(listed);
        QHash<QString, QByteArray> landed;
        std::optional<MediaItem::MediaType> type;
        QString search;
        MediaBrowse::SortOrder order = MediaBrowse::SortOrder::DateDesc;
        for (int step = 0; step < 60; ++step) {
            SCOPED_TRACE(step);
            switch (below(7)) {
            case 0: { // a new list set whole: some items go, others come, with
                // the thumbnails the new records carry (none here)
                QList<MediaItem> next;
                // About two thirds of the pool are taken, in the pool's order, so many items are
                // in the old list and the new one. Their thumbnails go all the same, which is why
                // landed is cleared as a whole.
                for (const MediaItem &item : std::as_const(pool))
                    if (below(3))
                        next.append(item);
                listed = next;
                rig.setItems(listed);
                landed.clear();
                break;
            }
            case 1: { // removals
                QSet<QString> gone;
                // Up to three draws go into a set, so the same item may be drawn twice and fewer
                // may be removed. With no draw the model is asked to remove nothing, which has to
                // be harmless too.
                for (int k = below(4); k > 0 && !listed.isEmpty(); --k)
                    gone.insert(listed[below(int(listed.size()))].id);
                rig.scanner().catalog().removeItems(gone);
                listed.removeIf([&](const MediaItem &item) { return gone.contains(item.id); });
                for (const QString &id : gone)
                    landed.remove(id);
                break;
            }
            case 2: {
                // 0 to 2 are turned into a media type and 3 stands for no filter. The cast relies
                // on the types being numbered from zero.
                const int pick = below(4);
                type = pick == 3 ? std::nullopt : std::optional(MediaItem::MediaType(pick));
                filters.setFilter(type);
                break;
            }
            case 3:
                // The numbers run from 0000 to 0299, so "_00", "_01" and "_02" each match one
                // hundred of the pool. Half of the time the search is cleared instead.
                search = below(2) ? QString() : QStringLiteral("_0%1").arg(below(3));
                filters.setSearchText(search);
                order = MediaBrowse::SortOrder(below(4));
                filters.setSortOrder(order);
                break;
            case 4:
            case 5: { // thumbnails land
                for (int k = 1 + below(5); k > 0 && !listed.isEmpty(); --k) {
                    const QString id = listed[below(int(listed.size()))].id;
                    // The step is part of the data, so a picture landing twice on one item differs
                    // each time. An older one left in place would be noticed.
                    const QByteArray data = QByteArray::number(step) + id.toUtf8();
                    rig.scanner().thumbnails().apply(data, id);
                    landed.insert(id, data);
                }
                break;
            }
            case 6: { // and are let go
                QStringList ids;
                // The ids are gathered first and removed from landed afterwards, because removing
                // entries during the loop would disturb the iterator.
                for (auto it = landed.cbegin(); it != landed.cend(); ++it)
                    if (below(2))
                        ids.append(it.key());
                rig.scanner().catalog().dropThumbnailData(ids);
                for (const QString &id : ids)
                    landed.remove(id);
                break;
            }
            }

            const QList<MediaItem> &records = rig.scanner().items();
            QList<MediaItem> expected;
            // The expected list is made the slow way from the scanner's current records: type and
            // search first, then a sort. Groups can be left out of it, as each item here is a
            // group of its own.
            for (const MediaItem &item : records)
                if ((!type || item.type == *type)
                    && (search.isEmpty() || item.name.contains(search, Qt::CaseInsensitive)))
                    expected.append(item);
            const bool byDate = order == MediaBrowse::SortOrder::DateDesc || order == MediaBrowse::SortOrder::DateAsc;
            const bool descending
                = order == MediaBrowse::SortOrder::DateDesc || order == MediaBrowse::SortOrder::SizeDesc;
            // An item without a date gets the smallest possible key. It therefore comes last with
            // the newest first and first with the oldest first, and one rule covers both
            // directions.
            const auto key = [&](const MediaItem &item) {
                return byDate ? (item.date ? item.date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min())
                              : item.size;
            };
            // The comparison is turned round for descending orders instead of reversing an
            // ascending result. Reversing would also turn round items with equal keys, which have
            // to keep the catalogue's order.
            std::stable_sort(expected.begin(), expected.end(),
                [&](const MediaItem &a, const MediaItem &b) { return descending ? key(a) > key(b) : key(a) < key(b); });

            const MediaItemView shown = filters.filteredItems();
            // Ids are compared before whole items, and a difference ends the test here. Going on
            // would only repeat the same fault in every later step.
            ASSERT_EQ(idsOf(shown), idsOf(expected));
            EXPECT_EQ(shown, MediaItemView(expected));
            EXPECT_EQ(shown.source().constData(), records.constData()) << "never a copy of the records";
            for (const MediaItem &record : records)
                ASSERT_FALSE(record.thumbnailData.has_value()) << "the list itself holds no thumbnail";
            // Every listed item is looked up, shown or not, since a thumbnail may land on one that
            // the filter hides. An item missing from landed must come back without data.
            for (const MediaItem &item : std::as_const(listed)) {
                const std::optional<MediaItem> found = rig.scanner().itemWithID(item.id);
                ASSERT_TRUE(found.has_value());
                const auto it = landed.constFind(item.id);
                EXPECT_EQ(found->thumbnailData, it == landed.cend() ? std::optional<QByteArray>() : *it)
                    << item.id.toStdString();
            }
            // The loop above sees listed items alone. The count also finds a thumbnail left behind
            // by an item that has been removed.
            EXPECT_EQ(rig.scanner().thumbnailIDs().size(), landed.size());
        }
    }
}

// Rows 40 to 43 are on screen, the end of 44 being left out. Of the 36 rows wanted ahead just 16
// exist, 44 to 59; the 18 behind are 40 - 18 = 22 up to 39. Those ahead come first, and the shown
// rows are not in the list.
TEST(MediaViewModelFilters, ThumbnailPrefetchAroundTheShownRows)
{
    QList<MediaItem> sixty;
    for (int i = 0; i < 60; ++i)
        sixty.append(mediaItem(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'))));
    QStringList expected;
    for (int i = 44; i < 60; ++i)
        expected.append(sixty[i].id);
    for (int i = 22; i < 40; ++i)
        expected.append(sixty[i].id);
    EXPECT_EQ(MediaFilters::prefetchIDs(40, 44, sixty, 36, 18), expected);
    // All five rows are on screen, so there is nothing ahead or behind, and both ranges have to
    // stop at the list's ends.
    EXPECT_TRUE(MediaFilters::prefetchIDs(0, 5, sixty.mid(0, 5), 36, 18).isEmpty());
}

// An item is held back from deletion unless something shows that the deletion would not cost the
// user the photo. The first list is what is to be deleted, the second the whole catalogue, from
// which an asset's size may be confirmed.
TEST(MediaViewModelDeletion, HeldBackItems)
{
    const MediaItem a = mediaItem(QStringLiteral("IMG_0001.JPG"), 100);
    const MediaItem b = mediaItem(QStringLiteral("IMG_0002.JPG"), 200);
    // The copy's own 999 bytes do not fit asset 2, but b has the same asset and its 200 bytes do.
    // That confirms the asset for the copy as well, though b itself is not up for deletion.
    const MediaItem bCopy
        = mediaItem(QStringLiteral("IMG_0002.JPG"), 999, std::nullopt, QStringLiteral("/DCIM/101APPLE"));
    const MediaItem unmatched = mediaItem(QStringLiteral("IMG_0003.JPG"), 300);
    const QHash<QString, qint64> matches { { a.id, 1 }, { b.id, 2 }, { bCopy.id, 2 } };
    // Asset 1 says 101 bytes where its file has 100. One byte of difference is enough to leave it
    // unconfirmed, so a stays held.
    const QList<LibraryAsset> assets { asset(1, 101), asset(2, 200) };
    struct Case
    {
        const char *name;
        std::optional<bool> iCloud;
        QList<LibraryAsset> assets;
        QSet<QString> expected;
    };
    // An unknown iCloud state is not taken as "no": without a library to compare with, all three
    // items are held. With iCloud on, the unmatched item is held because there is no asset whose
    // size could speak for it.
    const QList<Case> cases {
        { "not in iCloud: nothing held", false, assets, {} },
        { "unknown, no library: everything held", std::nullopt, {}, { a.id, bCopy.id, unmatched.id } },
        { "sizes confirm an asset for every item matched to it", true, assets, { a.id, unmatched.id } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaDeletionRules::heldItemIDs(
                      { a, bCopy, unmatched }, { a, b, bCopy, unmatched }, matches, c.assets, c.iCloud),
            c.expected);
    }
}

TEST(MediaViewModelDeletion, MarkedDuplicatesNeverEmptyAGroup)
{
    const DuplicateGroup three { DuplicateGroup::Kind::Similar,
        { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }, DuplicateKeepReason::Sharpness };
    // The id x stands in the group twice. Counting entries, two marks out of three would seem to
    // leave one over; counted by distinct ids, x and y are the whole group and nothing may go.
    const DuplicateGroup repeated { DuplicateGroup::Kind::Identical,
        { QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("y") }, std::nullopt };
    struct Case
    {
        const char *name;
        QSet<QString> selection;
        QSet<QString> expected;
    };
    const QList<Case> cases {
        { "all three marked: nothing", { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }, {} },
        { "two of three", { QStringLiteral("b"), QStringLiteral("c") }, { QStringLiteral("b"), QStringLiteral("c") } },
        { "a repeated id does not make room for its last member", { QStringLiteral("x"), QStringLiteral("y") }, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both groups are passed each time, so a case also shows that marks in one do not affect
        // the other. A group marked as a whole gives up none of its members, not all but one.
        EXPECT_EQ(duplicateDeletionIDs(c.selection, { three, repeated }), c.expected);
    }
    // The reason says why the first member is the one to keep. It survives while that member
    // stays, as with a and c, and is dropped when b moves up to first place. A single member left
    // is no group of duplicates, so there is no result.
    EXPECT_EQ(MediaDeletionRules::restrictGroup(three, { QStringLiteral("a"), QStringLiteral("c") }),
        (DuplicateGroup { three.kind, { QStringLiteral("a"), QStringLiteral("c") }, DuplicateKeepReason::Sharpness }));
    EXPECT_EQ(MediaDeletionRules::restrictGroup(three, { QStringLiteral("b"), QStringLiteral("c") })->keepReason,
        std::nullopt)
        << "a new first member has no reason";
    EXPECT_EQ(MediaDeletionRules::restrictGroup(three, { QStringLiteral("c") }), std::nullopt);
}

TEST(MediaViewModelDeletion, KeptAssetsAndTheirFilesAreNeverDeleted)
{
    ModelRig rig;
    // Four files belong to two assets: keep and sameAsset to 1, the other two to 2. Just three of
    // them are in the duplicate group; alsoMarkedAsset is neither in it nor selected.
    const MediaItem keep = mediaItem(QStringLiteral("IMG_0001.JPG"));
    const MediaItem sameAsset = mediaItem(QStringLiteral("IMG_0009.JPG"));
    const MediaItem marked = mediaItem(QStringLiteral("IMG_0002.JPG"));
    const MediaItem alsoMarkedAsset = mediaItem(QStringLiteral("IMG_0003.JPG"));
    rig.setItems({ keep, sameAsset, marked, alsoMarkedAsset });
    const DuplicateGroup group { DuplicateGroup::Kind::Similar, { keep.id, sameAsset.id, marked.id }, std::nullopt };
    const QHash<QString, qint64> matches { { keep.id, 1 }, { sameAsset.id, 1 }, { marked.id, 2 },
        { alsoMarkedAsset.id, 2 } };
    // The decision is made by asset. Asset 1 has an unmarked file in the group, so its marked one
    // stays as well; asset 2 has none, so every file matched to it goes, including the one found
    // in the catalogue outside the group.
    const auto deleted = MediaDeletionRules::duplicateDeletionItems(
        { sameAsset.id, marked.id }, { group }, rig.scanner().items(), matches, rig.scanner());
    EXPECT_EQ(idsOf(deleted), (QStringList { marked.id, alsoMarkedAsset.id }))
        << "a marked file of a kept asset stays; another file of a deleted asset goes with it";
}

// The ledger hears of what the phone removed: the bytes of every removed
// file, companions included, and the photos among the user's own items;
// what the phone kept, or a companion that is a photo, counts for nothing.
TEST(MediaViewModelDeletion, TheLedgerCountsOnlyWhatThePhoneRemoved)
{
    const MediaItem photo = mediaItem(QStringLiteral("IMG_0001.HEIC"), 1000);
    const MediaItem movie = mediaItem(QStringLiteral("IMG_0002.MOV"), 5000);
    const MediaItem companion = mediaItem(QStringLiteral("IMG_0001.MOV"), 300);
    // This is a photo by type but not one of the user's own items. Its 700 bytes count as freed,
    // and it adds nothing to the number of photos.
    const MediaItem editedOriginal = mediaItem(QStringLiteral("IMG_O0001.JPG"), 700);
    const QList<MediaItem> userItems { photo, movie };
    const QList<MediaItem> files { photo, companion, editedOriginal, movie };
    struct Case
    {
        const char *name;
        QSet<QString> deleted;
        MediaDeletionRules::CleanupTally expected;
    };
    // All four files give 1000 + 300 + 700 + 5000 = 7000 bytes and one photo, since the other user
    // item is a movie. Without the movie it is 2000 bytes. An unknown id adds nothing because the
    // sum runs over the files handed over.
    const QList<Case> cases {
        { "everything", { photo.id, companion.id, editedOriginal.id, movie.id }, { 7000, 1 } },
        { "nothing", {}, { 0, 0 } },
        { "the photo and its companions", { photo.id, companion.id, editedOriginal.id }, { 2000, 1 } },
        { "a companion photo alone is no photo of the user's", { editedOriginal.id }, { 700, 0 } },
        { "the movie alone", { movie.id }, { 5000, 0 } },
        { "an id the deletion never handed over", { QStringLiteral("/DCIM/100APPLE/IMG_9999.JPG") }, { 0, 0 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto tally = MediaDeletionRules::cleanupTally(files, userItems, c.deleted);
        EXPECT_EQ(tally.freedBytes, c.expected.freedBytes);
        EXPECT_EQ(tally.photosRemoved, c.expected.photosRemoved);
    }
}

// The export's cause reaches the page as the export part's words: one
// sentence per reason, the full disk's naming the volume and what is left.
TEST(MediaViewModelExports, TheFailureTextFollowsTheCause)
{
    using Reason = MediaExportFailure::Reason;
    const DeviceError locked { DeviceError::Kind::Locked, QStringLiteral("afc_file_open"), 0, {} };
    struct Case
    {
        const char *name;
        MediaExportFailure failure;
        QString expected;
    };
    // A failure with nothing filled in reads as the general sentence, so that is what a cause
    // nobody set comes out as. The number of vanished files and the volume with its free space are
    // used just by the sentences that name them.
    const Case cases[] = {
        { "a copy failed", {}, localized(u"media.exportFailed") },
        { "files vanished", { Reason::Vanished, std::nullopt, {}, 0, 3 }, localized(u"media.exportVanished", 3) },
        { "the phone locked", { Reason::PhoneLocked, locked, {}, 0, 0 }, localized(u"media.exportLocked") },
        { "the disk filled", { Reason::DiskFull, std::nullopt, QStringLiteral("Backup Drive"), 12'000, 0 },
            localized(u"media.exportDiskFull", QStringLiteral("Backup Drive"), byteCountText(12'000)) },
    };
    // Comparing with the expected text alone would still pass if two keys led to the same words.
    // Collected in a set, equal sentences would leave fewer than four.
    QSet<QString> texts;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaExports::failureText(c.failure), c.expected);
        texts.insert(c.expected);
    }
    EXPECT_EQ(texts.size(), std::size(cases)) << "each cause its own sentence";
}

TEST(MediaViewModelOtherPages, DuplicateSelectionKeepsOneMember)
{
    ModelRig rig;
    MediaViewModel &model = *rig.model;
    const QStringList pair { QStringLiteral("a"), QStringLiteral("b") };
    model.duplicateScan().toggleSelection(QStringLiteral("a"), pair);
    EXPECT_EQ(model.duplicates()->selection(), QSet<QString> { QStringLiteral("a") });
    // Marking b would leave the pair with no member to keep, so the selection does not change. The
    // item still counts as touched, which records that the user acted on it.
    model.duplicateScan().toggleSelection(QStringLiteral("b"), pair);
    EXPECT_EQ(model.duplicates()->selection(), QSet<QString> { QStringLiteral("a") })
        << "the last unmarked member stays";
    EXPECT_TRUE(model.duplicates()->touched.contains(QStringLiteral("b")));
    // The id given here is the member to keep, and the others in the group become the selection.
    // Keeping a therefore moves the mark from a to b.
    model.duplicateScan().setSelection(QStringLiteral("a"), pair);
    EXPECT_EQ(model.duplicates()->selection(), QSet<QString> { QStringLiteral("b") });
    // An id outside the group keeps none of its members, so both are marked. The limit that
    // toggling observes does not hold on this path; a group marked as a whole is left for the
    // deletion rules, which take nothing from it.
    model.duplicateScan().setSelection(QStringLiteral("z"), pair);
    EXPECT_EQ(model.duplicates()->selection(), (QSet<QString> { QStringLiteral("a"), QStringLiteral("b") }));
}

TEST(MediaViewModelOtherPages, SizesAndDuplicateBytes)
{
    ModelRig rig;
    MediaViewModel &model = *rig.model;
    const MediaItem edit = mediaItem(QStringLiteral("IMG_E0001.JPG"), 1);
    const MediaItem original = mediaItem(QStringLiteral("IMG_0001.JPG"), 2);
    const MediaItem movie = mediaItem(QStringLiteral("IMG_0001.MOV"), 3);
    rig.setItems({ edit, original, movie });
    const auto sizes = model.library().itemSizes();
    // The edited copy leads the group and carries its full size, 1 + 2 + 3 = 6. The other two keep
    // their own sizes, so adding up all the values would count files twice.
    EXPECT_EQ(sizes.value(edit.id), 6);
    EXPECT_EQ(sizes.value(original.id), 2);
    EXPECT_EQ(sizes.value(movie.id), 3);

    // The groups have to be set before the selection is counted, because the total is worked out
    // from them. The marked original counts 2 bytes, and an id that is in no group counts nothing.
    model.duplicates()->setGroups({ { DuplicateGroup::Kind::Identical, { edit.id, original.id }, std::nullopt } });
    model.duplicateScan().replaceSelection({ original.id, QStringLiteral("/gone") });
    EXPECT_EQ(model.duplicateScan().selectedBytes(), 2);
    model.duplicateScan().replaceSelection({ original.id, edit.id });
    EXPECT_EQ(model.duplicateScan().selectedBytes(), 0) << "a wholly marked group frees nothing";
}

TEST(MediaViewModelOtherPages, ShowInLibraryAndShowLibrary)
{
    ModelRig rig;
    MediaViewModel &model = *rig.model;
    // A search and another mode are set first, so that both calls below have something to change
    // or to leave alone.
    model.filters().setSearchText(QStringLiteral("beach"));
    model.filters().setMode(MediaBrowse::Mode::Duplicates);
    model.filters().showInLibrary(PhotoAlbum::Kind::Screenshots);
    EXPECT_EQ(model.filters().mode(), MediaBrowse::Mode::Duplicates) << "no screenshot album: nothing changes";
    // Going to the library with a filter and an order also clears the search. The leftover "beach"
    // would otherwise hide most of what the caller wanted to show.
    model.filters().showLibrary(MediaItem::MediaType::Video, MediaBrowse::SortOrder::SizeDesc);
    EXPECT_EQ(model.filters().mode(), MediaBrowse::Mode::Library);
    EXPECT_EQ(model.filters().selectedFilter(), MediaItem::MediaType::Video);
    EXPECT_EQ(model.filters().searchText(), QString());
    EXPECT_EQ(model.filters().sortOrder(), MediaBrowse::SortOrder::SizeDesc);
    EXPECT_TRUE(model.library().albumItems(PhotoAlbum::Kind::Screenshots).isEmpty());
}

TEST(MediaViewModelAlbums, ICloudOnlyCount)
{
    const QList<LibraryAsset> assets { asset(1), asset(2), asset(3), asset(4, std::nullopt, 3) };
    struct Case
    {
        const char *name;
        std::optional<bool> iCloud;
        // One entry per photo group on the phone: the id of the asset it was matched to, or none
        // if no asset was found for it.
        QList<std::optional<qint64>> groups;
        QSet<qint64> matched;
        std::optional<int> expected;
    };
    // Asset 4 is hidden behind cover 3, so three assets count. With 1 matched, two are missing
    // from the phone; a group without a match may well be one of those, which brings it down to 1.
    // A count of zero is given as no value, just like an unknown iCloud state.
    const QList<Case> cases {
        { "not syncing", false, {}, {}, std::nullopt },
        { "unknown", std::nullopt, {}, {}, std::nullopt },
        { "hidden burst shots are not missing", true, { 1 }, { 1 }, 2 },
        { "unmatched groups offset the missing", true, { 1, std::nullopt }, { 1 }, 1 },
        { "every asset matched", true, { 1, 2, 3 }, { 1, 2, 3 }, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaLibraryFacts::iCloudOnlyCount(assets, c.groups, c.matched, c.iCloud), c.expected);
    }
    LibraryAsset shared = asset(5);
    shared.isShared = true;
    const MediaItem item = mediaItem(QStringLiteral("IMG_0001.JPG"));
    // The item is matched to asset 5, but this list ends at 4. A match whose asset is not there
    // makes nothing shared.
    EXPECT_TRUE(MediaPhotoGroups::sharedLibraryItemIDs({ item }, { { item.id, 5 } }, assets).isEmpty());
    EXPECT_EQ(
        MediaPhotoGroups::sharedLibraryItemIDs({ item }, { { item.id, 5 } }, { shared }), QSet<QString> { item.id });
}

// The albums' read is cancelled through its token whenever the page lets
// it go, also after the read ended and its worker has gone: in any order of
// the read ending, its worker going and the cancel, the albums leave their
// running phase once and nothing is written through state that is gone.
TEST(MediaViewModelAlbums, CancellingTheReadInAnyOrderAfterItEndedEndsItOnce)
{
    enum class Step { Finish, DropReader, Cancel };
    static constexpr std::array<const char *, 3> names = { "finish", "drop", "cancel" };
    // The steps stand in ascending order because next_permutation ends after the last arrangement
    // in sorted order. From this start it gives all six; from another it would leave some out.
    std::array<Step, 3> order = { Step::Finish, Step::DropReader, Step::Cancel };
    do {
        std::string trace;
        for (const Step step : order)
            trace += std::string(names[std::size_t(step)]) + ' ';
        SCOPED_TRACE(trace);
        // The test holds the promise itself, so it decides when the read ends and when its worker
        // goes. It is declared before the rig, and so outlives the function in the environment
        // that refers to it.
        std::shared_ptr<QPromise<PhotoLibraryResult>> reader;
        Qivo::MediaViewModel::Environment env;
        env.loadPhotoLibrary = [&reader](const QString &) {
            reader = std::make_shared<QPromise<PhotoLibraryResult>>();
            reader->start();
            return reader->future();
        };
        ModelRig rig(std::move(env));
        const QString udid = QStringLiteral("phone");
        rig.model->session().setUDID(udid);
        MediaLibraryFacts &library = rig.model->library();
        // The spy is attached before the read starts, so the change to running is counted as well.
        QSignalSpy phases(&library, &MediaLibraryFacts::albumsPhaseChanged);
        library.loadAlbums(udid);
        ASSERT_TRUE(reader);
        ASSERT_TRUE(library.albumsPhase().isRunning());
        for (const Step step : order) {
            switch (step) {
            case Step::Finish:
                // Where the reader was dropped first there is nothing left to finish. A QPromise
                // destroyed before it is finished cancels its future, so the read has ended in
                // that order too.
                if (reader) {
                    reader->addResult(PhotoLibraryResult(PhotoLibraryReadError::ConnectFailed));
                    reader->finish();
                }
                break;
            case Step::DropReader:
                reader.reset();
                break;
            case Step::Cancel: {
                // It is taken right before the cancel and lives to the end of this block, so it is
                // in place for the whole call.
                QivoTest::Scribbled scribbled;
                scribbled.take();
                library.cancel();
                break;
            }
            }
            // What a step has set going is dealt with before the next one starts. Without this the
            // steps would run together and the six orders would not differ.
            ModelRig::drain();
        }
        reader.reset();
        ModelRig::drain();
        // An error, a lost worker and a cancel all end in the same failed phase, whichever comes
        // first. The count of two shows that the later steps did not end it again.
        EXPECT_EQ(library.albumsPhase(), DesignSystem::OperationPhase::failed(localized(u"media.albumsUnavailable")));
        EXPECT_EQ(phases.size(), 2); // running, then its end
    } while (std::next_permutation(order.begin(), order.end()));
}

// What the environment leaves empty is the real service, or nothing at all.
TEST(MediaViewModelOtherPages, AnEmptyEnvironmentGetsTheRealReaderCopierAndSettings)
{
    // The clock is declared ahead of the model and is therefore destroyed after it, as the scanner
    // works with it by reference. The rig is not used here, since it would bring an environment of
    // its own.
    ManualClock clock;
    MediaViewModel model(new MediaScanner(clock));
    const MediaViewModel::Environment &env = model.environment();
    EXPECT_TRUE(env.loadPhotoLibrary);
    EXPECT_TRUE(env.preparePreview) << "the model's own scanner copies items for viewing";
    // The addresses are compared: it must be the one shared settings object, not another with
    // equal contents.
    EXPECT_EQ(env.settings, &Settings::standard());
    EXPECT_TRUE(model.canStartOperation()) << "no gate: open";
    EXPECT_FALSE(model.canScanDuplicates());

    // Three photos are enough to compare, so a scan that does not start can be put down to the
    // missing scan function and not to a catalogue that is too small.
    QList<MediaItem> photos;
    for (int i = 0; i < 3; ++i)
        photos.append(mediaItem(QStringLiteral("IMG_00%1.JPG").arg(i), 100, i));
    model.scanner()->setItems(photos);
    model.scanner()->catalog().reindex();
    model.duplicateScan().start();
    EXPECT_FALSE(model.duplicates()->phase().isRunning()) << "without a scan nothing would end the phase";
    EXPECT_FALSE(model.duplicateScan().task());
}

TEST(MediaViewModelOtherPages, DuplicateScanStartsWithItsInputsAndGuard)
{
    QList<DuplicateScanInputs> runs;
    QList<QUuid> runIDs;
    MediaViewModel::Environment env;
    // There are two layers: the outer function is given the model and returns the one that is
    // called for a scan. Inside it the session and run must already count as current, or a scan
    // would take its own results for those of an old run.
    env.makeDuplicateScan = [&](MediaViewModel &m) {
        return [&](const QUuid &session, const QUuid &run, DuplicateScanInputs in) {
            EXPECT_TRUE(m.duplicateScan().isCurrentRun(session, run));
            runs.append(in);
            runIDs.append(run);
        };
    };
    ModelRig rig(std::move(env));
    MediaViewModel &model = *rig.model;
    rig.setItems({ mediaItem(QStringLiteral("IMG_0001.JPG")) });
    // With one photo the scan is done before it begins: it is marked as scanned and no task is
    // made. The flag is taken back below so that the next start begins from an unscanned state.
    model.duplicateScan().start();
    EXPECT_TRUE(model.duplicates()->hasScanned()) << "one photo: nothing to compare";
    EXPECT_FALSE(model.duplicateScan().task());

    model.duplicates()->setHasScanned(false);
    rig.setItems({ mediaItem(QStringLiteral("IMG_0001.JPG")), mediaItem(QStringLiteral("IMG_0002.PNG")),
        mediaItem(QStringLiteral("IMG_0003.MOV")) });
    model.duplicateScan().start();
    EXPECT_TRUE(model.duplicates()->phase().isRunning());
    // Of three items the JPG and the PNG are compared. The total is known as soon as the scan
    // starts, before the scan function has been seen to run.
    EXPECT_EQ(model.duplicates()->total(), 2) << "a video without a library duration is left out";
    model.duplicateScan().start();
    ModelRig::drain();
    ASSERT_EQ(runs.size(), 1) << "a second start while running does nothing";
    // The PNG is passed on as a screenshot though no album says so. No phone was set in this test,
    // so the udid handed over is empty.
    EXPECT_EQ(runs[0].screenshotIDs, QSet<QString> { QStringLiteral("/DCIM/100APPLE/IMG_0002.PNG") });
    EXPECT_EQ(runs[0].udid, QString());

    // The session's id is read before the reset, to ask afterwards about the same pair of ids the
    // scan was given. This is how late results of the old run are told from those of a new one.
    const QUuid session = model.sessionID();
    model.resetMediaSession(std::nullopt);
    EXPECT_FALSE(model.duplicateScan().isCurrentRun(session, runIDs[0])) << "a reset silences the old run";
    EXPECT_FALSE(model.duplicates()->phase().isRunning());
}

// A scan asked for while the photo library is read waits for the read; a
// catalogue that went meanwhile (a phone plugged in again is read through
// its old camera first, whose removal empties the catalogue until its
// successor's is read) gets no scan of what is left, which would find
// nothing and count as done: it stays unscanned, so the successor's
// completion starts the scan.
TEST(MediaViewModelOtherPages, AScanWaitingForTheLibraryBeginsNoneOverACatalogueThatWent)
{
    // Two ways for the catalogue to be gone: with no items left, or with its three items still
    // there but not complete. The second shows that having enough photos is not reason enough to
    // start.
    for (const bool emptied : { true, false }) {
        SCOPED_TRACE(emptied ? "emptied" : "being listed again");
        std::shared_ptr<QPromise<PhotoLibraryResult>> reader;
        int runs = 0;
        MediaViewModel::Environment env;
        env.loadPhotoLibrary = [&reader](const QString &) {
            reader = std::make_shared<QPromise<PhotoLibraryResult>>();
            reader->start();
            return reader->future();
        };
        env.makeDuplicateScan = [&runs](MediaViewModel &) {
            return [&runs](const QUuid &, const QUuid &, DuplicateScanInputs) { ++runs; };
        };
        ModelRig rig(std::move(env));
        MediaViewModel &model = *rig.model;
        const QString udid = QStringLiteral("phone");
        model.session().setUDID(udid);
        // The read has to be under way before the scan is asked for. Started the other way round,
        // the scan would have nothing to wait for.
        model.library().loadAlbums(udid);
        ASSERT_TRUE(reader);
        rig.setItems({ mediaItem(QStringLiteral("IMG_0001.JPG")), mediaItem(QStringLiteral("IMG_0002.JPG")),
            mediaItem(QStringLiteral("IMG_0003.JPG")) });
        model.duplicateScan().start();
        // The phase is running although no scan has been called yet: waiting for the library
        // already counts as running. It has to be ended again when the wait leads to nothing.
        ASSERT_TRUE(model.duplicates()->phase().isRunning()) << "waiting for the library";
        // The camera goes; the catalogue is not complete again yet.
        ASSERT_FALSE(model.scanner()->isCatalogComplete());
        if (emptied)
            rig.setItems({});
        // The read ends with an error, which ends the wait as well. Whether a scan follows is
        // decided now, from the catalogue as it is at this moment and not as it was when the scan
        // was asked for.
        reader->addResult(PhotoLibraryResult(PhotoLibraryReadError::ConnectFailed));
        reader->finish();
        ModelRig::drain();
        EXPECT_FALSE(model.duplicates()->phase().isRunning());
        // Marked as scanned, the page would show "no duplicates" for photos nobody compared. The
        // flag stays off, and the run count of zero shows that the scan function was not called
        // with the leftovers either.
        EXPECT_FALSE(model.duplicates()->hasScanned()) << "the next complete catalogue scans";
        EXPECT_EQ(runs, 0);
        reader.reset();
    }
}

} // namespace
