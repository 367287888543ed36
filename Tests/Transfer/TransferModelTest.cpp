/*
 * These tests drive the transfer model from clicks, drops and exports down to the reads and copies
 * it asks for. A typical test calls the model, drains the event loop, answers a recorded read or
 * copy, drains again and checks the state. The suites are aliases of one fixture, so each test
 * starts with empty lists, an open gate and its own temporary folders. The fakes record calls in
 * the order they come, and loadPhone() removes its own, so indices such as copies[0] count from
 * the test's first request. The drains matter: the queue, the thumbnails and many signals do their
 * work on a later turn.
 */
#include "MessageCatcher.h"
#include "TransferFakes.h"

#include "Platform/Text/Localized.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>

using namespace Qivo;
using namespace QivoTest;

namespace {

// The phone that loadPhone() loads; "B" stands for any other phone in these tests.
const QString A = QStringLiteral("A");

// Gives the names in list order, so a comparison covers content and order at once.
QStringList ids(const QList<TransferItem> &items)
{
    QStringList out;
    for (const TransferItem &item : items)
        out.append(item.name);
    return out;
}

} // namespace

using TransferBrowser = TransferFixture;

// A session belongs to one stay with a phone: naming the same phone again keeps its ID, while
// another phone gets a new one.
TEST_F(TransferBrowser, SwitchingTheDeviceStartsOverOnlyForAnotherPhone)
{
    QSignalSpy sessions(&model, &TransferViewModel::sessionChanged);
    model.switchDevice(std::nullopt);
    // There was no phone before either, so nothing changed and no signal is due.
    EXPECT_EQ(sessions.count(), 0);
    model.switchDevice(A);
    const QUuid session = model.sessionID();
    model.switchDevice(A);
    EXPECT_EQ(model.sessionID(), session);
    EXPECT_EQ(sessions.count(), 1);
}

// Two rules keep late answers out: of several reads of one path the newest wins, and a read begun
// before a reset counts for nothing.
TEST_F(TransferBrowser, ListingsApplyOnlyTheNewestRequestOfTheCurrentBrowser)
{
    loadPhone({ folder(QStringLiteral("/DCIM")) });
    // Two reads of one path: the first to finish is not the newest.
    model.loadDirectory(QStringLiteral("/DCIM"), A);
    model.loadDirectory(QStringLiteral("/DCIM"), A);
    // Checked without a drain: both reads start inside the call, and the second does not replace
    // the first.
    ASSERT_EQ(listings.size(), 2);
    listings[1].answer({ file(QStringLiteral("/DCIM/new.jpg")) });
    drain();
    // The answer of the older read comes last and must lose in spite of that.
    listings[0].answer({ file(QStringLiteral("/DCIM/old.jpg")) });
    drain();
    EXPECT_EQ(ids(model.itemsByPath().value(QStringLiteral("/DCIM"))), QStringList { QStringLiteral("new.jpg") });
    // The newest answer ended the loading state; the stale one neither restores it nor leaves it
    // set.
    EXPECT_FALSE(model.loadingPaths().contains(QStringLiteral("/DCIM")));

    // A reset while a read is in flight: the late answer changes nothing.
    model.loadDirectory(QStringLiteral("/DCIM"), A);
    model.load(TransferSource::app(QStringLiteral("com.example.notes")), A);
    // This promise is the read of /DCIM from before the reset; its items have no place in the
    // app's browser.
    listings[2].answer({ file(QStringLiteral("/DCIM/late.jpg")) });
    drain();
    EXPECT_FALSE(model.itemsByPath().contains(QStringLiteral("/DCIM")));
    EXPECT_FALSE(model.loadingPaths().contains(QStringLiteral("/DCIM")));
    EXPECT_EQ(model.pathStack(), QStringList { QStringLiteral("/Documents") });

    // Another phone's read is never started.
    const auto before = listings.size();
    model.loadDirectory(QStringLiteral("/x"), QStringLiteral("B"));
    // A read for the current phone would have been recorded at once, so no drain is needed to see
    // that none was made.
    EXPECT_EQ(listings.size(), before);
    EXPECT_FALSE(model.loadingPaths().contains(QStringLiteral("/x")));
}

// After the failure the column has both its old items and an error, so the user can go on with
// what was listed before.
TEST_F(TransferBrowser, AFailedListingKeepsTheItemsAndTheNextSuccessClearsTheError)
{
    loadPhone({ file(QStringLiteral("/a.txt")) });
    model.loadDirectory(QStringLiteral("/"), A);
    listings.last().fail();
    drain();
    EXPECT_EQ(ids(model.itemsByPath().value(QStringLiteral("/"))), QStringList { QStringLiteral("a.txt") });
    // The key is the one the reader gave with its answer, handed on to the column unchanged.
    EXPECT_EQ(model.makeColumn(QStringLiteral("/")).errorKey, QStringLiteral("transfer.readFailedDetail"));
    EXPECT_TRUE(sizes.isEmpty()); // a failed root asks for no sizes
    model.loadDirectory(QStringLiteral("/"), A);
    listings.last().answer({ file(QStringLiteral("/a.txt")) });
    drain();
    EXPECT_EQ(model.makeColumn(QStringLiteral("/")).errorKey, std::nullopt);
}

TEST_F(TransferBrowser, SizesAreAskedOnlyForTheFoldersOfTheMediaRoot)
{
    // loadPhone() would answer and remove the size request, so the phone is loaded step by step.
    model.switchDevice(A);
    model.loadDirectory(QStringLiteral("/"), A);
    listings.last().answer(
        { folder(QStringLiteral("/DCIM")), file(QStringLiteral("/x.txt")), folder(QStringLiteral("/Books")) });
    drain();
    ASSERT_EQ(sizes.size(), 1);
    // One request carries both folders, in the order of the listing and without the file between
    // them.
    EXPECT_EQ(sizes[0].paths, (QStringList { QStringLiteral("/DCIM"), QStringLiteral("/Books") }));
    // The answer may leave folders out: /Books gets no size here.
    sizes[0].answer({ { QStringLiteral("/DCIM"), 5 } });
    drain();
    EXPECT_EQ(model.rootFolderSizes().value(QStringLiteral("/DCIM")), 5);

    // A root with files only, an app's Documents: no sizes.
    model.loadDirectory(QStringLiteral("/"), A);
    listings.last().answer({ file(QStringLiteral("/x.txt")) });
    drain();
    model.load(TransferSource::app(QStringLiteral("com.example.notes")), A);
    listings.last().answer({ folder(QStringLiteral("/Documents/Trips")) });
    drain();
    // The count has not moved since the first listing, so neither of the two listings above asked
    // for sizes.
    EXPECT_EQ(sizes.size(), 1);

    // Sizes that come back after a reset are dropped.
    model.load(TransferSource::media(), A);
    listings.last().answer({ folder(QStringLiteral("/DCIM")) });
    drain();
    model.load(TransferSource::app(QStringLiteral("com.example.notes")), A);
    // The request was made for the media root, and its answer comes while the app is shown.
    sizes.last().answer({ { QStringLiteral("/DCIM"), 9 } });
    drain();
    EXPECT_TRUE(model.rootFolderSizes().isEmpty());
}

