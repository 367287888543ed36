// SPDX-License-Identifier: GPL-3.0-or-later
// The duplicates page, its rows and tiles, the scan strip and the compare
// view, loaded offscreen over a duplicate state built for each case. PNGs go
// to $QIVO_RENDER_DIR when it is set.
#include "DesignSystem/ActionIntercept.h"
#include "DesignSystem/DesignTokens.h"
#include "DesignSystem/MenuCard.h"
#include "Duplicates/DuplicateCompareModel.h"
#include "Duplicates/DuplicateImages.h"
#include "Duplicates/DuplicatePublication.h"
#include "Duplicates/DuplicatesPageModel.h"
#include "Eventually.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Platform/Text/Localized.h"
#include "Slowness.h"
#include "ViewHarness.h"
#include "ViewItems.h"
#include "VirtualPhone/DuplicateRoll.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <numeric>

using namespace Qivo;
using namespace QivoTest;

namespace {

// Does nothing unless the variable names a folder, so an ordinary run leaves no pictures behind.
// The folder must exist already, since QImage::save creates none; a second picture under the same
// name replaces the first.
void keep(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name));
}

// Walks the visual tree depth first and appends the items whose object name matches, a parent
// before its children. Visibility is not tested, so hidden items are collected too and a caller
// that cares asks isVisible itself. The list is not cleared here: a caller that polls has to empty
// it between passes or it counts the same items again.
void shownItems(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (!item)
        return;
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        shownItems(child, name, found);
}

