// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppsModelFixture.h"

#include "Platform/Text/Localized.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qivo;
using QivoTest::app;
using QivoTest::ModelUnderTest;

namespace {

// Checks the app list model's loading, usage readings, uninstalls, sorting, search and selection,
// with the phone's answers scripted. A typical test fills the fake phone, calls the model, looks
// at the state while jobs are held, then runs them and looks again. Many cases turn on the session
// token: a change of phone starts a new period, and results that belong to the old one must not
// reach the new list. The sorting and selection tests skip the phone and hand the model a list
// directly.
const QString phoneA = QStringLiteral("A");
const QString phoneB = QStringLiteral("B");

// None has a size, so the default size order falls back to names and gives the same order as the
// list itself: Maps, Notes, Tide.
QList<InstalledApp> threeApps()
{
    return { app(QStringLiteral("com.a.maps"), QStringLiteral("Maps")),
        app(QStringLiteral("com.a.notes"), QStringLiteral("Notes")),
        app(QStringLiteral("com.a.tide"), QStringLiteral("Tide")) };
}

} // namespace

// Setting the current phone again must change nothing. A new token here would make running work
// look outdated and would throw away the user's selection.
TEST(AppsViewModel, TheSamePhoneAgainKeepsThePeriodTheListAndTheSelection)
{
    ModelUnderTest t;
    t.phone.lists[phoneA] = threeApps();
    t.loaded(phoneA);
    t.model->toggleSelection(QStringLiteral("com.a.maps"));
    const QUuid token = t.model->sessionID();
    // Created after the first setDevice, so it counts just the repeated call.
    QSignalSpy devices(t.model.get(), &AppsViewModel::deviceSet);

    t.model->setDevice(phoneA);
    EXPECT_EQ(t.model->sessionID(), token);
    EXPECT_EQ(t.model->apps().size(), 3);
    EXPECT_EQ(t.model->selectedIDs(), QSet<QString> { QStringLiteral("com.a.maps") });
    EXPECT_EQ(devices.count(), 0);
}

// Covers two guards: a second load is refused while one runs, and a result is checked against the
// current period when it arrives.
TEST(AppsViewModel, OneLoadAtATimeAndItsResultIsDroppedAfterAChangeOfPhone)
{
    ModelUnderTest t;
    t.phone.lists[phoneA] = threeApps();
    t.model->setDevice(phoneA);
    t.model->load();
    t.model->load();
    EXPECT_EQ(t.runner.pending(), 1u) << "the second load is ignored while the first runs";
    EXPECT_TRUE(t.model->phase().isRunning());

    // The job for the first phone is still held and does run below; its answer is discarded on
    // arrival. Nothing has asked for the second phone's list, so the phase stays idle.
    t.model->setDevice(phoneB);
    t.runner.run();
    EXPECT_TRUE(t.model->apps().isEmpty()) << "A's list must not land on B";
    EXPECT_EQ(t.model->phase(), DesignSystem::OperationPhase::idle());
    EXPECT_EQ(t.model->currentUDID(), std::optional(phoneB));
}

// A reload replaces the list but carries over what was known by identifier, so rows don't lose
// sizes and icons while new ones are read.
TEST(AppsViewModel, AReloadKeepsKnownSizesAndIconsAndDropsAppsGoneFromThePhone)
{
    ModelUnderTest t;
    t.phone.lists[phoneA] = threeApps();
    t.phone.sizes = { { QStringLiteral("com.a.maps"), AppSizes { 100, 20 } },
        { QStringLiteral("com.a.notes"), AppSizes { 50, 5 } } };
    t.phone.icons = { { QStringLiteral("com.a.maps"), QByteArrayLiteral("png-maps") } };
    t.loaded(phoneA);
    t.model->setSelectedIDs({ QStringLiteral("com.a.notes"), QStringLiteral("com.a.maps") });
    ASSERT_TRUE(t.model->sizesLoaded());

    // Notes was removed on the phone; the reload's sizes and icons are held back.
    t.phone.lists[phoneA].removeAt(1);
    // The current time is passed in, so the test gets past the throttle without waiting.
    t.model->refresh(t.model->loadedAt()->addSecs(30));
    ASSERT_EQ(t.runner.pending(), 1u);
    // Runs the list job alone. The 100 bytes and the icon seen below can therefore come from the
    // first load only.
    t.runner.runOne();
    const QList<InstalledApp> &apps = t.model->apps();
    ASSERT_EQ(apps.size(), 2);
    EXPECT_EQ(apps.at(0).appBytes, 100) << "known sizes stay until fresh ones arrive";
    EXPECT_EQ(apps.at(0).iconData, QByteArrayLiteral("png-maps"));
    // Notes was selected too; it leaves the selection with the list, so a later batch can't name
    // an app that is gone.
    EXPECT_EQ(t.model->selectedIDs(), QSet<QString> { QStringLiteral("com.a.maps") });
}

