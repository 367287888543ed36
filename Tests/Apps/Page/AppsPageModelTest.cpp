// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppsPageFixture.h"
#include "Device/DeviceErrorText.h"

#include "Apps/Page/AppsRowsModel.h"
#include "Apps/Page/HomeScreenPreviewPair.h"
#include "Platform/Text/Localized.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;
using Content = AppsPageModel::Content;
using DesignSystem::MenuCardAnchor;

namespace {

// Drives the apps page model through its public calls and checks what it shows: the list states,
// the selection footer, the menus, and the dialogs for uninstalls and home screen changes. Each
// test builds its own PageUnderTest, sets the fake phone's answers, calls the page and then runs
// the held jobs. Checks placed before settle() see the waiting state, and several tests reconnect
// at that point to show that a late answer is dropped. The three shared apps are listed largest
// first, so the default order leaves them as written.
QList<InstalledApp> threeApps()
{
    return { app(QStringLiteral("com.example.maps"), QStringLiteral("Maps"), 300, 30),
        app(QStringLiteral("com.example.notes"), QStringLiteral("Notes"), 200, 20),
        app(QStringLiteral("com.example.clock"), QStringLiteral("Clock"), 100) };
}

// Sets the grid alone. Two such screens are alike until a test changes one, which the preview
// tests do through pageCount.
HomeScreen screen(int columns, int rows)
{
    HomeScreen s;
    s.columns = columns;
    s.rows = rows;
    return s;
}

} // namespace

TEST(AppsPage, ShowsWhatThePhoneAndTheListAllow)
{
    PageUnderTest t;
    // Checks the row model's signals and indexes at each change for the rest of the test. Declared
    // after t, so it is gone before the model is.
    QAbstractItemModelTester tester(t.page->rows());
    t.page->appeared();
    EXPECT_EQ(t.page->content(), Content::Offline) << "no phone";

    t.state = DeviceStates::Pairing { PairingStep::Trust };
    t.page->notifyDeviceChanged();
    EXPECT_EQ(t.page->content(), Content::Offline) << "a pairing phone is no phone";

    t.phone.lists[pageUdid] = threeApps();
    t.connect();
    EXPECT_EQ(t.page->content(), Content::Loading) << "connected, list not read yet";
    EXPECT_EQ(t.page->statusTitle(), localized(u"apps.loading"));
    // There are no rows yet, but that must not read as a search without matches.
    EXPECT_FALSE(t.page->showsNoMatches());
    t.settle();
    EXPECT_EQ(t.page->content(), Content::List);
    EXPECT_EQ(t.rowIDs(), list({ "com.example.maps", "com.example.notes", "com.example.clock" }));

    // A reload keeps the list on screen.
    t.page->reload();
    EXPECT_EQ(t.page->content(), Content::List);
    // A failed reload empties the list and offers the retry.
    t.phone.lists.remove(pageUdid);
    // The fake looks its list up when the job runs, so removing the entry after reload() still
    // makes this read fail.
    t.settle();
    EXPECT_EQ(t.page->content(), Content::Failed);
    EXPECT_EQ(t.page->statusDetail(), localized(u"apps.loadFailed"));
    t.phone.lists[pageUdid] = threeApps();
    t.page->retry();
    // Unlike the reload above, a retry has no list to keep on screen, so the page goes back to
    // loading.
    EXPECT_EQ(t.page->content(), Content::Loading);
    t.settle();
    EXPECT_EQ(t.page->content(), Content::List);
}

TEST(AppsPage, APhoneWithoutAppsShowsTheEmptyStateOnceItsListArrived)
{
    PageUnderTest t;
    // An entry with an empty list is a read that worked and found nothing. A missing entry would
    // be a failed read and lead to Failed instead.
    t.phone.lists[pageUdid] = {};
    t.connect();
    t.page->appeared();
    EXPECT_EQ(t.page->content(), Content::Loading);
    t.settle();
    EXPECT_EQ(t.page->content(), Content::Empty);
    EXPECT_EQ(t.page->statusTitle(), localized(u"apps.noApps"));

    // Another phone starts over: loading until its own list arrives.
    t.phone.lists[QStringLiteral("other")] = {};
    // The connection ID does not change here; the new udid alone makes the page drop the old
    // phone's Empty state.
    t.connect(QStringLiteral("other"));
    EXPECT_EQ(t.page->content(), Content::Loading);
    t.settle();
    EXPECT_EQ(t.page->content(), Content::Empty);
}

