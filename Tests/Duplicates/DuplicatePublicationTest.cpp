// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicatePublication.h"
#include "Media/Model/MediaDuplicateState.h"

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::Duplicates;

namespace {

// The path doubles as the id, so the same string serves for lookups and for the stem rules. A path
// without a slash becomes the name as a whole.
MediaItem item(const QString &path, MediaItem::MediaType type = MediaItem::MediaType::Photo)
{
    MediaItem m;
    m.id = path;
    m.name = path.section(QLatin1Char('/'), -1);
    m.type = type;
    m.size = 100;
    return m;
}

// Without a reason the group compares equal to one whose reason was cleared, which is how the
// expected results below are written.
DuplicateGroup group(QStringList ids, std::optional<DuplicateKeepReason> reason = std::nullopt)
{
    DuplicateGroup g;
    g.itemIDs = std::move(ids);
    g.keepReason = reason;
    return g;
}

// Stands in for the media library. Tests fill the three members, and catalog() hands them out
// through callbacks, so a change made later is seen by a catalog that already exists.
struct World
{
    QHash<QString, MediaItem> items;
    AssetMatches matches;
    QSet<QString> shared;

    // Returns the path so that a test can keep it as the item's id.
    QString add(const QString &path, MediaItem::MediaType type = MediaItem::MediaType::Photo)
    {
        items.insert(path, item(path, type));
        return path;
    }
    // The callbacks capture this, so neither the catalog nor a callback copied out of it may
    // outlive the World.
    Catalog catalog() const
    {
        return Catalog { [this](const QString &id) -> std::optional<MediaItem> {
                            const auto found = items.constFind(id);
                            return found == items.constEnd() ? std::nullopt : std::optional<MediaItem>(*found);
                        },
            [this] { return matches; },
            [this](const QList<MediaItem> &list) {
                // Answers with the subset of the given items that is shared, not with the whole
                // set.
                QSet<QString> ids;
                for (const MediaItem &m : list) {
                    if (shared.contains(m.id))
                        ids.insert(m.id);
                }
                return ids;
            } };
    }
};

// e1 is the edited copy of p1, since their stems agree once the E is dropped. other1 has the file
// name of p1 in another folder and so counts as a different picture.
const QString p1 = QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC");
const QString e1 = QStringLiteral("/DCIM/100APPLE/IMG_E0001.JPG");
const QString p2 = QStringLiteral("/DCIM/100APPLE/IMG_0002.HEIC");
const QString p3 = QStringLiteral("/DCIM/100APPLE/IMG_0003.HEIC");
const QString other1 = QStringLiteral("/DCIM/101APPLE/IMG_0001.HEIC");

} // namespace

TEST(DuplicatePublicationTest, libraryListsByAlbumAndTypeInKeyOrder)
{
    QList<MediaItem> candidates { item(QStringLiteral("a")), item(QStringLiteral("b")),
        item(QStringLiteral("v"), MediaItem::MediaType::Video), item(QStringLiteral("c")), item(QStringLiteral("d")),
        item(QStringLiteral("lone")) };
    const AssetMatches matches { { QStringLiteral("a"), 1 }, { QStringLiteral("b"), 2 }, { QStringLiteral("v"), 3 },
        { QStringLiteral("c"), 4 }, { QStringLiteral("d"), 5 }, { QStringLiteral("lone"), 6 } };
    QHash<qint64, LibraryAsset> assets;
    // Takes the album as an optional because an asset need not belong to one.
    const auto asset = [&](qint64 id, std::optional<qint64> album) {
        LibraryAsset a;
        a.id = id;
        a.duplicateAlbum = album;
        assets.insert(id, a);
    };
    // Album 9 holds a, b and the video v, album 10 holds c and d, and album 11 only lone. Lists
    // are split by type, so v is left alone and, like lone, gives no list.
    asset(1, 9);
    asset(2, 9);
    asset(3, 9);
    asset(4, 10);
    asset(5, 10);
    asset(6, 11);
    // Album 10 comes before album 9, as it does when keys are compared as text and not as numbers.
    EXPECT_EQ(libraryDuplicateLists(candidates, matches, assets),
        (QList<QStringList> {
            { QStringLiteral("c"), QStringLiteral("d") }, { QStringLiteral("a"), QStringLiteral("b") } }));
}

