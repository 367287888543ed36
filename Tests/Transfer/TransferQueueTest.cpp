// SPDX-License-Identifier: GPL-3.0-or-later
// The serial queue over fakes of its copiers: order, cancel, retry, export, the cause of a failure.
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

// The phone identifier that most cases hand to the queue; where a case needs some other phone it
// uses "B".
const QString A = QStringLiteral("A");

} // namespace

using TransferQueueing = TransferFixture;

// Walks three uploads through by hand. A fake copy stays open until the test calls finish, so each
// drain lets the queue go exactly as far as it can without an answer, and copies and listings keep
// the requests in the order they were made.
TEST_F(TransferQueueing, UploadsRunOneAtATimeInOrderAndRelistTheFolderShown)
{
    loadPhone();
    const QString one = localFile(QStringLiteral("1.txt"));
    const QString two = localFile(QStringLiteral("2.txt"));
    queue.enqueueUploads({ QUrl::fromLocalFile(one), QUrl::fromLocalFile(two) }, A);
    drain();
    // Two jobs are waiting but a single copy was asked for: the second must not start before the
    // first has ended.
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies[0].from, one);
    EXPECT_EQ(copies[0].to, QStringLiteral("/"));
    EXPECT_TRUE(queue.isProcessingQueue());
    const QString three = localFile(QStringLiteral("3.txt"));
    queue.enqueueUploads({ QUrl::fromLocalFile(three) }, A);
    drain();
    // A job added while another runs joins the back of the queue and must not start a second copy
    // beside it.
    EXPECT_EQ(copies.size(), 1);

    copies[0].progress(4, 10);
    drain();
    EXPECT_EQ(queue.jobs().at(0).completedBytes, 4);
    // Later checks are relative to this count, so they do not depend on how many listings the
    // setup made.
    const qsizetype listed = listings.size();
    copies[0].finish(true);
    drain();
    // The job counts as done at once and the next one starts; the folder
    // shown is listed again beside them.
    EXPECT_EQ(queue.jobs().at(0).status, TransferJobStatus::Succeeded);
    // The last report said 4 of 10. Success fills the count up to the whole size, without a
    // further progress report.
    EXPECT_EQ(queue.jobs().at(0).completedBytes, 10);
    ASSERT_EQ(listings.size(), listed + 1);
    EXPECT_EQ(listings.last().path, QStringLiteral("/"));
    ASSERT_EQ(copies.size(), 2);
    EXPECT_EQ(copies[1].from, two);
    // An upload that lands while that listing runs asks for one more after
    // it, not one of its own beside it.
    copies[1].finish(true);
    drain();
    EXPECT_EQ(listings.size(), listed + 1);
    listings.last().answer({ file(QStringLiteral("/1.txt")) });
    drain();
    // Answering the running listing releases the one owed for the second upload. Its answer is the
    // first that contains 2.txt.
    ASSERT_EQ(listings.size(), listed + 2);
    listings.last().answer({ file(QStringLiteral("/1.txt")), file(QStringLiteral("/2.txt")) });
    drain();
    // One repeat was owed, so once it is answered no further listing follows and the row set below
    // is the final one.
    EXPECT_EQ(listings.size(), listed + 2);
    QStringList shown;
    for (const TransferItem &item : browser.itemsByPath().value(QStringLiteral("/")))
        shown.append(item.name);
    EXPECT_EQ(shown, (QStringList { QStringLiteral("1.txt"), QStringLiteral("2.txt") }));
    EXPECT_EQ(copies[2].from, three);
    copies[2].finish(false);
    drain();
    EXPECT_EQ(queue.jobs().at(2).status, TransferJobStatus::Failed);
    EXPECT_FALSE(queue.isProcessingQueue());
    // Each entry pairs the bytes moved with the phone. The two uploads that succeeded add 10 each;
    // the failed third adds nothing.
    EXPECT_EQ(ledger, (QList<std::pair<qint64, QString>> { { 10, A }, { 10, A } }));
    EXPECT_EQ(queue.activeJobCount(), 0);

    // A progress report after the end leaves the job alone.
    copies[0].progress(1, 10);
    drain();
    EXPECT_EQ(queue.jobs().at(0).completedBytes, 10);
}