// A new listing is matched against what the page still holds of the folder: selected items take
// their new values, vanished ones leave the selection, and outdated previews are dropped.
TEST_F(TransferBrowser, ASecondListingRefreshesTheSelectionAndDropsChangedPreviews)
{
    loadPhone({ folder(QStringLiteral("/D")) });
    model.selectItem(folder(QStringLiteral("/D")), QStringLiteral("/"), A, false, false);
    // Lets the click's listing of /D start, so that listings.last() is that read.
    drain();
    const TransferItem a = file(QStringLiteral("/D/a.jpg"));
    const TransferItem b = file(QStringLiteral("/D/b.jpg"));
    listings.last().answer({ a, b });
    drain();
    model.selectItem(a, QStringLiteral("/D"), A, false, false);
    model.selectItem(b, QStringLiteral("/D"), A, true, false);
    // Stored by hand under the items' ids, so no copy or thumbnail is needed.
    model.storeContentPreview({ a.id, FileContentPreview::Kind::Image, a.name, QByteArray("x"), {}, {}, {}, {} });
    model.storeContentPreview({ b.id, FileContentPreview::Kind::Image, b.name, QByteArray("y"), {}, {}, {}, {} });

    TransferItem renamedA = a;
    // The id stays that of a; just the size moves from 10 to 99. That makes it the same item with
    // new content.
    renamedA.size = 99;
    model.loadDirectory(QStringLiteral("/D"), A);
    listings.last().answer({ renamedA }); // b vanished, a changed
    drain();
    ASSERT_EQ(model.selectedItems().size(), 1);
    EXPECT_EQ(model.selectedItems().constFirst().size, 99);
    // b was clicked last but has vanished, so the remaining a is the selected item.
    EXPECT_EQ(model.selectedItem()->size, 99);
    EXPECT_TRUE(model.contentPreviewsByItemID().isEmpty());
}

TEST_F(TransferBrowser, ClicksBuildTheSelectionAndOpenFolders)
{
    // The column has five files so that a range can grow in both directions from row 2.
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
        // The clicks of one case, made in order on a column with no selection.
        QList<Click> clicks;
        const char *selection;
        // What selectedItem() has to name: the last selected file in column order, so "shift
        // after" expects e and "shift before" c.
        const char *anchor;
    } cases[] = {
        { "shift after", { { 2, false, false }, { 4, false, true } }, "c,d,e", "e" },
        { "shift before", { { 2, false, false }, { 0, false, true } }, "a,b,c", "c" },
        { "shift alone", { { 3, false, true } }, "d", "d" },
        { "command toggles off", { { 1, false, false }, { 1, true, false } }, "", "" },
        { "command adds", { { 1, false, false }, { 3, true, false } }, "b,d", "d" },
        { "plain replaces", { { 1, false, false }, { 3, true, false }, { 0, false, false } }, "a", "a" },
    };
    // Trace of "plain replaces": row 1 selects b, command on row 3 makes it b,d, and the plain
    // click on row 0 leaves just a.
    for (const auto &c : cases) {
        loadPhone(column);
        // Clears the selection and shows the root column alone.
        model.showColumn(QStringLiteral("/"));
        for (const Click &click : c.clicks)
            model.selectItem(column.at(click.index), QStringLiteral("/"), A, click.command, click.shift);
        EXPECT_EQ(ids(model.selectedItems()).join(u','), QLatin1String(c.selection)) << c.name;
        // selectedItem() is empty when the last file was toggled off; the null string equals the
        // "" in the table.
        EXPECT_EQ(model.selectedItem() ? model.selectedItem()->name : QString(), QLatin1String(c.anchor)) << c.name;
        // Drops the phone, so the next case's switch to A starts a new session with nothing
        // selected.
        model.switchDevice(std::nullopt);
    }
}

TEST_F(TransferBrowser, FoldersOpenOnAPlainClickAndColumnsCutBack)
{
    loadPhone({ folder(QStringLiteral("/A")), file(QStringLiteral("/z.txt")) });
    checkRows(QStringLiteral("/"));
    model.selectItem(folder(QStringLiteral("/A")), QStringLiteral("/"), A, false, false);
    drain();
    // The rows of /A exist once the folder is open, so they can be checked from here, before their
    // listing arrives.
    checkRows(QStringLiteral("/A"));
    listings.last().answer({ folder(QStringLiteral("/A/B")) });
    drain();
    model.selectItem(folder(QStringLiteral("/A/B")), QStringLiteral("/A"), A, false, false);
    drain();
    EXPECT_EQ(model.pathStack(), (QStringList { QStringLiteral("/"), QStringLiteral("/A"), QStringLiteral("/A/B") }));
    // No answer was given for /A/B, so its column is still loading when the next click closes it.
    EXPECT_TRUE(model.isLoading(QStringLiteral("/A/B")));

    // A click in another column than the selection's replaces it, modifiers or not.
    model.selectItem(file(QStringLiteral("/z.txt")), QStringLiteral("/"), A, true, false);
    // The previous selection was in /A. Command adds to a selection within one column, so here it
    // starts a new one.
    EXPECT_EQ(ids(model.selectedItems()), QStringList { QStringLiteral("z.txt") });
    EXPECT_EQ(model.pathStack(), QStringList { QStringLiteral("/") });

    // A command-click on a folder selects it without opening it.
    model.selectItem(folder(QStringLiteral("/A")), QStringLiteral("/"), A, true, false);
    EXPECT_EQ(model.pathStack(), QStringList { QStringLiteral("/") });
    EXPECT_EQ(model.selectedItems().size(), 2);
    // The selection holds z.txt and the folder A; two items give no single file.
    EXPECT_EQ(model.singleSelectedFile(), std::nullopt);

    // Re-clicking the folder open next lists it again.
    model.selectItem(folder(QStringLiteral("/A")), QStringLiteral("/"), A, false, false);
    const auto before = listings.size();
    drain();
    // Exactly one more read. It starts on a later turn than the click, which is why the count
    // before the drain lacks it.
    EXPECT_EQ(listings.size(), before + 1);
    model.showColumn(QStringLiteral("/A"));
    EXPECT_EQ(model.pathStack().size(), 2);
    model.showColumn(QStringLiteral("/"));
    EXPECT_EQ(model.pathStack(), QStringList { QStringLiteral("/") });
    // Cutting back to / drops the selected folder too, not just its column.
    EXPECT_TRUE(model.selectedItems().isEmpty());
    EXPECT_EQ(model.pathStackThrough(QStringLiteral("/nowhere")), QStringList { QStringLiteral("/") });

    // Another phone's click changes nothing.
    model.selectItem(file(QStringLiteral("/z.txt")), QStringLiteral("/"), QStringLiteral("B"), false, false);
    EXPECT_TRUE(model.selectedItems().isEmpty());
}

TEST_F(TransferBrowser, ActivateListsTheRootOnlyWhenItIsNotHeld)
{
    model.activate(A);
    ASSERT_EQ(listings.size(), 1);
    listings.last().answer({});
    // The empty answer still marks the root as listed, so activating again reads nothing.
    drain();
    model.activate(A);
    EXPECT_EQ(listings.size(), 1);
    model.load(TransferSource::media(), A); // the source shown: no reload
    EXPECT_EQ(listings.size(), 1);
    model.load(TransferSource::app(QStringLiteral("x")), QStringLiteral("B"));
    // B is not the current phone, so the call neither changes the source nor starts a read.
    EXPECT_EQ(listings.size(), 1);
}

TEST_F(TransferBrowser, ContentPreviewsStayInTheirBudget)
{
    loadPhone();
    model.storeContentPreview(
        { QStringLiteral("small"), FileContentPreview::Kind::Text, {}, {}, QStringLiteral("hi"), {}, {}, {} });
    model.storeContentPreview(
        { QStringLiteral("huge"), FileContentPreview::Kind::Image, {}, QByteArray(16777217, 'x'), {}, {}, {}, {} });
    // The large image is one byte over 16 MiB. Storing it leaves nothing behind, not even the
    // small text from before.
    EXPECT_TRUE(model.contentPreviewsByItemID().isEmpty());
}

