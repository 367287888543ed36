// SPDX-License-Identifier: GPL-3.0-or-later
// The column browser over fakes of its readers: listings, sizes, selection, folders.
#include "TransferFakes.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace Qivo;
using namespace QivoTest;

namespace {

// The phone that loadPhone() switches to, so a call with A is for the current phone and a call
// with "B" is for another one.
const QString A = QStringLiteral("A");

// Reduces items to their names in list order, so that one comparison checks both which items are
// there and how they are ordered.
QStringList ids(const QList<TransferItem> &items)
{
    QStringList out;
    for (const TransferItem &item : items)
        out.append(item.name);
    return out;
}

} // namespace

using TransferBrowsing = TransferFixture;

TEST_F(TransferBrowsing, SwitchingTheDeviceStartsOverOnlyForAnotherPhone)
{
    QSignalSpy sessions(&browser, &TransferBrowser::sessionChanged);
    // No phone is set yet, so switching to none is no change and must not start a session.
    browser.switchDevice(std::nullopt);
    EXPECT_EQ(sessions.count(), 0);
    browser.switchDevice(A);
    const QUuid session = browser.sessionID();
    browser.switchDevice(A);
    EXPECT_EQ(browser.sessionID(), session);
    // Still one signal after three calls: the first switch to A counted, the repeated one kept the
    // session and stayed silent.
    EXPECT_EQ(sessions.count(), 1);
}

TEST_F(TransferBrowsing, ListingsApplyOnlyTheNewestRequestOfTheCurrentBrowser)
{
    // loadPhone() takes its own listing and size request out of the fixture's lists, so the first
    // read this test asks for is listings[0].
    loadPhone({ folder(QStringLiteral("/DCIM")) });
    // Two reads of one path: the first to finish is not the newest.
    browser.loadDirectory(QStringLiteral("/DCIM"), A);
    browser.loadDirectory(QStringLiteral("/DCIM"), A);
    // The second request for the same path reaches the reader too and is not merged with the
    // first; the indices used below rely on that.
    ASSERT_EQ(listings.size(), 2);
    listings[1].answer({ file(QStringLiteral("/DCIM/new.jpg")) });
    drain();
    // The older read answers last. If the order of arrival decided, old.jpg would replace new.jpg
    // here.
    listings[0].answer({ file(QStringLiteral("/DCIM/old.jpg")) });
    drain();
    EXPECT_EQ(ids(browser.itemsByPath().value(QStringLiteral("/DCIM"))), QStringList { QStringLiteral("new.jpg") });
    EXPECT_FALSE(browser.loadingPaths().contains(QStringLiteral("/DCIM")));

    // A reset while a read is in flight: the late answer changes nothing.
    browser.loadDirectory(QStringLiteral("/DCIM"), A);
    browser.load(TransferSource::app(QStringLiteral("com.example.notes")), A);
    // Index 2 is the read of /DCIM begun before the reset, whatever reads load() may add after it.
    listings[2].answer({ file(QStringLiteral("/DCIM/late.jpg")) });
    drain();
    EXPECT_FALSE(browser.itemsByPath().contains(QStringLiteral("/DCIM")));
    EXPECT_FALSE(browser.loadingPaths().contains(QStringLiteral("/DCIM")));
    // An app's source starts at /Documents, the media source at /.
    EXPECT_EQ(browser.pathStack(), QStringList { QStringLiteral("/Documents") });

    // Another phone's read is never started.
    const auto before = listings.size();
    browser.loadDirectory(QStringLiteral("/x"), QStringLiteral("B"));
    // loadDirectory() calls the reader at once, as the two reads above show without a drain, so an
    // unchanged count means a refused read and not a late one.
    EXPECT_EQ(listings.size(), before);
    EXPECT_FALSE(browser.loadingPaths().contains(QStringLiteral("/x")));
}