// A listing after an upload that a browser starting over left behind holds
// back no listing of the new browser.
TEST_F(TransferQueueing, ABrowserThatStartedOverListsAfterItsOwnUploads)
{
    loadPhone();
    // One upload into the folder shown, copied whole.
    const auto upload = [&](const QString &name) {
        // The list of copies grows over the whole test, so the helper compares with the count from
        // before its own upload.
        const qsizetype before = copies.size();
        queue.enqueueUploads({ QUrl::fromLocalFile(localFile(name)) }, A);
        drain();
        // This assertion returns from the lambda and not from the test, which is why the lambda
        // has to return nothing.
        ASSERT_EQ(copies.size(), before + 1);
        copies.last().finish(true);
        drain();
    };
    upload(QStringLiteral("1.txt"));
    ASSERT_FALSE(listings.isEmpty());
    // Taken out of the list and left unanswered: it belongs to the first browser and is answered
    // only after the new one has loaded.
    Listing behind = listings.takeLast();
    EXPECT_EQ(behind.path, QStringLiteral("/"));

    // Another file area and back: a new browser, its root listed anew.
    browser.load(TransferSource::app(QStringLiteral("com.example.notes")), A);
    drain();
    ASSERT_FALSE(listings.isEmpty());
    listings.takeLast().answer({});
    browser.load(TransferSource::media(), A);
    drain();
    ASSERT_FALSE(listings.isEmpty());
    listings.takeLast().answer({});
    drain();
    // With the size requests answered and dropped, the old listing is the one request the test
    // still holds open.
    for (SizeRequest &request : sizes)
        request.answer({});
    sizes.clear();
    behind.answer({});
    drain();

    upload(QStringLiteral("2.txt"));
    // The calls to takeLast had emptied the list, so this one entry is the listing asked for by
    // the second upload. If the old listing still counted as running, the request would wait
    // behind it and the list would be empty.
    ASSERT_EQ(listings.size(), 1);
    EXPECT_EQ(listings.last().path, QStringLiteral("/"));
    listings.last().answer({ file(QStringLiteral("/1.txt")), file(QStringLiteral("/2.txt")) });
    drain();
    EXPECT_EQ(browser.itemsByPath().value(QStringLiteral("/")).size(), 2);
}

// Four calls, each refused for a reason of its own: no URLs, another phone, a closed gate, and a
// URL that names no local file. None of them may leave a row behind or set the queue running.
TEST_F(TransferQueueing, NothingIsQueuedForAnotherPhoneAClosedGateOrNoUrls)
{
    loadPhone();
    const QUrl url = QUrl::fromLocalFile(localFile(QStringLiteral("a.txt")));
    queue.enqueueUploads({}, A);
    queue.enqueueUploads({ url }, QStringLiteral("B"));
    gateOpen = false;
    queue.enqueueUploads({ url }, A);
    // Opened again first, so that the web address in the next call is refused for what it is and
    // not because of the gate.
    gateOpen = true;
    queue.enqueueUploads({ QUrl(QStringLiteral("https://example.com/a.txt")) }, A);
    drain();
    EXPECT_TRUE(queue.jobs().isEmpty());
    EXPECT_FALSE(queue.isProcessingQueue());
}

