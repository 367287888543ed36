// SPDX-License-Identifier: GPL-3.0-or-later
// Previews of phone files over fakes: the full preview, the pane's and the rows' thumbnails.
#include "CraftedMedia.h"
#include "TransferFakes.h"
#include "VirtualPhone/MediaEncoders.h"

#include <QFileInfo>
#include <QSignalSpy>

using namespace Qivo;
using namespace QivoTest;

namespace {

// Drives the preview and thumbnail logic by hand, over copies that end only when a test ends them.
// A request leads to an entry in copies once drain() has run; the test then reports progress or
// finishes that entry with chosen bytes, and a second drain() carries the result to previews and
// the pane. A check placed straight after a call, with no drain() between, therefore pins what
// that call does at once. The strings given to finish() have the listed size of the file unless a
// mismatch is the point.
const QString A = QStringLiteral("A");

} // namespace

using TransferPreviewing = TransferFixture;

TEST_F(TransferPreviewing, OpeningAPreviewCopiesOnceAndReusesTheCopy)
{
    const TransferItem photo = file(QStringLiteral("/p.jpg"), 10);
    loadPhone({ photo });
    previews.openPreview(photo, A);
    EXPECT_EQ(previews.activePreviews(), 1);
    // Checked before any drain(), so both the count and the state must change inside openPreview
    // itself.
    EXPECT_EQ(previews.state(), TransferPreviews::Preparing);
    previews.openPreview(photo, A); // already being prepared
    drain();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(copies[0].isDownload);
    // The copy goes into the preview cache's own directory.
    EXPECT_TRUE(copies[0].to.startsWith(previews.environment().previewCache->directory()));
    copies[0].progress(5, 10);
    drain();
    // 5 of 10 bytes gives 0.5.
    EXPECT_EQ(previews.previewProgress(), 0.5);
    copies[0].finish(true, "0123456789");
    drain();
    ASSERT_TRUE(previews.previewResource());
    EXPECT_EQ(previews.previewResource()->size, 10);
    EXPECT_TRUE(previews.previewResource()->lease);
    EXPECT_EQ(previews.state(), TransferPreviews::Showing);
    // The count covers previews being prepared, not the one on show, so it is back to 0 while the
    // state is Showing. Progress returns to 0 as well instead of resting at 1.
    EXPECT_EQ(previews.activePreviews(), 0);
    EXPECT_EQ(previews.previewProgress(), 0);

    // Closing first makes the next open start afresh, so an unchanged number of copies shows that
    // the cached file served it.
    previews.closePreview();
    previews.openPreview(photo, A);
    drain();
    EXPECT_EQ(copies.size(), 1); // reused: same session, size and date
    EXPECT_TRUE(previews.previewResource());

    // After a device switch the same file gets a new place.
    const QString first = previews.previewResource()->fileURL.toLocalFile();
    // Going to B and back leaves the device ID equal to A again. Of the values passed to
    // previewLocation only the session ID can differ, so it alone must change the path.
    browser.switchDevice(QStringLiteral("B"));
    browser.switchDevice(A);
    EXPECT_NE(previews.previewLocation(photo, A, TransferSource::media(), browser.sessionID()), first);
}

TEST_F(TransferPreviewing, LimitsAndFailures)
{
    // 262144000 bytes is 250 MiB. One byte more is refused, while exactly that size is accepted
    // below, so the limit is inclusive.
    const TransferItem big = file(QStringLiteral("/big.jpg"), 262144001);
    const TransferItem edge = file(QStringLiteral("/edge.jpg"), 262144000);
    loadPhone({ big, edge });
    previews.openPreview(big, A);
    // This file is within the limit and is refused for its device: the same item goes through once
    // A is passed.
    previews.openPreview(edge, QStringLiteral("B"));
    EXPECT_EQ(previews.activePreviews(), 0);
    previews.openPreview(edge, A);
    drain();
    ASSERT_EQ(copies.size(), 1);
    // The copy reports success but delivers 5 bytes for a file listed with 262144000, and that
    // must end as a failure.
    copies[0].finish(true, "short"); // a copy of another size is no copy
    drain();
    EXPECT_EQ(previews.previewPhase().kind(), DesignSystem::OperationPhase::Kind::Failed);
    EXPECT_EQ(previews.previewingItemID(), std::nullopt);
    EXPECT_EQ(previews.activePreviews(), 0);
    EXPECT_FALSE(previews.previewResource());
    // The failed phase stays until it is dismissed, though the item ID and the count were already
    // cleared.
    previews.dismissPreviewFailure();
    EXPECT_EQ(previews.state(), TransferPreviews::Idle);
}