// Gives "<hidden>" when no shown item has the name, so a comparison with the expected text fails
// with a readable value and no null item is dereferenced.
QString shownText(QObject *view, const char *name)
{
    QQuickItem *item = findShownItem(qobject_cast<QQuickItem *>(view), QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<hidden>");
}

// Builds one catalogue entry whose id, date and picture follow from its number: photo(7, size,
// true) becomes /DCIM/100APPLE/IMG_0007.MOV, dated 10:07. The pixel size is 4032 by 3024 for
// photos and videos alike; tests that need differing dimensions change the item afterwards.
MediaItem photo(int n, qint64 size, bool video = false)
{
    MediaItem m;
    m.id = QStringLiteral("/DCIM/100APPLE/IMG_%1.%2")
               .arg(n, 4, 10, QLatin1Char('0'))
               .arg(video ? QStringLiteral("MOV") : QStringLiteral("JPG"));
    // The name is the last piece of the path, so it cannot drift from the id: IMG_0007.MOV for the
    // example above.
    m.name = m.id.section(QLatin1Char('/'), -1);
    m.size = size;
    m.type = video ? MediaItem::MediaType::Video : MediaItem::MediaType::Photo;
    m.pixelWidth = 4032;
    m.pixelHeight = 3024;
    // The number modulo 60 becomes the minute, so items 0 to 59 have distinct dates and item 60
    // would share item 0's.
    m.date = QDateTime(QDate(2026, 4, 2), QTime(10, n % 60), Qt::UTC);
    // Three consecutive numbers share a scene: 0, 1 and 2 give scene 1, while 3, 4 and 5 give
    // scene 2. The middle one of each three is the brighter variant, so a group has pictures that
    // look alike without being equal bytes.
    const QImage scene = VirtualPhone::duplicateScene(quint32(n / 3 + 1), 320, 240);
    m.thumbnailData = VirtualPhone::jpegBytes(VirtualPhone::transformed(scene,
        n % 3 == 1 ? VirtualPhone::DuplicateRollItem::Kind::Brighter
                   : VirtualPhone::DuplicateRollItem::Kind::Original));
    return m;
}

// Holds what the page model needs and records what the model asks of the application: scans,
// deletions, comparisons and thumbnails. The callbacks capture this object's address, so it must
// stay where it was built and outlive the views that show its model.
struct Page
{
    MediaDuplicateState state;
    QList<MediaItem> items;
    DesignSystem::MenuCardPresenter presenter;
    QList<QSet<QString>> deleted;
    QList<QStringList> compared;
    int scansStarted = 0;
    int scansIfNeeded = 0;
    QMap<QString, int> thumbnailsAsked; // asked less let go, by item

    // Read through connectedPhone at the time of the call, so a test can replace the second value
    // or empty the optional between opening the delete dialog and confirming it.
    std::optional<std::pair<QString, QUuid>> phone = std::pair { QStringLiteral("udid"), QUuid::createUuid() };
    // Declared last so that it is destroyed first: the model works on the state and the presenter
    // above it, and its callbacks reach the items and the counters.
    std::unique_ptr<DuplicatesPageModel> model;

    // Items 0 to 5 are photos and 6 to 8 videos. Their sizes rise by 100,000 bytes from 2,400,000,
    // so item 3 has 2,700,000 and a sum of marked bytes can be told from another item's.
    Page()
    {
        for (int n = 0; n < 9; ++n)
            items.append(photo(n, 2'400'000 + n * 100'000, n >= 6));
        DuplicatesPageModel::Inputs in;
        // Searches the items at each call, so a change a test makes to them later is seen. An
        // unknown id gives nullopt here, where find() gives an empty item.
        in.itemWithID = [this](const QString &id) -> std::optional<MediaItem> {
            for (const MediaItem &m : std::as_const(items)) {
                if (m.id == id)
                    return m;
            }
            return std::nullopt;
        };
        in.catalogItems = [this] { return items; };
        in.sharedItemIDs = [](const QList<MediaItem> &) { return QSet<QString>(); };
        // A library that syncs with iCloud is what makes the delete dialog carry the iCloud
        // message the confirmation test expects.
        in.librarySyncsWithICloud = [] { return std::optional<bool>(true); };
        in.startDuplicateScan = [this] { ++scansStarted; };
        in.startDuplicateScanIfNeeded = [this] { ++scansIfNeeded; };
        // Deletion is recorded and the items stay in place, so a test can compare the exact sets
        // handed over. A call with an empty set would still add an entry, which sets it apart from
        // no call.
        in.deleteItems = [this](const QSet<QString> &ids) { deleted.append(ids); };
        in.compareItems = [this](const QList<MediaItem> &list) {
            QStringList ids;
            for (const MediaItem &m : list)
                ids.append(m.id);
            compared.append(ids);
        };
        in.connectedPhone = [this] { return phone; };
        // Asking adds one and releasing takes one away, so the value is the number of requests
        // still held for the item. A tile that vanished without releasing its thumbnail would
        // leave it too high.
        in.requestThumbnail = [this](const QString &id) { ++thumbnailsAsked[id]; };
        in.releaseThumbnail = [this](const QString &id) { --thumbnailsAsked[id]; };
        model = std::make_unique<DuplicatesPageModel>(state, in);
        model->setPresenter(&presenter);
        // The testers are attached while the lists are fresh, so they watch the changes that a
        // test makes to the groups and the strip from then on.
        test(model->groups());
        test(model->strip());
    }

    // The tester goes with its model: a row's tiles model goes with its row.
    static void test(QAbstractItemModel *list)
    {
        // The list is the tester's parent and deletes it, which is why the bare new needs no
        // owner. In Fatal mode a model that breaks the rules, such as wrong row signals or
        // indexes, ends the run at once.
        new QAbstractItemModelTester(list, QAbstractItemModelTester::FailureReportingMode::Fatal, list);
    }
    // The tiles models of the rows shown now (a row keeps its own while its
    // group is shown).
    void testTiles()
    {
        // Covers the rows present at the time of the call, so it has to follow publish(); with no
        // groups it attaches nothing. Calling it twice gives the same tiles model a second tester.
        DuplicateGroupsModel *groups = model->groups();
        for (int row = 0; row < groups->rowCount(); ++row)
            test(groups->data(groups->index(row), DuplicateGroupsModel::TilesRole).value<DuplicateTilesModel *>());
    }

    // The number is an index into the items and must be below their count. It equals the number in
    // the file name because the items are appended in order from zero.
    QString id(int n) const { return items[n].id; }

    // Publishes three groups: photos 0, 1, 2 kept for sharpness, photos 3, 4, and videos 6, 7.
    // Items 5 and 8 belong to none. The tests rely on the marks this leaves, which are 1, 2 and 4:
    // the members after the keeper in the photo groups, none in the video group.
    void publish()
    {
        DuplicateGroup a;
        a.itemIDs = { id(0), id(1), id(2) };
        a.keepReason = DuplicateKeepReason::Sharpness;
        DuplicateGroup b;
        b.itemIDs = { id(3), id(4) };
        DuplicateGroup v;
        v.itemIDs = { id(6), id(7) };
        // The lookup is this page's own items, and the other two callbacks report no asset matches
        // and no shared items, so neither can influence the marks.
        Duplicates::Catalog catalog { [this](const QString &i) { return std::optional<MediaItem>(find(i)); },
            [] { return Duplicates::AssetMatches(); }, [](const QList<MediaItem> &) { return QSet<QString>(); } };
        Duplicates::publishDuplicateGroups(state, { a, b, v }, catalog);
    }
    // Returns a copy, or a default item for an unknown id. Callers that wrap the result in an
    // optional therefore get a filled optional even then, so they should ask for ids that exist.
    MediaItem find(const QString &i) const
    {
        for (const MediaItem &m : items) {
            if (m.id == i)
                return m;
        }
        return {};
    }
};

// When the view could not be created, the pointer is null and the frame a null image; tests assert
// the pointer before they use either.
struct Shown
{
    QObject *view = nullptr;
    QImage frame;
};

// Creates the duplicates page over the given model, draws it once and keeps the picture. The page
// should be declared before the harness in a test, so that the view goes before the model it
// shows.
Shown render(ViewHarness &harness, Page &page, const QString &file, QSize size = QSize(900, 640))
{
    harness.engine().addImageProvider(QString::fromLatin1(DuplicateImageProvider::name), new DuplicateImageProvider);
    Shown shown;
    shown.view = harness.create(QStringLiteral("Qivo.Duplicates"), QStringLiteral("DuplicatesView"),
        { { QStringLiteral("model"), QVariant::fromValue(page.model.get()) } });
    if (!shown.view)
        return shown;
    shown.frame = harness.render(shown.view, size);
    keep(shown.frame, file);
    return shown;
}

} // namespace

// Sets the state a running scan would have and checks the screen drawn from it. The later checks
// ask the model directly, without another drawing.
TEST(DuplicateViewsTest, whileTheFirstScanRunsTheScanningScreenShowsItsProgress)
{
    Page page;
    page.state.setPhase(DesignSystem::OperationPhase::running());
    page.state.setTotal(200);
    page.state.setScanned(57);
    // Here 0.95 * 57 / 200 is 0.27075; the count text is checked from the scanned and total
    // numbers, not from this fraction.
    page.state.setProgress(0.95 * 57 / 200);
    // The list starts with scanSlotCount empty optionals, of which the first four are filled, so
    // the strip is drawn with filled and empty slots together.
    QList<std::optional<DuplicateScanThumbnail>> strip(MediaDuplicateState::scanSlotCount);
    for (int k = 0; k < 4; ++k)
        strip[k] = DuplicateScanThumbnail { page.id(k), *page.items[k].thumbnailData };
    page.state.setScanSlots(strip);
    ViewHarness harness;
    const Shown shown = render(harness, page, QStringLiteral("duplicates-scanning.png"));
    ASSERT_NE(shown.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(page.scansIfNeeded, 1) << "the page starts the scan when it appears";
    EXPECT_EQ(shownText(shown.view, "scanStatus"), localized(u"media.duplicates.stage.comparing"));
    EXPECT_EQ(shownText(shown.view, "scanCount"), localized(u"media.duplicates.scanCount", 57, 200));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();

    // With a total of zero there is no count to give, and the text is a single space rather than
    // an empty string.
    page.state.setTotal(0);
    EXPECT_EQ(page.model->countText(), QStringLiteral(" "));
    // Restricted access wins over the scan: the phase is still running and four slots still hold
    // pictures, yet the status changes and the strip is hidden.
    page.model->setAccessRestricted(true);
    EXPECT_EQ(page.model->statusText(), localized(u"media.duplicates.locked"));
    EXPECT_FALSE(page.model->showsStrip());
}

TEST(DuplicateViewsTest, groupsWithTheirMarksAndTheFooter)
{
    Page page;
    page.publish();
    ViewHarness harness;
    const Shown shown = render(harness, page, QStringLiteral("duplicates-groups.png"), QSize(900, 820));
    ASSERT_NE(shown.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(page.model->screen(), DuplicatesPageModel::Screen::Groups);
    // Defaults: every photo after the keeper; videos unmarked.
    EXPECT_EQ(page.state.selection(), (QSet<QString> { page.id(1), page.id(2), page.id(4) }));
    const auto &rows = page.model->groups()->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].title, localized(u"media.duplicates.similar", 3));
    EXPECT_EQ(rows[2].title, localized(u"media.duplicates.similarVideos", 2));
    // Videos have no compare link, though the group has two members like the second photo group,
    // whose size alone would allow one.
    EXPECT_FALSE(rows[2].showsCompare);
    EXPECT_EQ(rows[0].tiles[0].statusText,
        localized(u"media.duplicates.keepBecause", localized(u"media.duplicates.reason.sharpness")));
    EXPECT_EQ(rows[0].tiles[1].statusText, localized(u"media.duplicates.willDelete"));
    // The start of the address must match the name the provider was registered under; the part
    // after "tile-" is left open.
    EXPECT_TRUE(rows[0].tiles[0].thumbnailSource.startsWith(QStringLiteral("image://duplicates/tile-")));
    EXPECT_EQ(shownText(shown.view, "footerText"), localized(u"footer.selectedCount", 3));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();

    // Every tile shows its size beside its line, the keeper's long reason too.
    QList<QQuickItem *> sizes;
    shownItems(qobject_cast<QQuickItem *>(shown.view), QStringLiteral("tileSize"), sizes);
    // Three, two and two members give seven tiles. The count also guards the loop below, which
    // would pass without checking anything if no item were found.
    ASSERT_EQ(sizes.size(), 7);
    for (QQuickItem *size : sizes) {
        SCOPED_TRACE(size->property("text").toString().toStdString());
        EXPECT_TRUE(size->isVisible());
        EXPECT_FALSE(size->property("text").toString().isEmpty());
        // The size and the status are children of the same line, so their x positions share one
        // origin and can be compared directly.
        QQuickItem *line = size->parentItem();
        QQuickItem *status = nullptr;
        for (QQuickItem *child : line->childItems())
            if (child->objectName() == QLatin1String("tileStatus"))
                status = child;
        ASSERT_TRUE(status);
        // Half a pixel of slack absorbs fractional layout. The next check works alike but asks for
        // a gap of 8: a status ending at 100 needs the size to start at 107.5 or later.
        EXPECT_LE(size->x() + size->width(), line->width() + 0.5);
        EXPECT_LE(status->x() + status->width() + 8, size->x() + 0.5) << "the line and the size do not overlap";
    }

    // The models stay sound while marks and groups change.
    page.testTiles();
    page.model->keepOnly(page.id(2), rows[0].groupID);
    // Asks the model for its rows again, since the marks have just changed. Item 4 is the marked
    // one of its group, so this unmarks it.
    page.model->toggle(page.id(4), page.model->groups()->rows()[1].groupID);
    // Emptying the groups removes the rows, and with them their tiles models and the testers
    // attached a moment ago; a wrong removal signal ends the run here.
    page.state.setGroups({});
}

// The scan's quick grouping and its rated one hold the same members led by
// another: the rows stay (the list keeps its place), each takes its group's
// new order, and every member shows on one tile, its thumbnail asked for
// once.
TEST(DuplicateViewsTest, theSameGroupsLedByAnotherMemberKeepTheirRows)
{
    Page page;
    page.publish();
    ViewHarness harness;
    const Shown shown = render(harness, page, QStringLiteral("duplicates-regrouped.png"), QSize(900, 820));
    ASSERT_NE(shown.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    auto *view = qobject_cast<QQuickItem *>(shown.view);
    // Reads the list's row items from its content item. That item may have other children, so the
    // ones without a groupID property are passed over.
    const auto rowItems = [&] {
        QList<QQuickItem *> rows;
        QQuickItem *list = findShownItem(view, QStringLiteral("groupRows"));
        for (QQuickItem *item : list->property("contentItem").value<QQuickItem *>()->childItems())
            if (item->property("groupID").isValid())
                rows.append(item);
        return rows;
    };
    const QList<QQuickItem *> before = rowItems();
    ASSERT_EQ(before.size(), 3);
    // Created before the groups change, or a reset during the change would go uncounted. A reset
    // would make the list build its rows anew and lose its place.
    QSignalSpy resets(page.model->groups(), &QAbstractItemModel::modelReset);

    QList<DuplicateGroup> groups = page.state.groups();
    // The first group turns from 0, 1, 2 into 1, 2, 0 and the second from 3, 4 into 4, 3, while
    // the video group stays as it was. Members are the same; only the leader and the order differ.
    std::rotate(groups[0].itemIDs.begin(), groups[0].itemIDs.begin() + 1, groups[0].itemIDs.end());
    std::swap(groups[1].itemIDs[0], groups[1].itemIDs[1]);
    page.state.setGroups(groups);
    ViewHarness::settle();
    harness.render(shown.view, QSize(900, 820));

    EXPECT_EQ(resets.count(), 0);
    // Compares item pointers, so rows rebuilt with equal contents would fail too, and so would the
    // same rows in another order.
    EXPECT_EQ(rowItems(), before) << "the same row items";
    const auto &rows = page.model->groups()->rows();
    ASSERT_EQ(rows.size(), 3);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(rows[row].groupID, duplicateGroupID(groups[row]));
        // Checks the drawn item as well as the model's row: an item kept from before must have
        // taken up its group's present id.
        EXPECT_EQ(before[row]->property("groupID").toString(), duplicateGroupID(groups[row]));
        QStringList shownIDs;
        for (const DuplicateTileRow &tile : rows[row].tiles)
            shownIDs << tile.itemID;
        EXPECT_EQ(shownIDs, groups[row].itemIDs);
    }
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(page.id(n).toStdString());
        QList<QQuickItem *> tiles;
        shownItems(view, QStringLiteral("tile-") + page.id(n), tiles);
        // Item 5 is in no group and has no tile. Two tiles for another item would mean that a tile
        // of the old order was left behind.
        EXPECT_EQ(tiles.size(), n == 5 ? 0 : 1);
        // Requests still held must equal the tiles shown: 1 for a group's member, 0 for item 5.
        // Asking again for a moved tile without letting the old request go would give 2.
        EXPECT_EQ(page.thumbnailsAsked.value(page.id(n)), tiles.size());
    }
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}

namespace {

// The page inside the window's menu host, as the application hosts it, so a
// secondary click's menu card is drawn and answers the pointer and the keys.
struct HostedPage
{
    // Declared before the root so that it is destroyed after it: the root item was made by the
    // harness's engine and must go first.
    ViewHarness harness;
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;

    explicit HostedPage(Page &page)
    {
        // Without motion the menu card opens and closes at once, so the tests can look for it or
        // for its absence right after a settle.
        page.presenter.reduceMotion = [] { return true; };
        harness.engine().addImageProvider(
            QString::fromLatin1(DuplicateImageProvider::name), new DuplicateImageProvider);
        QQmlComponent component(&harness.engine());
        // The text is compiled under an address of its own, which the engine uses for messages and
        // for resolving relative names. The host's pageModel is a required property, so creation
        // fails unless it is given as an initial property.
        component.setData(R"(
            import QtQuick
            import Qivo.DesignSystem
            import Qivo.Duplicates
            MenuCardHost {
                id: host
                required property DuplicatesPageModel pageModel
                DuplicatesView {
                    anchors.fill: parent
                    model: host.pageModel
                }
            }
        )",
            QUrl(QStringLiteral("qrc:/qivo-test/HostedDuplicates.qml")));
        root.reset(component.createWithInitialProperties(
            { { QStringLiteral("presenter"), QVariant::fromValue(&page.presenter) },
                { QStringLiteral("pageModel"), QVariant::fromValue(page.model.get()) } }));
        // A constructor cannot use the ASSERT macros, which return from the function. The failure
        // is recorded here and the window stays null, which the test asserts before it clicks.
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        // Drawing comes first because it places the root in a window; asked earlier, window()
        // would have none to give. The window is then shown and activated so that key events reach
        // it.
        harness.render(root.get(), QSize(900, 820));
        window = qobject_cast<QQuickItem *>(root.get())->window();
        window->show();
        window->requestActivate();
        ViewHarness::settle();
    }

    QQuickItem *item(const QString &name) const { return findShownItem(qobject_cast<QQuickItem *>(root.get()), name); }
    // Clicks the middle of the named item through the window.
    void click(const QString &name, Qt::MouseButton button = Qt::LeftButton)
    {
        // Settling first lets pending layout finish, so the centre is computed from the final
        // position; settling again after the click lets its handlers run before the test looks. A
        // missing item ends this helper with a failure, but the calling test goes on.
        ViewHarness::settle();
        QQuickItem *target = item(name);
        ASSERT_TRUE(target) << name.toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, button, Qt::NoModifier, centre.toPoint());
        ViewHarness::settle();
    }
    void tile(const QString &id, Qt::MouseButton button = Qt::LeftButton)
    {
        click(QStringLiteral("tile-") + id, button);
    }
    // Clicks the open menu card's row with this title.
    void clickMenuRow(const QString &title)
    {
        ViewHarness::settle();
        QQuickItem *card = item(QStringLiteral("menuCard"));
        ASSERT_TRUE(card) << "no menu card shown";
        QQuickItem *row = nullptr;
        // A std::function because the search calls itself by name. It skips hidden branches and
        // stops at the first match; requiring a symbolName property as well as the title tells a
        // menu row from a plain item that carries the same title.
        const std::function<void(QQuickItem *)> look = [&](QQuickItem *at) {
            if (row || !at->isVisible())
                return;
            if (at->property("symbolName").isValid() && at->property("title").toString() == title)
                row = at;
            for (QQuickItem *child : at->childItems())
                look(child);
        };
        look(card);
        ASSERT_TRUE(row) << title.toStdString();
        const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        ViewHarness::settle();
    }
};