// A queued job ends the moment it is cancelled. A running one is marked at once too, but its copy
// has to wind down before the row can be retried.
TEST_F(TransferQueueing, CancellingQueuedAndRunningJobs)
{
    loadPhone();
    queue.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("a.txt"))),
                             QUrl::fromLocalFile(localFile(QStringLiteral("b.txt"))) },
        A);
    drain();
    // Both jobs are copied by value, so their ids stay at hand however the queue changes its own
    // list.
    const TransferJob running = queue.jobs().at(0);
    const TransferJob queued = queue.jobs().at(1);
    queue.cancelJob(queued.id);
    EXPECT_EQ(queue.jobs().at(1).status, TransferJobStatus::Cancelled);
    // A job that never started has no copy to tell, so no cancellation is kept for it.
    EXPECT_FALSE(queue.cancellations().contains(queued.id));

    queue.cancelJob(running.id);
    // Cancelling does not end the copy itself; it raises the flag the copier holds, and the copier
    // then has to report its end.
    EXPECT_TRUE(copies[0].cancellation->isCancelled());
    EXPECT_EQ(queue.jobs().at(0).status, TransferJobStatus::Cancelled);
    EXPECT_FALSE(queue.canRetry(queue.jobs().at(0), A)); // still winding down
    copies[0].finish(false);
    drain();
    // The copy reports a plain failure here, yet the row stays cancelled: the user's choice is not
    // overwritten by the failure it causes.
    EXPECT_EQ(queue.jobs().at(0).status, TransferJobStatus::Cancelled);
    EXPECT_TRUE(queue.canRetry(queue.jobs().at(0), A));
    // A retry is offered for the phone the job belongs to and refused for another, even with the
    // row in the same state.
    EXPECT_FALSE(queue.canRetry(queue.jobs().at(0), QStringLiteral("B")));
    EXPECT_TRUE(ledger.isEmpty());
    EXPECT_EQ(copies.size(), 1); // the cancelled queued job never ran

    // Finished jobs are not cancelled.
    queue.cancelJob(running.id);
    // An id that matches no job is ignored, and the rows stay as they are.
    queue.cancelJob(QUuid::createUuid());
    EXPECT_EQ(queue.jobs().at(0).status, TransferJobStatus::Cancelled);
}

// The outcome of the copy wins over the cancel mark. The row reads cancelled after cancelJob, and
// the late success turns it into succeeded and enters its bytes in the ledger, because the file
// did reach the phone.
TEST_F(TransferQueueing, ACopyThatArrivedAfterItsCancelRoseCountsAsDone)
{
    loadPhone();
    queue.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("a.txt"))) }, A);
    drain();
    queue.cancelJob(queue.jobs().at(0).id);
    copies[0].finish(true); // the last chunk was already sent
    drain();
    listings.last().answer({ file(QStringLiteral("/a.txt")) });
    drain();
    EXPECT_EQ(queue.jobs().at(0).status, TransferJobStatus::Succeeded);
    EXPECT_EQ(ledger.size(), 1);
}

// Leaves one failed and one succeeded job, then checks which of them can be retried and what the
// new job keeps: the source path stays, while the id, the status and the byte count start afresh.
TEST_F(TransferQueueing, RetryTakesThePlaceOfTheJobWithANewIdentity)
{
    loadPhone();
    queue.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("a.txt"))),
                             QUrl::fromLocalFile(localFile(QStringLiteral("b.txt"))) },
        A);
    drain();
    copies[0].finish(false);
    drain();
    copies[1].finish(true);
    drain();
    listings.last().answer({});
    drain();
    // Copied by value, since the retry below replaces this row and the old job is still needed for
    // comparison.
    const TransferJob failed = queue.jobs().at(0);
    gateOpen = false;
    queue.retryJob(failed, A);
    // With the gate closed the retry changes nothing at all: the whole job is compared, its id
    // included.
    EXPECT_EQ(queue.jobs().at(0), failed);
    gateOpen = true;
    queue.retryJob(queue.jobs().at(1), A); // succeeded: never
    queue.retryJob(failed, A);
    ASSERT_EQ(queue.jobs().size(), 2);
    const TransferJob retried = queue.jobs().at(0);
    EXPECT_NE(retried.id, failed.id);
    // Read before the next drain: retryJob puts the job in the queue, and its copy starts only
    // once the events have run.
    EXPECT_EQ(retried.status, TransferJobStatus::Queued);
    EXPECT_EQ(retried.completedBytes, 0);
    EXPECT_EQ(retried.sourcePath, failed.sourcePath);
    drain();
    // The first two copies belong to the original jobs, so the retry is the third, at index 2.
    ASSERT_EQ(copies.size(), 3);
    EXPECT_EQ(copies[2].from, failed.sourcePath);
}