TEST(AppsPage, SearchWithoutMatchesHidesTheFooterButKeepsTheSelection)
{
    PageUnderTest t;
    t.shownWith(threeApps());
    t.page->toggleSelection(QStringLiteral("com.example.maps"));
    EXPECT_TRUE(t.page->showsFooter());
    t.page->setSearchText(QStringLiteral("zzz"));
    EXPECT_TRUE(t.page->showsNoMatches());
    // The footer goes by selected apps that are also shown. With no rows left that is none,
    // although the model still holds Maps as selected.
    EXPECT_FALSE(t.page->showsFooter());
    EXPECT_EQ(t.apps->selectedIDs().size(), 1);
    t.page->setSearchText(QStringLiteral("NOT"));
    EXPECT_EQ(t.rowIDs(), list({ "com.example.notes" })) << "capitals find a mixed-case name";
    EXPECT_FALSE(t.page->showsFooter()) << "the hidden selected app is neither counted nor shown";
    // Clearing the search brings Maps back into the list, and the footer returns without a new
    // tick.
    t.page->setSearchText(QString());
    EXPECT_TRUE(t.page->showsFooter());
}

TEST(AppsPage, FooterCountsShowsAtMostThreeIconsAndNamesTheSize)
{
    QList<InstalledApp> five;
    for (int i = 0; i < 5; ++i)
        five.append(app(QStringLiteral("app%1").arg(i), QStringLiteral("App %1").arg(i), 200'000'000));
    PageUnderTest t;
    t.phone.lists[pageUdid] = five;
    t.connect();
    t.page->appeared();
    t.runner.runOne(0); // the list only: the sizes are still being read
    const struct
    {
        int selected;
        int icons;
        QString count;
    } cases[] = { { 1, 1, QStringLiteral("1 selected") }, { 3, 3, QStringLiteral("3 selected") },
        { 5, 3, QStringLiteral("5 selected") } };
    // Carried over between cases, since toggling an app twice would untick it. The cases tick
    // app0, then app1 and app2, then app3 and app4.
    int ticked = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selected);
        for (; ticked < c.selected; ++ticked)
            t.page->toggleSelection(QStringLiteral("app%1").arg(ticked));
        // Icons stop at three while the count goes on: five ticked apps give three icons and "5
        // selected".
        EXPECT_EQ(t.page->footerIcons().size(), c.icons);
        EXPECT_EQ(t.page->selectedCountText(), c.count);
        EXPECT_EQ(t.page->uninstallButtonTitle(), localized(u"apps.uninstall")) << "before the sizes";
    }
    // Filled in before settle(), because the size job still held in the runner reads them when it
    // runs.
    t.phone.sizes = { { QStringLiteral("app0"), { 200'000'000, 0 } }, { QStringLiteral("app1"), { 200'000'000, 0 } },
        { QStringLiteral("app2"), { 200'000'000, 0 } }, { QStringLiteral("app3"), { 200'000'000, 0 } },
        { QStringLiteral("app4"), { 200'000'000, 0 } } };
    t.settle();
    // Five apps of 200,000,000 bytes make 1,000,000,000, shown in decimal units as 1.0 GB.
    EXPECT_EQ(t.page->uninstallButtonTitle(), localized(u"apps.uninstall.size", QStringLiteral("1.0 GB")));
    t.page->clearSelection();
    EXPECT_FALSE(t.page->showsFooter());
}

TEST(AppsPage, TheFirstTickBringsItsRowIntoViewAndLaterTicksDoNot)
{
    PageUnderTest t;
    t.shownWith(threeApps());
    QSignalSpy reveal(t.page.get(), &AppsPageModel::revealRow);
    t.page->toggleSelection(QStringLiteral("com.example.clock"));
    ASSERT_EQ(reveal.size(), 1);
    // Sorted by size, Maps (300) is row 0, Notes (200) row 1 and Clock (100) row 2.
    EXPECT_EQ(reveal.at(0).at(0).toInt(), 2);
    t.page->toggleSelection(QStringLiteral("com.example.maps"));
    EXPECT_EQ(reveal.size(), 1) << "the selection was not empty before";

    // A tick on an app being removed changes nothing but is remembered.
    t.apps->setUninstalling({ QStringLiteral("com.example.notes") }, {});
    t.page->toggleSelection(QStringLiteral("com.example.notes"));
    EXPECT_EQ(t.page->lastTicked(), QStringLiteral("com.example.notes"));
    EXPECT_FALSE(t.apps->selectedIDs().contains(QStringLiteral("com.example.notes")));
    // Clock and Maps are still selected, so it is the running uninstall that turns the footer off,
    // not an empty selection.
    EXPECT_FALSE(t.page->footerEnabled()) << "busy while an uninstall runs";
}