// The time limit lies above 10 seconds and at no more than 30. The uninstall case uses an hour, so
// the running removal is the sole thing that can hold the refresh back.
TEST(AppsViewModel, RefreshIsThrottledAndWaitsForUninstalls)
{
    struct Case
    {
        const char *name;
        int secondsLater;
        bool uninstalling;
        bool loads;
    };
    for (const Case &c : { Case { "10 s after", 10, false, false }, Case { "30 s after", 30, false, true },
             Case { "an hour after", 3600, false, true }, Case { "during an uninstall", 3600, true, false } }) {
        SCOPED_TRACE(c.name);
        ModelUnderTest t;
        t.phone.lists[phoneA] = threeApps();
        t.loaded(phoneA);
        if (c.uninstalling)
            t.model->setUninstalling({ QStringLiteral("com.a.maps") }, {});
        // The first load has already counted one read, so the difference is what matters.
        const int before = t.phone.listReads;
        t.model->refresh(t.model->loadedAt()->addSecs(c.secondsLater));
        t.runner.run();
        EXPECT_EQ(t.phone.listReads - before, c.loads ? 1 : 0);
    }
}

// The method does nothing for a list it already holds, reads again after a failure, and sets the
// device itself when given another phone.
TEST(AppsViewModel, LoadIfNeededRetriesAFailedListAndSwitchesPhones)
{
    ModelUnderTest t;
    // The fake has no list for this phone yet, so the read fails.
    t.model->setDevice(phoneA);
    t.model->load();
    t.runner.run();
    EXPECT_EQ(t.model->phase(), DesignSystem::OperationPhase::failed(localized(u"apps.loadFailed")));

    t.phone.lists[phoneA] = threeApps();
    // Same phone as before, so no change of device triggers this read; the failed state does.
    t.model->loadIfNeeded(phoneA);
    t.runner.run();
    EXPECT_EQ(t.model->apps().size(), 3);
    t.model->loadIfNeeded(phoneA);
    EXPECT_EQ(t.runner.pending(), 0u) << "a held list is not read again";

    t.phone.lists[phoneB] = { app(QStringLiteral("com.b.one"), QStringLiteral("One")) };
    t.model->loadIfNeeded(phoneB);
    t.runner.run();
    EXPECT_EQ(t.model->currentUDID(), std::optional(phoneB));
    EXPECT_EQ(t.ids(t.model->apps()), QStringList { QStringLiteral("com.b.one") });
}

// A failed read leaves no old rows behind that could still be selected or removed. That sizes once
// arrived is remembered all the same, so sizesLoaded alone doesn't tell that the list has apps.
TEST(AppsViewModel, AFailedReloadEmptiesTheListAndSelectionButKeepsSizesLoaded)
{
    ModelUnderTest t;
    t.phone.lists[phoneA] = threeApps();
    t.loaded(phoneA);
    t.model->toggleSelection(QStringLiteral("com.a.tide"));
    // Without an entry the next read fails, as if the phone no longer answered.
    t.phone.lists.remove(phoneA);
    t.model->load();
    t.runner.run();
    EXPECT_TRUE(t.model->apps().isEmpty());
    EXPECT_TRUE(t.model->selectedIDs().isEmpty());
    EXPECT_TRUE(t.model->sizesLoaded());
    EXPECT_EQ(t.model->phase().kind(), DesignSystem::OperationPhase::Kind::Failed);
}

