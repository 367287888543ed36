// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/SpringboardReader.h"

#include "LongNames.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace Qivo;
using namespace Qivo::SpringboardReader;

namespace {

// Checks how home screen state, given as nested QVariant lists and maps, becomes a page, a dock
// and icons. Helper functions build single entries of that state, and Phone answers icon requests
// while recording them. Tests hand it over with std::ref, alone or wrapped in IconBudget and
// IconMemo, so the counts read afterwards belong to the object that was really asked. Other tests
// cover grid sizes, placeholder and wallpaper pictures, reads with no phone to answer, and
// over-long names.
QVariant app(const QString &bundleId, const std::optional<QString> &name = std::nullopt)
{
    QVariantMap map { { QStringLiteral("bundleIdentifier"), bundleId } };
    if (name)
        map.insert(QStringLiteral("displayName"), *name);
    return map;
}

// An empty firstPage still writes iconLists, as a list without pages, while withLists = false
// leaves the key out. The difference matters: the page test expects the first to stay as a folder
// with no icons and the second to be dropped.
QVariant folder(const QString &name, const QVariantList &firstPage, bool withLists = true)
{
    QVariantMap map { { QStringLiteral("displayName"), name },
        { QStringLiteral("listType"), QStringLiteral("folder") } };
    if (withLists)
        map.insert(QStringLiteral("iconLists"), firstPage.isEmpty() ? QVariantList() : QVariantList { firstPage });
    return map;
}

// Carries a bundle id just as an app does, so a check that looks only at bundleIdentifier would
// take it for an app.
QVariant widget()
{
    return QVariantMap { { QStringLiteral("bundleIdentifier"), QStringLiteral("com.example.weather") },
        { QStringLiteral("elementType"), QStringLiteral("widget") },
        { QStringLiteral("gridSize"), QStringLiteral("medium") } };
}

// Icons whose bytes name their app; "none." apps have no icon.
struct Phone
{
    // Holds the ids in request order, repeats and "none." ids included, so its size is the number
    // of requests that got this far.
    QStringList asked;
    std::optional<QByteArray> operator()(const QString &bundleId)
    {
        asked.append(bundleId);
        if (bundleId.startsWith(QLatin1String("none.")))
            return std::nullopt;
        return bundleId.toUtf8();
    }
};

// The pointer is null when the item is a folder, and it points into the item, so it is usable only
// while the screen that holds the item lives.
const HomeScreen::App *appOf(const HomeScreen::Item &item)
{
    return std::get_if<HomeScreen::App>(&item.kind);
}

} // namespace

// Columns and rows are judged separately and against different ranges: 7 is kept as a row count in
// 5 x 7, but as a column count it falls back to 4. Rows fall back to 6, as with 2 rows.
TEST(SpringboardReader, GridSizeFallsBackPerValue)
{
    struct Case
    {
        const char *name;
        std::optional<qint64> columns, rows;
        std::pair<int, int> expected;
    };
    const Case cases[] = {
        { "in range", 5, 7, { 5, 7 } },
        { "seven columns", 7, 6, { 4, 6 } },
        { "two rows", 4, 2, { 4, 6 } },
        { "eight rows", 4, 8, { 4, 8 } },
        { "unreadable", std::nullopt, std::nullopt, { 4, 6 } },
        { "three", 3, 3, { 3, 3 } },
    };
    for (const Case &c : cases) {
        // The checks below don't stop the loop when they fail, so the trace is what tells which
        // case a failure belongs to.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gridSize(c.columns, c.rows), c.expected);
    }
}