TEST(AppsPage, OneRowIsExpandedAtATimeAndKeepsItAcrossSearches)
{
    PageUnderTest t;
    t.shownWith(threeApps());
    t.page->toggleExpanded(QStringLiteral("com.example.maps"));
    t.page->toggleExpanded(QStringLiteral("com.example.notes"));
    // Opening Notes closed Maps; nothing toggled Maps a second time.
    EXPECT_FALSE(t.row(QStringLiteral("com.example.maps"))->isExpanded);
    ASSERT_TRUE(t.row(QStringLiteral("com.example.notes"))->isExpanded);
    // Detail cells come in whole lines of six, so the count is a multiple such as 6 or 12.
    EXPECT_EQ(t.row(QStringLiteral("com.example.notes"))->detailCells.size() % 6, 0);
    EXPECT_TRUE(t.row(QStringLiteral("com.example.maps"))->detailCells.isEmpty()) << "details only for the open row";
    // This search takes the Notes row out of the list. The page remembers the open row by app id,
    // so the row is open again once the search is cleared.
    t.page->setSearchText(QStringLiteral("maps"));
    t.page->setSearchText(QString());
    EXPECT_TRUE(t.row(QStringLiteral("com.example.notes"))->isExpanded);
    t.page->toggleExpanded(QStringLiteral("com.example.notes"));
    EXPECT_EQ(t.page->expandedID(), std::nullopt);
    t.page->toggleExpanded(QStringLiteral("com.example.maps"));
    // Maps is open at this point, so the empty id afterwards comes from leaving the page.
    t.page->disappeared();
    EXPECT_EQ(t.page->expandedID(), std::nullopt) << "view state goes with the page";
}

TEST(AppsPage, SortMenuFollowsItsDirectionRules)
{
    PageUnderTest t(AppSortKey::Name, true);
    t.shownWith(threeApps());
    EXPECT_EQ(menuTitles(t.page->sortMenuItems()),
        list({ "Name [x]", "Size", "Last updated", "Suggested", "-", "Ascending [x]", "Descending" }));
    choose(t.page->sortMenuItems(), QStringLiteral("Name"));
    EXPECT_TRUE(t.apps->sortAscending()) << "the checked key does not reverse";
    // Picking a new key brings that key's own direction: Size starts descending although Name was
    // ascending.
    choose(t.page->sortMenuItems(), QStringLiteral("Size"));
    EXPECT_FALSE(t.apps->sortAscending());
    EXPECT_EQ(t.page->sortTitle(), QStringLiteral("Size"));
    choose(t.page->sortMenuItems(), QStringLiteral("Descending"));
    EXPECT_FALSE(t.apps->sortAscending()) << "already descending";
    // The two direction entries set a direction and do not flip it, which is why choosing
    // Descending twice over changes nothing.
    choose(t.page->sortMenuItems(), QStringLiteral("Ascending"));
    EXPECT_TRUE(t.apps->sortAscending());
    choose(t.page->sortMenuItems(), QStringLiteral("Suggested"));
    // The suggested order has no direction to choose, so the divider and both direction entries
    // are left out.
    EXPECT_EQ(menuTitles(t.page->sortMenuItems()), list({ "Name", "Size", "Last updated", "Suggested [x]" }));
}

TEST(AppsPage, UsageIsReadOnlyUnderTheSuggestedOrder)
{
    PageUnderTest t(AppSortKey::Size);
    t.phone.usage = AppUsage::Opens { { { QStringLiteral("com.example.maps"), 4 } } };
    t.shownWith(threeApps());
    // An answer is ready and the page has fully loaded, yet under the size order nobody asked for
    // it.
    EXPECT_EQ(t.phone.usageReads, 0);
    t.apps->selectSort(AppSortKey::Suggested);
    // Choosing the order only queues the read; it happens here, once.
    t.settle();
    EXPECT_EQ(t.phone.usageReads, 1);
    ASSERT_TRUE(t.apps->opens().has_value());
}

