// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppsModelFixture.h"

#include "Apps/Model/AppCatalog.h"
#include "Slowness.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qivo;
using HomeScreenLayout::Change;
using HomeScreenLayout::Outcome;
using HomeScreenLayout::Result;
using QivoTest::app;
using QivoTest::ModelUnderTest;

namespace {

// Checks how the apps model runs home screen work: changes, previews, saved layouts, undo dates
// and the usage reading. ModelUnderTest joins the model to a scripted phone, which records what it
// is asked, and to a runner that holds jobs until run() is called. A typical test loads a phone's
// list, starts an operation, looks at the model while the job is held, runs it and then compares
// the future, the phone's records and the write counter. A change must carry the model's current
// session ID. Only the tests with a catalogue wait on real threads, through the event loop.
const QString phoneA = QStringLiteral("A");
const QString phoneB = QStringLiteral("B");

// Notes has no category on purpose, so that the tests can see it left out of the folder map.
QList<InstalledApp> categorized()
{
    InstalledApp maps = app(QStringLiteral("com.a.maps"), QStringLiteral("Maps"));
    maps.category = QStringLiteral("Navigation");
    InstalledApp notes = app(QStringLiteral("com.a.notes"), QStringLiteral("Notes"));
    InstalledApp tide = app(QStringLiteral("com.a.tide"), QStringLiteral("Tide"));
    tide.category = QStringLiteral("Weather");
    return { maps, notes, tide };
}

// Waits for the catalogue's load on its worker, whose end reaches the main
// thread as an event; the timer only bounds the wait when a fault leaves
// `done` false for good.
template <typename Done> bool waitFor(Done done)
{
    // Without a regular event, processEvents could sleep past the deadline; the timer wakes it
    // every 50 ms so that both conditions are looked at again.
    QTimer wake;
    wake.start(50);
    const QDeadlineTimer deadline(QivoTest::boundMs(20000));
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Asks once more, so a condition that came true just as the time ran out still counts.
    return done();
}

template <typename T> T settled(QFuture<T> future)
{
    // An EXPECT and not an ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that gives back a T.
    EXPECT_TRUE(waitFor([&] { return future.isFinished(); }));
    // Never block on a future that a fault left open.
    return future.isFinished() ? future.result() : T {};
}

// Until the model hands its next job to the held runner.
void untilHeld(const QivoTest::HeldRunner &runner)
{
    EXPECT_TRUE(waitFor([&] { return runner.pending() > 0; }));
}

// The page count is only a mark by which a test recognises the preview it put in.
HomeScreenPreview previewOf(int pages)
{
    HomeScreenPreview preview;
    preview.before.pageCount = pages;
    return preview;
}

} // namespace