TEST_F(TransferPreviewing, ANewerPreviewWinsAndCancelEndsAStalledOneAtOnce)
{
    const TransferItem first = file(QStringLiteral("/1.jpg"), 3);
    const TransferItem second = file(QStringLiteral("/2.jpg"), 3);
    loadPhone({ first, second });
    previews.openPreview(first, A);
    drain();
    previews.openPreview(second, A);
    drain();
    ASSERT_EQ(copies.size(), 2);
    // Opening the second file cancels the first copy but doesn't wait for it. Until that copy
    // reports its end it still counts, hence 2 here and 1 after finish(false).
    EXPECT_TRUE(copies[0].cancellation->isCancelled());
    EXPECT_EQ(previews.activePreviews(), 2);
    copies[0].finish(false);
    drain();
    EXPECT_EQ(previews.activePreviews(), 1);
    // The first copy's failure belongs to a replaced preview and must not turn the second one's
    // phase into Failed.
    EXPECT_EQ(previews.previewPhase().kind(), DesignSystem::OperationPhase::Kind::Running);

    // The second copy stalls: Cancel ends the preview without waiting.
    previews.cancelPreview();
    EXPECT_TRUE(copies[1].cancellation->isCancelled());
    EXPECT_EQ(previews.activePreviews(), 0);
    EXPECT_EQ(previews.state(), TransferPreviews::Idle);
    // A late success with the right size of 3 bytes: it can't be turned down for its length, only
    // because its preview was cancelled.
    copies[1].finish(true, "abc");
    drain();
    EXPECT_EQ(previews.activePreviews(), 0);
    EXPECT_FALSE(previews.previewResource());
}

TEST_F(TransferPreviewing, OneCopyPerFileAndTheShownFileIsNeverReplaced)
{
    // No modification date: every request copies again.
    const TransferItem undated = file(QStringLiteral("/u.jpg"), 3, std::nullopt);
    loadPhone({ undated });
    previews.openPreview(undated, A);
    drain();
    ASSERT_EQ(copies.size(), 1);
    // A row thumbnail of the same file while the preview copies: it waits.
    previews.requestRowThumbnail(undated);
    drain();
    EXPECT_EQ(copies.size(), 1);
    copies[0].finish(true, "abc");
    drain();
    ASSERT_TRUE(previews.previewResource());
    const QString shown = previews.previewResource()->fileURL.toLocalFile();
    // The row copy runs now, beside the shown file, which stays whole.
    ASSERT_EQ(copies.size(), 2);
    // Same folder, different file: the second copy gets a path of its own.
    EXPECT_NE(copies[1].to, shown);
    EXPECT_EQ(QFileInfo(copies[1].to).absolutePath(), QFileInfo(shown).absolutePath());
    // As long as "abc" on purpose, so only the content read back below can tell whether the shown
    // file was overwritten.
    copies[1].finish(true, "xyz");
    drain();
    QFile kept(shown);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("abc"));
}

TEST_F(TransferPreviewing, RowThumbnailsQueueOnlyPicturesAndVideosOnce)
{
    // 67108864 bytes is 64 MiB, the largest size accepted for a row, and the next item is one byte
    // above it. The upper-case extension must count as a picture too.
    const TransferItem heic = file(QStringLiteral("/a.HEIC"), 67108864);
    const TransferItem tooBig = file(QStringLiteral("/b.jpg"), 67108865);
    const TransferItem pdf = file(QStringLiteral("/c.pdf"), 10);
    loadPhone();
    // The name looks like a picture, so it has to be turned down for being a folder.
    previews.requestRowThumbnail(folder(QStringLiteral("/D.jpg")));
    previews.requestRowThumbnail(tooBig);
    previews.requestRowThumbnail(pdf);
    EXPECT_TRUE(previews.rowThumbnailQueue().isEmpty());
    previews.requestRowThumbnail(heic);
    previews.requestRowThumbnail(heic);
    EXPECT_EQ(previews.rowThumbnailQueue().size(), 1);
    EXPECT_TRUE(previews.hasRowThumbnailWorker());
    previews.cancelRowThumbnail(heic);
    // Cancelling a file that was never queued must do no harm.
    previews.cancelRowThumbnail(pdf);
    EXPECT_TRUE(previews.rowThumbnailQueue().isEmpty());
    // The worker started above finds its queue empty, and ends without copying anything.
    drain();
    EXPECT_FALSE(previews.hasRowThumbnailWorker());
    EXPECT_TRUE(copies.isEmpty());
}