TEST(AppsPage, RowMenuOffersFilesOnlyForAppsThatShareThemAndLocksWhileBusy)
{
    QList<InstalledApp> sharing = threeApps();
    sharing[0].sharesFiles = true;
    PageUnderTest t;
    t.shownWith(sharing);
    EXPECT_EQ(
        menuTitles(t.page->rowMenuItems(QStringLiteral("com.example.maps"))), list({ "View Files", "Uninstall" }));
    EXPECT_EQ(menuTitles(t.page->rowMenuItems(QStringLiteral("com.example.notes"))), list({ "Uninstall" }));
    t.apps->setUninstalling({}, { QStringLiteral("com.example.maps") });
    // Busy entries stay in the menu and are switched off, so the menu keeps its shape during an
    // uninstall.
    EXPECT_EQ(menuTitles(t.page->rowMenuItems(QStringLiteral("com.example.maps"))),
        list({ "View Files (off)", "Uninstall (off)" }));

    // View files goes to the hook with the connection of the press.
    const QUuid pressed = t.connection;
    t.page->viewFiles(QStringLiteral("com.example.maps"));
    ASSERT_EQ(t.opened.size(), 1);
    EXPECT_EQ(t.opened.at(0), std::make_pair(QStringLiteral("com.example.maps"), pressed));
}

TEST(AppsPage, UninstallConfirmationNamesTheAppAndItsDataAtItsRow)
{
    PageUnderTest t;
    t.shownWith(threeApps());
    t.page->recordFrame(QStringLiteral("com.example.maps"), QRectF(100, 200, 600, 60));
    t.page->confirmUninstall(QStringLiteral("com.example.maps"));
    // The phone's restriction is read first, as a held job. The dialog opens once that answer is
    // in.
    t.settle();
    ASSERT_NE(t.dialog(), nullptr);
    EXPECT_EQ(t.dialogTitle(), localized(u"apps.uninstallTitle", QStringLiteral("Maps")));
    // The message names the 30 bytes of data the app keeps, not its size of 300.
    EXPECT_EQ(
        t.dialog()->message, localized(u"apps.uninstallMessage", QStringLiteral("Maps"), QStringLiteral("30 bytes")));
    // The anchor is a 20 by 20 box inside the recorded row. The row ends at x = 700 and the box at
    // 688, 12 short of it. Its top is 200 + (60 - 20) / 2 = 220, which centres it in the row's
    // height.
    EXPECT_EQ(t.presenter.dialogAnchor(), MenuCardAnchor::control(QRectF(668, 220, 20, 20)));

    t.confirm();
    EXPECT_EQ(t.phone.removed, list({ "com.example.maps" }));
    EXPECT_EQ(t.refreshes, 1);
    EXPECT_EQ(t.rowIDs(), list({ "com.example.notes", "com.example.clock" }));

    // No data size: the unsized message; no frame: centred.
    t.page->confirmUninstall(QStringLiteral("com.example.clock"));
    t.settle();
    EXPECT_EQ(t.dialog()->message, localized(u"apps.uninstallMessageUnsized", QStringLiteral("Clock")));
    EXPECT_EQ(t.presenter.dialogAnchor(), MenuCardAnchor::center());
}

TEST(AppsPage, UninstallStopsAtTheRestrictionAndAtAChangedConnection)
{
    PageUnderTest t;
    t.shownWith(threeApps());
    t.restriction = true;
    t.page->confirmUninstall(QStringLiteral("com.example.maps"));
    t.settle();
    EXPECT_EQ(t.dialogTitle(), localized(u"apps.deleteProhibitedTitle"));
    // With no primary button the notice can be closed but not confirmed.
    EXPECT_FALSE(t.dialog()->primaryTitle.has_value());

    // The phone reconnects while the restriction is read: nothing shows.
    t.presenter.dismissDialog(t.dialog()->id);
    t.restriction.reset();
    t.page->confirmUninstall(QStringLiteral("com.example.maps"));
    // The restriction read is still held here. When it runs, its answer belongs to a connection
    // that has gone, and the page drops it.
    t.reconnect();
    t.settle();
    EXPECT_EQ(t.dialog(), nullptr);

    // Reconnected while the confirmation is open: confirming removes nothing.
    t.page->confirmUninstall(QStringLiteral("com.example.maps"));
    t.settle();
    ASSERT_NE(t.dialog(), nullptr);
    // The open dialog outlives the reconnection. The connection is checked again on confirming, so
    // no app is removed and no refresh is asked for.
    t.reconnect();
    t.confirm();
    EXPECT_TRUE(t.phone.removed.isEmpty());
    EXPECT_EQ(t.refreshes, 0);
}