TEST(DuplicatePublicationTest, identityKeys)
{
    struct Case
    {
        QString path;
        std::optional<QString> stem;
        bool edited;
    };
    // A stem is the lower-case path without its extension, and an E before the digits is removed
    // and reported as edited. IMG_E0001.JPG and IMG_0001.MOV thus share one stem. The folder stays
    // part of it, a leading dot in the name is dropped, and anything but digits after the prefix
    // gives no stem.
    const Case cases[] = {
        { p1, QStringLiteral("/dcim/100apple/img_0001"), false },
        { e1, QStringLiteral("/dcim/100apple/img_0001"), true },
        { QStringLiteral("/DCIM/100APPLE/IMG_0001.MOV"), QStringLiteral("/dcim/100apple/img_0001"), false },
        { other1, QStringLiteral("/dcim/101apple/img_0001"), false },
        { QStringLiteral("/DCIM/100APPLE/IMG_0001"), QStringLiteral("/dcim/100apple/img_0001"), false },
        { QStringLiteral("/DCIM/100APPLE/.img_1"), QStringLiteral("/dcim/100apple/img_1"), false },
        // Not camera names: they must never stand for another picture.
        { QStringLiteral("/DCIM/100APPLE/IMG_E.JPG"), std::nullopt, false },
        { QStringLiteral("/DCIM/100APPLE/IMG_EDIT.JPG"), std::nullopt, false },
        { QStringLiteral("/DCIM/100APPLE/IMG_12a4.JPG"), std::nullopt, false },
        { QStringLiteral("/DCIM/100APPLE/DSC_0001.JPG"), std::nullopt, false },
    };
    for (const Case &c : cases) {
        const auto stem = stemKey(item(c.path));
        EXPECT_EQ(stem.has_value(), c.stem.has_value()) << qPrintable(c.path);
        // A mismatch in presence is already reported above; reading an empty optional here would
        // be undefined.
        if (stem && c.stem) {
            EXPECT_EQ(stem->key, *c.stem) << qPrintable(c.path);
            EXPECT_EQ(stem->edited, c.edited) << qPrintable(c.path);
        }
    }
    const AssetMatches matches { { p1, 42 } };
    // The file key keeps the case of the path, while the stem key is in lower case. The order of
    // the keys is checked too.
    EXPECT_EQ(duplicateIdentityKeys(p1, matches, item(p1)),
        (QStringList { QStringLiteral("file:") + p1, QStringLiteral("asset:42"),
            QStringLiteral("stem:/dcim/100apple/img_0001") }));
    // Without a match or an item, only the key made from the id itself remains.
    EXPECT_EQ(duplicateIdentityKeys(QStringLiteral("x"), {}, std::nullopt), QStringList { QStringLiteral("file:x") });
}

TEST(DuplicatePublicationTest, collapse)
{
    World w;
    for (const QString &p : { p1, e1, p2, p3, other1 })
        w.add(p);
    // Two files of one library asset. p1, e1 and other1 have no match, so only their stems can
    // relate them.
    w.matches = { { p2, 7 }, { p3, 7 } };
    // The callback outlives the temporary catalog, which is fine as it refers to w.
    const auto lookup = w.catalog().itemWithID;
    struct Case
    {
        const char *what;
        DuplicateGroup in;
        std::optional<DuplicateGroup> out;
    };
    // The reason belongs to the first member. It goes when that one is dropped, as with e1 in the
    // first row, and stays when a later one is, as with p3 in the third. A group left with one
    // member is no group and becomes null.
    const Case cases[] = {
        { "the edit gives way to its original and the reason goes", group({ e1, p1, p2 }, DuplicateKeepReason::Faces),
            group({ p1, p2 }) },
        { "an original with its edit alone disappears", group({ p1, e1 }), std::nullopt },
        { "one library asset twice: the first stays", group({ p2, p3, p1 }, DuplicateKeepReason::Sharpness),
            group({ p2, p1 }, DuplicateKeepReason::Sharpness) },
        { "the same number in another folder is another picture", group({ p1, other1 }), group({ p1, other1 }) },
        { "nothing to collapse: unchanged", group({ p1, p2 }, DuplicateKeepReason::Faces),
            group({ p1, p2 }, DuplicateKeepReason::Faces) },
    };
    for (const Case &c : cases)
        EXPECT_EQ(collapseEditedCopies(c.in, w.matches, lookup), c.out) << c.what;
}