TEST_F(TransferPreviewing, RowThumbnailsBecomeContentPreviews)
{
    const TransferItem photo = file(QStringLiteral("/p.jpg"), 3);
    loadPhone({ photo });
    QStringList made;
    // Returns a finished future, so a single drain() after the copy is enough to bring the result
    // into the cache.
    thumbnailer = [&](const QString &path, const QString &id) {
        made.append(path);
        return QtFuture::makeReadyFuture(std::optional<FileContentPreview>(
            FileContentPreview { id, FileContentPreview::Kind::Image, {}, QByteArray("png"), {}, 4032, 3024, {} }));
    };
    previews.requestRowThumbnail(photo);
    drain();
    ASSERT_EQ(copies.size(), 1);
    copies[0].finish(true, "abc");
    drain();
    ASSERT_TRUE(previews.cachedContentPreview(photo));
    EXPECT_EQ(made.size(), 1);
    previews.requestRowThumbnail(photo); // has one now
    EXPECT_TRUE(previews.rowThumbnailQueue().isEmpty());

    // The pane describes the selected file. No selected thumbnail is loaded here, so the
    // dimensions must come from the preview the row request cached.
    browser.selectItem(photo, QStringLiteral("/"), A, false, false);
    const TransferPaneValues pane = model.pane();
    EXPECT_TRUE(pane.present);
    bool dimensions = false;
    for (const TransferMetric &row : pane.metrics)
        dimensions = dimensions || row.value == QStringLiteral("4032 x 3024");
    EXPECT_TRUE(dimensions);
}

TEST_F(TransferPreviewing, TheSelectedFilesThumbnailStopsWhenTheSelectionMoves)
{
    const TransferItem first = file(QStringLiteral("/1.jpg"), 3);
    const TransferItem second = file(QStringLiteral("/2.jpg"), 3);
    // Over 32 MiB (33554432 bytes) but under the 64 MiB allowed for rows, so this tests the
    // selection's own lower limit.
    const TransferItem big = file(QStringLiteral("/3.jpg"), 40000000);
    loadPhone({ first, second, big });
    browser.selectItem(first, QStringLiteral("/"), A, false, false);
    model.loadSelectedThumbnail();
    drain();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(previews.thumbnailLoadingID(), first.id);
    browser.selectItem(second, QStringLiteral("/"), A, false, false);
    // Moving the selection cancels the copy by itself, before the next thumbnail is asked for.
    EXPECT_TRUE(copies[0].cancellation->isCancelled());
    model.loadSelectedThumbnail();
    drain();
    EXPECT_EQ(previews.thumbnailLoadingID(), second.id);
    copies[0].finish(false);
    drain();
    EXPECT_EQ(previews.thumbnailLoadingID(), second.id); // the first's end leaves the second's mark
    copies[1].finish(true, "abc");
    drain();
    EXPECT_EQ(previews.thumbnailLoadingID(), std::nullopt);

    // Above 32 MiB only an existing copy gives a thumbnail.
    browser.selectItem(big, QStringLiteral("/"), A, false, false);
    model.loadSelectedThumbnail();
    drain();
    EXPECT_EQ(copies.size(), 2);
}

// A movie whose container claims 4294967295 seconds showed "1193046:28:15"
// in the pane: its length is now unknown, so the pane shows none, while a
// true one is shown as before.
TEST_F(TransferPreviewing, ThePaneShowsAMovieLengthOnlyWhenItIsPlausible)
{
    VirtualPhone::MovieOptions options;
    // 6 frames at 2 per second make the 3 seconds expected below.
    options.frames = 6;
    options.framesPerSecond = 2;
    const QByteArray plain = VirtualPhone::encodedMovie(options);
    ASSERT_FALSE(plain.isEmpty());
    const QByteArray bogus = claimingDuration(plain, 0xffffffffu);
    // The listed sizes come from the encoded bytes, so each finished copy matches its item.
    const TransferItem plainItem = file(QStringLiteral("/plain.mov"), plain.size());
    const TransferItem bogusItem = file(QStringLiteral("/bogus.mov"), bogus.size());
    loadPhone({ plainItem, bogusItem });
    const struct
    {
        const TransferItem &item;
        QByteArray bytes;
        std::optional<QString> shown;
    } cases[] = {
        { plainItem, plain, formatTransferDuration(3.0) },
        { bogusItem, bogus, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item.name.toStdString());
        // Copies add up over both cases, so the check is relative: one more than before, and the
        // newest is the one to finish.
        const qsizetype before = copies.size();
        previews.requestRowThumbnail(c.item);
        drain();
        ASSERT_EQ(copies.size(), before + 1);
        copies.last().finish(true, c.bytes);
        drain();
        // This holds for the bogus movie too: an implausible length costs it the duration row, not
        // its thumbnail.
        ASSERT_TRUE(previews.cachedContentPreview(c.item));
        browser.selectItem(c.item, QStringLiteral("/"), A, false, false);
        // Stays empty when the pane has no such row, so the bogus case demands a missing row and
        // not merely a blank value.
        std::optional<QString> duration;
        for (const TransferMetric &row : model.pane().metrics) {
            if (row.title == QStringLiteral("Duration"))
                duration = row.value;
            // Checked on every row, so the absurd length can't slip in under another title.
            EXPECT_FALSE(row.value.contains(QLatin1String("1193046"))) << row.value.toStdString();
        }
        EXPECT_EQ(duration, c.shown);
    }
}