TEST(AppsPage, SelectionUninstallSpeaksOfTheDataOfTheShownSelection)
{
    PageUnderTest t;
    // Set before the page is shown, so the size job finds them. Clock has an app size but no data
    // size.
    t.phone.sizes = { { QStringLiteral("com.example.maps"), { 300, 30 } },
        { QStringLiteral("com.example.notes"), { 200, 20 } }, { QStringLiteral("com.example.clock"), { 100, {} } } };
    t.shownWith(threeApps());
    t.page->toggleSelection(QStringLiteral("com.example.clock"));
    t.page->recordFrame(AppsPageModel::footerFrameKey(), QRectF(900, 700, 160, 38));
    t.page->confirmUninstallSelected();
    t.settle();
    // A selection of one is worded like a single uninstall, with the app's name in the title and
    // not a count.
    EXPECT_EQ(t.dialogTitle(), localized(u"apps.uninstallTitle", QStringLiteral("Clock")));
    EXPECT_EQ(
        t.dialog()->message, localized(u"apps.uninstallMessage", QStringLiteral("Clock"), QStringLiteral("0 bytes")))
        << "a missing data size counts 0 once sizes are read";
    // The footer button's own rectangle is the anchor as recorded. A row's frame is cut down to a
    // small box at its right end.
    EXPECT_EQ(t.presenter.dialogAnchor(), MenuCardAnchor::control(QRectF(900, 700, 160, 38)));

    t.page->toggleSelection(QStringLiteral("com.example.maps"));
    t.page->toggleSelection(QStringLiteral("com.example.notes"));
    // The dialog for Clock alone is still open; this one takes its place.
    t.page->confirmUninstallSelected();
    t.settle();
    EXPECT_EQ(t.dialogTitle(), localized(u"apps.uninstallManyTitle", qint64(3)));
    // 30 for Maps, 20 for Notes and 0 for Clock make 50 bytes.
    EXPECT_EQ(t.dialog()->message, localized(u"apps.uninstallManyMessage", qint64(3), QStringLiteral("50 bytes")));
    // One removal out of three fails. The other two still go through, the failed app keeps its row
    // and is named in the error, and the device is refreshed once for the whole batch.
    t.phone.failRemoval = { QStringLiteral("com.example.clock") };
    t.confirm();
    EXPECT_EQ(t.phone.removed, list({ "com.example.maps", "com.example.notes" }));
    EXPECT_EQ(t.rowIDs(), list({ "com.example.clock" }));
    EXPECT_EQ(t.page->lastError(), localized(u"apps.uninstallFailed", QStringLiteral("Clock")));
    EXPECT_EQ(t.refreshes, 1);
}

TEST(AppsPage, HomeScreenMenuListsSavedLayoutsAndLocksWhileChanging)
{
    // Declared before t, so the folder is still there while the page and its model are torn down.
    QTemporaryDir folder;
    PageUnderTest t;
    t.phone.savedFolder = folder.path();
    t.shownWith(threeApps());
    // With nothing saved there is no group of layouts between the dividers, and with no earlier
    // change Undo is off.
    EXPECT_EQ(menuTitles(t.page->homeScreenMenuItems()),
        list({ "Most Used First", "Sort by Name", "Group by Category", "-", "Save Current Layout…", "-",
            "Undo Last Change (off)" }));

    // Written straight into the folder, so the model does not know of it until it lists the folder
    // again.
    HomeScreenLayout::saveLayout(IconState::adopt(plist_new_array()), QStringLiteral("Work"), folder.path(),
        QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    HomeScreenLayout::saveLayout(IconState::adopt(plist_new_array()), QStringLiteral("Play"), folder.path(),
        QDateTime(QDate(2026, 2, 14), QTime(10, 0)));
    // The phone that comes back has the same udid. Clearing the device first makes its return
    // count as a change.
    t.apps->setDevice(std::nullopt);
    t.connect(); // a change of phone lists the saved layouts again
    t.page->appeared();
    t.settle();
    const QStringList titles = menuTitles(t.page->homeScreenMenuItems());
    // The seven entries from before and two saved layouts. Indexes 0 to 3 are the three
    // arrangements and a divider, so the layouts start at 4, newest first: Work of March 2 before
    // Play of February 14.
    ASSERT_EQ(titles.size(), 9);
    EXPECT_EQ(titles.mid(4, 2), list({ "Work | Mar 2", "Play | Feb 14" }));
}

TEST(AppsPage, HomeScreenConfirmationEnablesApplyOnlyForAChangedPage)
{
    PageUnderTest t;
    t.shownWith(threeApps());
    HomeScreenPreview preview { screen(4, 6), screen(4, 6) };
    // The two grids are equal, so the page count is what makes this preview a change.
    preview.after->pageCount = 2;
    t.phone.previewAnswer = preview;
    t.page->confirmHomeScreenChange(HomeScreenLayout::SortByName {});
    // The dialog opens at once and the preview is filled in later, so there is no settle() before
    // this check.
    ASSERT_NE(t.dialog(), nullptr);
    EXPECT_EQ(t.dialogTitle(), localized(u"homeScreen.sortTitle"));
    HomeScreenPreviewPair *pair = t.page->shownPreview();
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->content(), HomeScreenPreviewPair::Content::Loading);
    EXPECT_FALSE(t.dialog()->isPrimaryEnabled());
    t.settle();
    EXPECT_EQ(pair->content(), HomeScreenPreviewPair::Content::Pair);
    EXPECT_TRUE(t.dialog()->isPrimaryEnabled());
    EXPECT_EQ(pair->afterCaption(), localized(u"homeScreen.preview.sorted"));

    // Nothing would change: the change's own line, Apply off.
    t.phone.previewAnswer = HomeScreenPreview { screen(4, 6), std::nullopt };
    t.page->confirmHomeScreenChange(HomeScreenLayout::SortByName {});
    t.settle();
    // Asked for anew, because each confirmation shows its own preview and the earlier pair belongs
    // to the dialog that was replaced.
    EXPECT_EQ(t.page->shownPreview()->content(), HomeScreenPreviewPair::Content::Unchanged);
    EXPECT_EQ(t.page->shownPreview()->unchangedLine(), localized(u"homeScreen.alreadySorted"));
    EXPECT_FALSE(t.dialog()->isPrimaryEnabled());

    // No preview at all: the failure line.
    t.phone.previewAnswer.reset();
    t.page->confirmHomeScreenChange(HomeScreenLayout::GroupByCategory {});
    t.settle();
    EXPECT_EQ(t.page->shownPreview()->content(), HomeScreenPreviewPair::Content::Failed);

    // A reconnection while it loads: it stays loading.
    t.phone.previewAnswer = preview;
    t.page->confirmHomeScreenChange(HomeScreenLayout::SortByName {});
    t.reconnect();
    t.settle();
    // The preview that arrives belongs to the old connection and is dropped. Apply stays off, so a
    // plan made for that connection cannot be confirmed.
    EXPECT_EQ(t.page->shownPreview()->content(), HomeScreenPreviewPair::Content::Loading);
    EXPECT_FALSE(t.dialog()->isPrimaryEnabled());
}