TEST(AppsHomeScreen, AChangeThatMayNotStartIsUnchangedAndTouchesNothing)
{
    struct Case
    {
        const char *name;
        bool gate;
        QString udid;
        bool oldToken;
    };
    // Each row breaks one condition and keeps the other two valid, so a refusal can have only that
    // one cause.
    const Case cases[] = {
        { "gate refuses", false, phoneA, false },
        { "another phone", true, phoneB, false },
        { "old period", true, phoneA, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelUnderTest t;
        t.phone.lists[phoneA] = categorized();
        t.loaded(phoneA);
        // Set after loading, so that the gate bears on the change alone and not on the load before
        // it.
        t.model->canStartOperation = [&] { return c.gate; };
        // A fresh random ID can never equal the model's own, which makes it stand for a period
        // that has ended.
        const QUuid token = c.oldToken ? QUuid::createUuid() : t.model->sessionID();
        // Created after the load, so it counts only signals caused by the change.
        QSignalSpy writes(t.model.get(), &AppsViewModel::activeWritesChanged);

        QFuture<Result> done = t.model->applyHomeScreenChange(HomeScreenLayout::SortByName {}, c.udid, {}, token);
        // Finished although the runner was never run: a refusal is answered within the call, and a
        // caller may read it at once.
        ASSERT_TRUE(done.isFinished());
        EXPECT_EQ(done.result().outcome, Outcome::Unchanged);
        EXPECT_EQ(t.runner.pending(), 0u);
        EXPECT_TRUE(t.phone.changes.isEmpty());
        // Not even a rise and fall of the counter is allowed, since either would have sent the
        // signal.
        EXPECT_EQ(writes.count(), 0);
        EXPECT_FALSE(t.model->isChangingHomeScreen());
    }
}

TEST(AppsHomeScreen, ASecondChangeWhileOneRunsIsRefusedAndTheFirstEndsTheWrite)
{
    ModelUnderTest t;
    t.phone.lists[phoneA] = categorized();
    t.loaded(phoneA);
    const QUuid token = t.model->sessionID();

    QFuture<Result> first = t.model->applyHomeScreenChange(HomeScreenLayout::SortByName {}, phoneA, {}, token);
    // The write is counted and the flag set as soon as the call returns, before the job has run.
    // Anything that looks at the counter in between already sees the phone as busy.
    EXPECT_EQ(t.model->activeWrites(), 1);
    EXPECT_TRUE(t.model->isChangingHomeScreen());

    QFuture<Result> second = t.model->applyHomeScreenChange(HomeScreenLayout::GroupByCategory {}, phoneA, {}, token);
    ASSERT_TRUE(second.isFinished());
    EXPECT_EQ(second.result().outcome, Outcome::Unchanged);
    // The refused change neither adds a write nor ends the running one's; were it to lower the
    // counter, the phone would look idle too early.
    EXPECT_EQ(t.model->activeWrites(), 1);
    EXPECT_TRUE(t.model->isChangingHomeScreen());

    t.runner.run();
    ASSERT_TRUE(first.isFinished());
    EXPECT_EQ(first.result().outcome, Outcome::Changed);
    // Only the first change reached the phone; the second was dropped and not queued for later.
    EXPECT_EQ(t.phone.changes, (QList<Change> { HomeScreenLayout::SortByName {} }));
    EXPECT_EQ(t.model->activeWrites(), 0);
    EXPECT_FALSE(t.model->isChangingHomeScreen());
}

TEST(AppsHomeScreen, EveryOutcomeIsHandedBackAsTheToolsGaveIt)
{
    // "Not supported" keeps the phone's version for the notice and is never
    // reported as a change.
    const Result results[] = {
        { Outcome::Changed, {} },
        { Outcome::Unchanged, {} },
        { Outcome::Failed, {} },
        { Outcome::NotSupported, QStringLiteral("17.4") },
    };
    for (const Result &expected : results) {
        ModelUnderTest t;
        t.phone.lists[phoneA] = categorized();
        t.loaded(phoneA);
        // Set after loading and before the change, as the scripted phone's answer to it.
        t.phone.homeResult = expected;
        QFuture<Result> done
            = t.model->applyHomeScreenChange(HomeScreenLayout::Undo {}, phoneA, {}, t.model->sessionID());
        t.runner.run();
        ASSERT_TRUE(done.isFinished());
        // Compares the whole result, so the version beside NotSupported must come through as well.
        EXPECT_EQ(done.result(), expected);
        EXPECT_EQ(t.model->activeWrites(), 0);
        // Even Failed stays out of the model's general error: the outcome in the future is the
        // only report.
        EXPECT_FALSE(t.model->lastError());
    }
}

TEST(AppsHomeScreen, AfterAChangeTheUndoDateNamesTheSnapshotTaken)
{
    QTemporaryDir dir;
    ModelUnderTest t;
    t.phone.lists[phoneA] = categorized();
    t.phone.snapshotFolders[phoneA] = dir.path() + QStringLiteral("/A");
    // The file has to exist before the load, because the undo date is read when the phone is set.
    // The date comes from the file's name.
    QivoTest::writeFile(t.phone.snapshotFolders[phoneA] + QLatin1Char('/')
        + HomeScreenLayout::snapshotFileName(QDateTime::fromSecsSinceEpoch(1'600'000'000)));
    t.loaded(phoneA);
    EXPECT_EQ(t.model->homeScreenUndoDate(), QDateTime::fromSecsSinceEpoch(1'600'000'000));

    // Attached after the first date was read, so the one signal expected below belongs to the
    // change.
    QSignalSpy undo(t.model.get(), &AppsViewModel::homeScreenUndoDateChanged);
    t.model->applyHomeScreenChange(HomeScreenLayout::SortByName {}, phoneA, {}, t.model->sessionID());
    t.runner.run();
    EXPECT_EQ(t.phone.changeSnapshotFolders, (QList<std::optional<QString>> { t.phone.snapshotFolders[phoneA] }));
    // The date is the one the scripted phone reports for its snapshot, which replaces the date of
    // the older file.
    EXPECT_EQ(t.model->homeScreenUndoDate(), t.phone.snapshotAt);
    EXPECT_EQ(undo.count(), 1);

    // Without a folder (as under the test harness) there is no undo date.
    ModelUnderTest bare;
    bare.phone.lists[phoneA] = categorized();
    bare.loaded(phoneA);
    bare.model->applyHomeScreenChange(HomeScreenLayout::SortByName {}, phoneA, {}, bare.model->sessionID());
    bare.runner.run();
    // The hook is still called, with nullopt in place of a path: a missing folder does not stop
    // the change, it only leaves nothing to undo.
    EXPECT_EQ(bare.phone.changeSnapshotFolders, (QList<std::optional<QString>> { std::nullopt }));
    EXPECT_FALSE(bare.model->homeScreenUndoDate());
}

TEST(AppsHomeScreen, AChangeOfPhoneWhileTheChangeRunsReturnsItsOutcomeButLeavesTheNewPhonesUndoDate)
{
    QTemporaryDir dir;
    ModelUnderTest t;
    t.phone.lists[phoneA] = categorized();
    t.phone.snapshotFolders[phoneA] = dir.path() + QStringLiteral("/A");
    t.loaded(phoneA);
    QFuture<Result> done
        = t.model->applyHomeScreenChange(HomeScreenLayout::SortByName {}, phoneA, {}, t.model->sessionID());
    t.model->setDevice(phoneB);
    // The flag belongs to the phone now shown and falls at once. The counter follows the job,
    // which is still writing to phone A, so it stays at 1 until the job ends.
    EXPECT_FALSE(t.model->isChangingHomeScreen());
    EXPECT_EQ(t.model->activeWrites(), 1);

    t.runner.run();
    ASSERT_TRUE(done.isFinished());
    // The caller still learns what happened to phone A, although the model has moved on.
    EXPECT_EQ(done.result().outcome, Outcome::Changed);
    // The snapshot just taken is phone A's; showing its date now would offer phone B an undo that
    // is not its own.
    EXPECT_FALSE(t.model->homeScreenUndoDate());
    EXPECT_EQ(t.model->activeWrites(), 0);

    // The new period may start its own change at once.
    t.phone.lists[phoneB] = categorized();
    // Phone B was set without a list, so it is loaded first; the run below also ends that job
    // before the next change is started.
    t.model->load();
    t.runner.run();
    QFuture<Result> next
        = t.model->applyHomeScreenChange(HomeScreenLayout::SortByName {}, phoneB, {}, t.model->sessionID());
    EXPECT_TRUE(t.model->isChangingHomeScreen());
    t.runner.run();
    EXPECT_EQ(next.result().outcome, Outcome::Changed);
}

TEST(AppsHomeScreen, AChangeOfPhoneWhileTheCatalogueLoadsNeverReachesThePhone)
{
    // The catalogue reads its store from a pipe, which holds the read on its
    // worker until the test opens the other end: the phone changes while the
    // catalogue still loads, however the threads are scheduled. (A store
    // read at once could end before the change of phone on a busy machine,
    // and the change then went ahead as one already under way.)
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipe = dir.filePath(QStringLiteral("App Catalog.json.xz"));
    // Opening a named pipe for reading blocks until another process or thread opens it for
    // writing, which is what holds the catalogue's load.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    AppCatalog catalog({}, QUrl(), pipe, std::nullopt);
    ModelUnderTest t;
    t.phone.lists[phoneA] = categorized();
    t.loaded(phoneA);
    t.model->catalog = &catalog;
    QFuture<Result> done
        = t.model->applyHomeScreenChange(HomeScreenLayout::GroupByCategory {}, phoneA, {}, t.model->sessionID());
    // Already counted while the catalogue loads, before there is a job for the phone.
    EXPECT_EQ(t.model->activeWrites(), 1);
    // Must come before the pipe is opened below; afterwards the load could end first and the
    // change would go ahead.
    t.model->setDevice(phoneB);
    {
        // Opened once the worker opens its end; closed, the read ends empty.
        QFile writer(pipe);
        // This open blocks in turn until the worker has the pipe open for reading. Leaving the
        // block closes the file, and the reader meets the end of the data.
        ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    }

    // The load ends on another thread, so its result needs the event loop. The model then finds
    // another phone in place and gives up the change as Unchanged.
    EXPECT_EQ(settled(done).outcome, Outcome::Unchanged);
    // Runs whatever may still be held, so that a change queued by mistake would show up in the
    // check below.
    t.runner.run();
    EXPECT_TRUE(t.phone.changes.isEmpty());
    EXPECT_EQ(t.model->activeWrites(), 0);
}

TEST(AppsHomeScreen, GroupingWithoutACatalogueUsesTheAppsOwnCategories)
{
    ModelUnderTest t;
    t.phone.lists[phoneA] = categorized();
    t.loaded(phoneA);
    // Two entries for three apps: Notes has no category and gets no folder.
    const HomeScreenLayout::CategoryMap expected {
        { QStringLiteral("com.a.maps"), QStringLiteral("Navigation") },
        { QStringLiteral("com.a.tide"), QStringLiteral("Weather") },
    };
    EXPECT_EQ(t.model->homeScreenFolderMap(QLocale::c()), expected);

    // A catalogue that never loaded anything gives no names of its own.
    AppCatalog empty({}, QUrl(), std::nullopt, std::nullopt);
    t.model->catalog = &empty;
    QFuture<Result> done
        = t.model->applyHomeScreenChange(HomeScreenLayout::GroupByCategory {}, phoneA, {}, t.model->sessionID());
    // With a catalogue set, the change waits for its load before it reaches the runner. Calling
    // run() at once could find nothing to run and leave the future open.
    untilHeld(t.runner);
    t.runner.run();
    ASSERT_TRUE(done.isFinished());
    // The map handed to the phone equals the one without a catalogue, so an empty catalogue takes
    // nothing away from the apps' own categories.
    EXPECT_EQ(t.phone.changeFolders, (QList<HomeScreenLayout::CategoryMap> { expected }));
}

TEST(AppsHomeScreen, MostUsedFirstFillsThePhonesOwnGrid)
{
    struct Case
    {
        std::optional<int> grid;
        int expected;
    };
    // An unreadable grid keeps what the page asked for.
    const Case cases[] = { { 20, 20 }, { 30, 30 }, { std::nullopt, 24 }, { 0, 24 } };
    const HomeScreenLayout::OpenCounts opens { { QStringLiteral("com.a.maps"), 4 } };
    for (const Case &c : cases) {
        ModelUnderTest t;
        t.phone.lists[phoneA] = categorized();
        t.phone.pageSize = c.grid;
        t.loaded(phoneA);
        const Change change = HomeScreenLayout::MostUsedFirst { opens, 24 };
        t.model->applyHomeScreenChange(change, phoneA, {}, t.model->sessionID());
        t.runner.run();
        t.model->previewHomeScreen(change, phoneA);
        t.runner.run();
        // The change and its preview must be given the same page size, or the page would show a
        // layout other than the one written.
        for (const QList<Change> &handed : { t.phone.changes, t.phone.previews }) {
            ASSERT_EQ(handed.size(), 1);
            const auto *mostUsed = std::get_if<HomeScreenLayout::MostUsedFirst>(&handed.first());
            ASSERT_TRUE(mostUsed);
            EXPECT_EQ(mostUsed->pageSize, c.expected);
            // Only the page size is replaced; the counts that decide the order pass through
            // untouched.
            EXPECT_EQ(mostUsed->opens, opens);
        }
    }
}

TEST(AppsHomeScreen, APreviewIsOnlyForTheCurrentPhoneAndOutlivesAChangeOfPhone)
{
    ModelUnderTest t;
    t.phone.lists[phoneA] = categorized();
    t.phone.previewAnswer = previewOf(3);
    t.loaded(phoneA);

    QFuture<DeviceResult<HomeScreenPreview>> other = t.model->previewHomeScreen(HomeScreenLayout::Undo {}, phoneB);
    // Answered without a job, like a refused change, but with an error in place of an outcome.
    ASSERT_TRUE(other.isFinished());
    ASSERT_FALSE(other.result());
    EXPECT_EQ(other.result().error().kind, DeviceError::Kind::NoDevice) << "the page hears the phone went away";
    EXPECT_TRUE(t.phone.previews.isEmpty());

    // No gate and no flag: a preview runs beside an applied change.
    t.model->canStartOperation = [] { return false; };
    QFuture<DeviceResult<HomeScreenPreview>> shown = t.model->previewHomeScreen(HomeScreenLayout::Undo {}, phoneA);
    // The phone changes while the preview is held. The result is still delivered, and it is up to
    // the caller whether to show it.
    t.model->setDevice(phoneB);
    t.runner.run();
    ASSERT_TRUE(shown.isFinished());
    ASSERT_TRUE(shown.result());
    EXPECT_EQ(*shown.result(), previewOf(3));
    // A preview is never counted as a write.
    EXPECT_EQ(t.model->activeWrites(), 0);
}

TEST(AppsHomeScreen, SavingRefreshesTheListEvenWhenItFails)
{
    QTemporaryDir dir;
    ModelUnderTest t;
    t.phone.lists[phoneA] = categorized();
    t.loaded(phoneA);

    // No folder: nothing is asked and the list stays.
    using HomeScreenLayout::NotStored;
    using HomeScreenLayout::SavedLayout;
    using HomeScreenLayout::SaveResult;
    QFuture<SaveResult> noFolder = t.model->saveCurrentHomeScreen(QStringLiteral("Work"), phoneA, t.model->sessionID());
    ASSERT_TRUE(noFolder.isFinished());
    // NotStored is a result of its own, apart from a phone error, and is given before the phone is
    // asked for anything.
    EXPECT_TRUE(std::holds_alternative<NotStored>(noFolder.result()));
    EXPECT_TRUE(t.phone.savedNames.isEmpty());

    t.phone.savedFolder = dir.path();
    // Written straight to the folder, past the model, so the model's list does not know of it yet.
    // That makes a later refresh visible.
    const auto existing = HomeScreenLayout::saveLayout(IconState::adopt(plist_new_array()), QStringLiteral("Home"),
        dir.path(), QDateTime::fromSecsSinceEpoch(1'600'000'000));
    ASSERT_TRUE(existing);
    EXPECT_TRUE(t.model->savedHomeScreenLayouts().isEmpty());

    t.phone.saveFails = true;
    const DeviceError locked = deviceError(DeviceError::Kind::Locked, QStringLiteral("lockdownd"));
    // The scripted phone will refuse the read with this error, which has to come back unchanged.
    t.phone.saveFailure = locked;
    QFuture<SaveResult> failed = t.model->saveCurrentHomeScreen(QStringLiteral("Work"), phoneA, t.model->sessionID());
    t.runner.run();
    EXPECT_EQ(failed.result(), SaveResult(locked)) << "the phone's error reaches the page";
    // The save failed, yet the layout written behind the model's back now appears: the list is
    // read again after either ending.
    EXPECT_EQ(t.model->savedHomeScreenLayouts(), QList<HomeScreenLayout::SavedLayout> { *existing });

    t.phone.saveFails = false;
    QFuture<SaveResult> saved = t.model->saveCurrentHomeScreen(QStringLiteral("Work"), phoneA, t.model->sessionID());
    t.runner.run();
    EXPECT_TRUE(std::holds_alternative<SavedLayout>(saved.result()));
    ASSERT_EQ(t.model->savedHomeScreenLayouts().size(), 2);
    // Work stands ahead of Home, so the list is not sorted by name.
    EXPECT_EQ(t.model->savedHomeScreenLayouts().first().name, QStringLiteral("Work"));
    EXPECT_EQ(t.model->activeWrites(), 0);

    // Another phone or an old period saves nothing.
    for (const SaveResult &refused :
        { t.model->saveCurrentHomeScreen(QStringLiteral("X"), phoneB, t.model->sessionID()).result(),
            t.model->saveCurrentHomeScreen(QStringLiteral("X"), phoneA, QUuid::createUuid()).result() }) {
        // Both calls were answered without running the runner; result() would otherwise have
        // blocked in the loop's list.
        const auto *error = std::get_if<DeviceError>(&refused);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, DeviceError::Kind::NoDevice);
    }
    // Two entries: the failed attempt and the one that worked. The call without a folder and the
    // two refused ones never reached the phone.
    EXPECT_EQ(t.phone.savedNames, (QStringList { QStringLiteral("Work"), QStringLiteral("Work") }));

    // Deletes by path, and the list is read again afterwards, leaving only the layout saved
    // through the model.
    QFuture<void> deleted = t.model->deleteSavedHomeScreenLayout(existing->path);
    t.runner.run();
    EXPECT_TRUE(deleted.isFinished());
    ASSERT_EQ(t.model->savedHomeScreenLayouts().size(), 1);
    EXPECT_EQ(t.model->savedHomeScreenLayouts().first().name, QStringLiteral("Work"));
}

TEST(AppsHomeScreen, AChangeOfPhoneReadsItsUndoDateAndTheSharedLayouts)
{
    QTemporaryDir dir;
    ModelUnderTest t;
    t.phone.snapshotFolders[phoneA] = dir.path() + QStringLiteral("/A");
    // Two snapshots, of which the later one, 1'600'000'000, must be the undo date.
    for (qint64 seconds : { 1'500'000'000, 1'600'000'000 })
        QivoTest::writeFile(t.phone.snapshotFolders[phoneA] + QLatin1Char('/')
            + HomeScreenLayout::snapshotFileName(QDateTime::fromSecsSinceEpoch(seconds)));
    t.phone.savedFolder = dir.path() + QStringLiteral("/Layouts");
    ASSERT_TRUE(HomeScreenLayout::saveLayout(IconState::adopt(plist_new_array()), QStringLiteral("Home"),
        *t.phone.savedFolder, QDateTime::fromSecsSinceEpoch(1'600'000'000)));

    // No run() follows: the date and the layouts are read within setDevice itself, so they are
    // right as soon as it returns.
    t.model->setDevice(phoneA);
    EXPECT_EQ(t.model->homeScreenUndoDate(), QDateTime::fromSecsSinceEpoch(1'600'000'000));
    EXPECT_EQ(t.model->savedHomeScreenLayouts().size(), 1);

    // Phone B has no snapshots; the saved layouts are everyone's.
    t.model->setDevice(phoneB);
    // Phone A's date must not linger, or an undo would be offered for a phone that has no
    // snapshot.
    EXPECT_FALSE(t.model->homeScreenUndoDate());
    EXPECT_EQ(t.model->savedHomeScreenLayouts().size(), 1);

    t.phone.savedFolder.reset();
    // Without a phone the undo date goes as well. The folder was taken away just before, so the
    // empty list shows that the layouts are read again here and not kept from earlier.
    t.model->setDevice(std::nullopt);
    EXPECT_FALSE(t.model->homeScreenUndoDate());
    EXPECT_TRUE(t.model->savedHomeScreenLayouts().isEmpty());
}

TEST(AppsHomeScreen, UnderTheTestHarnessThereAreNoSnapshotOrLayoutFolders)
{
    const AppsViewModel::Operations ops = AppsViewModel::Operations::standard();
    // Neither operation gives a path here, so a test that keeps the standard ones writes no
    // snapshots or layouts among the user's own files.
    EXPECT_FALSE(ops.homeScreenDirectory(phoneA));
    EXPECT_FALSE(ops.savedLayoutDirectory());
}

TEST(AppsHomeScreen, TheUsageReadingAsksForTheHeldApps)
{
    ModelUnderTest t;
    t.phone.lists[phoneA] = categorized();
    t.loaded(phoneA);
    // The scripted answer; the test compares it whole, so the model may neither filter nor recount
    // it.
    t.phone.usage = AppUsage::Opens { { { QStringLiteral("com.a.maps"), 3 } } };
    QFuture<AppUsage::Reading> reading = t.model->readInstalledAppUsage(QStringLiteral("iPhone15,2"));
    // The reading goes through the runner like the other jobs and is not made within the call.
    t.runner.run();
    ASSERT_TRUE(reading.isFinished());
    EXPECT_EQ(reading.result(), t.phone.usage);
    // Reading for the page stores nothing in the model.
    EXPECT_FALSE(t.model->opens());
}