TEST(DuplicatePublicationTest, publication)
{
    World w;
    const QString a = w.add(QStringLiteral("/DCIM/100APPLE/IMG_0010.JPG"));
    const QString b = w.add(QStringLiteral("/DCIM/100APPLE/IMG_0011.JPG"));
    const QString c = w.add(QStringLiteral("/DCIM/100APPLE/IMG_0012.JPG"));
    const QString d = w.add(QStringLiteral("/DCIM/100APPLE/IMG_0013.JPG"));
    const QString v1 = w.add(QStringLiteral("/DCIM/100APPLE/IMG_0020.MOV"), MediaItem::MediaType::Video);
    const QString v2 = w.add(QStringLiteral("/DCIM/100APPLE/IMG_0021.MOV"), MediaItem::MediaType::Video);
    const QString s1 = w.add(QStringLiteral("/DCIM/100APPLE/IMG_0030.JPG"));
    const QString s2 = w.add(QStringLiteral("/DCIM/100APPLE/IMG_0031.JPG"));
    w.shared = { s1, s2 };
    MediaDuplicateState state;

    // The first id of a group is its keeper, so the default marks are the others: b here, and none
    // for the videos.
    publishDuplicateGroups(state, { group({ a, b }), group({ v1, v2 }) }, w.catalog());
    EXPECT_EQ(state.groups(), (QList<DuplicateGroup> { group({ a, b }), group({ v1, v2 }) }));
    EXPECT_EQ(state.selection(), QSet<QString> { b }) << "video groups are shown unmarked";

    // A later result that lists a new group first: known groups keep their place.
    publishDuplicateGroups(state, { group({ c, d }), group({ b, a }), group({ s1, s2 }) }, w.catalog());
    // The video group is missing from the second result and disappears. The group of a and b stays
    // first and takes over its new order, with b as keeper.
    EXPECT_EQ(state.groups(), (QList<DuplicateGroup> { group({ b, a }), group({ c, d }), group({ s1, s2 }) }));
    // The mark moves from b to a because the user has touched neither, so the defaults follow the
    // new keeper.
    EXPECT_EQ(state.selection(), (QSet<QString> { a, d })) << "shared items are never marked by default";

    // What the user changed stays; a touched id whose group went is dropped.
    toggleDuplicateSelection(state, d, { c, d }); // unmark
    // This has to come before b is toggled: while a is marked, b is the last unmarked member and
    // could not be marked.
    toggleDuplicateSelection(state, a, { b, a }); // unmark, then mark the keeper
    toggleDuplicateSelection(state, b, { b, a });
    // The video group is no longer published, so this leaves a touched id that the next
    // publication has to drop.
    toggleDuplicateSelection(state, v1, { v1, v2 });
    publishDuplicateGroups(state, { group({ b, a }), group({ c, d }) }, w.catalog());
    // By default a and d would be marked. Both were unmarked by hand, so only b remains, although
    // it is the keeper.
    EXPECT_EQ(state.selection(), (QSet<QString> { b }));
    // The first group has kept its place 0 through all three publications, although a is no longer
    // its first member.
    EXPECT_EQ(state.order.value(a), 0);
}

TEST(DuplicatePublicationTest, marksAndDeletion)
{
    MediaDuplicateState state;
    const QStringList pair { QStringLiteral("a"), QStringLiteral("b") };
    toggleDuplicateSelection(state, QStringLiteral("a"), pair);
    EXPECT_EQ(state.selection(), QSet<QString> { QStringLiteral("a") });
    // Marking b as well would leave no member to keep, so the mark is refused, but b still counts
    // as touched.
    toggleDuplicateSelection(state, QStringLiteral("b"), pair);
    EXPECT_EQ(state.selection(), QSet<QString> { QStringLiteral("a") }) << "the last unmarked member stays";
    EXPECT_TRUE(state.touched.contains(QStringLiteral("b")));
    // Makes the given id the one to keep: a loses its mark and b gets one, whatever was marked
    // before.
    setDuplicateSelection(state, QStringLiteral("a"), pair);
    EXPECT_EQ(state.selection(), QSet<QString> { QStringLiteral("b") });
    // z is not in the pair, so no member is spared and both get marked. Unlike toggling, this can
    // mark a whole group, which is why the deletion below checks for it again.
    setDuplicateSelection(state, QStringLiteral("z"), pair);
    EXPECT_EQ(state.selection(), (QSet<QString> { QStringLiteral("a"), QStringLiteral("b") }));

    const QList<DuplicateGroup> groups { group(pair),
        group({ QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e") }) };
    // a and b are the whole first group, so neither is deleted. In the second group c and e stay
    // unmarked, so d may go.
    EXPECT_EQ(duplicateDeletionIDs({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d") }, groups),
        QSet<QString> { QStringLiteral("d") })
        << "a fully marked group deletes nothing";
}