TEST(SpringboardReader, TellsAppsFoldersAndWidgetsApart)
{
    struct Case
    {
        const char *name;
        QVariant entry;
        bool isApp, isFolder;
    };
    // This entry has the listType of a folder, yet must not count as one: an iconType of "custom"
    // outweighs it.
    const QVariantMap custom { { QStringLiteral("iconType"), QStringLiteral("custom") },
        { QStringLiteral("listType"), QStringLiteral("folder") }, { QStringLiteral("elements"), QVariantList { 1 } } };
    // A bundle id is needed for an app but isn't enough. It must not be empty, and an elementType
    // or a containerBundleIdentifier beside it rules the entry out. A folder can be known by its
    // iconType alone, without a name or lists.
    const Case cases[] = {
        { "app", app(QStringLiteral("com.example.mail")), true, false },
        { "empty bundle id", app(QString()), false, false },
        { "folder", folder(QStringLiteral("Work"), {}), false, true },
        { "folder by icon type", QVariantMap { { QStringLiteral("iconType"), QStringLiteral("folder") } }, false,
            true },
        { "widget", widget(), false, false },
        { "custom widget stack", custom, false, false },
        { "app with a container",
            QVariantMap { { QStringLiteral("bundleIdentifier"), QStringLiteral("a") },
                { QStringLiteral("containerBundleIdentifier"), QStringLiteral("b") } },
            false, false },
        { "not a dictionary", QVariant(QStringLiteral("com.example.mail")), false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HomeScreenLayout::isAppIcon(c.entry), c.isApp);
        EXPECT_EQ(HomeScreenLayout::isFolder(c.entry), c.isFolder);
    }
}

TEST(SpringboardReader, BuildsThePageTheDockAndThePageCount)
{
    Phone phone;
    QVariantList eleven;
    // Gives the ids f0, none.app, f2 up to f10, so the app without an icon lies inside the first
    // nine and f9 and f10 lie past them.
    for (int i = 0; i < 11; ++i)
        eleven.append(app(i == 1 ? QStringLiteral("none.app") : QStringLiteral("com.example.f%1").arg(i)));
    // Four of these seven entries are kept. The widget, the folder without iconLists and the plain
    // string are dropped without failing the page.
    const QVariantList page { widget(), app(QStringLiteral("com.example.mail"), QStringLiteral("Mail")),
        app(QStringLiteral("com.example.noname")), folder(QStringLiteral("Games"), eleven),
        folder(QStringLiteral("Games"), {}), folder(QStringLiteral("Broken"), {}, false), QStringLiteral("junk") };
    const QVariantList dock { app(QStringLiteral("com.example.phone"), QStringLiteral("Phone")) };
    // The first entry is the dock and the rest are pages. The string isn't counted but the empty
    // list is, which gives a pageCount of 2.
    const QVariantList state { dock, page, QStringLiteral("not a page"), QVariantList {} };

    const auto screen = makeHomeScreen(state, 4, 6, std::ref(phone));
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ(screen->pageCount, 2);
    ASSERT_EQ(screen->page.size(), 4);
    EXPECT_EQ(screen->page[0].id, QStringLiteral("com.example.mail"));
    EXPECT_EQ(screen->page[0].name, QStringLiteral("Mail"));
    EXPECT_EQ(appOf(screen->page[0])->icon, QByteArray("com.example.mail"));
    // An app without a displayName is shown under its bundle id.
    EXPECT_EQ(screen->page[1].name, QStringLiteral("com.example.noname"));
    // The number is the position among the kept items, not in the raw list: this folder is entry 3
    // there, but the dropped widget moves it to 2. It also keeps two folders of the same name
    // apart.
    EXPECT_EQ(screen->page[2].id, QStringLiteral("folder.2.Games"));
    EXPECT_EQ(screen->page[3].id, QStringLiteral("folder.3.Games"));
    const auto &games = std::get<HomeScreen::Folder>(screen->page[2].kind);
    EXPECT_EQ(games.icons.size(), 8); // the first nine, one of them without an icon
    EXPECT_EQ(games.icons.last(), QByteArray("com.example.f8"));
    EXPECT_TRUE(std::get<HomeScreen::Folder>(screen->page[3].kind).icons.isEmpty());
    ASSERT_EQ(screen->dock.size(), 1);
    EXPECT_EQ(screen->dock[0].name, QStringLiteral("Phone"));
    // The limit applies before icons are fetched, so the tenth app of the folder costs no request.
    EXPECT_FALSE(phone.asked.contains(QStringLiteral("com.example.f9")));

    // The explicit QVariant makes the dock one element of the state. Braces around the bare list
    // could be taken as a copy of it, and the phone app would then stand where the dock belongs.
    const auto dockOnly = makeHomeScreen(QVariantList { QVariant(dock) }, 4, 6, std::ref(phone));
    ASSERT_TRUE(dockOnly.has_value());
    EXPECT_TRUE(dockOnly->page.isEmpty());
    // The count is 1 even though no page follows the dock.
    EXPECT_EQ(dockOnly->pageCount, 1);

    // A state that is empty, or whose first entry isn't a list, gives no screen at all rather than
    // an empty one.
    EXPECT_EQ(makeHomeScreen({}, 4, 6, std::ref(phone)), std::nullopt);
    EXPECT_EQ(makeHomeScreen({ QStringLiteral("dock") }, 4, 6, std::ref(phone)), std::nullopt);
}

