// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/LayoutPlans.h"
#include "IconStateItems.h"
#include "PrintTo.h"

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;
using namespace Qivo::HomeScreenLayout;

namespace {

using Lists = QList<QStringList>;

QString s(const char *text)
{
    return QLatin1String(text);
}

QVariantMap a(const char *id)
{
    return app(QLatin1String(id));
}

// Folds a missing plan into a value that no real layout has, so one table column can expect either
// outcome.
Lists sig(const std::optional<IconState> &state)
{
    return state ? signatures(*state) : Lists { { s("<none>") } };
}

QVariantList apps(std::initializer_list<const char *> ids)
{
    QVariantList list;
    for (const char *id : ids)
        list.append(a(id));
    return list;
}

} // namespace

TEST(LayoutPlans, SortByNameOrdersMovableAppsInTheirOwnPositions)
{
    const QLocale english(QLocale::English);
    struct Case
    {
        const char *name;
        IconState state;
        Lists expected;
    };
    // The differing display identifier makes this an app icon that is not movable. Its name "AAA"
    // would sort first, so it shows at once if it is moved by mistake.
    const QVariantMap clip = [] {
        QVariantMap m = app(QStringLiteral("com.x.clip"), QStringLiteral("AAA"));
        m.insert(QStringLiteral("displayIdentifier"), QStringLiteral("com.x.clip.shown"));
        return m;
    }();
    // In the second row z, b and m are movable and hold three places: the first of page one and
    // both of page two. Sorted by name they are Bee, Em, Zed, so b goes to page one, and m and z
    // to page two. The dock takes no part, and equal names keep the order they had.
    const Case cases[] = {
        { "case ignored, digits as numbers",
            state(
                { { a("dock") }, { app(s("a10"), s("App 10")), app(s("a9"), s("App 9")), app(s("a2"), s("app 2")) } }),
            { { s("dock") }, { s("a2"), s("a9"), s("a10") } } },
        { "across pages, others stay at their index",
            state({ {},
                { app(s("z"), s("Zed")), widget(), folder(s("F"), { apps({ "f2", "f1" }) }), webClip(s("w")), clip },
                { app(s("b"), s("Bee")), app(s("m"), s("Em")) } }),
            { {}, { s("b"), s("?"), s("folder:F:f2,f1"), s("w"), s("com.x.clip") }, { s("m"), s("z") } } },
        { "already in order", state({ {}, { app(s("a"), s("A")), app(s("b"), s("B")) } }), { { s("<none>") } } },
        { "only the dock", state({ { app(s("b"), s("B")), app(s("a"), s("A")) } }), { { s("<none>") } } },
        { "equal names keep their order",
            state({ {}, { app(s("y"), s("Same")), app(s("x"), s("Same")), app(s("a"), s("A")) } }),
            { {}, { s("a"), s("y"), s("x") } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sig(planSortByName(c.state, english)), c.expected);
    }
}

TEST(LayoutPlans, MostUsedFirstBringsTheTopAppsToTheFirstPage)
{
    struct Case
    {
        const char *name;
        IconState state;
        OpenCounts opens;
        int pageSize;
        Lists expected;
    };
    // With a page size of 3 the widget leaves two places, both taken.
    const QVariantList fullFirst { widget(), a("X"), a("Y") };
    // In the first row A and B get the two places, the most opened one last, and X and Y move to
    // where A and B stood. In the third T leaves its folder as a plain app, the empty folder goes
    // and X takes its place. In the fifth there is room for four: c, d and e come in, a stays and
    // b moves to the next page.
    const Case cases[] = {
        { "two slots take A then B; X and Y take their places",
            state({ { a("d") }, fullFirst, apps({ "p" }), { a("q"), a("A"), a("B") } }),
            { { s("A"), 5 }, { s("B"), 9 } }, 3,
            { { s("d") }, { s("?"), s("A"), s("B") }, { s("p") }, { s("q"), s("X"), s("Y") } } },
        { "a folder among the slots moves to the front",
            state({ {}, { widget(), folder(s("F"), { apps({ "f" }) }), a("X"), a("Y") }, { a("A"), a("B") } }),
            { { s("A"), 5 }, { s("B"), 9 } }, 4,
            { {}, { s("?"), s("folder:F:f"), s("A"), s("B") }, { s("X"), s("Y") } } },
        { "a top app alone in a folder takes the folder with it",
            state({ {}, { widget(), a("X") }, { folder(s("Solo"), { apps({ "T" }) }), a("k") } }), { { s("T"), 3 } }, 2,
            { {}, { s("?"), s("T") }, { s("X"), s("k") } } },
        { "nothing opened", state({ {}, apps({ "a", "b" }), apps({ "c" }) }), {}, 24, { { s("<none>") } } },
        { "free room on a first page without widget", state({ {}, apps({ "a", "b" }), apps({ "c", "d", "e" }) }),
            { { s("c"), 1 }, { s("d"), 2 }, { s("e"), 3 } }, 4,
            { {}, { s("a"), s("c"), s("d"), s("e") }, { s("b") } } },
        { "already first", state({ {}, { widget(), a("A") }, apps({ "b" }) }), { { s("A"), 9 } }, 24,
            { { s("<none>") } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sig(planMostUsedFirst(c.state, c.opens, c.pageSize)), c.expected);
    }
}

TEST(LayoutPlans, MostUsedFirstFillsTheFreeRoomOfTheFirstPage)
{
    QVariantList first;
    for (int i = 0; i < 20; ++i)
        first.append(app(QStringLiteral("f%1").arg(i)));
    QVariantList later;
    OpenCounts opens;
    // The counts fall from 10 for o0 to 5 for o5, so no two apps tie.
    for (int i = 0; i < 6; ++i) {
        later.append(app(QStringLiteral("o%1").arg(i)));
        opens.insert(QStringLiteral("o%1").arg(i), 10 - i);
    }
    // 20 apps and a page size of 24 leave four free places. Six apps come in, so 20 + 6 - 24 = 2
    // apps have to leave the page.
    const auto planned = planMostUsedFirst(state({ {}, first, later }), opens, 24);
    ASSERT_TRUE(planned);
    const Lists lists = signatures(*planned);
    // An assertion, because the at() calls below need all three lists.
    ASSERT_EQ(lists.size(), 3);
    EXPECT_EQ(lists.at(1).size(), 24);
    // The top six hold the first page's twenty slots and four more places;
    // the most opened app stands last.
    EXPECT_EQ(lists.at(1).last(), s("o0"));
    EXPECT_TRUE(lists.at(1).contains(s("o5")));
    // The two apps the page had no room for fill the first places the top apps left.
    EXPECT_EQ(lists.at(2), (QStringList { s("f18"), s("f19") }));
}

TEST(LayoutPlans, FillingTheFirstPageIsDroppedWhenItWouldMoveAWidget)
{
    // With the free room filled, "c" would leave the third page and its
    // widget would shift; without it, "c" trades places with "x" instead.
    const IconState current = state({ {}, { a("x") }, { a("c"), widget() } });
    // Calls the arranging step directly with filling switched on, to show that it would shift the
    // widget and that the planner has a reason to drop it.
    EXPECT_NE(widgetPositions(*arrangeMostUsed(current, { { s("c"), 2 }, { s("y"), 1 } }, 24, true)),
        widgetPositions(current));
    // The trade puts x at the index c had, so the widget keeps index 1 on its page.
    EXPECT_EQ(sig(planMostUsedFirst(current, { { s("c"), 2 } }, 24)), (Lists { {}, { s("c") }, { s("x"), s("?") } }));
}

TEST(LayoutPlans, GroupByCategoryGathersAppsIntoFolders)
{
    struct Case
    {
        const char *name;
        IconState state;
        CategoryMap categories;
        Lists expected;
    };
    // Nine apps fill one folder page exactly.
    QVariantList nine;
    for (int i = 1; i <= 9; ++i)
        nine.append(app(QStringLiteral("g%1").arg(i)));
    const CategoryMap games { { s("a"), s("Games") }, { s("b"), s("Games") }, { s("n"), s("News") } };
    // A new folder needs two apps of a category, while one is enough to join a folder that exists.
    // The new folder stands where the first of its apps stood. The app in the dock stays there,
    // although its category matches. Signatures run folder pages together, so the row with the
    // full page shows the order of the apps but not the page break. Pages emptied by grouping are
    // removed.
    const Case cases[] = {
        { "two apps make a new folder in place of the first", state({ { a("a") }, apps({ "x", "a", "y", "b" }) }),
            games, { { s("a") }, { s("x"), s("folder:Games:a,b"), s("y") } } },
        { "one app joins an existing folder", state({ {}, { folder(s("News"), { apps({ "m" }) }), a("n") } }), games,
            { {}, { s("folder:News:m,n") } } },
        { "a full last folder page gets a new one", state({ {}, { folder(s("Games"), { nine }) }, apps({ "a" }) }),
            games, { {}, { s("folder:Games:g1,g2,g3,g4,g5,g6,g7,g8,g9,a") } } },
        { "one app without a folder is left alone", state({ {}, apps({ "a", "n" }) }), games, { { s("<none>") } } },
        { "apps before the last widget are not taken", state({ {}, { a("a"), widget(), a("b"), a("z") } }),
            { { s("a"), s("G") }, { s("b"), s("G") }, { s("z"), s("G") } },
            { {}, { s("a"), s("?"), s("folder:G:b,z") } } },
        { "an empty folder name never groups", state({ {}, apps({ "a", "b" }) }), { { s("a"), {} }, { s("b"), {} } },
            { { s("<none>") } } },
        { "a page left empty goes", state({ {}, { folder(s("News"), {}) }, apps({ "n" }) }), games,
            { {}, { s("folder:News:n") } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sig(planGroupByCategory(c.state, c.categories)), c.expected);
    }
}

TEST(LayoutPlans, NewFolderHasExactlyThreeKeys)
{
    const auto planned
        = planGroupByCategory(state({ {}, apps({ "a", "b" }) }), { { s("a"), s("G") }, { s("b"), s("G") } });
    ASSERT_TRUE(planned);
    // Index 0 is the dock, so the path goes to the first page and its first item.
    const QVariantMap made = value(*planned).toList().at(1).toList().at(0).toMap();
    // QVariantMap keeps its keys sorted, so the expected list is alphabetical.
    EXPECT_EQ(made.keys(), (QStringList { s("displayName"), s("iconLists"), s("listType") }));
}

TEST(LayoutPlans, FolderPagesHoldNineApps)
{
    QVariantList twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(app(QStringLiteral("n%1").arg(i)));
    QList<IconState> appsToAdd;
    for (const QVariant &entry : twelve)
        appsToAdd.append(tree(entry));
    // The empty first page is filled before the second: it takes nine of the twelve apps, and the
    // other three join a and b to make five.
    const QList<IconState> pages = fillFolderPages({ tree(QVariantList {}), tree(apps({ "a", "b" })) }, appsToAdd);
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(plist_array_get_size(pages.at(0).get()), 9u);
    EXPECT_EQ(plist_array_get_size(pages.at(1).get()), 5u);
}

TEST(LayoutPlans, RemovingAppsEmptiesFoldersAndKeepsOthers)
{
    const QSet<QString> gone { s("a"), s("b") };
    // An app that is gone leaves nothing behind, which the caller sees as an empty optional.
    EXPECT_FALSE(removingApps(tree(a("a")).get(), gone));
    // Each page loses its only app, so the folder goes as a whole.
    EXPECT_FALSE(removingApps(tree(folder(s("F"), { apps({ "a" }), apps({ "b" }) })).get(), gone));
    // The argument is a temporary that is destroyed at the end of this statement, so the result
    // must own its tree to be read below.
    const auto kept = removingApps(tree(folder(s("F"), { apps({ "a" }), apps({ "c" }) })).get(), gone);
    ASSERT_TRUE(kept);
    EXPECT_EQ(signature(kept->get()), s("folder:F:c"));
    // A widget has no bundle identifier to match and comes back as it was.
    EXPECT_EQ(signature(removingApps(tree(widget()).get(), gone)->get()), s("?"));
}

TEST(LayoutPlans, SameLayoutIgnoresOnlyWhatTheExpectedStateDoesNotKnow)
{
    struct Case
    {
        const char *name;
        IconState actual;
        bool same;
    };
    // Knows d, x, f and y; other apps in the actual state count as new.
    const IconState expected = state({ { a("d") }, { a("x"), folder(s("F"), { apps({ "f" }) }) }, apps({ "y" }) });
    // New apps are skipped in the dock, on a page and on a page of their own. Inside a folder they
    // do count: the extra g makes F differ. An empty page before y also counts, because it moves y
    // to another page.
    const Case cases[] = {
        { "identical", state({ { a("d") }, { a("x"), folder(s("F"), { apps({ "f" }) }) }, apps({ "y" }) }), true },
        { "new apps anywhere",
            state({ { a("d"), a("n") }, { a("n2"), a("x"), folder(s("F"), { apps({ "f" }) }) }, apps({ "y" }),
                apps({ "n3" }) }),
            true },
        { "order differs", state({ { a("d") }, { folder(s("F"), { apps({ "f" }) }), a("x") }, apps({ "y" }) }), false },
        { "an app missing", state({ { a("d") }, { a("x"), folder(s("F"), { apps({ "f" }) }) }, {} }), false },
        { "folder content differs",
            state({ { a("d") }, { a("x"), folder(s("F"), { apps({ "f", "g" }) }) }, apps({ "y" }) }), false },
        { "fewer elements", state({ { a("d") }, { a("x"), folder(s("F"), { apps({ "f" }) }) } }), false },
        { "a surplus page of known items",
            state({ { a("d") }, { a("x"), folder(s("F"), { apps({ "f" }) }) }, {}, apps({ "y" }) }), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The order of the arguments matters: unknown apps are ignored only in the second, while
        // an app missing there makes the layouts differ.
        EXPECT_EQ(sameLayout(expected, c.actual), c.same);
    }
}

TEST(LayoutPlans, RestrictToInstalledDropsGoneAppsAndEmptyFolders)
{
    struct Case
    {
        const char *name;
        IconState stored;
        Lists expected;
    };
    // y is installed although it lies inside a folder, so a stored layout may place it anywhere.
    const IconState current = state({ { a("d") }, { a("x"), folder(s("F"), { apps({ "y" }) }) }, { webClip(s("w")) } });
    // In the second row Old has one page with a gone app and one empty page, so nothing is left to
    // keep it. In the third the clip v stays although the current state lacks it, since without a
    // bundle identifier it cannot be looked up. "junk" is no array, stays in place and shows as an
    // empty list.
    const Case cases[] = {
        { "apps gone are dropped, at any depth",
            state({ { a("d"), a("gone") }, { folder(s("F"), { apps({ "y", "gone" }) }), a("x") } }),
            { { s("d") }, { s("folder:F:y"), s("x") } } },
        { "a folder holding only a gone app is dropped",
            state({ { a("d") }, { folder(s("Old"), { apps({ "gone" }), {} }), a("x"), a("y") } }),
            { { s("d") }, { s("x"), s("y") } } },
        { "items without a bundle identifier and non-arrays stay",
            tree(QVariantList { QVariantList { a("d") }, QStringLiteral("junk"), QVariantList { webClip(s("v")) } }),
            { { s("d") }, {}, { s("v") } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signatures(restrictToInstalled(c.stored, current)), c.expected);
    }
}

TEST(LayoutPlans, MissingAppsGoToTheLastPageThenNewPages)
{
    const IconState current
        = state({ { a("d") }, apps({ "a", "b" }), { folder(s("F"), { apps({ "n1", "n2" }) }), a("n3") } });
    // Missing are n1 and n2 from the folder and n3 from the page. With a page size of 3 the last
    // page has room for n1 only, so n2 and n3 start a new page. They are added as single apps,
    // without their folder.
    EXPECT_EQ(signatures(addingMissingApps(state({ { a("d") }, apps({ "b", "a" }) }), current, 3)),
        (Lists { { s("d") }, { s("b"), s("a"), s("n1") }, { s("n2"), s("n3") } }));
    // With only a dock there is no last page to fill; a page is made and the dock is left alone.
    EXPECT_EQ(signatures(addingMissingApps(state({ { a("d") } }), state({ { a("d") }, apps({ "n" }) }), 24)),
        (Lists { { s("d") }, { s("n") } }));
    const IconState whole = state({ { a("d") }, apps({ "a" }) });
    // Nothing is missing, so no empty page may be added.
    EXPECT_EQ(signatures(addingMissingApps(whole, whole, 24)), signatures(whole));
}

TEST(LayoutPlans, SignaturesNameWhatIdentifiesAnItem)
{
    struct Case
    {
        const char *name;
        QVariant item;
        QString expected;
    };
    // A folder shows its name and its apps, with its pages joined by commas and no mark between
    // them: a,b and c become "a,b,c". Items without a usable identifier all show as "?", so
    // signatures cannot tell two widgets apart.
    const Case cases[] = {
        { "app", a("com.x"), s("com.x") },
        { "folder", folder(s("F"), { apps({ "a", "b" }), apps({ "c" }) }), s("folder:F:a,b,c") },
        { "folder without name or lists", QVariantMap { { s("listType"), s("folder") } }, s("folder::") },
        { "web clip", webClip(s("com.web")), s("com.web") },
        { "display identifier not a string", QVariantMap { { s("displayIdentifier"), 4 } }, s("?") },
        { "nothing", QVariantMap { { s("x"), 1 } }, s("?") },
        { "not a dictionary", QVariant(4), s("?") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signature(tree(c.item).get()), c.expected);
    }
}