// Covers two ways for a job to lose its session: the phone is switched while jobs are open, and a
// job left from another session is met when the queue runs.
TEST_F(TransferQueueing, ADeviceSwitchCancelsTheOldPhonesJobsAndOldSessionsNeverRun)
{
    loadPhone();
    queue.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("a.txt"))),
                             QUrl::fromLocalFile(localFile(QStringLiteral("b.txt"))) },
        A);
    drain();
    browser.switchDevice(QStringLiteral("B"));
    // Checked without a drain in between: switching has to reach the running copy at once and not
    // on a later turn of the event loop.
    EXPECT_TRUE(copies[0].cancellation->isCancelled());
    EXPECT_EQ(queue.jobs().at(0).status, TransferJobStatus::Cancelled);
    EXPECT_EQ(queue.jobs().at(1).status, TransferJobStatus::Cancelled);
    // The old copy still has to report its end; after that the queue comes to rest without
    // starting the second job.
    copies[0].finish(false);
    drain();
    EXPECT_FALSE(queue.isProcessingQueue());
    EXPECT_EQ(copies.size(), 1);
    // Passing the job's own phone is no longer enough once the browser has moved on, unlike after
    // a plain cancel.
    EXPECT_FALSE(queue.canRetry(queue.jobs().at(0), A));

    // A job of an earlier session that is still queued is cancelled, not run.
    TransferJob stale;
    stale.udid = QStringLiteral("B");
    // The phone matches the one now shown and the session is a random id, so the session alone
    // decides that this job must not run.
    stale.sessionID = QUuid::createUuid();
    queue.appendJob(stale);
    // The job was appended directly and did not come through enqueueUploads, so the queue is
    // started by hand.
    queue.processQueue();
    drain();
    EXPECT_EQ(queue.jobs().last().status, TransferJobStatus::Cancelled);
    EXPECT_EQ(copies.size(), 1);
}

TEST_F(TransferQueueing, JobsHeldBackByAClosedGateStartWhenItOpens)
{
    loadPhone();
    queue.exportSelection(QUrl::fromLocalFile(localDir.path()), A, std::nullopt); // nothing selected
    queue.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("a.txt"))) }, A);
    gateOpen = false; // closes before the worker's turn
    drain();
    EXPECT_TRUE(copies.isEmpty());
    // A gate that closes too early for the job holds it back without failing or cancelling it, so
    // nothing has to be retried later.
    EXPECT_EQ(queue.jobs().at(0).status, TransferJobStatus::Queued);
    // The announcement alone starts nothing: the gate is asked again, and here it is still closed.
    model.operationGateChanged();
    EXPECT_TRUE(copies.isEmpty());
    gateOpen = true;
    model.operationGateChanged();
    drain();
    EXPECT_EQ(copies.size(), 1);
}

// The size of a folder is not known to its row, whose total stays 0, but the ledger gets the sum
// of the files below it, nested ones included: 5 bytes for a.txt and 3 for inner/b.txt make 8.
TEST_F(TransferQueueing, AFolderCountsTheBytesOfItsFiles)
{
    loadPhone();
    localFile(QStringLiteral("Trip/a.txt"), "12345");
    localFile(QStringLiteral("Trip/inner/b.txt"), "123");
    queue.enqueueUploads({ QUrl::fromLocalFile(localDir.path() + QStringLiteral("/Trip")) }, A);
    drain();
    ASSERT_EQ(queue.jobs().size(), 1);
    EXPECT_TRUE(queue.jobs().at(0).isDirectory);
    EXPECT_EQ(queue.jobs().at(0).totalBytes, 0);
    copies[0].finish(true);
    drain();
    listings.last().answer({ folder(QStringLiteral("/Trip")) });
    drain();
    EXPECT_EQ(ledger, (QList<std::pair<qint64, QString>> { { 8, A } }));
    EXPECT_EQ(queue.jobs().at(0).status, TransferJobStatus::Succeeded);
}