// Sizes are merged by identifier: Maps takes 100 from the answer, while Tide, which the answer
// leaves out, keeps the 7 it came with.
TEST(AppsViewModel, SizesWriteOnlyTheirEntriesAndClearAMissingDataSize)
{
    ModelUnderTest t;
    QList<InstalledApp> list = threeApps();
    list[2].appBytes = 7;
    t.phone.lists[phoneA] = list;
    t.phone.sizes = { { QStringLiteral("com.a.maps"), AppSizes { 100, std::nullopt } } };
    t.loaded(phoneA);
    EXPECT_EQ(t.model->apps().at(0).appBytes, 100);
    EXPECT_EQ(t.model->apps().at(0).dataBytes, std::nullopt);
    EXPECT_EQ(t.model->apps().at(2).appBytes, 7) << "an app the sizes do not name keeps its value";
    EXPECT_FALSE(t.model->isReadingSizes());

    // When the sizes can't be read, the reading flag must still go down, or the list would look
    // busy for good.
    ModelUnderTest failing;
    failing.phone.lists[phoneA] = threeApps();
    failing.phone.sizesFail = true;
    failing.loaded(phoneA);
    EXPECT_FALSE(failing.model->sizesLoaded());
    EXPECT_FALSE(failing.model->isReadingSizes());
}

// The phone lists Zeta before Alpha while the name order is the reverse, so the request shows
// which order was used.
TEST(AppsViewModel, IconsAreAskedInVisibleOrderAndALateBatchWritesNothing)
{
    ModelUnderTest t(AppSortKey::Name, true);
    t.phone.lists[phoneA]
        = { app(QStringLiteral("z"), QStringLiteral("Zeta")), app(QStringLiteral("a"), QStringLiteral("Alpha")) };
    t.phone.icons = { { QStringLiteral("a"), QByteArrayLiteral("png") } };
    t.model->setDevice(phoneA);
    t.model->load();
    t.runner.runOne(); // the list
    ASSERT_EQ(t.runner.pending(), 2u); // sizes and icons
    // Leaving and coming back gives the same UDID but a new period. Comparing UDIDs alone would
    // accept the old batch; the period tells them apart.
    t.model->setDevice(phoneB);
    t.model->setDevice(phoneA);
    t.runner.run();
    // The list is empty by the time this job runs, so the identifiers were fixed when the job was
    // queued.
    EXPECT_EQ(t.phone.iconRequests.value(0), (QStringList { QStringLiteral("a"), QStringLiteral("z") }));
    EXPECT_TRUE(t.model->apps().isEmpty());

    t.model->load();
    t.runner.run();
    // Position 1 is Alpha, because apps() keeps the phone's order and sorting shows in
    // visibleApps() alone.
    EXPECT_EQ(t.model->apps().at(1).iconData, QByteArrayLiteral("png"));
}

// An answer without counts is not remembered, so access granted later is picked up by the next
// call. Once counts are held, further calls for the same period read nothing.
TEST(AppsViewModel, UsageIsReadOncePerPeriodWhenItHasCounts)
{
    ModelUnderTest t;
    t.phone.lists[phoneA] = threeApps();
    t.loaded(phoneA);
    t.phone.usage = AppUsage::NoAccess {};
    t.model->loadUsage(phoneA, QStringLiteral("iPhone16,1"));
    t.runner.run();
    EXPECT_FALSE(t.model->opens().has_value());
    t.phone.usage = AppUsage::Opens { { { QStringLiteral("com.a.maps"), 4 } } };
    t.model->loadUsage(phoneA, QStringLiteral("iPhone16,1"));
    t.runner.run();
    t.model->loadUsage(phoneA, QStringLiteral("iPhone16,1"));
    t.runner.run();
    // Three calls, two reads: the one without access and the one with counts.
    EXPECT_EQ(t.phone.usageReads, 2);
    EXPECT_EQ(t.model->opens(), std::optional(OpensMap { { QStringLiteral("com.a.maps"), 4 } }));

    t.model->setDevice(phoneB);
    EXPECT_FALSE(t.model->opens().has_value());
}