// An error is kept beside the items and not in their place: the column still holds a.txt while its
// errorKey is set.
TEST_F(TransferBrowsing, AFailedListingKeepsTheItemsAndTheNextSuccessClearsTheError)
{
    loadPhone({ file(QStringLiteral("/a.txt")) });
    browser.loadDirectory(QStringLiteral("/"), A);
    listings.last().fail();
    drain();
    EXPECT_EQ(ids(browser.itemsByPath().value(QStringLiteral("/"))), QStringList { QStringLiteral("a.txt") });
    EXPECT_EQ(browser.makeColumn(QStringLiteral("/")).errorKey, QStringLiteral("transfer.readFailedDetail"));
    EXPECT_TRUE(sizes.isEmpty()); // a failed root asks for no sizes
    browser.loadDirectory(QStringLiteral("/"), A);
    listings.last().answer({ file(QStringLiteral("/a.txt")) });
    drain();
    EXPECT_EQ(browser.makeColumn(QStringLiteral("/")).errorKey, std::nullopt);
}

TEST_F(TransferBrowsing, SizesAreAskedOnlyForTheFoldersOfTheMediaRoot)
{
    // Loads the phone by hand, because loadPhone() would take away the size request that this test
    // examines.
    browser.switchDevice(A);
    browser.loadDirectory(QStringLiteral("/"), A);
    listings.last().answer(
        { folder(QStringLiteral("/DCIM")), file(QStringLiteral("/x.txt")), folder(QStringLiteral("/Books")) });
    drain();
    ASSERT_EQ(sizes.size(), 1);
    // The paths keep the order of the listing with x.txt left out.
    EXPECT_EQ(sizes[0].paths, (QStringList { QStringLiteral("/DCIM"), QStringLiteral("/Books") }));
    sizes[0].answer({ { QStringLiteral("/DCIM"), 5 } });
    drain();
    EXPECT_EQ(browser.rootFolderSizes().value(QStringLiteral("/DCIM")), 5);

    // A root with files only, an app's Documents: no sizes.
    browser.loadDirectory(QStringLiteral("/"), A);
    listings.last().answer({ file(QStringLiteral("/x.txt")) });
    drain();
    browser.load(TransferSource::app(QStringLiteral("com.example.notes")), A);
    listings.last().answer({ folder(QStringLiteral("/Documents/Trips")) });
    drain();
    // Still the one request of the first listing: neither a root of files nor a folder under an
    // app's /Documents adds another.
    EXPECT_EQ(sizes.size(), 1);

    // Sizes that come back after a reset are dropped.
    browser.load(TransferSource::media(), A);
    listings.last().answer({ folder(QStringLiteral("/DCIM")) });
    drain();
    browser.load(TransferSource::app(QStringLiteral("com.example.notes")), A);
    // Answers the request of the media root after the browser moved to the app; if it were
    // applied, 9 bytes for /DCIM would show up in the app's browser.
    sizes.last().answer({ { QStringLiteral("/DCIM"), 9 } });
    drain();
    EXPECT_TRUE(browser.rootFolderSizes().isEmpty());
}

TEST_F(TransferBrowsing, ASecondListingRefreshesTheSelectionAndDropsChangedPreviews)
{
    loadPhone({ folder(QStringLiteral("/D")) });
    browser.selectItem(folder(QStringLiteral("/D")), QStringLiteral("/"), A, false, false);
    // A click opens the folder's column on a later turn, so the read has to reach the fake before
    // it can be answered.
    drain();
    const TransferItem a = file(QStringLiteral("/D/a.jpg"));
    const TransferItem b = file(QStringLiteral("/D/b.jpg"));
    listings.last().answer({ a, b });
    drain();
    browser.selectItem(a, QStringLiteral("/D"), A, false, false);
    // The command-click adds b to a, so two files are selected and both get a preview below.
    browser.selectItem(b, QStringLiteral("/D"), A, true, false);
    previews.storeContentPreview({ a.id, FileContentPreview::Kind::Image, a.name, QByteArray("x"), {}, {}, {}, {} });
    previews.storeContentPreview({ b.id, FileContentPreview::Kind::Image, b.name, QByteArray("y"), {}, {}, {}, {} });

    TransferItem renamedA = a;
    // The id, path and name stay the same and just the size goes from 10 to 99, which is enough to
    // make the stored preview stale.
    renamedA.size = 99;
    browser.loadDirectory(QStringLiteral("/D"), A);
    listings.last().answer({ renamedA }); // b vanished, a changed
    drain();
    ASSERT_EQ(browser.selectedItems().size(), 1);
    EXPECT_EQ(browser.selectedItems().constFirst().size, 99);
    // The single item follows as well: b, clicked last, is gone, so a takes over, with its new
    // size and not the one from the click.
    EXPECT_EQ(browser.selectedItem()->size, 99);
    // Both previews go for different reasons: b is no longer listed, and a changed its size.
    EXPECT_TRUE(previews.contentPreviewsByItemID().isEmpty());
}