// A 4 x 6 grid holds 24 items. The two widgets in front don't count, so a0 to a23 are kept out of
// 30 apps; if they did, the page would end at a21.
TEST(SpringboardReader, WidgetsDoNotUseThePageLimitAndTheBudgetRunsOut)
{
    QVariantList page { widget(), widget() };
    for (int i = 0; i < 30; ++i)
        page.append(app(QStringLiteral("com.example.a%1").arg(i)));
    const QVariantList dock { app(QStringLiteral("com.example.dock1")), app(QStringLiteral("com.example.dock2")) };
    Phone phone;
    // The budget equals the size of the page, so the page uses it up exactly and nothing is left
    // for the two dock apps. Those stay in the dock, only without icons.
    IconBudget budget(24, std::ref(phone));
    const auto screen = makeHomeScreen({ dock, page }, 4, 6, std::ref(budget));
    ASSERT_TRUE(screen.has_value());
    ASSERT_EQ(screen->page.size(), 24);
    EXPECT_EQ(screen->page.last().id, QStringLiteral("com.example.a23"));
    EXPECT_TRUE(appOf(screen->page.last())->icon.has_value());
    // Page first, then the dock: the dock's icons are past the budget.
    EXPECT_FALSE(appOf(screen->dock[0])->icon.has_value());
    EXPECT_EQ(budget.requests(), 24);
    // The same number on both sides shows that a request past the budget is neither counted nor
    // passed on to the phone.
    EXPECT_EQ(phone.asked.size(), 24);
}

TEST(SpringboardReader, TheMemoSharesIconsWithoutSpendingTheBudgetTwice)
{
    Phone phone;
    IconBudget budget(10, std::ref(phone));
    // The memo has to sit in front of the budget: an answer it already knows then never reaches
    // the counter.
    IconMemo memo(std::ref(budget));
    EXPECT_EQ(memo(QStringLiteral("com.example.a")), QByteArray("com.example.a"));
    EXPECT_EQ(memo(QStringLiteral("none.b")), std::nullopt);
    EXPECT_EQ(memo(QStringLiteral("com.example.a")), QByteArray("com.example.a"));
    // The answer "no icon" is remembered too. Without that, this call would be the third request
    // instead of a repeat.
    EXPECT_EQ(memo(QStringLiteral("none.b")), std::nullopt);
    EXPECT_EQ(budget.requests(), 2);
}