TEST_F(TransferQueueing, AnUploadIntoAnotherSourceIsNotListed)
{
    loadPhone();
    queue.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("a.txt"))) }, A);
    drain();
    browser.load(TransferSource::app(QStringLiteral("com.example.notes")), A);
    // Counted after the load, so that the listing of the app's own root is not taken for one
    // caused by the upload.
    const auto before = listings.size();
    copies[0].finish(true);
    drain();
    EXPECT_EQ(listings.size(), before);
    // Changing the file area on the same phone leaves the running job alone; it just has no shown
    // folder to refresh.
    EXPECT_EQ(queue.jobs().at(0).status, TransferJobStatus::Succeeded);
}

using TransferExport = TransferFixture;

// Destination names are chosen when the job is made, and again on a retry. A name is taken if it
// exists in the folder or if a job already holds it, and the next number is tried until one is
// free.
TEST_F(TransferExport, DownloadsTakeFreeNumberedNamesAndRetriesPickAgain)
{
    // These three entries occupy names in the export folder: a.jpg has to move on to number 3, and
    // the folder Photos.2024 to number 2.
    localFile(QStringLiteral("a.jpg"));
    localFile(QStringLiteral("a 2.jpg"));
    localFile(QStringLiteral("Photos.2024/x"));
    loadPhone(
        { file(QStringLiteral("/a.jpg")), folder(QStringLiteral("/Photos.2024")), file(QStringLiteral("/b.txt")) });
    // The call to value returns a temporary, and binding it to a const reference keeps it alive to
    // the end of the test.
    const auto &root = browser.itemsByPath().value(QStringLiteral("/"));
    browser.selectItem(root.at(0), QStringLiteral("/"), A, false, false);
    // The first pick passes false here and starts the selection; the next two pass true and add to
    // it, which gives the three items counted below.
    browser.selectItem(root.at(1), QStringLiteral("/"), A, true, false);
    browser.selectItem(root.at(2), QStringLiteral("/"), A, true, false);
    const QString dir = localDir.path();
    const QUuid session = browser.sessionID();
    queue.exportSelection(QUrl::fromLocalFile(dir), A, session);
    queue.exportSelection(QUrl::fromLocalFile(dir), A, QUuid::createUuid()); // the session moved on
    // Three jobs and not six: the second call names a session that is not the browser's and is
    // refused as a whole.
    ASSERT_EQ(queue.jobs().size(), 3);
    EXPECT_EQ(queue.jobs().at(0).destinationPath, dir + QStringLiteral("/a 3.jpg"));
    // Only the path on disk carries the number; the row keeps the name the file has on the phone.
    EXPECT_EQ(queue.jobs().at(0).fileName, QStringLiteral("a.jpg"));
    // The number goes before the last dot, for a folder as well, so Photos.2024 becomes "Photos
    // 2.2024".
    EXPECT_EQ(queue.jobs().at(1).destinationPath, dir + QStringLiteral("/Photos 2.2024"));
    EXPECT_TRUE(queue.jobs().at(1).isDirectory);
    EXPECT_EQ(queue.jobs().at(1).totalBytes, 0);
    EXPECT_EQ(queue.jobs().at(2).destinationPath, dir + QStringLiteral("/b.txt"));
    EXPECT_EQ(browser.selectedItems().size(), 3);
    EXPECT_EQ(queue.lastExportDirectory(), QUrl::fromLocalFile(dir));

    // The same selection again before anything ran: the reserved names count.
    queue.exportSelection(QUrl::fromLocalFile(dir), A, std::nullopt);
    // Index 5 is the second job for b.txt. No such file is on disk yet, but the job at index 2
    // holds the name, so number 2 is next.
    EXPECT_EQ(queue.jobs().at(5).destinationPath, dir + QStringLiteral("/b 2.txt"));

    // The first download fails; its name is taken meanwhile; the retry picks the next free one.
    drain();
    copies[0].finish(false);
    drain();
    localFile(QStringLiteral("a 3.jpg"));
    // Cancelled rows go on holding their names. With "a 3.jpg" now on disk and "a 4.jpg" held by
    // the cancelled job at index 3, the retry has to arrive at 5.
    for (int i = 1; i < 6; ++i)
        queue.cancelJob(queue.jobs().at(i).id);
    // The job at index 1 was already running when it was cancelled, so its copy must end before
    // the serial queue can take the retry.
    copies[1].finish(false);
    drain();
    queue.retryJob(queue.jobs().at(0), A);
    // "a 4.jpg" is reserved by the second export of the same file.
    EXPECT_EQ(queue.jobs().at(0).destinationPath, dir + QStringLiteral("/a 5.jpg"));
    drain();
    // The bytes given here become the content of the downloaded file, which is why it can be found
    // on disk below.
    copies.last().finish(true, "0123456789");
    drain();
    EXPECT_EQ(queue.jobs().at(0).status, TransferJobStatus::Succeeded);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/a 5.jpg")));
    // The action of a finished download is to reveal it, and it has to use the numbered path and
    // not the name from the phone.
    model.runJobActionAt(0);
    EXPECT_EQ(revealed, QStringList { dir + QStringLiteral("/a 5.jpg") });
}