using TransferQueue = TransferFixture;

// Follows three uploads through one worker. A job's way is copy, new listing of the shown folder,
// done; the next copy starts after that.
TEST_F(TransferQueue, UploadsRunOneAtATimeInOrderAndRelistTheFolderShown)
{
    loadPhone();
    const QString one = localFile(QStringLiteral("1.txt"));
    const QString two = localFile(QStringLiteral("2.txt"));
    model.enqueueUploads({ QUrl::fromLocalFile(one), QUrl::fromLocalFile(two) }, A);
    drain();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies[0].from, one);
    // Uploads go to the folder shown when they are queued, here the media root.
    EXPECT_EQ(copies[0].to, QStringLiteral("/"));
    EXPECT_TRUE(model.isProcessingQueue());
    const QString three = localFile(QStringLiteral("3.txt"));
    model.enqueueUploads({ QUrl::fromLocalFile(three) }, A);
    drain();
    // The third file joins the running queue and does not start a second worker.
    EXPECT_EQ(copies.size(), 1);

    copies[0].progress(4, 10);
    drain();
    // The report reaches the job on a later turn, hence the drain before this check.
    EXPECT_EQ(model.jobs().at(0).completedBytes, 4);
    copies[0].finish(true);
    drain();
    // The folder shown is listed again before the job counts as done.
    EXPECT_EQ(model.jobs().at(0).status, TransferJobStatus::running);
    // The worker is waiting for this answer. It settles the first job and lets the second copy
    // begin.
    listings.last().answer({ file(QStringLiteral("/1.txt")) });
    drain();
    EXPECT_EQ(model.jobs().at(0).status, TransferJobStatus::succeeded);
    // Success sets the count to the full 10 bytes although the last report said 4.
    EXPECT_EQ(model.jobs().at(0).completedBytes, 10);
    ASSERT_EQ(copies.size(), 2);
    EXPECT_EQ(copies[1].from, two);
    copies[1].finish(true);
    drain();
    listings.last().answer({});
    drain();
    EXPECT_EQ(copies[2].from, three);
    copies[2].finish(false);
    drain();
    // The failed upload is settled without an answer to any listing, so the worker does not wait
    // for one after a failure.
    EXPECT_EQ(model.jobs().at(2).status, TransferJobStatus::failed);
    EXPECT_FALSE(model.isProcessingQueue());
    // Two entries of 10 bytes, one for each copy that arrived; the failed third one is not
    // recorded.
    EXPECT_EQ(ledger, (QList<std::pair<qint64, QString>> { { 10, A }, { 10, A } }));
    EXPECT_EQ(model.activeJobCount(), 0);

    // A progress report after the end leaves the job alone.
    copies[0].progress(1, 10);
    drain();
    // The report of 1 byte came through the first copy's own callback, which still works after the
    // end; without the rule the job would fall from 10 back to 1.
    EXPECT_EQ(model.jobs().at(0).completedBytes, 10);
}

// Each call fails for one reason alone: no URLs, another phone, a closed gate, or a URL that is
// not a local file.
TEST_F(TransferQueue, NothingIsQueuedForAnotherPhoneAClosedGateOrNoUrls)
{
    loadPhone();
    const QUrl url = QUrl::fromLocalFile(localFile(QStringLiteral("a.txt")));
    model.enqueueUploads({}, A);
    model.enqueueUploads({ url }, QStringLiteral("B"));
    gateOpen = false;
    model.enqueueUploads({ url }, A);
    // The gate opens again so that the web address is turned away for what it is and not for the
    // gate.
    gateOpen = true;
    model.enqueueUploads({ QUrl(QStringLiteral("https://example.com/a.txt")) }, A);
    drain();
    EXPECT_TRUE(model.jobs().isEmpty());
    EXPECT_FALSE(model.isProcessingQueue());
}

// A queued job ends as soon as it is cancelled. A running one shows as cancelled at once, but it
// is over only when its copy ends.
TEST_F(TransferQueue, CancellingQueuedAndRunningJobs)
{
    loadPhone();
    model.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("a.txt"))),
                             QUrl::fromLocalFile(localFile(QStringLiteral("b.txt"))) },
        A);
    drain();
    // Both jobs are copied here, because the list's own entries change during the test while the
    // ids stay valid.
    const TransferJob running = model.jobs().at(0);
    const TransferJob queued = model.jobs().at(1);
    model.cancelJob(queued.id);
    EXPECT_EQ(model.jobs().at(1).status, TransferJobStatus::cancelled);
    // Nothing was copying for this job, so no cancellation object is left for it.
    EXPECT_FALSE(model.cancellations().contains(queued.id));

    model.cancelJob(running.id);
    // Cancelling raises the flag that the copier was given; the copy itself ends later, by its own
    // answer.
    EXPECT_TRUE(copies[0].cancellation->isCancelled());
    EXPECT_EQ(model.jobs().at(0).status, TransferJobStatus::cancelled);
    EXPECT_FALSE(model.canRetry(model.jobs().at(0), A)); // still winding down
    copies[0].finish(false);
    drain();
    // The copy came back as failed after the cancel, and the job keeps the cancelled status.
    EXPECT_EQ(model.jobs().at(0).status, TransferJobStatus::cancelled);
    EXPECT_TRUE(model.canRetry(model.jobs().at(0), A));
    // A retry is tied to the phone of the job, so asking for another phone is refused.
    EXPECT_FALSE(model.canRetry(model.jobs().at(0), QStringLiteral("B")));
    EXPECT_TRUE(ledger.isEmpty());
    EXPECT_EQ(copies.size(), 1); // the cancelled queued job never ran

    // Finished jobs are not cancelled.
    model.cancelJob(running.id);
    model.cancelJob(QUuid::createUuid());
    // Neither the second cancel of the same job nor the one with an unknown id has an effect.
    EXPECT_EQ(model.jobs().at(0).status, TransferJobStatus::cancelled);
}

// The result of the copy outranks the cancel: the job shows as cancelled first and turns to
// succeeded when the file proves to have arrived.
TEST_F(TransferQueue, ACopyThatArrivedAfterItsCancelRoseCountsAsDone)
{
    loadPhone();
    model.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("a.txt"))) }, A);
    drain();
    model.cancelJob(model.jobs().at(0).id);
    copies[0].finish(true); // the last chunk was already sent
    drain();
    // The late success takes the normal way, so the folder is listed before the job counts as
    // done.
    listings.last().answer({ file(QStringLiteral("/a.txt")) });
    drain();
    EXPECT_EQ(model.jobs().at(0).status, TransferJobStatus::succeeded);
    // The bytes did reach the phone, so they are recorded like those of an uncancelled copy.
    EXPECT_EQ(ledger.size(), 1);
}

TEST_F(TransferQueue, RetryTakesThePlaceOfTheJobWithANewIdentity)
{
    loadPhone();
    model.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("a.txt"))),
                             QUrl::fromLocalFile(localFile(QStringLiteral("b.txt"))) },
        A);
    drain();
    // The first job fails and the second succeeds, which leaves one job that can be retried and
    // one that cannot.
    copies[0].finish(false);
    drain();
    copies[1].finish(true);
    drain();
    listings.last().answer({});
    drain();
    const TransferJob failed = model.jobs().at(0);
    gateOpen = false;
    model.retryJob(failed, A);
    // With the gate closed the entry stays equal to the failed job, so nothing was reset halfway.
    EXPECT_EQ(model.jobs().at(0), failed);
    gateOpen = true;
    model.retryJob(model.jobs().at(1), A); // succeeded: never
    model.retryJob(failed, A);
    // Still two jobs: the retry replaced the first entry and was not added at the end.
    ASSERT_EQ(model.jobs().size(), 2);
    const TransferJob retried = model.jobs().at(0);
    // The new id sets this attempt apart from the failed one, although source and position are the
    // same.
    EXPECT_NE(retried.id, failed.id);
    EXPECT_EQ(retried.status, TransferJobStatus::queued);
    EXPECT_EQ(retried.completedBytes, 0);
    EXPECT_EQ(retried.sourcePath, failed.sourcePath);
    drain();
    ASSERT_EQ(copies.size(), 3);
    // The third copy is the retry of the first file, and the second file is not sent again.
    EXPECT_EQ(copies[2].from, failed.sourcePath);
}