// Other pages must not take a partly loaded list for a finished one, so the optional stays empty
// until the sizes are in and the phone matches.
TEST(AppsViewModel, ValuesForOtherPagesBelongToTheirPhoneOnceSizesArrived)
{
    ModelUnderTest t;
    EXPECT_FALSE(t.model->sizedApps(std::nullopt).has_value()) << "no phone, no sizes";
    t.phone.lists[phoneA] = threeApps();
    t.model->setDevice(phoneA);
    t.model->load();
    t.runner.runOne();
    EXPECT_FALSE(t.model->sizedApps(phoneA).has_value()) << "before the sizes";
    EXPECT_EQ(t.model->totalBytes(), 0);
    // Set while the sizes job is held, which reads it when it runs.
    t.phone.sizes = { { QStringLiteral("com.a.maps"), AppSizes { 100, 20 } } };
    t.runner.run();
    ASSERT_TRUE(t.model->sizedApps(phoneA).has_value());
    EXPECT_FALSE(t.model->sizedApps(phoneB).has_value());
    // 100 for the app plus 20 for its data; the two apps without sizes add nothing.
    EXPECT_EQ(t.model->totalBytes(), 120);

    ModelUnderTest empty;
    // An entry with no apps, so the read succeeds, unlike that of an unknown phone.
    empty.phone.lists[phoneA] = {};
    empty.loaded(phoneA);
    EXPECT_TRUE(empty.model->sizesLoaded());
    EXPECT_FALSE(empty.model->sizedApps(phoneA).has_value()) << "an empty list has no sized apps";
}

// ---- uninstall ----

TEST(AppsViewModel, AnUninstallRemovesTheAppAndRecordsItsBytes)
{
    ModelUnderTest t;
    t.phone.lists[phoneA] = { app(QStringLiteral("com.a.maps"), QStringLiteral("Maps"), 1000) };
    t.loaded(phoneA);
    t.model->toggleSelection(QStringLiteral("com.a.maps"));
    // A copy, since the removal takes the element out of the model's list.
    const InstalledApp maps = t.model->apps().first();
    t.model->uninstall(maps, phoneA, t.model->sessionID());
    EXPECT_EQ(t.model->uninstallingIDs(), QSet<QString> { QStringLiteral("com.a.maps") });
    EXPECT_EQ(t.model->activeWrites(), 1);
    // Until here the app is still listed and merely marked as uninstalling; the list, selection
    // and ledger change once the phone has answered.
    t.runner.run();
    EXPECT_TRUE(t.model->apps().isEmpty());
    EXPECT_TRUE(t.model->selectedIDs().isEmpty());
    EXPECT_TRUE(t.model->uninstallingIDs().isEmpty());
    EXPECT_EQ(t.model->activeWrites(), 0);
    // The app had no data size, so the recorded amount is its 1000 bytes alone.
    EXPECT_EQ(t.ledger, (QList<std::pair<qint64, QString>> { { 1000, phoneA } }));
}

// Each case breaks one condition and leaves the others valid, so each check is tested by itself. A
// refusal is silent: no job, no write count and no error.
TEST(AppsViewModel, AnUninstallThatMayNotStartDoesNothing)
{
    struct Case
    {
        const char *name;
        bool gateOpen;
        bool staleToken;
        QString udid;
        QString id;
    };
    for (const Case &c : { Case { "the gate refuses", false, false, phoneA, QStringLiteral("com.a.maps") },
             Case { "an older period", true, true, phoneA, QStringLiteral("com.a.maps") },
             Case { "another phone", true, false, phoneB, QStringLiteral("com.a.maps") },
             Case { "not listed", true, false, phoneA, QStringLiteral("com.a.gone") } }) {
        SCOPED_TRACE(c.name);
        ModelUnderTest t;
        t.phone.lists[phoneA] = threeApps();
        t.loaded(phoneA);
        t.model->canStartOperation = [&c] { return c.gateOpen; };
        // A newly created token can't match the current period, which stands for a request made
        // before a change of phone.
        t.model->uninstall(
            app(c.id, QStringLiteral("X")), c.udid, c.staleToken ? QUuid::createUuid() : t.model->sessionID());
        EXPECT_EQ(t.runner.pending(), 0u);
        EXPECT_EQ(t.model->activeWrites(), 0);
        EXPECT_FALSE(t.model->lastError().has_value());
    }
}