// An item whose name would lead out of the chosen folder is left out by itself; the rest of the
// selection is still exported.
TEST_F(TransferExport, ANameThatLeavesTheFolderIsNotExported)
{
    TransferItem hostile = file(QStringLiteral("/x"));
    // Just the name climbs to the parent folder. The path on the phone stays plain, so the refusal
    // rests on the name.
    hostile.name = QStringLiteral("../x");
    loadPhone({ hostile, file(QStringLiteral("/ok.txt")) });
    const auto &root = browser.itemsByPath().value(QStringLiteral("/"));
    browser.selectItem(root.at(0), QStringLiteral("/"), A, false, false);
    browser.selectItem(root.at(1), QStringLiteral("/"), A, true, false);
    queue.exportSelection(QUrl::fromLocalFile(localDir.path()), A, std::nullopt);
    ASSERT_EQ(queue.jobs().size(), 1);
    EXPECT_EQ(queue.jobs().at(0).fileName, QStringLiteral("ok.txt"));
    gateOpen = false;
    queue.exportSelection(QUrl::fromLocalFile(localDir.path()), A, std::nullopt);
    // The count stays at 1 because the closed gate refuses the whole export, and the model has a
    // notice to show for it.
    EXPECT_EQ(queue.jobs().size(), 1);
    EXPECT_FALSE(model.operationsAllowed());
    EXPECT_FALSE(model.busyNotice().isEmpty());
}