TEST(SpringboardReader, IconsLeaveOutThePlaceholderPicture)
{
    int asked = 0;
    auto fetch = [&](const QString &id) -> std::optional<QByteArray> {
        ++asked;
        // The missing app gets the same bytes as the placeholder, since the picture and not the id
        // is what gives it away.
        if (id == QLatin1String("placeholder") || id == QLatin1String("com.example.gone"))
            return QByteArray("generic");
        if (id == QLatin1String("none.x"))
            return std::nullopt;
        return id.toUtf8();
    };
    // The placeholder picture is fetched even when there are no ids to compare with it, hence the
    // one call.
    EXPECT_TRUE(collectIcons({}, QStringLiteral("placeholder"), fetch).isEmpty());
    EXPECT_EQ(asked, 1);
    // Only one of the four ids adds an entry: "gone" matches the placeholder, none.x has no
    // picture, and the repeated id falls on the same key.
    const auto icons = collectIcons({ QStringLiteral("com.example.a"), QStringLiteral("com.example.gone"),
                                        QStringLiteral("none.x"), QStringLiteral("com.example.a") },
        QStringLiteral("placeholder"), fetch);
    EXPECT_EQ(icons, (QHash<QString, QByteArray> { { QStringLiteral("com.example.a"), "com.example.a" } }));
}

TEST(SpringboardReader, WallpaperNeedsNonEmptyPictureData)
{
    struct Case
    {
        const char *name;
        QVariant reply;
        std::optional<QByteArray> expected;
    };
    // The value must be a byte array with something in it. A string under the right key isn't
    // converted, and an empty array counts as no picture.
    const Case cases[] = {
        { "picture", QVariantMap { { QStringLiteral("pngData"), QByteArray("\x89PNG") } }, QByteArray("\x89PNG") },
        { "missing", QVariantMap {}, std::nullopt },
        { "not data", QVariantMap { { QStringLiteral("pngData"), QStringLiteral("png") } }, std::nullopt },
        { "empty", QVariantMap { { QStringLiteral("pngData"), QByteArray() } }, std::nullopt },
        { "not a dictionary", QVariantList {}, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wallpaperFromReply(c.reply), c.expected);
    }
}

TEST(SpringboardReader, WithoutThePhoneEveryReadIsNone)
{
    QTemporaryDir dir;
    // Points usbmuxd clients at a socket path in a fresh folder where nothing listens, so a phone
    // attached to the machine that runs the tests can't answer. It has to be set before the first
    // read.
    qputenv("USBMUXD_SOCKET_ADDRESS", (QStringLiteral("UNIX:") + dir.filePath(QStringLiteral("none.sock"))).toUtf8());
    const QString udid = QStringLiteral("00008101-000000000000001E");
    EXPECT_EQ(readHomeScreen(udid, 64), std::nullopt);
    EXPECT_EQ(readHomeScreenForApps(udid, 128, {}), std::nullopt);
    EXPECT_EQ(
        readHomeScreenIcons(udid, 3, { QStringLiteral("a") }, QLatin1String(defaultPlaceholderBundleId)), std::nullopt);
    EXPECT_EQ(readWallpaperPreview(udid), std::nullopt);
}

// Names of apps and folders past the listing limit, in characters of one to
// four bytes, are shown as their start; the rest of the page is read as it is.
TEST(SpringboardReader, OverLongNamesAreShownAsTheirStart)
{
    for (const QivoTest::LongName &c : QivoTest::namesAroundTheListingLimit()) {
        SCOPED_TRACE(c.label);
        Phone phone;
        // The same long name goes to an app and a folder, so the two can be compared, and the
        // short name after them shows that reading goes on.
        const QVariantList page { app(QStringLiteral("com.example.long"), c.name),
            folder(c.name, { app(QStringLiteral("com.example.inner")) }),
            app(QStringLiteral("com.example.mail"), QStringLiteral("Mail")) };
        const auto screen = makeHomeScreen({ QVariantList {}, page }, 4, 6, std::ref(phone));
        ASSERT_TRUE(screen.has_value());
        ASSERT_EQ(screen->page.size(), 3);
        EXPECT_TRUE(QivoTest::isShownFormOf(screen->page[0].name, c.name));
        EXPECT_EQ(screen->page[1].name, screen->page[0].name);
        // The folder's id is built from the shortened name, not from the full one.
        EXPECT_EQ(screen->page[1].id, QStringLiteral("folder.1.") + screen->page[0].name);
        EXPECT_EQ(screen->page[2].name, QStringLiteral("Mail"));
    }
}