// Runs click sequences from a table. For "shift before", the click on row 2 selects c and the
// shift-click on row 0 extends to a, which gives a,b,c.
TEST_F(TransferBrowsing, ClicksBuildTheSelectionAndOpenFolders)
{
    // Rows 0 to 4 are a to e; the clicks in the table use these indices.
    const QList<TransferItem> column { file(QStringLiteral("/a")), file(QStringLiteral("/b")),
        file(QStringLiteral("/c")), file(QStringLiteral("/d")), file(QStringLiteral("/e")) };
    struct Click
    {
        int index;
        bool command;
        bool shift;
    };
    const struct
    {
        const char *name;
        // Clicks are made in this order in the column /, starting with nothing selected.
        QList<Click> clicks;
        const char *selection;
        // The expected name of selectedItem(). In each row it is the last selected name in column
        // order, not the last one clicked: "shift before" ends with a click on a and still expects
        // c.
        const char *anchor;
    } cases[] = {
        { "shift after", { { 2, false, false }, { 4, false, true } }, "c,d,e", "e" },
        { "shift before", { { 2, false, false }, { 0, false, true } }, "a,b,c", "c" },
        { "shift alone", { { 3, false, true } }, "d", "d" },
        { "command toggles off", { { 1, false, false }, { 1, true, false } }, "", "" },
        { "command adds", { { 1, false, false }, { 3, true, false } }, "b,d", "d" },
        { "plain replaces", { { 1, false, false }, { 3, true, false }, { 0, false, false } }, "a", "a" },
    };
    for (const auto &c : cases) {
        loadPhone(column);
        // Cuts the columns back to the root, which also clears the selection.
        browser.showColumn(QStringLiteral("/"));
        for (const Click &click : c.clicks)
            browser.selectItem(column.at(click.index), QStringLiteral("/"), A, click.command, click.shift);
        EXPECT_EQ(ids(browser.selectedItems()).join(u','), QLatin1String(c.selection)) << c.name;
        // With nothing selected there is no item to ask for a name; the null string then compares
        // equal to the empty anchor of "command toggles off".
        EXPECT_EQ(browser.selectedItem() ? browser.selectedItem()->name : QString(), QLatin1String(c.anchor)) << c.name;
        // Leaving the phone makes the next loadPhone() a real switch. Switching from A to A would
        // keep the session, and the next case would not start over.
        browser.switchDevice(std::nullopt);
    }
}