namespace {

// A picture file the thumbnailer can read.
QByteArray pictureBytes(QColor colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes straight into the byte array and has to be open for writing before the
    // image is saved to it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace

TEST_F(TransferQueueing, JobThumbnailsFollowTheJobsLocalFile)
{
    // Watches the model for the whole test and reports row or data signals that do not fit
    // together.
    QAbstractItemModelTester tester(queue.jobList());
    TransferJobList &jobs = *queue.jobList();
    const auto thumbnail
        = [&](int row) { return jobs.data(jobs.index(row), TransferJobList::ThumbnailRole).toString(); };
    QStringList asked;
    // The fixture's own thumbnailer is kept and wrapped, so real pictures are still made while
    // each path asked for is noted.
    const auto real = thumbnailer;
    thumbnailer = [&](const QString &path, const QString &id) {
        asked.append(path);
        return real(path, id);
    };
    const QList<TransferItem> root { file(QStringLiteral("/IMG_0001.JPG"), 3) };
    loadPhone(root);
    // A finished upload lists the folder shown again.
    const auto relist = [&] {
        drain();
        for (Listing &listing : listings) {
            // Answered listings stay in the list, and a promise must not be answered twice, so the
            // finished ones are skipped.
            if (!listing.promise->future().isFinished())
                listing.answer(root);
        }
        drain();
    };

    // An upload shows its source from the moment it is queued.
    const QString trip = localFile(QStringLiteral("Trip.jpg"), pictureBytes(Qt::darkCyan));
    const QString plan = localFile(QStringLiteral("Plan.bin"));
    queue.enqueueUploads({ QUrl::fromLocalFile(trip), QUrl::fromLocalFile(plan) }, A);
    drain();
    jobs.rowShown(0, true);
    jobs.rowShown(1, true);
    drain();
    EXPECT_TRUE(thumbnail(0).startsWith(QStringLiteral("data:image/jpeg;base64,")));
    EXPECT_FALSE(jobs.data(jobs.index(0), TransferJobList::ThumbnailIsVideoRole).toBool());
    EXPECT_TRUE(thumbnail(1).isEmpty()); // a kind without thumbnails
    // Plan.bin is missing here: its kind is ruled out before the thumbnailer is asked, so no
    // request is spent on it.
    EXPECT_EQ(asked, QStringList { trip });

    // A status change runs the task again; a file deleted meanwhile keeps
    // the picture the row already has.
    QFile::remove(trip);
    copies[0].finish(true);
    relist();
    EXPECT_EQ(queue.jobs().at(0).status, TransferJobStatus::Succeeded);
    EXPECT_FALSE(thumbnail(0).isEmpty());
    // Still the one request from before: a missing file is noticed without asking the thumbnailer.
    EXPECT_EQ(asked.size(), 1);

    // A row that goes away forgets; a new row starts with the symbol.
    jobs.rowShown(0, false);
    EXPECT_TRUE(thumbnail(0).isEmpty());
    jobs.rowShown(0, true);
    drain();
    EXPECT_TRUE(thumbnail(0).isEmpty());
    // Plan.bin is still being copied, and the queue is serial, so it has to end before the
    // download below can run.
    finishAll(true);
    relist();

    // A download shows its symbol until it arrived, then its file.
    browser.selectItem(file(QStringLiteral("/IMG_0001.JPG"), 3), QStringLiteral("/"), A, false, false);
    queue.exportSelection(QUrl::fromLocalFile(localDir.path()), A, std::nullopt);
    drain();
    const int row = int(queue.jobs().size()) - 1;
    jobs.rowShown(row, true);
    drain();
    EXPECT_EQ(queue.jobs().at(row).status, TransferJobStatus::Running);
    EXPECT_TRUE(thumbnail(row).isEmpty());
    EXPECT_EQ(asked.size(), 1); // never tried while running
    copies.last().finish(true, pictureBytes(Qt::darkRed));
    drain();
    EXPECT_EQ(asked.size(), 2);
    // The picture is made from the file that arrived on this computer, not from the path on the
    // phone.
    EXPECT_EQ(asked.last(), queue.jobs().at(row).destinationPath);
    EXPECT_FALSE(thumbnail(row).isEmpty());
}

TEST_F(TransferQueueing, AVideoJobThumbnailCarriesThePlayBadge)
{
    loadPhone();
    // Answers at once with a ready video preview, so the badge can be checked without a movie that
    // can be decoded.
    thumbnailer = [](const QString &, const QString &id) {
        return QtFuture::makeReadyFuture(std::optional<FileContentPreview>(
            FileContentPreview { id, FileContentPreview::Kind::Video, {}, QByteArray("jpeg"), {}, 1920, 1080, 3.0 }));
    };
    queue.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("Clip.mov"))) }, A);
    drain();
    TransferJobList &jobs = *queue.jobList();
    jobs.rowShown(0, true);
    drain();
    EXPECT_TRUE(jobs.data(jobs.index(0), TransferJobList::ThumbnailIsVideoRole).toBool());
    // The key of the task: both paths and the status's message key.
    EXPECT_EQ(TransferJobList::thumbnailKey(queue.jobs().at(0)),
        queue.jobs().at(0).sourcePath + QStringLiteral("|/|transfer.status.running"));
}