// A switch of phones ends the session. Its jobs are cancelled at once, the running copy is told to
// stop, and the worker finishes when that copy has ended.
TEST_F(TransferQueue, ADeviceSwitchCancelsTheOldPhonesJobsAndOldSessionsNeverRun)
{
    loadPhone();
    model.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("a.txt"))),
                             QUrl::fromLocalFile(localFile(QStringLiteral("b.txt"))) },
        A);
    drain();
    model.switchDevice(QStringLiteral("B"));
    EXPECT_TRUE(copies[0].cancellation->isCancelled());
    EXPECT_EQ(model.jobs().at(0).status, TransferJobStatus::cancelled);
    EXPECT_EQ(model.jobs().at(1).status, TransferJobStatus::cancelled);
    // The worker still waits for this copy after the switch; its answer lets the queue come to
    // rest.
    copies[0].finish(false);
    drain();
    EXPECT_FALSE(model.isProcessingQueue());
    // The second file was cancelled while queued, so it was never handed to the copier.
    EXPECT_EQ(copies.size(), 1);
    EXPECT_FALSE(model.canRetry(model.jobs().at(0), A));

    // A job of an earlier session that is still queued is cancelled, not run.
    TransferJob stale;
    stale.udid = QStringLiteral("B");
    // The phone is the current one and just the session differs, so the session alone decides this
    // case.
    stale.sessionID = QUuid::createUuid();
    model.appendJob(stale);
    // appendJob() only adds the entry; the worker has to be started separately.
    model.processQueue();
    drain();
    EXPECT_EQ(model.jobs().last().status, TransferJobStatus::cancelled);
    EXPECT_EQ(copies.size(), 1);
}

// The gate is a function that the model asks, so setting gateOpen tells it nothing.
// operationGateChanged() makes it ask again.
TEST_F(TransferQueue, JobsHeldBackByAClosedGateStartWhenItOpens)
{
    loadPhone();
    // An export without a selection adds no job, so the upload below is the job at row 0.
    model.exportSelection(QUrl::fromLocalFile(localDir.path()), A, std::nullopt); // nothing selected
    model.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("a.txt"))) }, A);
    gateOpen = false; // closes before the worker's turn
    drain();
    EXPECT_TRUE(copies.isEmpty());
    // The closed gate leaves the job queued; it is neither failed nor cancelled.
    EXPECT_EQ(model.jobs().at(0).status, TransferJobStatus::queued);
    model.operationGateChanged();
    // A notice while the gate is still closed starts nothing.
    EXPECT_TRUE(copies.isEmpty());
    gateOpen = true;
    model.operationGateChanged();
    drain();
    EXPECT_EQ(copies.size(), 1);
}

// The size of a folder is not known when it is queued, so its total is 0 and the recorded bytes
// come from the files in it.
TEST_F(TransferQueue, AFolderCountsTheBytesOfItsFiles)
{
    loadPhone();
    // localFile() creates the missing folders, so these two calls build the tree Trip/a.txt and
    // Trip/inner/b.txt.
    localFile(QStringLiteral("Trip/a.txt"), "12345");
    localFile(QStringLiteral("Trip/inner/b.txt"), "123");
    model.enqueueUploads({ QUrl::fromLocalFile(localDir.path() + QStringLiteral("/Trip")) }, A);
    drain();
    ASSERT_EQ(model.jobs().size(), 1);
    EXPECT_TRUE(model.jobs().at(0).isDirectory);
    EXPECT_EQ(model.jobs().at(0).totalBytes, 0);
    copies[0].finish(true);
    drain();
    listings.last().answer({ folder(QStringLiteral("/Trip")) });
    drain();
    // 5 bytes of a.txt and 3 of inner/b.txt make 8, so nested folders are counted too.
    EXPECT_EQ(ledger, (QList<std::pair<qint64, QString>> { { 8, A } }));
    EXPECT_EQ(model.jobs().at(0).status, TransferJobStatus::succeeded);
}

TEST_F(TransferQueue, AnUploadIntoAnotherSourceIsNotListed)
{
    loadPhone();
    model.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("a.txt"))) }, A);
    drain();
    model.load(TransferSource::app(QStringLiteral("com.example.notes")), A);
    // Counted after load(), so that a read started by the change of source is not mistaken for one
    // made by the upload.
    const auto before = listings.size();
    copies[0].finish(true);
    drain();
    EXPECT_EQ(listings.size(), before);
    // The job is done without waiting for a listing, since the folder it went to is not on the
    // screen.
    EXPECT_EQ(model.jobs().at(0).status, TransferJobStatus::succeeded);
}

using TransferExport = TransferFixture;

// A destination is chosen when the job is made and must be free both on disk and among the jobs.
// With a.jpg and "a 2.jpg" on disk, the first export gets "a 3.jpg".
TEST_F(TransferExport, DownloadsTakeFreeNumberedNamesAndRetriesPickAgain)
{
    localFile(QStringLiteral("a.jpg"));
    localFile(QStringLiteral("a 2.jpg"));
    // Creating a file in it makes Photos.2024 an existing folder, so the exported folder needs a
    // number as well.
    localFile(QStringLiteral("Photos.2024/x"));
    loadPhone(
        { file(QStringLiteral("/a.jpg")), folder(QStringLiteral("/Photos.2024")), file(QStringLiteral("/b.txt")) });
    const auto &root = model.itemsByPath().value(QStringLiteral("/"));
    // The order of these clicks matches the order of the column, so rows 0 to 2 of the jobs are
    // the picture, the folder and the text file.
    model.selectItem(root.at(0), QStringLiteral("/"), A, false, false);
    model.selectItem(root.at(1), QStringLiteral("/"), A, true, false);
    model.selectItem(root.at(2), QStringLiteral("/"), A, true, false);
    const QString dir = localDir.path();
    const QUuid session = model.sessionID();
    model.exportSelection(QUrl::fromLocalFile(dir), A, session);
    model.exportSelection(QUrl::fromLocalFile(dir), A, QUuid::createUuid()); // the session moved on
    // Three jobs come from the first call; the second one named a session that is not the current
    // one and added nothing.
    ASSERT_EQ(model.jobs().size(), 3);
    EXPECT_EQ(model.jobs().at(0).destinationPath, dir + QStringLiteral("/a 3.jpg"));
    // The job keeps the name the file has on the phone; the number goes into the destination
    // alone.
    EXPECT_EQ(model.jobs().at(0).fileName, QStringLiteral("a.jpg"));
    // The number is put before the last dot even for a folder, so Photos.2024 becomes "Photos
    // 2.2024".
    EXPECT_EQ(model.jobs().at(1).destinationPath, dir + QStringLiteral("/Photos 2.2024"));
    EXPECT_TRUE(model.jobs().at(1).isDirectory);
    EXPECT_EQ(model.jobs().at(1).totalBytes, 0);
    EXPECT_EQ(model.jobs().at(2).destinationPath, dir + QStringLiteral("/b.txt"));
    // Exporting leaves the selection as it is, and the second export below uses it again.
    EXPECT_EQ(model.selectedItems().size(), 3);
    EXPECT_EQ(model.lastExportDirectory(), QUrl::fromLocalFile(dir));

    // The same selection again before anything ran: the reserved names count.
    model.exportSelection(QUrl::fromLocalFile(dir), A, std::nullopt);
    // Row 5 is the third job of the second export. b.txt is not on disk yet, but row 2 has claimed
    // the name, so this one becomes "b 2.txt".
    EXPECT_EQ(model.jobs().at(5).destinationPath, dir + QStringLiteral("/b 2.txt"));

    // The first download fails; its name is taken meanwhile; the retry picks the next free one.
    drain();
    // Ends the download to "a 3.jpg" without writing it, so the name is still free until the next
    // localFile() call takes it.
    copies[0].finish(false);
    drain();
    localFile(QStringLiteral("a 3.jpg"));
    for (int i = 1; i < 6; ++i)
        model.cancelJob(model.jobs().at(i).id);
    // Row 1 was already copying when it was cancelled. Its copy has to end before the worker can
    // turn to the retry.
    copies[1].finish(false);
    drain();
    // On disk are a.jpg, "a 2.jpg" and "a 3.jpg", so the search goes on from 4. A job keeps its
    // claim on a name even when it is cancelled.
    model.retryJob(model.jobs().at(0), A);
    // "a 4.jpg" is reserved by the second export of the same file.
    EXPECT_EQ(model.jobs().at(0).destinationPath, dir + QStringLiteral("/a 5.jpg"));
    drain();
    // The fake writes these bytes at the destination it was given, so the file on disk shows which
    // path the model passed on.
    copies.last().finish(true, "0123456789");
    drain();
    EXPECT_EQ(model.jobs().at(0).status, TransferJobStatus::succeeded);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/a 5.jpg")));
    model.revealJobAt(0);
    // The row is revealed by its numbered destination and not by the file's name on the phone.
    EXPECT_EQ(revealed, QStringList { dir + QStringLiteral("/a 5.jpg") });
}