TEST(AppsPage, EachOutcomeOfAHomeScreenChangeHasItsAnswer)
{
    // Each case needs a preview with a real change, since Apply is off without one.
    HomeScreenPreview preview { screen(4, 6), screen(4, 6) };
    preview.after->pageCount = 2;
    const DeviceError locked = deviceError(DeviceError::Kind::Locked, QStringLiteral("lockdownd"));
    const DeviceError untrusted = deviceError(DeviceError::Kind::NotTrusted, QStringLiteral("lockdownd"));
    const DeviceError gone = deviceError(DeviceError::Kind::NoDevice, QStringLiteral("idevice_new"));
    const DeviceError otherLayout = deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("icon state check"));
    const struct
    {
        const char *name;
        HomeScreenLayout::Result result;
        QString title; // empty: no notice
        QString message;
        int screenRefreshes;
    } cases[] = {
        { "changed", { HomeScreenLayout::Outcome::Changed, {} }, {}, {}, 1 },
        { "unchanged", { HomeScreenLayout::Outcome::Unchanged, {} }, localized(u"homeScreen.unchangedTitle"),
            localized(u"homeScreen.alreadySorted"), 0 },
        { "failed", { HomeScreenLayout::Outcome::Failed, {} }, localized(u"homeScreen.failedTitle"),
            localized(u"homeScreen.failed"), 0 },
        // Each cause the phone gives is told after the page's own words.
        { "failed, locked", { HomeScreenLayout::Outcome::Failed, {}, locked }, localized(u"homeScreen.failedTitle"),
            failureText(localized(u"homeScreen.failed"), locked), 0 },
        { "failed, not trusted", { HomeScreenLayout::Outcome::Failed, {}, untrusted },
            localized(u"homeScreen.failedTitle"), failureText(localized(u"homeScreen.failed"), untrusted), 0 },
        { "failed, unplugged", { HomeScreenLayout::Outcome::Failed, {}, gone }, localized(u"homeScreen.failedTitle"),
            failureText(localized(u"homeScreen.failed"), gone), 0 },
        { "failed, another layout shown", { HomeScreenLayout::Outcome::Failed, {}, otherLayout },
            localized(u"homeScreen.failedTitle"), failureText(localized(u"homeScreen.failed"), otherLayout), 0 },
        { "ignored by the phone", { HomeScreenLayout::Outcome::NotSupported, QStringLiteral("18.2") },
            localized(u"homeScreen.notSupportedTitle"), localized(u"homeScreen.notSupported", QStringLiteral("18.2")),
            0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so the counts of changes and refreshes start at zero.
        PageUnderTest t;
        t.shownWith(threeApps());
        t.phone.previewAnswer = preview;
        t.phone.homeResult = c.result;
        t.page->confirmHomeScreenChange(HomeScreenLayout::SortByName {});
        // Brings the preview in. The change itself is asked for and carried out in confirm().
        t.settle();
        t.confirm();
        EXPECT_EQ(t.phone.changes.size(), 1);
        EXPECT_EQ(t.screenRefreshes.size(), c.screenRefreshes);
        if (c.title.isEmpty()) {
            EXPECT_EQ(t.dialog(), nullptr);
            // A maximum age of 0 ms accepts no stored picture. The -1 stands in when no refresh
            // was asked for, so that case fails here as well.
            EXPECT_EQ(t.screenRefreshes.value(0, -1), 0) << "read again at once";
        } else {
            // confirm() closed the question before answering it, so a dialog found here is the
            // notice about the outcome.
            ASSERT_NE(t.dialog(), nullptr);
            EXPECT_EQ(t.dialogTitle(), c.title);
            EXPECT_EQ(t.dialog()->message, c.message);
        }
    }
    // The table compares localized text with localized text, which would agree even if the version
    // were left out. This checks that it is really in the message.
    EXPECT_TRUE(localized(u"homeScreen.notSupported", QStringLiteral("18.2")).contains(QStringLiteral("18.2")));
}