// Returns the titles from top to bottom, so comparing the whole list also proves the order and
// that no further entry is present.
QStringList menuTitles(DesignSystem::MenuCardPresenter &presenter)
{
    QStringList titles;
    DesignSystem::MenuCardItemsModel *items = presenter.menuItems();
    for (int row = 0; row < items->rowCount(); ++row)
        titles << items->data(items->index(row), DesignSystem::MenuCardItemsModel::TitleRole).toString();
    return titles;
}

} // namespace

// What a user does on the page, through the window: a click on a tile marks
// or unmarks it (never a group's last unmarked member), the secondary click's
// menu compares or keeps only this one, by pointer or by keys, the compare
// link and the delete button.
TEST(DuplicateViewsTest, tilesAnswerClicksAndTheirMenus)
{
    Page page;
    page.publish();
    HostedPage hosted(page);
    ASSERT_TRUE(hosted.window) << hosted.harness.warnings().join(QLatin1Char('\n')).toStdString();
    const auto marked = [&page] { return page.state.selection(); };
    ASSERT_EQ(marked(), (QSet<QString> { page.id(1), page.id(2), page.id(4) }));
    // Gives -1 when the tile or its checkbox is not shown, a value that would differ from a marked
    // box's state.
    const auto checkbox = [&hosted](const QString &id) {
        QQuickItem *tile = hosted.item(QStringLiteral("tile-") + id);
        QQuickItem *box = tile ? findShownItem(tile, QStringLiteral("tileCheckbox")) : nullptr;
        return box ? box->property("checkState").toInt() : -1;
    };
    // Taken from a tile known to be marked, so the later checks need no number for the state. The
    // check below makes sure that an unmarked tile's value really differs.
    const int all = checkbox(page.id(1));
    EXPECT_NE(all, checkbox(page.id(0)));

    // The first click unmarks the item and the second marks it again; state, checkbox and footer
    // are checked so that none lags behind the others.
    hosted.tile(page.id(1));
    EXPECT_EQ(marked(), (QSet<QString> { page.id(2), page.id(4) }));
    EXPECT_NE(checkbox(page.id(1)), all);
    EXPECT_EQ(shownText(hosted.root.get(), "footerText"), localized(u"footer.selectedCount", 2));
    hosted.tile(page.id(1));
    EXPECT_EQ(marked(), (QSet<QString> { page.id(1), page.id(2), page.id(4) }));
    EXPECT_EQ(checkbox(page.id(1)), all);

    // The last unmarked member of a group stays unmarked.
    hosted.tile(page.id(3));
    EXPECT_FALSE(marked().contains(page.id(3)));
    EXPECT_NE(checkbox(page.id(3)), all);

    // The secondary click's menu: compare, then keep only this one.
    hosted.tile(page.id(2), Qt::RightButton);
    ASSERT_TRUE(page.presenter.hasMenu());
    EXPECT_EQ(menuTitles(page.presenter),
        (QStringList { localized(u"media.duplicates.compare"), localized(u"media.duplicates.keepOnly") }));
    keep(hosted.harness.render(hosted.root.get(), QSize(900, 820)), QStringLiteral("duplicates-menu.png"));
    hosted.clickMenuRow(localized(u"media.duplicates.keepOnly"));
    EXPECT_FALSE(page.presenter.hasMenu());
    // Keeping item 2 unmarks it and marks 0 and 1, the former keeper included. Item 4 belongs to
    // another group and keeps its mark.
    EXPECT_EQ(marked(), (QSet<QString> { page.id(0), page.id(1), page.id(4) })) << "keep only the third";
    EXPECT_EQ(shownText(hosted.root.get(), "footerText"), localized(u"footer.selectedCount", 3));

    hosted.tile(page.id(1), Qt::RightButton);
    ASSERT_TRUE(page.presenter.hasMenu());
    // Down moves onto the first entry, which is compare, and Return chooses it, so the comparison
    // is recorded without the pointer.
    QTest::keyClick(hosted.window, Qt::Key_Down);
    QTest::keyClick(hosted.window, Qt::Key_Return);
    ViewHarness::settle();
    EXPECT_EQ(page.compared, (QList<QStringList> { { page.id(0), page.id(1) } })) << "the group's first, then it";

    // A video's menu only keeps; Escape closes it and changes nothing.
    hosted.tile(page.id(7), Qt::RightButton);
    ASSERT_TRUE(page.presenter.hasMenu());
    EXPECT_EQ(menuTitles(page.presenter), QStringList { localized(u"media.duplicates.keepOnlyVideo") });
    QTest::keyClick(hosted.window, Qt::Key_Escape);
    ViewHarness::settle();
    EXPECT_FALSE(page.presenter.hasMenu());
    EXPECT_EQ(marked(), (QSet<QString> { page.id(0), page.id(1), page.id(4) }));

    // The first group has three members, and its link compares the first two, now 0 and 1,
    // although both are marked at this point.
    hosted.click(QStringLiteral("rowCompare"));
    EXPECT_EQ(page.compared.size(), 2);
    EXPECT_EQ(page.compared.last(), (QStringList { page.id(0), page.id(1) }));

    // Opens the dialog without confirming it. The three in its title are items 0, 1 and 4.
    hosted.click(QStringLiteral("deleteButton"));
    ASSERT_TRUE(page.presenter.hasDialog());
    EXPECT_EQ(page.presenter.dialog()->title, localized(u"media.duplicates.deleteTitle", 3));
    EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST(DuplicateViewsTest, aGroupThatKeepsNoMemberCountsNothing)
{
    // Every path that could mark a whole group: the tiles refuse the last
    // member, keep-only keeps one, and a group marked whole by any other way
    // (marks kept across a republish) counts no bytes and deletes nothing.
    Page page;
    page.publish();
    // The group's id is written out by hand as its members' ids joined by a bar, in the group's
    // order.
    const QString groupB = page.id(3) + QLatin1Char('|') + page.id(4);
    page.model->toggle(page.id(3), groupB);
    EXPECT_FALSE(page.state.selection().contains(page.id(3))) << "a tile never marks the last member";
    // Swaps the roles within the group: 4 loses its mark and 3 gains one, so one member still
    // stays unmarked.
    page.model->keepOnly(page.id(4), groupB);
    EXPECT_EQ(page.state.selection() & (QSet<QString> { page.id(3), page.id(4) }), (QSet<QString> { page.id(3) }));

    // The marks here are 1, 2 and 3. Adding 0 straight to the state goes round the model's refusal
    // and leaves the first group without a member to keep.
    QSet<QString> whole = page.state.selection();
    whole.insert(page.id(0));
    page.state.setSelection(whole); // group a fully marked
    // Four items are marked, but the three of the first group are left out of the deletion, the
    // count and the bytes. What remains is item 3 with its 2,700,000 bytes.
    EXPECT_EQ(page.model->deletionIDs(), QSet<QString> { page.id(3) });
    EXPECT_EQ(page.model->markedCount(), 1);
    EXPECT_EQ(page.model->markedBytes(), page.items[3].size);
    EXPECT_EQ(page.model->footerText(), localized(u"footer.selectedCount", 1));
}

TEST(DuplicateViewsTest, confirmingDeletesWhatTheDialogCountedAndNothingAfterAChange)
{
    using Sets = QList<QSet<QString>>;
    // One change made between opening the dialog and confirming it, with the deletions expected
    // afterwards. The expectation is a function because the ids come from the page, which is built
    // anew for each case.
    struct Case
    {
        const char *what;
        std::function<void(Page &)> meanwhile;
        std::function<Sets(Page &)> deleted;
    };
    const Case cases[] = {
        { "unchanged", [](Page &) {},
            [](Page &p) {
                return Sets { { p.id(1), p.id(2), p.id(4) } };
            } },
        { "a mark changed", [](Page &p) { p.model->toggle(p.id(2), duplicateGroupID(p.state.groups()[0])); },
            [](Page &) { return Sets {}; } },
        { "another connection", [](Page &p) { p.phone->second = QUuid::createUuid(); },
            [](Page &) { return Sets {}; } },
        { "no phone", [](Page &p) { p.phone.reset(); }, [](Page &) { return Sets {}; } },
        // The marks are alike, but one group is gone: its member is no
        // longer to be deleted.
        { "a republish dropped a group",
            [](Page &p) {
                // Works on a copy of the groups and hands it back, as the state has to be told of
                // the change. The group removed is the one with items 3 and 4.
                auto groups = p.state.groups();
                groups.removeAt(1);
                p.state.setGroups(groups);
            },
            [](Page &p) {
                return Sets { { p.id(1), p.id(2) } };
            } },
    };
    // A fresh page per case keeps the recorded deletions, the marks and the dialog of one case out
    // of the next.
    for (const Case &c : cases) {
        Page page;
        page.publish();
        page.model->confirmDelete();
        ASSERT_TRUE(page.presenter.hasDialog()) << c.what;
        EXPECT_EQ(page.presenter.dialog()->title, localized(u"media.duplicates.deleteTitle", 3)) << c.what;
        EXPECT_EQ(page.presenter.dialog()->message, localized(u"media.duplicates.deleteMessage.iCloud")) << c.what;
        // Runs while the dialog is open, after its title has counted three items; the order
        // matters, since the test is about what confirming does with a count that has grown stale.
        c.meanwhile(page);
        page.presenter.dialog()->onConfirm();
        // An expected empty list means that deleteItems was not called at all, which is stricter
        // than a call with no ids.
        EXPECT_EQ(page.deleted, c.deleted(page)) << c.what;
    }
}

TEST(DuplicateViewsTest, aFinishedScanWithoutGroupsOffersARescanAndMissesSayWhy)
{
    Page page;
    page.state.setHasScanned(true);
    ViewHarness harness;
    Shown shown = render(harness, page, QStringLiteral("duplicates-none.png"));
    ASSERT_NE(shown.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(shownText(shown.view, "noneTitle"), localized(u"media.duplicates.noneTitle"));
    // The person's own rescan goes through startDuplicateScan, not through the variant that scans
    // if needed, so it runs even though a scan has finished.
    page.model->rescan();
    EXPECT_EQ(page.scansStarted, 1);

    // No finished scan but four missed photos leads to the missed screen in place of the "none"
    // one. The same view is drawn again, so its title has to follow the state.
    page.state.setHasScanned(false);
    page.state.setMissed(4);
    EXPECT_EQ(page.model->screen(), DuplicatesPageModel::Screen::Missed);
    shown.frame = harness.render(shown.view, QSize(900, 640));
    keep(shown.frame, QStringLiteral("duplicates-missed.png"));
    EXPECT_EQ(shownText(shown.view, "noneTitle"), localized(u"media.duplicates.missedTitle", 4));
}

TEST(DuplicateViewsTest, theCompareViewShowsFactsAndFollowsTheMarks)
{
    Page page;
    page.publish();
    // Changed after publishing, so groups and marks are unaffected; the compare model sees the new
    // values because it looks items up through the page.
    page.items[1].pixelWidth = 3024;
    page.items[1].pixelHeight = 4032;
    page.items[1].date.reset();
    // Lives until the test ends, since it deletes its files when destroyed and the view loads the
    // photos from them.
    QTemporaryDir dir;
    QList<DuplicateCompareResource> resources;
    for (int n : { 0, 1 }) {
        const QString path = dir.filePath(QStringLiteral("p%1.jpg").arg(n));
        QImage picture = VirtualPhone::duplicateScene(1, 800, 600);
        // Turned by 90 degrees, the 800 by 600 picture becomes 600 by 800, upright like the
        // dimensions given to item 1 above.
        if (n == 1)
            picture = picture.transformed(QTransform().rotate(90));
        picture.save(path);
        resources.append({ page.id(n), QUrl::fromLocalFile(path) });
    }
    // Refers to the page's state and looks items up through the page, so the page has to outlive
    // it.
    DuplicateCompareModel compare(
        page.state, [&page](const QString &id) { return std::optional<MediaItem>(page.find(id)); });
    Page::test(&compare);
    compare.setResources(resources);
    const auto own = DuplicateCompareModel::facts(page.items[0]);
    // The order is dimensions, format, size, date, and a fact's position is also its bit in the
    // bright mask checked below.
    ASSERT_EQ(own.size(), 4);
    EXPECT_EQ(own[0].text, QStringLiteral("4032 \u00d7 3024"));
    EXPECT_EQ(own[1].text, QStringLiteral("JPG"));
    const QModelIndex first = compare.index(0);
    const QModelIndex second = compare.index(1);
    // Dimensions, size and date differ (the second has no date); the format is shared.
    EXPECT_EQ(compare.data(first, DuplicateCompareModel::BrightFactsRole).toInt(), 0b1101);
    // Bits 0 and 2 are the dimensions and the size. Bit 3, which the first photo has, is missing
    // because this item has no date to show.
    EXPECT_EQ(compare.data(second, DuplicateCompareModel::BrightFactsRole).toInt(), 0b101);
    EXPECT_EQ(compare.data(first, DuplicateCompareModel::KeepTextRole).toString(),
        localized(u"media.duplicates.keepBecause", localized(u"media.duplicates.reason.sharpness")));
    EXPECT_EQ(compare.data(second, DuplicateCompareModel::KeepTextRole).toString(),
        localized(u"media.duplicates.willDelete"));
    EXPECT_EQ(DuplicateCompareModel::facts(MediaItem {}).size(), 1) << "no extension, no dimensions, no date";

    ViewHarness harness;
    QObject *view = harness.create(QStringLiteral("Qivo.Duplicates"), QStringLiteral("DuplicateCompareView"),
        { { QStringLiteral("model"), QVariant::fromValue(&compare) } });
    ASSERT_NE(view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    qobject_cast<QQuickItem *>(view)->setWidth(900);
    harness.render(view, QSize(900, 560));
    // Looks for the photos afresh at each poll with a new list, and asks for exactly two so that
    // an empty result does not count as loaded. Status 1 is Image.Ready.
    const auto loaded = [view] {
        QList<QQuickItem *> photos;
        shownItems(qobject_cast<QQuickItem *>(view), QStringLiteral("comparePhoto"), photos);
        return photos.size() == 2 && std::all_of(photos.begin(), photos.end(), [](QQuickItem *p) {
            return p->property("status").toInt() == 1;
        });
    };
    // The wait keeps the event loop running between polls, so that loading can finish meanwhile.
    EXPECT_TRUE(QTest::qWaitFor(loaded, QivoTest::boundMs(30000)));
    keep(harness.render(view, QSize(900, 560)), QStringLiteral("duplicates-compare.png"));
    // Marking the keeper while the view is open turns its line.
    QSet<QString> marked = page.state.selection();
    marked.insert(page.id(0));
    page.state.setSelection(marked);
    EXPECT_EQ(
        compare.data(first, DuplicateCompareModel::KeepTextRole).toString(), localized(u"media.duplicates.willDelete"));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}

namespace {

// How far apart two colours are, channel by channel.
int colourDistance(QRgb a, QRgb b)
{
    // Ranges from 0 to 765 and ignores alpha. The distance between (10, 20, 30) and (20, 20, 0) is
    // 10 + 0 + 30 = 40.
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// A shown picture's corner pixel is what lies around the picture (its
// rounded corner cut it away), while its middle is the picture's own middle.
void expectRoundedCorner(const QImage &frame, QQuickItem *picture, const QImage &source, const char *what)
{
    SCOPED_TRACE(what);
    ASSERT_NE(picture, nullptr);
    // Item positions are in logical units while the frame is in device pixels, so positions are
    // multiplied by this ratio: at a ratio of 2, point (10, 10) is read at pixel (20, 20).
    const qreal dpr = frame.devicePixelRatio();
    const QRectF rect = picture->mapRectToScene(QRectF(0, 0, picture->width(), picture->height()));
    const auto at = [&](QPointF p) { return frame.pixel(QPoint(int(p.x() * dpr), int(p.y() * dpr))); };
    // One unit inside the corner lies beyond the rounding: with a radius of 12 it is 11 * 1.41,
    // about 15.6, from the arc's centre, and with a radius of 8 about 9.9. The pixel beside it in
    // the next line is taken two units above the picture, so the frame must show that much
    // background there.
    const QRgb corner = at(rect.topLeft() + QPointF(1, 1));
    const QRgb around = at(rect.topLeft() + QPointF(1, -2));
    // The mean colour of the middle fifth of the drawn picture, and of the
    // part of the picture a centred fill-and-crop puts there.
    const auto mean = [](const QImage &image, QRectF area) {
        qint64 r = 0, g = 0, b = 0, n = 0;
        for (int y = int(area.top()); y < int(area.bottom()); ++y)
            for (int x = int(area.left()); x < int(area.right()); ++x) {
                const QRgb p = image.pixel(x, y);
                r += qRed(p);
                g += qGreen(p);
                b += qBlue(p);
                ++n;
            }
        // An empty area has nothing to divide by and gives 0 instead.
        return n ? qRgb(int(r / n), int(g / n), int(b / n)) : QRgb(0);
    };
    // A tenth of the width and height to either side of the centre makes a rectangle of one fifth,
    // scaled to device pixels.
    const QRectF drawnMiddle(
        (rect.center() - QPointF(rect.width() / 10, rect.height() / 10)) * dpr, rect.size() / 5 * dpr);
    const QRgb middle = mean(frame, drawnMiddle);
    // The larger ratio fills the rectangle and crops the rest. A 320 by 240 picture in a 160 by
    // 160 square has ratios 0.5 and 0.667; at 0.667 the drawn fifth of 32 units covers 48 pixels
    // of the source.
    const double scale = std::max(rect.width() / source.width(), rect.height() / source.height());
    const QSizeF shownPart = rect.size() / 5 / scale;
    const QRgb pictured = mean(source,
        QRectF(
            QPointF(source.width() / 2.0, source.height() / 2.0) - QPointF(shownPart.width(), shownPart.height()) / 2,
            shownPart));
    // The limits are sums over three channels: 24 is about 8 a channel for what should be the same
    // background, and the wider 60 leaves room for scaling and compression. The second check is
    // needed because a picture that was not drawn at all would pass the first.
    EXPECT_LT(colourDistance(corner, around), 24)
        << std::hex << "corner " << corner << " around " << around << " middle " << middle;
    EXPECT_LT(colourDistance(middle, pictured), 60)
        << std::hex << "the picture is drawn: middle " << middle << ", the picture's " << pictured;
}

// Draws the view again until the pictures it loads are painted.
QImage settledFrame(ViewHarness &harness, QObject *view, QSize size)
{
    // The first drawing comes before the wait so that pictures it asks for are included in it. The
    // frames drawn afterwards can then contain them, and the last is returned.
    harness.render(view, size);
    harness.waitForPictures();
    harness.render(view, size);
    return harness.render(view, size);
}

} // namespace

// The tiles and the scan strip's slots cut their pictures to their rounded
// shape (radius 12 and 8): the frame's corner pixel shows what lies behind.
TEST(DuplicateViewsTest, tilesAndStripSlotsHaveRoundedCorners)
{
    // The strip's pictures fade in; without motion they are there at once.
    DesignSystem::DesignTokens *tokens = DesignSystem::DesignTokens::instance();
    // The tokens are one shared instance, so the former setting is kept here and put back at the
    // end for the tests that follow in the same process.
    const bool reduced = tokens->reduceMotion();
    tokens->setReduceMotion(true);
    Page page;
    page.publish();
    ViewHarness harness;
    const Shown shown = render(harness, page, QStringLiteral("duplicates-tile-corners.png"), QSize(900, 820));
    ASSERT_NE(shown.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    QList<QQuickItem *> areas;
    shownItems(qobject_cast<QQuickItem *>(shown.view), QStringLiteral("tileThumbnail"), areas);
    ASSERT_FALSE(areas.isEmpty());
    QQuickItem *picture = findItem(areas.first(), QStringLiteral("tilePicture"));
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->property("status").toInt(), 1) << "Image.Ready";
    const QImage frame = settledFrame(harness, shown.view, QSize(900, 820));
    keep(frame, QStringLiteral("duplicates-tile-corners.png"));
    // Measured on the tile's thumbnail area, the shape that is rounded, and compared with item 0's
    // picture because the first area found belongs to the first group's first tile.
    expectRoundedCorner(frame, areas.first(), QImage::fromData(*page.items[0].thumbnailData), "tile");

    // A second page without groups, since a running scan shows the strip only on its scanning
    // screen. It gets a harness of its own, whose warnings are checked separately.
    Page scanning;
    scanning.state.setPhase(DesignSystem::OperationPhase::running());
    scanning.state.setTotal(200);
    scanning.state.setScanned(57);
    QList<std::optional<DuplicateScanThumbnail>> strip(MediaDuplicateState::scanSlotCount);
    for (int k = 0; k < 4; ++k)
        strip[k] = DuplicateScanThumbnail { scanning.id(k), *scanning.items[k].thumbnailData };
    scanning.state.setScanSlots(strip);
    ViewHarness stripHarness;
    const Shown scan = render(stripHarness, scanning, QStringLiteral("duplicates-strip-corners.png"));
    ASSERT_NE(scan.view, nullptr) << stripHarness.warnings().join(QLatin1Char('\n')).toStdString();
    QList<QQuickItem *> slots;
    shownItems(qobject_cast<QQuickItem *>(scan.view), QStringLiteral("stripSlot"), slots);
    ASSERT_FALSE(slots.isEmpty());
    const QImage stripFrame = settledFrame(stripHarness, scan.view, QSize(900, 640));
    keep(stripFrame, QStringLiteral("duplicates-strip-corners.png"));
    expectRoundedCorner(stripFrame, slots.first(), QImage::fromData(*scanning.items[0].thumbnailData), "strip slot");
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(stripHarness.warnings().isEmpty()) << stripHarness.warnings().join(QLatin1Char('\n')).toStdString();
    tokens->setReduceMotion(reduced);
}

// The compare view's photos are cut to their rounded frame (radius 12) as
// the tiles' are, and stay so while the pointer magnifies one: the corner
// pixel shows what lies around the photo, never the photo's own corner.
TEST(DuplicateViewsTest, theComparePhotosHaveRoundedCornersMagnifiedOrNot)
{
    DesignSystem::DesignTokens *tokens = DesignSystem::DesignTokens::instance();
    const bool reduced = tokens->reduceMotion();
    tokens->setReduceMotion(true);
    Page page;
    page.publish();
    QTemporaryDir dir;
    QList<DuplicateCompareResource> resources;
    QList<QImage> pictures;
    // The two photos show different scenes, so each is compared with its own picture further down.
    for (int n : { 0, 1 }) {
        const QString path = dir.filePath(QStringLiteral("p%1.jpg").arg(n));
        pictures.append(VirtualPhone::duplicateScene(1 + n, 800, 600));
        pictures.last().save(path);
        resources.append({ page.id(n), QUrl::fromLocalFile(path) });
    }
    DuplicateCompareModel compare(
        page.state, [&page](const QString &id) { return std::optional<MediaItem>(page.find(id)); });
    compare.setResources(resources);
    ViewHarness harness;
    QObject *view = harness.create(QStringLiteral("Qivo.Duplicates"), QStringLiteral("DuplicateCompareView"),
        { { QStringLiteral("model"), QVariant::fromValue(&compare) } });
    ASSERT_NE(view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    qobject_cast<QQuickItem *>(view)->setWidth(900);
    QList<QQuickItem *> photos;
    // Draws and searches again at each poll. The list is cleared first because shownItems appends;
    // once the wait succeeds it holds the two photos the rest of the test uses.
    const auto loaded = [&] {
        harness.render(view, QSize(900, 560));
        photos.clear();
        shownItems(qobject_cast<QQuickItem *>(view), QStringLiteral("comparePhoto"), photos);
        return photos.size() == 2 && std::all_of(photos.begin(), photos.end(), [](QQuickItem *p) {
            return p->property("status").toInt() == 1 && !p->property("loading").toBool();
        });
    };
    ASSERT_TRUE(QTest::qWaitFor(loaded, QivoTest::boundMs(30000)));
    QImage frame = settledFrame(harness, view, QSize(900, 560));
    keep(frame, QStringLiteral("duplicates-compare-corners.png"));
    expectRoundedCorner(frame, photos[0], pictures[0], "first photo");
    expectRoundedCorner(frame, photos[1], pictures[1], "second photo");

    // The pointer over the first photo's middle magnifies it three times.
    QQuickWindow *window = photos[0]->window();
    window->show();
    const QPoint middle = photos[0]->mapToScene(QPointF(photos[0]->width() / 2, photos[0]->height() / 2)).toPoint();
    // The pointer first enters the photo a little off its middle and then moves onto it, so the
    // last event is a real move that ends where the magnifying is expected.
    QTest::mouseMove(window, middle - QPoint(20, 20));
    QTest::mouseMove(window, middle);
    ViewHarness::settle();
    ASSERT_TRUE(view->property("magnified").toBool());
    frame = settledFrame(harness, view, QSize(900, 560));
    keep(frame, QStringLiteral("duplicates-compare-magnified.png"));
    const qreal dpr = frame.devicePixelRatio();
    const QRectF rect = photos[0]->mapRectToScene(QRectF(0, 0, photos[0]->width(), photos[0]->height()));
    const auto at = [&](QPointF p) { return frame.pixel(QPoint(int(p.x() * dpr), int(p.y() * dpr))); };
    // Offsets of 1 at the left and top match -2 at the right and bottom because the far edge lies
    // just past the last pixel: in a width of 100, pixel 98 mirrors pixel 1.
    for (const QPointF corner : { rect.topLeft() + QPointF(1, 1), rect.topRight() + QPointF(-2, 1),
             rect.bottomLeft() + QPointF(1, -2), rect.bottomRight() + QPointF(-2, -2) }) {
        SCOPED_TRACE(corner.x());
        EXPECT_LT(colourDistance(at(corner), at(rect.topLeft() + QPointF(1, -3))), 24)
            << std::hex << at(corner) << " around " << at(rect.topLeft() + QPointF(1, -3));
    }
    // Magnified, the middle shows the picture enlarged, not the frame's fill.
    EXPECT_GT(colourDistance(at(rect.center()), at(rect.topLeft() + QPointF(1, -3))), 24);
    window->hide();
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    tokens->setReduceMotion(reduced);
}

// The list scrolled down the groups, then its groups replaced as after the
// phone's daemon restarted: emptied, and the new scan's groups published on
// their way (a few first, others before them later) before the final list.
// The group that was at the list's top is at its top again, not the one
// above it the first short list showed there; a wheel turn meanwhile is the
// person's place, which the final list leaves alone.
TEST(DuplicateViewsTest, theGroupListComesBackToItsGroupWhileTheScanPublishesOnItsWay)
{
    // Groups are numbered from 0 and hold three consecutive items, so 20 groups need 60 items and
    // the kept group 12 has items 36, 37 and 38.
    constexpr int groupCount = 20;
    constexpr int kept = 12;
    struct Case
    {
        const char *name;
        QList<QList<int>> interim; // the groups of each list the scan publishes on its way
        bool wheelTurn; // the person turns the wheel after the first of them
    };
    const Case cases[] = {
        { "the kept group last of a short list", { { 10, 11, 12 }, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 } },
            false },
        { "the kept group in none of the first lists", { { 0, 1 }, { 15, 16, 17 } }, false },
        { "a wheel turn during the scan", { { 10, 11, 12 } }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        // Continues from the nine items the page already has, up to number 59; ids stay in step
        // with the indexes.
        for (int n = int(page.items.size()); n < 3 * groupCount; ++n)
            page.items.append(photo(n, 2'400'000 + n * 100'000));
        // Turns group numbers into groups in the order given, so a test can publish a part of them
        // or another order: 10 gives items 30, 31 and 32.
        const auto groupsOf = [&](const QList<int> &which) {
            QList<DuplicateGroup> groups;
            for (int g : which) {
                DuplicateGroup group;
                group.itemIDs = { page.id(3 * g), page.id(3 * g + 1), page.id(3 * g + 2) };
                groups.append(group);
            }
            return groups;
        };
        const Duplicates::Catalog catalog { [&](const QString &i) { return std::optional<MediaItem>(page.find(i)); },
            [] { return Duplicates::AssetMatches(); }, [](const QList<MediaItem> &) { return QSet<QString>(); } };
        QList<int> all(groupCount);
        std::iota(all.begin(), all.end(), 0);
        Duplicates::publishDuplicateGroups(page.state, groupsOf(all), catalog);
        page.state.setHasScanned(true);

        ViewHarness harness;
        const Shown shown = render(harness, page, QStringLiteral("duplicates-place.png"), QSize(900, 640));
        ASSERT_NE(shown.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
        auto *view = qobject_cast<QQuickItem *>(shown.view);
        QQuickWindow *window = view->window();
        QQuickItem *list = findShownItem(view, QStringLiteral("groupRows"));
        ASSERT_NE(list, nullptr);
        // The group of the row at the list's top, by its first member's
        // number, and how far into that row the top lies.
        const auto top = [&]() -> std::pair<int, double> {
            // The content position and the rows' y share the list's content coordinates, so they
            // can be compared directly.
            const double y = list->property("contentY").toDouble();
            for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems()) {
                const QVariant id = row->property("groupID");
                // The added 32 counts the space below a row as part of that row, so a top lying
                // between two groups still has an answer. The group number is the first member's
                // index divided by three: item 36 gives 12.
                if (row->isVisible() && id.isValid() && row->y() <= y + 0.5 && y < row->y() + row->height() + 32)
                    return { page.items.indexOf(page.find(id.toString().section(u'|', 0, 0))) / 3, y - row->y() };
            }
            return { -1, 0 };
        };
        // The group of the first row any of which shows.
        const auto firstShown = [&] {
            // Child items need not come in their order on screen, so the smallest y among the rows
            // showing is looked for. Unlike the lambda above, this also answers when the list is
            // dragged above its first row and the content position is negative.
            const double y = list->property("contentY").toDouble();
            int first = -1;
            double firstY = 0;
            for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems()) {
                const QVariant id = row->property("groupID");
                if (row->isVisible() && id.isValid() && row->y() + row->height() > y
                    && (first < 0 || row->y() < firstY)) {
                    first = int(page.items.indexOf(page.find(id.toString().section(u'|', 0, 0)))) / 3;
                    firstY = row->y();
                }
            }
            return first;
        };
        QMetaObject::invokeMethod(
            list, "positionViewAtIndex", Q_ARG(int, kept), Q_ARG(int, 0 /* ListView.Beginning */));
        // Goes 40 further, into the row, so that the test can tell a restored position from a mere
        // jump to the group's beginning.
        list->setProperty("contentY", list->property("contentY").toDouble() + 40);
        ViewHarness::settle();
        const auto before = top();
        ASSERT_EQ(before.first, kept);

        // The list is emptied and settled before the first new groups arrive, so the view really
        // loses its rows and cannot simply keep its position.
        page.state.setGroups({});
        page.state.setPhase(DesignSystem::OperationPhase::running());
        ViewHarness::settle();
        for (qsizetype i = 0; i < c.interim.size(); ++i) {
            Duplicates::publishDuplicateGroups(page.state, groupsOf(c.interim[i]), catalog);
            // Settling and drawing after each list makes the view take up that list by itself, as
            // if the groups had arrived apart in time.
            ViewHarness::settle();
            harness.render(shown.view, QSize(900, 640));
            if (i == 0 && c.wheelTurn) {
                const QPointF centre = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
                // An angle of 120 is one notch, and a positive one scrolls towards the top. The
                // event is sent to the window at the list's middle, so it takes the path a real
                // wheel turn takes.
                QWheelEvent wheel(centre, window->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(window, &wheel);
                EXPECT_TRUE(eventually([&] { return !list->property("moving").toBool(); }, 5000));
            }
        }
        const double moved = list->property("contentY").toDouble();
        Duplicates::publishDuplicateGroups(page.state, groupsOf(all), catalog);
        page.state.setPhase(DesignSystem::OperationPhase::idle());
        ViewHarness::settle();
        harness.render(shown.view, QSize(900, 640));
        if (c.wheelTurn) {
            // The turn took the short list to its top: its first group, not
            // the kept one, leads the final list's view.
            EXPECT_LT(moved, 0);
            // The short list held 10, 11 and 12, so group 10 led it after the turn; a restored
            // place would give 12 here.
            EXPECT_EQ(firstShown(), 10) << "the wheel turn's place, not the kept one";
            continue;
        }
        const auto after = top();
        EXPECT_EQ(after.first, kept) << "the same group at the top";
        // The distance into the row must come back too, to within one unit, not just the group.
        EXPECT_NEAR(after.second, before.second, 1);
        // The place is spent: the next list the person's own rescan brings
        // starts from where the list then stands.
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 3), Q_ARG(int, 0 /* ListView.Beginning */));
        ViewHarness::settle();
        // The same groups with 0, 1 and 2 moved to the end, so group 3 goes from the fourth row to
        // the first. A place still remembered from before would bring group 12 back to the top.
        page.state.setGroups(groupsOf({ 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 1, 2 }));
        ViewHarness::settle();
        EXPECT_EQ(top().first, 3);
    }
}