// A name from the phone becomes part of a path on the computer. "../x" would put the file into the
// folder above the chosen one, so that item is skipped and the rest of the selection is still
// exported.
TEST_F(TransferExport, ANameThatLeavesTheFolderIsNotExported)
{
    TransferItem hostile = file(QStringLiteral("/x"));
    // The path stays /x; just the name, from which the destination is built, has the step upwards.
    hostile.name = QStringLiteral("../x");
    loadPhone({ hostile, file(QStringLiteral("/ok.txt")) });
    const auto &root = model.itemsByPath().value(QStringLiteral("/"));
    model.selectItem(root.at(0), QStringLiteral("/"), A, false, false);
    model.selectItem(root.at(1), QStringLiteral("/"), A, true, false);
    model.exportSelection(QUrl::fromLocalFile(localDir.path()), A, std::nullopt);
    ASSERT_EQ(model.jobs().size(), 1);
    EXPECT_EQ(model.jobs().at(0).fileName, QStringLiteral("ok.txt"));
    gateOpen = false;
    model.exportSelection(QUrl::fromLocalFile(localDir.path()), A, std::nullopt);
    // The closed gate refuses the whole export, so ok.txt is not queued a second time.
    EXPECT_EQ(model.jobs().size(), 1);
    EXPECT_FALSE(model.operationsAllowed());
    EXPECT_FALSE(model.busyNotice().isEmpty());
}

using TransferIntake = TransferFixture;

// One opening of the importer is good for one result. The result uses it up, and a change of
// source withdraws it.
TEST_F(TransferIntake, ImporterResultsCountOnceAndOnlyForTheirBrowser)
{
    loadPhone();
    const QUrl url = QUrl::fromLocalFile(localFile(QStringLiteral("a.txt")));
    // No importer is open, so the files are ignored although the phone and the URL are fine.
    model.handleImportedFiles({ url }, A); // never opened
    model.presentImporter(A);
    EXPECT_TRUE(model.isImporterPresented());
    model.handleImportedFiles({ url }, A);
    model.handleImportedFiles({ url }, A); // delivered twice
    // Three deliveries have led to one job: the first came before the opening, and the third found
    // it already used.
    EXPECT_EQ(model.jobs().size(), 1);
    model.presentImporter(A);
    model.load(TransferSource::app(QStringLiteral("x")), A);
    EXPECT_FALSE(model.isImporterPresented());
    model.handleImportedFiles({ url }, A);
    // The file was picked for the media root; queued now, it would land in the app's folder.
    EXPECT_EQ(model.jobs().size(), 1);
}

// The return value says at once whether the drop is taken, while the jobs are made on later turns,
// after another look at the browser.
TEST_F(TransferIntake, DropsTakeLocalFilesOfTheLoadedPhoneWhileTheGateIsOpen)
{
    loadPhone();
    const QUrl one = QUrl::fromLocalFile(localFile(QStringLiteral("1.txt")));
    const QUrl two = QUrl::fromLocalFile(localFile(QStringLiteral("2.txt")));
    const QUrl web(QStringLiteral("https://example.com/x"));
    EXPECT_FALSE(model.handleFileDrop({ one }, QStringLiteral("B")));
    // A drop without a single local file is refused as a whole.
    EXPECT_FALSE(model.handleFileDrop({ web }, A));
    gateOpen = false;
    EXPECT_FALSE(model.handleFileDrop({ one }, A));
    gateOpen = true;
    // One local file is enough to accept a mixed drop; the web address in the middle is left out
    // and the others keep their order.
    EXPECT_TRUE(model.handleFileDrop({ one, web, two }, A));
    EXPECT_TRUE(model.jobs().isEmpty()); // each one arrives on a later turn
    drain();
    ASSERT_EQ(model.jobs().size(), 2);
    EXPECT_EQ(model.jobs().at(0).fileName, QStringLiteral("1.txt"));
    EXPECT_EQ(model.jobs().at(1).fileName, QStringLiteral("2.txt"));

    // A change of source before the items arrive: nothing is queued.
    EXPECT_TRUE(model.handleFileDrop({ one }, A));
    // The drop was accepted for the media root, so its file must not end up in the app that is
    // shown when it arrives.
    model.load(TransferSource::app(QStringLiteral("x")), A);
    drain();
    EXPECT_EQ(model.jobs().size(), 2);
}

using TransferPreviews = TransferFixture;

// Goes through a preview's states: previewState() is 1 while the copy is prepared and 3 when the
// file can be shown, and the copy is used again when the preview is reopened.
TEST_F(TransferPreviews, OpeningAPreviewCopiesOnceAndReusesTheCopy)
{
    // The size has to match the 10 bytes that the fake writes below, because a copy of another
    // size is treated as failed.
    const TransferItem photo = file(QStringLiteral("/p.jpg"), 10);
    loadPhone({ photo });
    model.openPreview(photo, A);
    // The preview counts as active from the call on, before its copy has started.
    EXPECT_EQ(model.activePreviews(), 1);
    EXPECT_EQ(model.previewState(), 1);
    model.openPreview(photo, A); // already being prepared
    drain();
    // One copy although the preview was opened twice: the second call found the first one still in
    // preparation.
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(copies[0].isDownload);
    // Previews are copied into the cache's folder and not to a place the user chose.
    EXPECT_TRUE(copies[0].to.startsWith(model.previewCache->directory()));
    copies[0].progress(5, 10);
    drain();
    // 5 of 10 bytes are shown as the fraction 0.5.
    EXPECT_EQ(model.previewProgress(), 0.5);
    copies[0].finish(true, "0123456789");
    drain();
    ASSERT_TRUE(model.previewResource());
    EXPECT_EQ(model.previewResource()->size, 10);
    EXPECT_TRUE(model.previewResource()->lease);
    EXPECT_EQ(model.previewState(), 3);
    EXPECT_EQ(model.activePreviews(), 0);
    // The progress returns to 0 at the end, so the next preview does not start with an old value.
    EXPECT_EQ(model.previewProgress(), 0);

    model.closePreview();
    model.openPreview(photo, A);
    drain();
    EXPECT_EQ(copies.size(), 1); // reused: same session, size and date
    // Ready without a new copy, so the file comes from the first opening.
    EXPECT_TRUE(model.previewResource());

    // After a device switch the same file gets a new place.
    const QString first = model.previewResource()->fileURL.toLocalFile();
    model.switchDevice(QStringLiteral("B"));
    model.switchDevice(A);
    // Coming back to A gives a new session, and the session is part of what decides the location.
    // The same file on the same phone therefore gets another path.
    EXPECT_NE(model.previewLocation(photo, A, TransferSource::media(), model.sessionID()), first);
}