TEST(AppsPage, MostUsedFirstAsksTheUsageStoreFirst)
{
    // Two readings end in a notice without a primary button. A store that was read but holds no
    // opens is still an answer, so the question is asked.
    const struct
    {
        const char *name;
        AppUsage::Reading reading;
        QString title;
        bool hasPrimary;
    } cases[] = {
        { "no access", AppUsage::NoAccess {}, localized(u"homeScreen.usageAccessTitle"), false },
        { "no records", AppUsage::NoRecords {}, localized(u"homeScreen.noUsageTitle"), false },
        { "an empty count still asks", AppUsage::Opens {}, localized(u"homeScreen.mostUsedTitle"), true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PageUnderTest t;
        t.shownWith(threeApps());
        t.phone.usage = c.reading;
        t.page->arrangeMostUsedFirst();
        t.settle();
        ASSERT_NE(t.dialog(), nullptr);
        EXPECT_EQ(t.dialogTitle(), c.title);
        EXPECT_EQ(t.dialog()->primaryTitle.has_value(), c.hasPrimary);
    }
    PageUnderTest t;
    t.shownWith(threeApps());
    t.phone.usage = AppUsage::NoAccess {};
    t.page->arrangeMostUsedFirst();
    t.settle();
    // The path is the one the fixture hands over through usageStoreFolder.
    EXPECT_TRUE(t.dialog()->message.contains(QStringLiteral("/home/me/Biome"))) << "the notice names the folder";

    // A reconnection while the store is read: nothing at all.
    t.presenter.dismissDialog(t.dialog()->id);
    t.page->arrangeMostUsedFirst();
    // The usage read is still held. Its NoAccess answer would open the notice again, but it now
    // belongs to an old connection.
    t.reconnect();
    t.settle();
    EXPECT_EQ(t.dialog(), nullptr);
}

TEST(AppsPage, PageSizeComesFromThePhonesGrid)
{
    PageUnderTest t;
    t.shownWith(threeApps());
    EXPECT_EQ(t.page->currentPageSize(), 24) << "no home screen read yet";
    t.homeScreen = screen(5, 6);
    // Five columns by six rows. The 24 above is the value used until a home screen is known.
    EXPECT_EQ(t.page->currentPageSize(), 30);

    // Whatever the page put in, the model plans on the phone's own grid.
    t.phone.pageSize = 20;
    t.phone.usage = AppUsage::Opens { { { QStringLiteral("com.example.maps"), 3 } } };
    t.phone.previewAnswer = HomeScreenPreview { screen(5, 4), screen(5, 4) };
    t.page->arrangeMostUsedFirst();
    t.settle();
    ASSERT_EQ(t.phone.previews.size(), 1);
    EXPECT_EQ(std::get<HomeScreenLayout::MostUsedFirst>(t.phone.previews.at(0)).pageSize, 20);
}

TEST(AppsPage, SavingUnderAnExistingNameSaysItReplacesIt)
{
    QTemporaryDir folder;
    PageUnderTest t;
    t.phone.savedFolder = folder.path();
    // Saved before the page is shown, so the first listing of the folder already holds it.
    HomeScreenLayout::saveLayout(IconState::adopt(plist_new_array()), QStringLiteral("Work"), folder.path(),
        QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    t.shownWith(threeApps());
    t.page->presentSaveLayoutDialog();
    ASSERT_NE(t.dialog(), nullptr);
    EXPECT_EQ(t.dialog()->textPrompt, localized(u"homeScreen.saveName"));
    // The name is trimmed before it is compared, so "  Work " matches the saved "Work". A name of
    // spaces alone trims to nothing and gets no notice.
    EXPECT_EQ(t.page->saveReplacementNotice(QStringLiteral("  Work ")),
        localized(u"homeScreen.saveReplaces", QStringLiteral("Work")));
    EXPECT_EQ(t.page->saveReplacementNotice(QStringLiteral("Home")), QString());
    EXPECT_EQ(t.page->saveReplacementNotice(QStringLiteral("   ")), QString());

    t.confirm(QStringLiteral("Home"));
    EXPECT_EQ(t.phone.savedNames, list({ "Home" }));
    EXPECT_EQ(t.dialog(), nullptr) << "a save that worked says nothing";
    // Work from before and the new Home: the list is read again after a save, without a change of
    // phone.
    EXPECT_EQ(t.apps->savedHomeScreenLayouts().size(), 2);

    t.phone.saveFails = true;
    t.page->presentSaveLayoutDialog();
    t.confirm(QStringLiteral("Later"));
    // This dialog is the failure notice, since confirm() had already closed the one that asked for
    // the name.
    EXPECT_EQ(t.dialogTitle(), localized(u"homeScreen.saveFailedTitle"));
}

TEST(AppsPage, ASavedLayoutsConfirmationDeletesItAndCloses)
{
    QTemporaryDir folder;
    PageUnderTest t;
    t.phone.savedFolder = folder.path();
    // The path returned here is what identifies the layout, both in the change passed to the page
    // and on disk.
    const auto saved = HomeScreenLayout::saveLayout(IconState::adopt(plist_new_array()), QStringLiteral("Work"),
        folder.path(), QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    ASSERT_TRUE(saved.has_value());
    t.shownWith(threeApps());
    t.page->confirmHomeScreenChange(HomeScreenLayout::SavedChange { saved->path });
    ASSERT_NE(t.dialog(), nullptr);
    EXPECT_EQ(t.dialogTitle(), localized(u"homeScreen.savedTitle", QStringLiteral("Work")));
    EXPECT_EQ(t.page->shownPreview()->afterCaption(), QStringLiteral("Work"));
    EXPECT_TRUE(t.page->shownPreview()->offersDelete());
    // The preview job is still held when the layout is deleted. settle() runs what is waiting, and
    // the dialog must be closed afterwards.
    t.page->deleteShownSavedLayout();
    t.settle();
    EXPECT_EQ(t.dialog(), nullptr);
    EXPECT_FALSE(QFile::exists(saved->path));
    EXPECT_TRUE(t.apps->savedHomeScreenLayouts().isEmpty());

    // A layout no longer listed opens nothing.
    t.page->confirmHomeScreenChange(HomeScreenLayout::SavedChange { saved->path });
    EXPECT_EQ(t.dialog(), nullptr);
    // Undo without a snapshot opens nothing either.
    t.page->confirmHomeScreenChange(HomeScreenLayout::Undo {});
    EXPECT_EQ(t.dialog(), nullptr);
}

TEST(AppsPage, ReloadsOnActivationAfterThirtySecondsAndNotDuringAnUninstall)
{
    PageUnderTest t;
    t.shownWith(threeApps());
    // Taken as a baseline, because showing the page has already read the list.
    const int reads = t.phone.listReads;
    t.now = t.now.addSecs(29);
    t.page->applicationActivated();
    t.settle();
    EXPECT_EQ(t.phone.listReads, reads);
    // Makes it exactly 30 seconds since the list was read, so the limit itself counts as old
    // enough.
    t.now = t.now.addSecs(1);
    t.apps->setUninstalling({}, { QStringLiteral("com.example.maps") });
    t.page->applicationActivated();
    t.settle();
    EXPECT_EQ(t.phone.listReads, reads);
    t.apps->setUninstalling({}, {});
    // The clock has not moved since the refused activation. That one read again is made now shows
    // that the refusal did not restart the 30 seconds.
    t.page->applicationActivated();
    t.settle();
    EXPECT_EQ(t.phone.listReads, reads + 1);
}