TEST_F(TransferQueueing, AFailedCopyKeepsItsCauseOnTheJobAndInOneLogLine)
{
    loadPhone({ file(QStringLiteral("/a.txt")) });
    // Has to exist before the copy fails, since it can only catch what is logged during its
    // lifetime.
    MessageCatcher messages;
    const QString sent = localFile(QStringLiteral("Trip.jpg"));
    // The same file twice gives two separate jobs, one to fail and one to cancel.
    queue.enqueueUploads({ QUrl::fromLocalFile(sent), QUrl::fromLocalFile(sent) }, A);
    drain();
    const DeviceError full = deviceError(DeviceError::Kind::NoSpace, QStringLiteral("afc_file_write"));
    copies[0].fail(full);
    drain();
    queue.cancelJob(queue.jobs().at(1).id);
    // Here the copier reports the cancel as an error of its own kind. The job must keep no cause
    // for it, and the log must stay silent.
    copies[1].fail(deviceError(DeviceError::Kind::Cancelled, QStringLiteral("upload")));
    drain();
    EXPECT_EQ(queue.jobs().at(0).status, TransferJobStatus::Failed);
    EXPECT_EQ(queue.jobs().at(0).failure, full);
    EXPECT_EQ(queue.jobs().at(1).status, TransferJobStatus::Cancelled);
    EXPECT_EQ(queue.jobs().at(1).failure, std::nullopt);
    // The failure's own words, once; a cancel is the user's choice, not a failure.
    const QStringList lines = messages.warningsIn("qivo.transfer");
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.first().contains(describe(full))) << lines.first().toStdString();

    // The cause the row shows goes with the direction; a retry starts clean.
    const struct
    {
        DeviceError::Kind kind;
        TransferDirection direction;
        const char *key;
    } causes[] = {
        { DeviceError::Kind::Locked, TransferDirection::MacToIPhone, "transfer.failure.phoneLocked" },
        { DeviceError::Kind::NoSpace, TransferDirection::MacToIPhone, "transfer.failure.phoneFull" },
        { DeviceError::Kind::NoSpace, TransferDirection::IPhoneToMac, "transfer.failure.diskFull" },
        { DeviceError::Kind::NotFound, TransferDirection::IPhoneToMac, "transfer.failure.fileGone" },
        { DeviceError::Kind::ConnectionLost, TransferDirection::IPhoneToMac, "transfer.failure.disconnected" },
        { DeviceError::Kind::InvalidReply, TransferDirection::MacToIPhone, "transfer.failure.other" },
    };
    // The direction matters for a full disk: on an upload it is the phone that has no room, on a
    // download it is this computer. InvalidReply has no text of its own and gets the general one.
    for (const auto &c : causes) {
        SCOPED_TRACE(c.key);
        TransferJob job;
        job.direction = c.direction;
        job.status = TransferJobStatus::Failed;
        job.failure = deviceError(c.kind, QStringLiteral("x"));
        EXPECT_EQ(TransferJobList::detailOf(job), localized(QString::fromLatin1(c.key)));
    }
    queue.retryJob(queue.jobs().at(0), A);
    EXPECT_EQ(queue.jobs().at(0).failure, std::nullopt);
}
