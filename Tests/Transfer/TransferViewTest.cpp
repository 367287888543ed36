// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer page through its real QML: columns, previews, drops,
// selection and the desktop chooser.
#include "TransferViewFixture.h"

#include <cstdlib>

namespace TransferViews {

// Opens the folders one level at a time, root, /DCIM, then /DCIM/100APPLE, and answers the newest
// listing after each step. drain() runs between a selection and listings.last() so that the
// request the selection causes is there to be answered. The page is shown after the browser and
// the queue are filled, and the checks read both the models and the items found in the QML.
TEST_F(TransferView, ShowsTheColumnsThePaneAndTheQueue)
{
    // Set up ahead of everything else, so that warnings from building and drawing the page are
    // caught for the check further down.
    MessageCatcher messages;
    fillRoot();
    browser.selectItem(folder(QStringLiteral("/DCIM")), QStringLiteral("/"), A, false, false);
    drain();
    listings.last().answer({ folder(QStringLiteral("/DCIM/100APPLE")) });
    drain();
    browser.selectItem(folder(QStringLiteral("/DCIM/100APPLE")), QStringLiteral("/DCIM"), A, false, false);
    drain();
    // Pictures the rows make thumbnails of, through copies the test answers.
    QHash<QString, QByteArray> pictures;
    // One tint for each of the four pictures, so their bytes differ. The loop below indexes this
    // array up to 3, so its bound and the array must change together.
    const QColor tints[] = { QColor(230, 140, 60), QColor(60, 150, 120), QColor(170, 80, 140), QColor(80, 110, 200) };
    QList<TransferItem> roll;
    for (int i = 0; i < 4; ++i) {
        // The index starts at 0 and the names at 1: i = 0 gives IMG_0001.JPG, i = 3 gives
        // IMG_0004.JPG.
        const QString path = QStringLiteral("/DCIM/100APPLE/IMG_000%1.JPG").arg(i + 1);
        pictures.insert(path, photoBytes(tints[i]));
        // The size in the listing is that of the bytes the copy will later deliver, so the entry
        // and its content agree.
        roll.append(file(path, pictures.value(path).size()));
    }
    // This entry and the next have no bytes in pictures, so the answering loop below passes over
    // their copies. The sizes are just numbers in the listing; no content that large is made.
    roll.append(file(QStringLiteral("/DCIM/100APPLE/IMG_0005.MOV"), 48000000));
    roll.append(file(QStringLiteral("/DCIM/100APPLE/notes.pdf"), 1000000000));
    listings.last().answer(roll);
    drain();
    // Selecting a file, unlike a folder, adds no column: the count stays at three, and the
    // selection pane gets something to show.
    browser.selectItem(roll.first(), QStringLiteral("/DCIM/100APPLE"), A, false, false);
    // The order matters to the thumbnail checks below, which go by row: Trip.jpg with real picture
    // bytes comes first, Plan.txt second.
    queue.enqueueUploads(
        { QUrl::fromLocalFile(localFile(QStringLiteral("Trip.jpg"), photoBytes(QColor(40, 120, 200)))),
            QUrl::fromLocalFile(localFile(QStringLiteral("Plan.txt"))),
            QUrl::fromLocalFile(localFile(QStringLiteral("Beach.png"), photoBytes(QColor(220, 180, 90), "PNG"))) },
        A);
    drain();
    // The first copy is reported at 4 of 10 and then left there, so the queue is drawn with a
    // transfer under way. The loop below finishes downloads alone and does not touch an upload.
    copies[0].progress(4, 10);
    drain();

    show();
    // Answer the rows' and the pane's copies with the pictures, in rounds:
    // a second request of one file waits for the first.
    for (int round = 0; round < 4; ++round) {
        // A copy is finished here if it is a download, is still open and has a picture waiting.
        // The check on the future keeps a copy answered in one round from being answered again in
        // the next.
        for (Copy &copy : copies) {
            if (copy.isDownload && !copy.promise->future().isFinished() && pictures.contains(copy.from))
                copy.finish(true, pictures.value(copy.from));
        }
        drain();
    }
    // Drawn after the copies are answered, so the thumbnails can be in the frame. Without a frame
    // the test ends here, as the item checks would say nothing about a drawn page.
    frame = redraw();
    ASSERT_FALSE(frame.isNull());
    keep(frame, QStringLiteral("transfer-columns.png"));
    // The root, /DCIM and /DCIM/100APPLE.
    EXPECT_EQ(browser.columns().size(), 3);
    for (const TransferItem &item : roll.mid(0, 4))
        EXPECT_TRUE(previews.cachedContentPreview(item).has_value()) << item.name.toStdString();
    // The queue's upload of a picture shows it.
    TransferJobList &jobs = *queue.jobList();
    // Row 0 is Trip.jpg, whose local bytes are a picture; row 1 is Plan.txt, for which the role
    // stays an empty string.
    EXPECT_FALSE(jobs.data(jobs.index(0), TransferJobList::ThumbnailRole).toString().isEmpty());
    EXPECT_TRUE(jobs.data(jobs.index(1), TransferJobList::ThumbnailRole).toString().isEmpty());
    auto *pane = view->findChild<QQuickItem *>(QStringLiteral("selectionPane"));
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());
    // From here on this name hides the fixture's transfer queue, which is why the job list was
    // fetched above.
    auto *queue = view->findChild<QQuickItem *>(QStringLiteral("queuePanel"));
    ASSERT_NE(queue, nullptr);
    EXPECT_TRUE(queue->isVisible());
    EXPECT_EQ(browser.browserColumns()->browserWidth() > 0, true);
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(u'\n').toStdString();