// One failure doesn't stop the batch. The error follows the latest outcome: when Notes fails, the
// success of Tide clears it; when Tide fails, nothing comes after and it stays.
TEST(AppsViewModel, ABatchGoesOnAfterAFailureAndTheLastOutcomeSetsTheError)
{
    struct Case
    {
        const char *name;
        QString failing;
        std::optional<QString> lastError;
    };
    for (const Case &c : { Case { "the second fails", QStringLiteral("com.a.notes"), std::nullopt },
             Case { "the last fails", QStringLiteral("com.a.tide"),
                 localized(u"apps.uninstallFailed", QStringLiteral("Tide")) } }) {
        SCOPED_TRACE(c.name);
        ModelUnderTest t;
        t.phone.lists[phoneA] = threeApps();
        t.phone.failRemoval = { c.failing };
        t.loaded(phoneA);
        // The batch is given its own list, because the model's shrinks as removals finish.
        const QList<InstalledApp> all = t.model->apps();
        t.model->uninstallSelected(all, phoneA, t.model->sessionID());
        EXPECT_EQ(t.model->activeWrites(), 2) << "the batch and its first removal";
        // Of three apps the first has moved from queued to uninstalling.
        EXPECT_EQ(t.model->queuedIDs().size(), 2);
        ASSERT_EQ(t.runner.pending(), 1u) << "one removal at a time";
        // A finished removal queues the next one, and this call goes on until none is left.
        t.runner.run();
        // Only the app that failed is still installed.
        EXPECT_EQ(t.ids(t.model->apps()), QStringList { c.failing });
        EXPECT_TRUE(t.model->queuedIDs().isEmpty());
        EXPECT_TRUE(t.model->uninstallingIDs().isEmpty());
        EXPECT_EQ(t.model->lastError(), c.lastError);
        EXPECT_EQ(t.model->activeWrites(), 0);
    }
}

// The removal already handed to the runner can't be taken back, so its bytes must be recorded, and
// under the phone it ran on rather than the current one.
TEST(AppsViewModel, AChangeOfPhoneStopsABatchButTheFinishedRemovalReachesTheLedger)
{
    ModelUnderTest t;
    t.phone.lists[phoneA] = threeApps();
    // Gives the first removal a size that can be recognised in the ledger.
    t.phone.lists[phoneA][0].appBytes = 500;
    t.loaded(phoneA);
    t.model->uninstallSelected(t.model->apps(), phoneA, t.model->sessionID());
    t.model->setDevice(phoneB);
    t.phone.lists[phoneB] = { app(QStringLiteral("com.b.one"), QStringLiteral("One")) };
    // The new phone's load is queued beside the old phone's removal, so the end of that removal
    // must not touch the new list.
    t.model->load();
    t.runner.run();
    EXPECT_EQ(t.phone.removed, QStringList { QStringLiteral("com.a.maps") }) << "the rest is not started";
    EXPECT_EQ(t.ledger, (QList<std::pair<qint64, QString>> { { 500, phoneA } }));
    EXPECT_EQ(t.ids(t.model->apps()), QStringList { QStringLiteral("com.b.one") });
    EXPECT_TRUE(t.model->queuedIDs().isEmpty());
    // The stopped batch has to release its own count as well as that of its removal, or the model
    // would seem to be writing forever.
    EXPECT_EQ(t.model->activeWrites(), 0);
}

// A single removal and a batch may overlap. The batch passes over an app that is under way, so the
// phone isn't asked twice for it.
TEST(AppsViewModel, ABatchSkipsAnAppAlreadyBeingRemoved)
{
    ModelUnderTest t;
    t.phone.lists[phoneA] = threeApps();
    t.loaded(phoneA);
    const QList<InstalledApp> all = t.model->apps();
    t.model->uninstall(all.at(0), phoneA, t.model->sessionID());
    t.model->uninstallSelected(all, phoneA, t.model->sessionID());
    EXPECT_EQ(t.model->queuedIDs(), (QSet<QString> { QStringLiteral("com.a.tide") }))
        << "maps runs on its own and notes has started";
    t.runner.run();
    EXPECT_EQ(t.phone.removed.count(QStringLiteral("com.a.maps")), 1);
    EXPECT_TRUE(t.model->apps().isEmpty());
}