TEST_F(TransferPreviews, LimitsAndFailures)
{
    // 262144000 bytes are 250 MiB, the largest size that is still copied for a preview; this file
    // has one byte more.
    const TransferItem big = file(QStringLiteral("/big.jpg"), 262144001);
    const TransferItem edge = file(QStringLiteral("/edge.jpg"), 262144000);
    loadPhone({ big, edge });
    model.openPreview(big, A);
    model.openPreview(edge, QStringLiteral("B"));
    // Neither call started anything: the first file is too big, and the second call names another
    // phone.
    EXPECT_EQ(model.activePreviews(), 0);
    model.openPreview(edge, A);
    drain();
    ASSERT_EQ(copies.size(), 1);
    // Writes 5 bytes where 262144000 were announced. The copier reports success, so the size check
    // is what catches it.
    copies[0].finish(true, "short"); // a copy of another size is no copy
    drain();
    EXPECT_EQ(model.previewPhase().kind(), DesignSystem::OperationPhase::Kind::Failed);
    // The failed phase stays to be shown, but no item is marked as being previewed any more.
    EXPECT_EQ(model.previewingItemID(), std::nullopt);
    EXPECT_EQ(model.activePreviews(), 0);
    EXPECT_FALSE(model.previewResource());
    model.dismissPreviewFailure();
    // Dismissing the failure brings the state back to 0, where nothing is open.
    EXPECT_EQ(model.previewState(), 0);
}

// A preview that is replaced stays counted until its copy ends, while one the user cancels is
// dropped from the count at once.
TEST_F(TransferPreviews, ANewerPreviewWinsAndCancelEndsAStalledOneAtOnce)
{
    const TransferItem first = file(QStringLiteral("/1.jpg"), 3);
    const TransferItem second = file(QStringLiteral("/2.jpg"), 3);
    loadPhone({ first, second });
    model.openPreview(first, A);
    drain();
    model.openPreview(second, A);
    drain();
    ASSERT_EQ(copies.size(), 2);
    EXPECT_TRUE(copies[0].cancellation->isCancelled());
    // The first copy has been told to stop but has not answered yet, so both still count.
    EXPECT_EQ(model.activePreviews(), 2);
    copies[0].finish(false);
    drain();
    EXPECT_EQ(model.activePreviews(), 1);
    // The failure of the replaced copy does not touch the phase, which belongs to the second
    // preview.
    EXPECT_EQ(model.previewPhase().kind(), DesignSystem::OperationPhase::Kind::Running);

    // The second copy stalls: Cancel ends the preview without waiting.
    model.cancelPreview();
    EXPECT_TRUE(copies[1].cancellation->isCancelled());
    EXPECT_EQ(model.activePreviews(), 0);
    EXPECT_EQ(model.previewState(), 0);
    copies[1].finish(true, "abc");
    drain();
    // The late answer must not count the preview down a second time, which would take the number
    // below 0.
    EXPECT_EQ(model.activePreviews(), 0);
    // The file did arrive, but nobody waits for it any more, so it does not open.
    EXPECT_FALSE(model.previewResource());
}

TEST_F(TransferPreviews, OneCopyPerFileAndTheShownFileIsNeverReplaced)
{
    // No modification date: every request copies again.
    const TransferItem undated = file(QStringLiteral("/u.jpg"), 3, std::nullopt);
    // Without a date the model cannot tell whether an earlier copy is still current, so the
    // thumbnail request below needs a copy of its own.
    loadPhone({ undated });
    model.openPreview(undated, A);
    drain();
    ASSERT_EQ(copies.size(), 1);
    // A row thumbnail of the same file while the preview copies: it waits.
    model.requestRowThumbnail(undated);
    drain();
    // The row's request is held back while the preview copies the same file, so two copies do not
    // run for it at once.
    EXPECT_EQ(copies.size(), 1);
    copies[0].finish(true, "abc");
    drain();
    ASSERT_TRUE(model.previewResource());
    const QString shown = model.previewResource()->fileURL.toLocalFile();
    // The row copy runs now, beside the shown file, which stays whole.
    ASSERT_EQ(copies.size(), 2);
    // The second copy gets another name in the same folder, so writing it cannot change the file
    // being shown.
    EXPECT_NE(copies[1].to, shown);
    EXPECT_EQ(QFileInfo(copies[1].to).absolutePath(), QFileInfo(shown).absolutePath());
    copies[1].finish(true, "xyz");
    drain();
    QFile kept(shown);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Read after the row's copy wrote "xyz": the shown file still has the bytes of the first copy.
    EXPECT_EQ(kept.readAll(), QByteArray("abc"));
}

TEST_F(TransferPreviews, RowThumbnailsQueueOnlyPicturesAndVideosOnce)
{
    // 67108864 bytes are 64 MiB and still accepted; one byte more, as in the next item, is not.
    // The upper-case suffix shows that case does not matter.
    const TransferItem heic = file(QStringLiteral("/a.HEIC"), 67108864);
    const TransferItem tooBig = file(QStringLiteral("/b.jpg"), 67108865);
    const TransferItem pdf = file(QStringLiteral("/c.pdf"), 10);
    loadPhone();
    // A folder is refused even though its name ends like a picture's.
    model.requestRowThumbnail(folder(QStringLiteral("/D.jpg")));
    model.requestRowThumbnail(tooBig);
    model.requestRowThumbnail(pdf);
    EXPECT_TRUE(model.rowThumbnailQueue().isEmpty());
    model.requestRowThumbnail(heic);
    model.requestRowThumbnail(heic);
    // The second request for the same file finds it in the queue and adds nothing.
    EXPECT_EQ(model.rowThumbnailQueue().size(), 1);
    // The worker exists already but gets its turn in the event loop, so the entry can still be
    // withdrawn before any copy starts.
    EXPECT_TRUE(model.hasRowThumbnailWorker());
    model.cancelRowThumbnail(heic);
    // Cancelling a file that was never queued does nothing.
    model.cancelRowThumbnail(pdf);
    EXPECT_TRUE(model.rowThumbnailQueue().isEmpty());
    drain();
    // The worker found an empty queue on its turn and ended without a copy.
    EXPECT_FALSE(model.hasRowThumbnailWorker());
    EXPECT_TRUE(copies.isEmpty());
}