TEST_F(TransferBrowsing, FoldersOpenOnAPlainClickAndColumnsCutBack)
{
    loadPhone({ folder(QStringLiteral("/A")), file(QStringLiteral("/z.txt")) });
    // Watches the rows of / through the selections and column cuts that follow; a broken model
    // rule ends the test.
    checkRows(QStringLiteral("/"));
    browser.selectItem(folder(QStringLiteral("/A")), QStringLiteral("/"), A, false, false);
    drain();
    checkRows(QStringLiteral("/A"));
    listings.last().answer({ folder(QStringLiteral("/A/B")) });
    drain();
    browser.selectItem(folder(QStringLiteral("/A/B")), QStringLiteral("/A"), A, false, false);
    drain();
    EXPECT_EQ(browser.pathStack(), (QStringList { QStringLiteral("/"), QStringLiteral("/A"), QStringLiteral("/A/B") }));
    // The listing of /A/B is left unanswered, so its column stays in the loading state.
    EXPECT_TRUE(browser.isLoading(QStringLiteral("/A/B")));

    // A click in another column than the selection's replaces it, modifiers or not.
    browser.selectItem(file(QStringLiteral("/z.txt")), QStringLiteral("/"), A, true, false);
    EXPECT_EQ(ids(browser.selectedItems()), QStringList { QStringLiteral("z.txt") });
    // The click in / also closes the columns /A and /A/B to its right.
    EXPECT_EQ(browser.pathStack(), QStringList { QStringLiteral("/") });

    // A command-click on a folder selects it without opening it.
    browser.selectItem(folder(QStringLiteral("/A")), QStringLiteral("/"), A, true, false);
    EXPECT_EQ(browser.pathStack(), QStringList { QStringLiteral("/") });
    EXPECT_EQ(browser.selectedItems().size(), 2);
    // Two items are selected, z.txt and the folder A, so there is no single file.
    EXPECT_EQ(browser.singleSelectedFile(), std::nullopt);

    // Re-clicking the folder open next lists it again.
    browser.selectItem(folder(QStringLiteral("/A")), QStringLiteral("/"), A, false, false);
    // The count is taken after the click but before its read starts, since a click defers the
    // listing to a later turn.
    const auto before = listings.size();
    drain();
    EXPECT_EQ(listings.size(), before + 1);
    browser.showColumn(QStringLiteral("/A"));
    EXPECT_EQ(browser.pathStack().size(), 2);
    browser.showColumn(QStringLiteral("/"));
    EXPECT_EQ(browser.pathStack(), QStringList { QStringLiteral("/") });
    // Going back to a column clears the selection along with the columns after it.
    EXPECT_TRUE(browser.selectedItems().isEmpty());
    // A path that no open column has gives the root here and not an empty list.
    EXPECT_EQ(browser.pathStackThrough(QStringLiteral("/nowhere")), QStringList { QStringLiteral("/") });

    // Another phone's click changes nothing.
    browser.selectItem(file(QStringLiteral("/z.txt")), QStringLiteral("/"), QStringLiteral("B"), false, false);
    EXPECT_TRUE(browser.selectedItems().isEmpty());
}

TEST_F(TransferBrowsing, ActivateListsTheRootOnlyWhenItIsNotHeld)
{
    browser.activate(A);
    ASSERT_EQ(listings.size(), 1);
    // An empty listing counts as held, so the second activate() does not ask again.
    listings.last().answer({});
    drain();
    browser.activate(A);
    EXPECT_EQ(listings.size(), 1);
    browser.load(TransferSource::media(), A); // the source shown: no reload
    EXPECT_EQ(listings.size(), 1);
    // The call names another phone than the current one, so the source does not change and nothing
    // is read.
    browser.load(TransferSource::app(QStringLiteral("x")), QStringLiteral("B"));
    EXPECT_EQ(listings.size(), 1);
}

TEST_F(TransferBrowsing, ContentPreviewsStayInTheirBudget)
{
    loadPhone();
    previews.storeContentPreview(
        { QStringLiteral("small"), FileContentPreview::Kind::Text, {}, {}, QStringLiteral("hi"), {}, {}, {} });
    previews.storeContentPreview(
        { QStringLiteral("huge"), FileContentPreview::Kind::Image, {}, QByteArray(16777217, 'x'), {}, {}, {}, {} });
    // The image has 16777217 bytes, 16 MiB and one more. It is not kept, and the small text stored
    // before it is gone as well.
    EXPECT_TRUE(previews.contentPreviewsByItemID().isEmpty());
}