    // The media root alone, wide enough for dates.
    browser.showColumn(QStringLiteral("/"));
    // The page is redrawn before the pane is checked, so the items have followed the change of
    // column.
    keep(redraw(), QStringLiteral("transfer-root.png"));
    EXPECT_FALSE(pane->isVisible());
}

// Takes one photo through the preview's states in turn: preparing while its copy is open, failed
// when the copies fail, showing when they succeed, idle once closed. Then it opens a PDF. The
// state moves on as the test finishes copies, so each drawing has to come between the right two
// calls.
TEST_F(TransferView, ShowsThePreviewCards)
{
    const TransferItem photo = file(QStringLiteral("/photo.png"), 0);
    loadPhone({ photo });
    show();
    browser.selectItem(photo, QStringLiteral("/"), A, false, false);
    // No copy has been answered yet, so the preview stays in preparation for as long as the test
    // needs to draw it.
    previews.openPreview(photo, A);
    keep(redraw(), QStringLiteral("transfer-preparing.png"));
    auto *preparing = view->findChild<QQuickItem *>(QStringLiteral("previewPreparingCard"));
    ASSERT_NE(preparing, nullptr);
    EXPECT_TRUE(preparing->isVisible());

    // The pane's thumbnail copy of the same file runs first; the preview's
    // copy waits for it and then makes its own.
    for (int round = 0; round < 3; ++round) {
        // finishAll() deals with the copies open at that moment, and drain() lets the next one be
        // asked for. A single round could therefore fail the thumbnail's copy and leave the
        // preview still preparing.
        finishAll(false);
        drain();
    }
    keep(redraw(), QStringLiteral("transfer-preview-failed.png"));
    EXPECT_TRUE(view->findChild<QQuickItem *>(QStringLiteral("previewFailureCard"))->isVisible());
    // Clears the failure before the same path is opened a second time.
    previews.dismissPreviewFailure();

    const QByteArray png = photoBytes(QColor(80, 140, 200), "PNG", QSize(640, 420));
    // The same entry with the size of the real PNG instead of 0. It is listed again below, so that
    // the browser and the second preview work with the new size.
    TransferItem shown = photo;
    shown.size = png.size();
    browser.loadDirectory(QStringLiteral("/"), A);
    listings.last().answer({ shown });
    drain();
    previews.openPreview(shown, A);
    drain();
    // Rounds again, for the same reason as above: copies of one file follow one another, and the
    // later one is asked for once the earlier has been answered.
    for (int round = 0; round < 3; ++round) {
        finishAll(true, png);
        drain();
    }
    keep(redraw(), QStringLiteral("transfer-preview.png"));
    EXPECT_EQ(previews.state(), TransferPreviews::Showing);
    EXPECT_TRUE(view->findChild<QQuickItem *>(QStringLiteral("lightPreview"))->isVisible());
    // The shared light preview shows the copy and holds its lease.
    auto *sheet
        = findItem(view->findChild<QQuickItem *>(QStringLiteral("lightPreview")), QStringLiteral("lightPreviewSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(previews.previewLease().isValid());
    // The lease names the very file the resource on show points to, not another local copy of it.
    EXPECT_EQ(previews.previewLease().path(), previews.previewResource()->fileURL.toLocalFile());

    // Closing it ends the preview; a PDF opens the same way.
    previews.closePreview();
    drain();
    // Checked before the PDF is opened, so that the Showing state expected further down must come
    // from the PDF and cannot be left over from the photo.
    EXPECT_EQ(previews.state(), TransferPreviews::Idle);
    const QByteArray pdf = pdfBytes();
    const TransferItem manual = file(QStringLiteral("/Manual.pdf"), pdf.size());
    browser.loadDirectory(QStringLiteral("/"), A);
    // The listing replaces the previous one, so it names the photo again beside the new entry.
    listings.last().answer({ shown, manual });
    drain();
    browser.selectItem(manual, QStringLiteral("/"), A, false, false);
    previews.openPreview(manual, A);
    drain();
    for (int round = 0; round < 3; ++round) {
        finishAll(true, pdf);
        drain();
    }
    EXPECT_EQ(previews.state(), TransferPreviews::Showing);
    // The state alone would not tell which file is shown; the name does.
    EXPECT_EQ(previews.previewResource()->itemName, QStringLiteral("Manual.pdf"));
    keep(redraw(), QStringLiteral("transfer-preview-pdf.png"));
}

// Each case drops a list of URLs and compares whether the drop was accepted and how many jobs it
// added. The cases share one queue, which keeps the jobs of the earlier ones.
TEST_F(TransferView, DropsOnTheBrowser)
{
    loadPhone({ folder(QStringLiteral("/Downloads")) });
    show();
    const QUrl one = QUrl::fromLocalFile(localFile(QStringLiteral("1.txt")));
    const QUrl two = QUrl::fromLocalFile(localFile(QStringLiteral("2.txt")));
    // localFile() is given a file inside Trip, and absolutePath() turns the result into the path
    // of the folder itself, so a whole folder is dropped.
    const QUrl trip = QUrl::fromLocalFile(QFileInfo(localFile(QStringLiteral("Trip/a.txt"))).absolutePath());
    const struct
    {
        const char *name;
        QList<QUrl> urls;
        bool busy;
        bool accepted;
        int jobs;
    } cases[] = {
        { "two files", { one, two }, false, true, 2 },
        { "a folder", { trip }, false, true, 1 },
        { "not a file", { QUrl(QStringLiteral("https://example.com/x.txt")) }, false, false, 0 },
        { "while busy", { one }, true, false, 0 },
    };
    for (const auto &c : cases) {
        // Counted from here because jobs pile up over the cases: 2 after the first, 3 after the
        // second, and still 3 after the two refused drops.
        const auto before = queue.jobs().size();
        // A closed gate is what makes the page busy. It is opened again at the end of the turn, or
        // the later drops would be refused as well.
        gateOpen = !c.busy;
        EXPECT_EQ(dropOnBrowser(c.urls), c.accepted) << c.name;
        // The browser is marked as the target while the drag is over it even when the drop is then
        // refused, and in no case does the mark outlast the drop.
        EXPECT_TRUE(targetedDuringDrag) << c.name;
        EXPECT_FALSE(model.isDropTargeted()) << c.name;
        EXPECT_EQ(queue.jobs().size() - before, c.jobs) << c.name;
        gateOpen = true;
    }
    // The two files took places 0 and 1, so the folder's job is at 2: one job for the folder, not
    // one for each file in it.
    EXPECT_TRUE(queue.jobs().at(2).isDirectory);

    // After a change of source the drop goes into the new one's folder.
    browser.load(TransferSource::app(QStringLiteral("com.example.notes")), A);
    // The new source answers with an empty folder, which is enough for a drop to have a
    // destination.
    listings.last().answer({});
    drain();
    EXPECT_TRUE(dropOnBrowser({ one }));
    EXPECT_EQ(queue.jobs().last().destinationPath, QStringLiteral("/Documents"));
    EXPECT_EQ(queue.jobs().last().source, TransferSource::app(QStringLiteral("com.example.notes")));
}

// While files hover over the browser, its outline is dashed, 6 points on and
// 6 off along each straight edge; the drag leaving takes it away.
TEST_F(TransferView, TheDropOutlineIsDashed)
{
    loadPhone({ folder(QStringLiteral("/Downloads")) });
    auto *page = show();
    ASSERT_NE(page, nullptr);
    QQuickWindow *window = page->window();
    auto *area = view->findChild<QQuickItem *>(QStringLiteral("browserArea"));
    auto *overlay = view->findChild<QQuickItem *>(QStringLiteral("dropOverlay"));
    ASSERT_NE(area, nullptr);
    ASSERT_NE(overlay, nullptr);
    // The middle of the browser in scene coordinates, since the events go to the window and not to
    // the item.
    const QPoint at = area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
    QMimeData mime;
    mime.setUrls({ QUrl::fromLocalFile(localFile(QStringLiteral("1.txt"))) });
    // Qt needs the enter event first: a drag that no item has accepted gets no moves. No drop is
    // sent, so the hover lasts until the leave event at the end.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    drain();
    ASSERT_TRUE(overlay->isVisible());
    // Rendered while the drag still hovers. The edge points below are scene coordinates used
    // directly as pixels of this image.
    const QImage hovered = harness.render(view, QSize(1280, 760));
    keep(hovered, QStringLiteral("transfer-drop-outline.png"));

    // The outline's straight edges, a pixel band each, between the corners.
    const QRect box = overlay->mapRectToScene(QRectF(0, 0, overlay->width(), overlay->height())).toAlignedRect();
    // Enough room for the run count asked for below: a box 101 wide leaves 68 pixels after the
    // corners are cut off, which is 11 full runs of 6.
    ASSERT_GT(box.width(), 100);
    ASSERT_GT(box.height(), 100);
    // The lengths of the inked and bare runs along an edge: a pixel is inked
    // where it stands out of the fill `inward` of it.
    const auto edgeRuns = [&hovered](const QList<QPoint> &edge, QPoint inward) {
        QList<int> runs;
        // Counting starts as if the edge were bare, so an inked first pixel closes a run of length
        // 0, dropped at the end. Two inked pixels followed by three bare ones give 0, 2, 3 and
        // then 2, 3.
        bool inked = false;
        int length = 0;
        for (const QPoint &p : edge) {
            const QColor here = hovered.pixelColor(p);
            const QColor fill = hovered.pixelColor(p + inward);
            // Measured against the fill beside it, not a fixed colour. The three channel
            // differences are added up: 4 in each makes 12 and still counts as bare, 13 in all
            // counts as ink.
            const bool ink = std::abs(here.red() - fill.red()) + std::abs(here.green() - fill.green())
                    + std::abs(here.blue() - fill.blue())
                > 12;
            if (ink == inked) {
                ++length;
                continue;
            }
            runs << length;
            inked = ink;
            length = 1;
        }
        // The last run has no change after it to close it, so it is added here.
        runs << length;
        if (runs.first() == 0) // the edge began inked
            runs.removeFirst();
        return runs;
    };
    // Both bands stay 16 pixels away from the ends, which keeps the corners out of the runs.
    QList<QPoint> top, left;
    for (int x = box.left() + 16; x < box.right() - 16; ++x)
        top << QPoint(x, box.top());
    for (int y = box.top() + 16; y < box.bottom() - 16; ++y)
        left << QPoint(box.left(), y);
    const struct
    {
        const char *name;
        QList<QPoint> edge;
        // The step from the edge to the fill: 4 pixels down from the top edge, 4 to the right from
        // the left one.
        QPoint inward;
    } edges[] = { { "top", top, QPoint(0, 4) }, { "left", left, QPoint(4, 0) } };
    for (const auto &e : edges) {
        SCOPED_TRACE(e.name);
        const QList<int> runs = edgeRuns(e.edge, e.inward);
        // A solid line is one run; dashes alternate every 6 points. The
        // first and last runs are cut by where the band starts and ends.
        ASSERT_GE(runs.size(), 10) << "no gaps along the edge";
        // Starts at 1 and stops before the last, leaving out the two cut runs. Lengths from 4 to 8
        // pass, as a dash need not begin on a whole pixel.
        for (qsizetype i = 1; i + 1 < runs.size(); ++i)
            EXPECT_NEAR(runs[i], 6, 2) << "run " << i;
    }

    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(window, &leave);
    drain();
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

// The steps build on each other: each click changes the selection the one before it left, so they
// cannot be reordered or run alone.
TEST_F(TransferView, ClicksWithModifiersSelectSeveralEntries)
{
    // The folder is fifth here, yet the expected selections name Trip ahead of the files. The last
    // name holds a line feed and a tab.
    const QList<TransferItem> root { file(QStringLiteral("/a.txt")), file(QStringLiteral("/b.txt")),
        file(QStringLiteral("/c.txt")), file(QStringLiteral("/d.txt")), folder(QStringLiteral("/Trip")),
        file(QStringLiteral("/two\nlines\t.txt")) };
    loadPhone(root);
    auto *page = show();
    ASSERT_NE(page, nullptr);
    drain();
    const struct
    {
        const char *name;
        QString entry;
        Qt::KeyboardModifiers modifiers;
        QStringList selected;
    } steps[] = {
        { "plain click", QStringLiteral("b.txt"), Qt::NoModifier, { QStringLiteral("b.txt") } },
        { "shift-click extends the range", QStringLiteral("d.txt"), Qt::ShiftModifier,
            { QStringLiteral("b.txt"), QStringLiteral("c.txt"), QStringLiteral("d.txt") } },
        { "ctrl-click adds a folder", QStringLiteral("Trip"), Qt::ControlModifier,
            { QStringLiteral("Trip"), QStringLiteral("b.txt"), QStringLiteral("c.txt"), QStringLiteral("d.txt") } },
        { "ctrl-click takes one out", QStringLiteral("c.txt"), Qt::ControlModifier,
            { QStringLiteral("Trip"), QStringLiteral("b.txt"), QStringLiteral("d.txt") } },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        clickItem(rowNamed(page, step.entry), step.modifiers);
        EXPECT_EQ(selectedNames(browser), step.selected);
        // Every selected row says so, and no other.
        for (const TransferItem &item : root) {
            // Rows are found by the name they show, while the selection holds the raw one. The two
            // differ for the entry with control characters, so looking it up by item.name would
            // find no row.
            QQuickItem *row = rowNamed(page, transferDisplayName(item.name));
            ASSERT_NE(row, nullptr) << item.name.toStdString();
            EXPECT_EQ(row->property("rowSelected").toBool(), step.selected.contains(item.name))
                << item.name.toStdString();
        }
    }
    // A name with control characters shows whole, on one line.
    QQuickItem *odd = rowNamed(page, QStringLiteral("two\u240Alines\u2409.txt"));
    ASSERT_NE(odd, nullptr);
    // Starts as false, so the check also fails if no text beginning with "two" is found in the
    // row.
    bool oneLine = false;
    for (QQuickItem *text : odd->findChildren<QQuickItem *>()) {
        if (text->inherits("QQuickText") && text->property("text").toString().startsWith(QStringLiteral("two")))
            oneLine = text->property("lineCount").toInt() == 1;
    }
    EXPECT_TRUE(oneLine);
    // Its line stands where a plain name's does, though its symbols come
    // from another font.
    const auto baselineOf = [](QQuickItem *row) {
        QQuickItem *name = row ? findItem(row, QStringLiteral("rowNameText")) : nullptr;
        // The baseline offset counts from the top of the text item; mapped into the row, it can be
        // compared between rows whose text items differ in height or place.
        return name ? name->mapToItem(row, QPointF(0, name->baselineOffset())).y() : -1.0;
    };
    // A missing row or name gives -1. Without this check two missing names would compare as equal
    // on the next line.
    EXPECT_GT(baselineOf(rowNamed(page, QStringLiteral("a.txt"))), 0);
    EXPECT_NEAR(baselineOf(odd), baselineOf(rowNamed(page, QStringLiteral("a.txt"))), 0.5);
    keep(redraw(), QStringLiteral("transfer-odd-names.png"));
    // A folder among the selection did not open: the browser stays on the root.
    EXPECT_EQ(browser.columns().size(), 1);

    // The selection exports as one: a download per entry.
    const QTemporaryDir target;
    // By now the selection is Trip, b.txt and d.txt, as the last click left it.
    model.exportTo(QUrl::fromLocalFile(target.path()), model.exportSession());
    drain();
    QStringList exported;
    for (const TransferJob &job : queue.jobs()) {
        if (job.direction == TransferDirection::IPhoneToMac)
            exported.append(job.sourcePath);
    }
    // Sorted so that the order of the queue does not matter. Capitals sort ahead of small letters,
    // hence /Trip first.
    exported.sort();
    EXPECT_EQ(exported, (QStringList { QStringLiteral("/Trip"), QStringLiteral("/b.txt"), QStringLiteral("/d.txt") }));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

// The fake chooser records each request and holds it until the test answers, so the state between
// the question and the answer can be checked. The three parts, adding, cancelling and exporting,
// share one queue and one list of requests.
TEST_F(TransferView, AddFilesAndExportAskTheDesktopChooserAndTheModelActsOnTheAnswer)
{
    QivoTest::FakeFileChooser chooser;
    loadPhone({ file(QStringLiteral("/a.txt")), file(QStringLiteral("/b.txt")) });
    auto *page = show();
    ASSERT_NE(page, nullptr);
    drain();
    // Where a button stands once the toolbar has laid out what just showed.
    const auto clickLaidOut = [&](QQuickItem *target) {
        // A failed ASSERT in here leaves this lambda and not the test, so the callers check what
        // the click brought about.
        ASSERT_NE(target, nullptr);
        harness.render(view, QSize(1280, 760));
        ASSERT_TRUE(target->isVisible() && target->isEnabled());
        clickItem(target);
    };

    // Add Files chooses several files and folders at once.
    clickLaidOut(view->findChild<QQuickItem *>(QStringLiteral("addFilesButton")));
    ASSERT_EQ(chooser.requests.size(), 1);
    EXPECT_EQ(chooser.requests.last().kind, FileChoiceRequest::Kind::FilesAndFolders);
    EXPECT_EQ(chooser.requests.last().acceptLabel, localized(u"transfer.addFiles"));
    // True while the question is open; both an answer and a cancellation set it back.
    EXPECT_TRUE(model.isImporterPresented());
    const QString photo = localFile(QStringLiteral("photo.jpg"));
    // The parent folder of the file just made, so the answer mixes a file with a folder.
    const QString album = QFileInfo(localFile(QStringLiteral("Album/one.jpg"))).absolutePath();
    chooser.answer(QStringList { photo, album });
    drain();
    EXPECT_FALSE(model.isImporterPresented());
    ASSERT_EQ(queue.jobs().size(), 2);
    EXPECT_EQ(queue.jobs().at(0).sourcePath, photo);
    EXPECT_FALSE(queue.jobs().at(0).isDirectory);
    EXPECT_EQ(queue.jobs().at(1).sourcePath, album);
    EXPECT_TRUE(queue.jobs().at(1).isDirectory);

    // Cancelled, nothing more is queued.
    clickLaidOut(view->findChild<QQuickItem *>(QStringLiteral("addFilesButton")));
    // An answer without a value stands for the user cancelling.
    chooser.answer(std::nullopt);
    drain();
    EXPECT_FALSE(model.isImporterPresented());
    EXPECT_EQ(queue.jobs().size(), 2);

    // Export asks for one folder; the selection goes there.
    browser.selectItem(file(QStringLiteral("/a.txt")), QStringLiteral("/"), QStringLiteral("A"), false, false);
    // The true asks for this entry to be added to the selection; with false, as on the line
    // before, it would replace a.txt.
    browser.selectItem(file(QStringLiteral("/b.txt")), QStringLiteral("/"), QStringLiteral("A"), true, false);
    drain();
    clickLaidOut(view->findChild<QQuickItem *>(QStringLiteral("exportButton")));
    // The third request: the answered Add Files, the cancelled one, and this.
    ASSERT_EQ(chooser.requests.size(), 3);
    EXPECT_EQ(chooser.requests.last().kind, FileChoiceRequest::Kind::Folder);
    const QTemporaryDir target;
    chooser.answer(QStringList { target.path() });
    drain();
    QStringList exported;
    for (const TransferJob &job : queue.jobs()) {
        // The two uploads from the first part are still in the queue, so the downloads are picked
        // out by direction.
        if (job.direction == TransferDirection::IPhoneToMac)
            exported.append(job.sourcePath);
    }
    exported.sort();
    EXPECT_EQ(exported, (QStringList { QStringLiteral("/a.txt"), QStringLiteral("/b.txt") }));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

} // namespace TransferViews