// The way of a row's thumbnail: queue, copy into the cache, builder, stored preview. The pane then
// reads the picture's dimensions from the same preview.
TEST_F(TransferPreviews, RowThumbnailsBecomeContentPreviews)
{
    const TransferItem photo = file(QStringLiteral("/p.jpg"), 3);
    loadPhone({ photo });
    QStringList made;
    // Replaces the builder, so the copied "abc" need not be a real picture and the calls can be
    // counted.
    model.makeFileThumbnail = [&](const QString &path, const QString &id) {
        made.append(path);
        return QtFuture::makeReadyFuture(std::optional<FileContentPreview>(
            FileContentPreview { id, FileContentPreview::Kind::Image, {}, QByteArray("png"), {}, 4032, 3024, {} }));
    };
    model.requestRowThumbnail(photo);
    drain();
    ASSERT_EQ(copies.size(), 1);
    copies[0].finish(true, "abc");
    drain();
    ASSERT_TRUE(model.cachedContentPreview(photo));
    EXPECT_EQ(made.size(), 1);
    model.requestRowThumbnail(photo); // has one now
    EXPECT_TRUE(model.rowThumbnailQueue().isEmpty());

    model.selectItem(photo, QStringLiteral("/"), A, false, false);
    const TransferPaneValues pane = model.pane();
    EXPECT_TRUE(pane.present);
    // Searches the rows for the value, so the test does not depend on where in the pane the
    // dimensions stand.
    bool dimensions = false;
    for (const TransferMetric &row : pane.metrics)
        dimensions = dimensions || row.value == QStringLiteral("4032 x 3024");
    EXPECT_TRUE(dimensions);
}

// There is one loading mark for the selected file. A copy that ends may clear it only if the mark
// is still its own.
TEST_F(TransferPreviews, TheSelectedFilesThumbnailStopsWhenTheSelectionMoves)
{
    const TransferItem first = file(QStringLiteral("/1.jpg"), 3);
    const TransferItem second = file(QStringLiteral("/2.jpg"), 3);
    // 40000000 bytes are more than 32 MiB, which is 33554432.
    const TransferItem big = file(QStringLiteral("/3.jpg"), 40000000);
    loadPhone({ first, second, big });
    model.selectItem(first, QStringLiteral("/"), A, false, false);
    model.loadSelectedThumbnail();
    drain();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(model.thumbnailLoadingID(), first.id);
    model.selectItem(second, QStringLiteral("/"), A, false, false);
    // The change of selection alone stops the first copy; the thumbnail of the second file has not
    // been asked for yet.
    EXPECT_TRUE(copies[0].cancellation->isCancelled());
    model.loadSelectedThumbnail();
    drain();
    EXPECT_EQ(model.thumbnailLoadingID(), second.id);
    copies[0].finish(false);
    drain();
    EXPECT_EQ(model.thumbnailLoadingID(), second.id); // the first's end leaves the second's mark
    copies[1].finish(true, "abc");
    drain();
    // The mark goes with the end of the copy, although "abc" is no readable picture.
    EXPECT_EQ(model.thumbnailLoadingID(), std::nullopt);

    // Above 32 MiB only an existing copy gives a thumbnail.
    model.selectItem(big, QStringLiteral("/"), A, false, false);
    model.loadSelectedThumbnail();
    drain();
    // Still the two copies from before: the big file was selected but not fetched.
    EXPECT_EQ(copies.size(), 2);
}

namespace {

// A picture file the thumbnailer can read.
QByteArray pictureBytes(QColor colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    // Writes straight into bytes, so the encoded picture never touches the disk. The buffer has to
    // be open before the image can be saved to it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace

// A job's thumbnail is made from its file on the computer: the source for an upload, the
// destination for a download once it has arrived. Pictures are made for shown rows and given up
// when a row is hidden.
TEST_F(TransferQueue, JobThumbnailsFollowTheJobsLocalFile)
{
    QAbstractItemModelTester tester(model.jobList());
    TransferJobList &jobs = *model.jobList();
    // Looks the row up anew on each call, so it reads the current value and holds no index across
    // changes of the list.
    const auto thumbnail
        = [&](int row) { return jobs.data(jobs.index(row), TransferJobList::ThumbnailRole).toString(); };
    QStringList asked;
    // Copied before the member is replaced; the new function calls it, and calling the member
    // there would make it call itself.
    const auto real = model.makeFileThumbnail;
    model.makeFileThumbnail = [&](const QString &path, const QString &id) {
        asked.append(path);
        return real(path, id);
    };
    // This listing is the answer to each relisting, so the picture to be downloaded later stays on
    // the phone's root.
    const QList<TransferItem> root { file(QStringLiteral("/IMG_0001.JPG"), 3) };
    loadPhone(root);
    // A finished upload lists the folder shown again before it counts.
    const auto relist = [&] {
        drain();
        for (Listing &listing : listings) {
            // Listings answered earlier stay in the list, and a promise takes its answer once, so
            // finished ones are skipped.
            if (!listing.promise->future().isFinished())
                listing.answer(root);
        }
        drain();
    };

    // An upload shows its source from the moment it is queued.
    const QString trip = localFile(QStringLiteral("Trip.jpg"), pictureBytes(Qt::darkCyan));
    const QString plan = localFile(QStringLiteral("Plan.bin"));
    model.enqueueUploads({ QUrl::fromLocalFile(trip), QUrl::fromLocalFile(plan) }, A);
    drain();
    // Thumbnails are made for rows that are reported as shown, so the test has to play the view's
    // part.
    jobs.rowShown(0, true);
    jobs.rowShown(1, true);
    drain();
    EXPECT_TRUE(thumbnail(0).startsWith(QStringLiteral("data:image/jpeg;base64,")));
    EXPECT_FALSE(jobs.data(jobs.index(0), TransferJobList::ThumbnailIsVideoRole).toBool());
    EXPECT_TRUE(thumbnail(1).isEmpty()); // a kind without thumbnails
    // Plan.bin was ruled out before the builder was asked.
    EXPECT_EQ(asked, QStringList { trip });

    // A status change runs the task again; a file deleted meanwhile keeps
    // the picture the row already has.
    QFile::remove(trip);
    // The step from running to succeeded makes the list look at the thumbnail again, with the
    // source file already deleted.
    copies[0].finish(true);
    relist();
    EXPECT_EQ(model.jobs().at(0).status, TransferJobStatus::succeeded);
    EXPECT_FALSE(thumbnail(0).isEmpty());
    // The missing file is noticed without calling the builder, so the count stays at 1.
    EXPECT_EQ(asked.size(), 1);

    // A row that goes away forgets; a new row starts with the symbol.
    jobs.rowShown(0, false);
    EXPECT_TRUE(thumbnail(0).isEmpty());
    // The hidden row gave up its picture and the file is gone, so nothing is left to show.
    jobs.rowShown(0, true);
    drain();
    EXPECT_TRUE(thumbnail(0).isEmpty());
    // Ends the upload of Plan.bin, which started after the first one was settled; otherwise the
    // download below would wait behind it.
    finishAll(true);
    relist();

    // A download shows its symbol until it arrived, then its file.
    model.selectItem(file(QStringLiteral("/IMG_0001.JPG"), 3), QStringLiteral("/"), A, false, false);
    model.exportSelection(QUrl::fromLocalFile(localDir.path()), A, std::nullopt);
    drain();
    // New jobs go to the end of the list, so the download is the last row.
    const int row = int(model.jobs().size()) - 1;
    jobs.rowShown(row, true);
    drain();
    EXPECT_EQ(model.jobs().at(row).status, TransferJobStatus::running);
    EXPECT_TRUE(thumbnail(row).isEmpty());
    EXPECT_EQ(asked.size(), 1); // never tried while running
    copies.last().finish(true, pictureBytes(Qt::darkRed));
    drain();
    EXPECT_EQ(asked.size(), 2);
    // The builder gets the path on the computer, not the path of the file on the phone.
    EXPECT_EQ(asked.last(), model.jobs().at(row).destinationPath);
    EXPECT_FALSE(thumbnail(row).isEmpty());
}

// The badge follows the kind of the preview that was built. The task's key includes the status, so
// it changes as the job moves on and the thumbnail is looked at again.
TEST_F(TransferQueue, AVideoJobThumbnailCarriesThePlayBadge)
{
    loadPhone();
    model.makeFileThumbnail = [](const QString &, const QString &id) {
        return QtFuture::makeReadyFuture(std::optional<FileContentPreview>(
            FileContentPreview { id, FileContentPreview::Kind::Video, {}, QByteArray("jpeg"), {}, 1920, 1080, 3.0 }));
    };
    // The file holds plain digits; the replaced builder never reads it.
    model.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("Clip.mov"))) }, A);
    drain();
    TransferJobList &jobs = *model.jobList();
    jobs.rowShown(0, true);
    drain();
    EXPECT_TRUE(jobs.data(jobs.index(0), TransferJobList::ThumbnailIsVideoRole).toBool());
    // The key of the task: both paths and the status's message key.
    EXPECT_EQ(TransferJobList::thumbnailKey(model.jobs().at(0)),
        model.jobs().at(0).sourcePath + QStringLiteral("|/|transfer.status.running"));
}

