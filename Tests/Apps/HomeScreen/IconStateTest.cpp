// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/IconState.h"
#include "IconStateItems.h"
#include "PrintTo.h"

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;
namespace Layout = Qivo::HomeScreenLayout;

// Checks how single items of an icon state are classified and named, and how an IconState copies,
// moves and parses its tree. The first two tests run tables of items through tree and pass the
// borrowed plist pointer to the layout functions. Many rows change one key of a plain app, so a
// failing row points at the key that decides. Widgets, folders and app icons exclude one another,
// and a movable app is an app icon that meets further conditions.
TEST(IconState, ClassifiesEveryKindOfItem)
{
    struct Case
    {
        const char *name;
        QVariant item;
        // An app icon is movable only if its display identifier, when it is a string, equals the
        // bundle identifier, and its icon type, when present, is "app".
        bool widget, folder, appIcon, movable;
    };
    const QString id = QStringLiteral("com.example.mail");
    // The map is taken by value, so each row changes its own copy and plain stays as it is for the
    // next.
    auto with = [&](QVariantMap map, const char *key, const QVariant &v) {
        map.insert(QLatin1String(key), v);
        return map;
    };
    const QVariantMap plain = app(id);
    const QVariantMap noDisplay { { QStringLiteral("bundleIdentifier"), id } };
    // Several rows mark borders: an empty iconLists leaves an app an app while a list with one
    // page does not, gridSize counts whatever its type, and the widget mark wins over the folder
    // mark. A custom item is a widget only when it has an element.
    const Case cases[] = {
        { "app", plain, false, false, true, true },
        { "app without display identifier", noDisplay, false, false, true, true },
        { "shown under another identifier", with(plain, "displayIdentifier", QStringLiteral("com.example.clip")), false,
            false, true, false },
        { "display identifier not a string counts as absent", with(noDisplay, "displayIdentifier", 5), false, false,
            true, true },
        { "icon type app", with(plain, "iconType", QStringLiteral("app")), false, false, true, true },
        { "icon type other", with(plain, "iconType", QStringLiteral("bookmark")), false, false, true, false },
        { "empty icon lists", with(plain, "iconLists", QVariantList()), false, false, true, true },
        { "non-empty icon lists", with(plain, "iconLists", QVariantList { QVariant(QVariantList()) }), false, false,
            false, false },
        { "empty bundle identifier", app(QString()), false, false, false, false },
        { "bundle identifier a number", QVariantMap { { QStringLiteral("bundleIdentifier"), 7 } }, false, false, false,
            false },
        { "grid size of any type", with(plain, "gridSize", 2), false, false, false, false },
        { "container identifier", with(plain, "containerBundleIdentifier", QStringLiteral("x")), false, false, false,
            false },
        { "folder", folder(QStringLiteral("Work"), {}), false, true, false, false },
        { "folder by icon type", QVariantMap { { QStringLiteral("iconType"), QStringLiteral("folder") } }, false, true,
            false, false },
        { "widget", widget(), true, false, false, false },
        { "widget by icon type", QVariantMap { { QStringLiteral("iconType"), QStringLiteral("widget") } }, true, false,
            false, false },
        { "folder marked as widget is a widget",
            with(folder(QStringLiteral("W"), {}), "elementType", QStringLiteral("widget")), true, false, false, false },
        { "custom with one element",
            QVariantMap { { QStringLiteral("iconType"), QStringLiteral("custom") },
                { QStringLiteral("elements"), QVariantList { 1 } } },
            true, false, false, false },
        { "custom with no element",
            QVariantMap { { QStringLiteral("iconType"), QStringLiteral("custom") },
                { QStringLiteral("elements"), QVariantList() } },
            false, false, false, false },
        { "web clip", webClip(QStringLiteral("com.apple.webapp.1")), false, false, false, false },
        { "not a dictionary", QVariant(id), false, false, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pointers from get() belong to item, so it has to live through all four checks.
        const IconState item = tree(c.item);
        ASSERT_TRUE(item);
        EXPECT_EQ(Layout::isWidget(item.get()), c.widget);
        EXPECT_EQ(Layout::isFolder(item.get()), c.folder);
        EXPECT_EQ(Layout::isAppIcon(item.get()), c.appIcon);
        EXPECT_EQ(Layout::isMovableApp(item.get()), c.movable);
    }
    // A null node is answered with false, so callers may pass on a failed lookup.
    EXPECT_FALSE(Layout::isAppIcon(nullptr));
}

TEST(IconState, NamesFallBackToTheBundleIdentifier)
{
    struct Case
    {
        const char *name;
        QVariantMap item;
        QString bundleId, displayName;
    };
    const QString id = QStringLiteral("com.example.mail");
    // A displayName that is a number is ignored as if it were absent.
    QVariantMap numeric { { QStringLiteral("bundleIdentifier"), id }, { QStringLiteral("displayName"), 3 } };
    // The name comes from displayName and falls back to the bundle identifier. The web clip has no
    // bundle identifier, so that one is empty while its displayName "clip" is still used. In the
    // second row app() leaves the key out, which tests a missing name.
    const Case cases[] = {
        { "named", app(id, QStringLiteral("Mail")), id, QStringLiteral("Mail") },
        { "empty name", app(id, QString()), id, id },
        { "name of another type", numeric, id, id },
        { "no bundle identifier", webClip(QStringLiteral("clip")), QString(), QStringLiteral("clip") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const IconState item = tree(c.item);
        EXPECT_EQ(Layout::bundleIdentifier(item.get()), c.bundleId);
        EXPECT_EQ(Layout::displayName(item.get()), c.displayName);
    }
}

TEST(IconState, CopiesAreDeepAndOwnTheirTree)
{
    // Two elements, a dock with one app and an empty page, so the array size starts at 2.
    IconState original = state({ { app(QStringLiteral("a")) }, {} });
    IconState copy = original;
    // The page is added to the copy only: the original must stay at 2 elements while the copy
    // grows to 3. A shared tree would show 3 in both.
    copy.append(tree(QVariantList { app(QStringLiteral("b")) }));
    EXPECT_EQ(plist_array_get_size(original.get()), 2u);
    EXPECT_EQ(plist_array_get_size(copy.get()), 3u);
    IconState moved = std::move(copy);
    // Moving hands the tree over and leaves the source null, so the tree has one owner at a time.
    EXPECT_TRUE(copy.isNull());
    EXPECT_EQ(plist_array_get_size(moved.get()), 3u);
    // Bytes that are no plist give a null state, which callers have to check for.
    EXPECT_TRUE(IconState::parse(QByteArrayLiteral("not a plist")).isNull());
}