// The gate is asked again before each removal of a batch, not just at its start.
TEST(AppsViewModel, AGateThatClosesMidBatchLeavesTheRestInstalled)
{
    ModelUnderTest t;
    t.phone.lists[phoneA] = threeApps();
    t.loaded(phoneA);
    bool open = true;
    t.model->canStartOperation = [&open] { return open; };
    t.model->uninstallSelected(t.model->apps(), phoneA, t.model->sessionID());
    // The first removal has passed the gate and still runs. The second is refused, which ends the
    // batch and empties its queue.
    open = false;
    t.runner.run();
    EXPECT_EQ(t.phone.removed, QStringList { QStringLiteral("com.a.maps") });
    EXPECT_EQ(t.model->apps().size(), 2);
    EXPECT_TRUE(t.model->queuedIDs().isEmpty());
    EXPECT_EQ(t.model->activeWrites(), 0);
}

// ---- sorting, search, selection ----

TEST(AppsViewModel, SortOrdersAndTheirTieBreaks)
{
    const QDateTime day = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    // Two names differ in case and in a number, and those two apps share a size. That puts "beta
    // 2" before "Beta 10", where a plain text comparison would do the opposite.
    QList<InstalledApp> list { app(QStringLiteral("b"), QStringLiteral("Beta 10"), 100),
        app(QStringLiteral("a"), QStringLiteral("beta 2"), 100), app(QStringLiteral("c"), QStringLiteral("Alpha"), 300),
        app(QStringLiteral("d"), QStringLiteral("Delta"), 50) };
    // Just two apps get a date, so the others show where undated ones go.
    list[2].updatedAt = day;
    list[3].updatedAt = day.addDays(1);
    struct Case
    {
        const char *name;
        AppSortKey key;
        bool ascending;
        const char *order;
    };
    // Ties keep ascending names in both directions: a comes before b whether sizes rise or fall.
    // Undated apps likewise stay last both ways, so a descending order is not simply the ascending
    // one reversed.
    for (const Case &c : {
             Case { "name ascending, numbers as numbers", AppSortKey::Name, true, "c,a,b,d" },
             Case { "name descending", AppSortKey::Name, false, "d,b,a,c" },
             Case { "size descending, ties by name", AppSortKey::Size, false, "c,a,b,d" },
             Case { "size ascending, ties by name", AppSortKey::Size, true, "d,a,b,c" },
             Case { "updated descending, undated last", AppSortKey::Updated, false, "d,c,a,b" },
             Case { "updated ascending, undated last", AppSortKey::Updated, true, "c,d,a,b" },
         }) {
        SCOPED_TRACE(c.name);
        ModelUnderTest t(c.key, c.ascending);
        t.model->setApps(list);
        EXPECT_EQ(t.visibleIDs().join(QLatin1Char(',')), QLatin1String(c.order));
    }
}

// The sizes 1, 2 and 3 put Tidy before the tide tables under descending size, and the filter has
// to keep that order.
TEST(AppsViewModel, SearchIgnoresCaseAndKeepsListOrder)
{
    ModelUnderTest t(AppSortKey::Size, false);
    t.model->setApps({ app(QStringLiteral("com.x.tide"), QStringLiteral("tide tables"), 1),
        app(QStringLiteral("com.x.maps"), QStringLiteral("Maps"), 2),
        app(QStringLiteral("com.x.tidy"), QStringLiteral("Tidy"), 3) });
    t.model->setSearchText(QStringLiteral("TID"));
    EXPECT_EQ(t.visibleIDs(), (QStringList { QStringLiteral("com.x.tidy"), QStringLiteral("com.x.tide") }));
    t.model->setSearchText(QStringLiteral("x.maps"));
    EXPECT_EQ(t.visibleIDs(), QStringList { QStringLiteral("com.x.maps") }) << "the bundle identifier is searched";
    // The text is not trimmed, so a single space matches the one name that contains a space.
    t.model->setSearchText(QStringLiteral(" "));
    EXPECT_EQ(t.visibleIDs(), QStringList { QStringLiteral("com.x.tide") }) << "spaces are a filter";
}