// A failure is kept twice, as a value on the job for the row to explain and as one line in the
// log. A cancelled copy leaves neither.
TEST_F(TransferQueue, AFailedCopyKeepsItsCauseOnTheJobAndInOneLogLine)
{
    loadPhone({ file(QStringLiteral("/a.txt")) });
    MessageCatcher messages;
    const QString sent = localFile(QStringLiteral("Trip.jpg"));
    // The same file twice gives two jobs, one to fail and one to cancel.
    model.enqueueUploads({ QUrl::fromLocalFile(sent), QUrl::fromLocalFile(sent) }, A);
    drain();
    const DeviceError full = deviceError(DeviceError::Kind::NoSpace, QStringLiteral("afc_file_write"));
    copies[0].fail(full);
    drain();
    model.cancelJob(model.jobs().at(1).id);
    // The copier reports the cancel as an error of its own kind, and the job must not take that
    // for a failure.
    copies[1].fail(deviceError(DeviceError::Kind::Cancelled, QStringLiteral("upload")));
    drain();
    EXPECT_EQ(model.jobs().at(0).status, TransferJobStatus::failed);
    // The whole error is kept and not just its kind, so it can be compared with the original.
    EXPECT_EQ(model.jobs().at(0).failure, full);
    EXPECT_EQ(model.jobs().at(1).status, TransferJobStatus::cancelled);
    EXPECT_EQ(model.jobs().at(1).failure, std::nullopt);
    // The failure's own words, once; a cancel is the user's choice, not a failure.
    const QStringList lines = messages.warningsIn("qivo.transfer");
    // Two copies ended with an error, but just the failed one is logged.
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.first().contains(describe(full))) << lines.first().toStdString();

    // The cause the row shows goes with the direction; a retry starts clean.
    const struct
    {
        DeviceError::Kind kind;
        TransferDirection direction;
        const char *key;
    } causes[] = {
        { DeviceError::Kind::Locked, TransferDirection::macToIPhone, "transfer.failure.phoneLocked" },
        { DeviceError::Kind::NoSpace, TransferDirection::macToIPhone, "transfer.failure.phoneFull" },
        { DeviceError::Kind::NoSpace, TransferDirection::iPhoneToMac, "transfer.failure.diskFull" },
        { DeviceError::Kind::NotFound, TransferDirection::iPhoneToMac, "transfer.failure.fileGone" },
        { DeviceError::Kind::ConnectionLost, TransferDirection::iPhoneToMac, "transfer.failure.disconnected" },
        { DeviceError::Kind::InvalidReply, TransferDirection::macToIPhone, "transfer.failure.other" },
    };
    // NoSpace is in the table twice because the direction decides its meaning: towards the phone
    // the phone is full, towards the Mac the disk is. InvalidReply has no text of its own and gets
    // the general one.
    for (const auto &c : causes) {
        SCOPED_TRACE(c.key);
        // Built by hand: the text depends on the job's own fields, so no queue or copy is
        // involved.
        TransferJob job;
        job.direction = c.direction;
        job.status = TransferJobStatus::failed;
        job.failure = deviceError(c.kind, QStringLiteral("x"));
        EXPECT_EQ(TransferJobList::detailOf(job), localized(QString::fromLatin1(c.key)));
    }
    model.retryJob(model.jobs().at(0), A);
    // The new attempt does not carry the old cause, which would otherwise be shown for a job that
    // has not failed.
    EXPECT_EQ(model.jobs().at(0).failure, std::nullopt);
}

// The page is split into four values with a signal each, and a signal may come only when its own
// value differs. The counts add up through the test, so each step shows which values it changed.
TEST_F(TransferBrowser, EachPageValueTellsOnlyOfItsOwnChange)
{
    // Loaded before the spies exist, so the signals of the loading are not counted.
    loadPhone({ folder(QStringLiteral("/A")), file(QStringLiteral("/z.txt")), file(QStringLiteral("/y.txt")) });
    QSignalSpy toolbar(&model, &TransferViewModel::toolbarChanged);
    QSignalSpy pane(&model, &TransferViewModel::paneChanged);
    QSignalSpy card(&model, &TransferViewModel::previewCardChanged);
    QSignalSpy drop(&model, &TransferViewModel::dropLabelChanged);
    // In the order toolbar, pane, preview card, drop label.
    const auto counts = [&] { return QList<qsizetype> { toolbar.size(), pane.size(), card.size(), drop.size() }; };

    // One file: the pane shows it; the toolbar has no Export for it.
    model.selectItem(file(QStringLiteral("/z.txt")), QStringLiteral("/"), A, false, false);
    // The changes are told on a later turn, so the counts are read after a drain.
    drain();
    EXPECT_EQ(counts(), (QList<qsizetype> { 0, 1, 0, 0 }));
    EXPECT_TRUE(model.pane().present);
    EXPECT_EQ(model.pane().name, QStringLiteral("z.txt"));
    // Two: the pane goes, Export shows.
    model.selectItem(file(QStringLiteral("/y.txt")), QStringLiteral("/"), A, true, false);
    drain();
    // Toolbar and pane each went up by one; the preview card and the drop label have not moved.
    EXPECT_EQ(counts(), (QList<qsizetype> { 1, 2, 0, 0 }));
    EXPECT_TRUE(model.toolbar().showsExport);
    EXPECT_FALSE(model.pane().present);
    // A folder opened: the path bar and the drop label follow it.
    model.selectItem(folder(QStringLiteral("/A")), QStringLiteral("/"), A, false, false);
    drain();
    listings.last().answer({});
    drain();
    // The pane stays at 2, since it was absent before the folder opened and is absent after it.
    EXPECT_EQ(counts(), (QList<qsizetype> { 2, 2, 0, 1 }));
    // The path bar has one entry for /A and none for the root.
    ASSERT_EQ(model.toolbar().crumbs.size(), 1);
    EXPECT_EQ(
        model.toolbar().crumbs.first(), (TransferCrumb { QStringLiteral("/A"), QStringLiteral("A"), true, false }));
    // The gate closes: only the toolbar's notice changes.
    gateOpen = false;
    // The model learns of the closed gate through this call, as in the tests of the queue.
    model.operationGateChanged();
    drain();
    EXPECT_EQ(counts(), (QList<qsizetype> { 3, 2, 0, 1 }));
    EXPECT_FALSE(model.toolbar().busyNotice.isEmpty());
}