// A new key starts in its own direction and choosing it again flips it: Size goes from descending
// to ascending. Suggested has one direction, so a second choice leaves it descending.
TEST(AppsViewModel, ChoosingASortKeySetsItsDirectionAndIsStored)
{
    ModelUnderTest t(AppSortKey::Name, true);
    t.model->selectSort(AppSortKey::Size);
    EXPECT_EQ(t.model->sortKey(), AppSortKey::Size);
    EXPECT_FALSE(t.model->sortAscending());
    t.model->selectSort(AppSortKey::Size);
    EXPECT_TRUE(t.model->sortAscending());
    t.model->selectSort(AppSortKey::Suggested);
    t.model->selectSort(AppSortKey::Suggested);
    EXPECT_FALSE(t.model->sortAscending());
    EXPECT_EQ(t.settings->stringValue(SettingsKey::appsSortKey), QStringLiteral("suggested"));
    EXPECT_EQ(t.settings->boolValue(SettingsKey::appsSortAscending), false);

    // A stored value the model doesn't know falls back to Size instead of failing.
    t.settings->setValue(SettingsKey::appsSortKey, QStringLiteral("lastUsed"));
    EXPECT_EQ(storedAppsSortKey(*t.settings), AppSortKey::Size);
    t.settings->setValue(SettingsKey::appsSortKey, QStringLiteral("updated"));
    EXPECT_EQ(storedAppsSortKey(*t.settings), AppSortKey::Updated);
}

// Selection is independent of the search: hiding an app neither deselects it nor takes its bytes
// out of the total.
TEST(AppsViewModel, SelectionSkipsQueuedAppsAndCountsHiddenOnes)
{
    ModelUnderTest t;
    t.model->setApps({ app(QStringLiteral("a"), QStringLiteral("Alpha"), 10, 5),
        app(QStringLiteral("b"), QStringLiteral("Beta"), 20), app(QStringLiteral("c"), QStringLiteral("Gamma"), 40) });
    t.model->toggleSelection(QStringLiteral("a"));
    t.model->toggleSelection(QStringLiteral("c"));
    t.model->setUninstalling({}, { QStringLiteral("b") });
    // Has no effect, because a queued app can't be selected; otherwise the total below would be
    // 75.
    t.model->toggleSelection(QStringLiteral("b"));
    t.model->setSearchText(QStringLiteral("Gam"));
    // Alpha gives 10 + 5 with its data and Gamma 40, although the search hides Alpha.
    EXPECT_EQ(t.model->selectedBytes(), 55) << "a hidden selected app counts";
    t.model->setSearchText(QStringLiteral("a"));
    // Visible: Alpha, Beta, Gamma all contain "a"; by size descending.
    t.model->setSearchText(QStringLiteral("Alp"));
    // By size alone Gamma, with 40, would come before Alpha, so this order shows that visibility
    // counts first.
    EXPECT_EQ(t.ids(t.model->selectedApps()), (QStringList { QStringLiteral("a"), QStringLiteral("c") }))
        << "visible first, then the hidden one";
}

// Pins the limits of each reason and the order in which they are listed, then the order of the
// list when no app has a reason.
TEST(AppsViewModel, ReasonsAndTheSuggestedOrder)
{
    using Kind = UninstallReason::Kind;
    InstalledApp flagged = app(QStringLiteral("f"), QStringLiteral("Flagged"), 10);
    flagged.sdk = QStringLiteral("17.5");
    AppCatalog::Entry entry { QStringLiteral("games"), {}, {}, QStringLiteral("xo"), 2.9, 20 };
    // Without a usage reading nothing is known about opens, so no reason about them appears. A
    // rating of 2.9 from 20 ratings is just enough to count as low.
    EXPECT_EQ(uninstallReasons(flagged, entry, std::nullopt),
        (QList<UninstallReason> {
            { Kind::Gone }, { Kind::OneOff }, { Kind::Stale }, UninstallReason::lowRating(2.9) }));
    // At 3.0 the rating is no longer low and three reasons remain.
    entry.rating = 3.0;
    EXPECT_EQ(uninstallReasons(flagged, entry, std::nullopt).size(), 3);
    // The low rating is put back, so the drop to 19 ratings is the one thing that removes the
    // reason this time.
    entry.rating = 2.9;
    entry.ratings = 19;
    EXPECT_EQ(uninstallReasons(flagged, entry, std::nullopt).size(), 3);

    const AppCatalog::Entry bad { QStringLiteral("games"), {}, {}, QStringLiteral("x"), 1.5, 500 };
    EXPECT_TRUE(uninstallReasons(flagged, bad, OpensMap { { QStringLiteral("f"), 1 } }).isEmpty())
        << "an app opened in the window has no reasons";
    // An empty map is a reading in which the app was not opened; a missing map is no reading at
    // all. Only the former gives this reason.
    EXPECT_EQ(uninstallReasons(flagged, std::nullopt, OpensMap {}).value(0), UninstallReason { Kind::Unopened });
    // Differs from the flagged app in the one flag, so that flag alone empties the list, even with
    // a poor catalog entry.
    InstalledApp sideloaded = flagged;
    sideloaded.isFromAppStore = false;
    EXPECT_TRUE(uninstallReasons(sideloaded, bad, std::nullopt).isEmpty());

    // The major version is compared as a number with 18. "9.3" is stale although as text "9" sorts
    // after "18". A version that is empty or doesn't start with a number is never stale.
    for (const auto &[sdk, stale] : { std::pair { "18", false }, { "18.0", false }, { "", false }, { "9.3", true },
             { "17.5", true }, { "x.1", false } }) {
        InstalledApp a = flagged;
        a.sdk = QLatin1String(sdk);
        EXPECT_EQ(a.isStale(), stale) << sdk;
    }

    // No reasons anywhere: largest first.
    ModelUnderTest t(AppSortKey::Suggested);
    t.model->setApps(
        { app(QStringLiteral("s"), QStringLiteral("Small"), 1), app(QStringLiteral("l"), QStringLiteral("Large"), 9) });
    EXPECT_EQ(t.visibleIDs(), (QStringList { QStringLiteral("l"), QStringLiteral("s") }));
}

// The standard operations detect a test run and answer without reading, so a test that uses them
// doesn't depend on the machine or on a connected phone.
TEST(AppsViewModel, UnderTheTestHarnessTheUsageAndTheRestrictionAreNotRead)
{
    // Stops the test here if detection fails, before the calls below could read real data.
    ASSERT_TRUE(runsUnderTestHarness());
    const AppsViewModel::Operations ops = AppsViewModel::Operations::standard();
    EXPECT_EQ(ops.readAppUsage(QStringLiteral("iPhone16,1"), { QStringLiteral("a") }),
        AppUsage::Reading(AppUsage::NoRecords {}));
    // Unknown, rather than a yes or no.
    EXPECT_EQ(ops.readDeletionRestriction(QStringLiteral("any-phone")), std::nullopt);
}

// The reading is dropped but its future still finishes, so a caller waiting on it isn't left
// hanging.
TEST(AppsViewModel, AUsageReadingAfterAChangeOfPhoneIsDropped)
{
    ModelUnderTest t;
    t.phone.lists[phoneA] = threeApps();
    t.loaded(phoneA);
    t.phone.usage = AppUsage::Opens { { { QStringLiteral("com.a.maps"), 4 } } };
    QFuture<void> done = t.model->loadUsage(phoneA, QStringLiteral("iPhone16,1"));
    // Comes between the request and its answer, so the counts arrive in a later period.
    t.model->setDevice(phoneB);
    t.runner.run();
    EXPECT_TRUE(done.isFinished());
    EXPECT_FALSE(t.model->opens().has_value());
}

// No device is set here: the question goes to the phone named in the call and doesn't depend on
// the current period.
TEST(AppsViewModel, TheDeletionRestrictionIsAskedForAnyPhone)
{
    ModelUnderTest t;
    QFuture<std::optional<bool>> prohibited = t.model->isDeletionProhibited(QStringLiteral("not-current"));
    t.runner.run();
    // Checked first because result() blocks until the future has finished, which would hang the
    // test if the job had not run.
    ASSERT_TRUE(prohibited.isFinished());
    EXPECT_EQ(prohibited.result(), std::optional(true));
}
