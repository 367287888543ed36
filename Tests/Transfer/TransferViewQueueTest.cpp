// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer page's queue rows, clicks and keys, and its source picker,
// through the real QML.
#include "TransferViewFixture.h"

#include <QAbstractEventDispatcher>

namespace TransferViews {

TEST_F(TransferView, TheQueueRowsSayWhyAndTheirButtonsAreNamedAndAct)
{
    loadPhone({ file(QStringLiteral("/a.txt")), file(QStringLiteral("/b.txt")) });
    const QString sent = localFile(QStringLiteral("two\nlines.txt"));
    queue.enqueueUploads({ QUrl::fromLocalFile(sent), QUrl::fromLocalFile(sent), QUrl::fromLocalFile(sent) }, A);
    for (const TransferItem &item : browser.itemsByPath().value(QStringLiteral("/"))) {
        browser.selectItem(item, QStringLiteral("/"), A, false, false);
        queue.exportSelection(QUrl::fromLocalFile(localDir.path()), A, std::nullopt);
    }
    drain();
    // The first upload is locked out, the second runs into a full phone, the
    // third is left running; the downloads: one arrives, one finds its file gone.
    copies[0].fail(deviceError(DeviceError::Kind::Locked, QStringLiteral("afc_file_open")));
    drain();
    copies[1].fail(deviceError(DeviceError::Kind::NoSpace, QStringLiteral("afc_file_write")));
    drain();
    copies[2].finish(true);
    drain();
    listings.last().answer(browser.itemsByPath().value(QStringLiteral("/"))); // the folder shown, listed again
    drain();
    copies[3].finish(true, "a");
    drain();
    copies[4].fail(deviceError(DeviceError::Kind::NotFound, QStringLiteral("afc_file_open")));
    drain();
    // One more upload, still running when the page shows.
    queue.enqueueUploads({ QUrl::fromLocalFile(sent) }, A);
    drain();
    ASSERT_EQ(queue.jobs().size(), 6);
    ASSERT_EQ(queue.jobs().at(5).status, TransferJobStatus::Running);

    auto *page = show(QSize(1280, 900));
    ASSERT_NE(page, nullptr);
    auto *list = qobject_cast<QQuickItem *>(view->findChild<QObject *>(QStringLiteral("queueList")));
    ASSERT_NE(list, nullptr);
    const auto rowItem = [&](int row) {
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0 /* Beginning */));
        drain();
        harness.render(view, QSize(1280, 900));
        for (QQuickItem *item : itemsNamed(list, "jobAction")) {
            if (item->parentItem()->parentItem()->parentItem()->property("index").toInt() == row)
                return item;
        }
        return static_cast<QQuickItem *>(nullptr);
    };
    const auto detailOf = [&](QQuickItem *button) {
        QQuickItem *delegate = button->parentItem()->parentItem()->parentItem();
        const auto details = itemsNamed(delegate, "jobDetail");
        return details.isEmpty() ? QString() : details.first()->property("text").toString();
    };
    const struct
    {
        const char *name;
        int row;
        QString detail;
        QString button; // its tooltip and accessible name; empty: none shown
    } rows[] = {
        { "locked", 0, QStringLiteral("iPhone locked"), QStringLiteral("Try Again") },
        { "phone full", 1, QStringLiteral("iPhone full"), QStringLiteral("Try Again") },
        { "uploaded", 2, QStringLiteral("To iPhone"), QString() },
        { "downloaded", 3, QStringLiteral("To this computer"), QStringLiteral("Show in Folder") },
        { "file gone", 4, QStringLiteral("File no longer there"), QStringLiteral("Try Again") },
        { "running", 5, QStringLiteral("To iPhone"), QStringLiteral("Cancel") },
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        QQuickItem *button = rowItem(r.row);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(detailOf(button), r.detail);
        EXPECT_EQ(button->isVisible(), !r.button.isEmpty());
        if (r.button.isEmpty())
            continue;
        EXPECT_EQ(attachedText(button, "QQuickToolTipAttached", "text"), r.button);
        EXPECT_EQ(attachedText(button, "QQuickAccessibleAttached", "name"), r.button);
    }
    // The file name shows on one line, its line break made visible, and its
    // line stands where a plain name's does, though the symbol comes from
    // another font.
    EXPECT_EQ(queue.jobList()->data(queue.jobList()->index(0), TransferJobList::FileNameRole).toString(),
        QStringLiteral("two\u240Alines.txt"));
    const auto baselineOf = [&](int row) {
        QQuickItem *delegate = rowItem(row)->parentItem()->parentItem()->parentItem();
        const auto names = itemsNamed(delegate, "jobName");
        return names.isEmpty() ? -1.0
                               : names.first()->mapToItem(delegate, QPointF(0, names.first()->baselineOffset())).y();
    };
    EXPECT_GT(baselineOf(3), 0);
    EXPECT_NEAR(baselineOf(2), baselineOf(3), 0.5);

    // Clicks reach the model: reveal, retry, then cancel.
    const auto click = [&](int row) { clickItem(rowItem(row)); };
    click(3);
    EXPECT_EQ(revealed, QStringList { queue.jobs().at(3).destinationPath });
    // The pointer rests on the running job's Cancel and its tooltip shows
    // (without its delay, which the test need not sit out).
    QQuickItem *running = rowItem(5);
    ASSERT_NE(running, nullptr);
    QObject *tipOwner = nullptr;
    for (QObject *child : running->children())
        if (child->inherits("QQuickToolTipAttached"))
            tipOwner = child;
    ASSERT_NE(tipOwner, nullptr);
    tipOwner->setProperty("delay", 0);
    QTest::mouseMove(running->window(), centreOf(running));
    drain();
    auto *tip = tipOwner->property("toolTip").value<QObject *>();
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->property("visible").toBool());
    EXPECT_EQ(tip->property("text").toString(), QStringLiteral("Cancel"));
    click(5);
    EXPECT_EQ(queue.jobs().at(5).status, TransferJobStatus::Cancelled);
    EXPECT_TRUE(copies[5].cancellation->isCancelled());
    copies[5].fail(deviceError(DeviceError::Kind::Cancelled, QStringLiteral("copy")));
    drain();
    // Once its copy has stopped, the cancelled job may be tried again: its
    // button says so.
    QQuickItem *cancelled = rowItem(5);
    ASSERT_NE(cancelled, nullptr);
    EXPECT_TRUE(cancelled->isEnabled());
    EXPECT_EQ(attachedText(cancelled, "QQuickAccessibleAttached", "name"), QStringLiteral("Try Again"));
    // No "Cancel" stays over the button that now tries again: under the
    // resting pointer the tooltip, if shown, names the new action.
    ViewHarness::settle();
    drain();
    if (tip->property("visible").toBool()) {
        EXPECT_EQ(tip->property("text").toString(), QStringLiteral("Try Again"));
    }
    const auto shownTips = [&] {
        QStringList texts;
        for (QObject *popup : cancelled->window()->findChildren<QObject *>())
            if (popup->inherits("QQuickToolTip") && popup->property("visible").toBool())
                texts << popup->property("text").toString();
        return texts;
    };
    EXPECT_FALSE(shownTips().contains(QStringLiteral("Cancel"))) << shownTips().join(u'|').toStdString();
    keep(redraw(QSize(1280, 900)), QStringLiteral("transfer-queue-cancelled.png"));
    const qsizetype before = copies.size();
    click(0);
    EXPECT_EQ(queue.jobs().at(0).failure, std::nullopt);
    EXPECT_EQ(copies.size(), before + 1);
    EXPECT_EQ(copies.last().from, sent);
    keep(redraw(QSize(1280, 900)), QStringLiteral("transfer-queue.png"));
    copies.last().finish(true);
    drain();
    listings.last().answer(browser.itemsByPath().value(QStringLiteral("/")));
    drain();
    click(5);
    EXPECT_EQ(copies.size(), before + 2);
    EXPECT_EQ(queue.jobs().at(5).status, TransferJobStatus::Running);
}

// The pointer comes to a running upload's Cancel and clicks it before the
// tooltip's delay is over, then rests there while the copy stops and the
// button turns into Try Again. The tooltip that opens once the delay is
// over names the action the button stands for then, never Cancel. The
// delay's end is told to the tooltip as its timer would, so the test need
// not sit it out.
TEST_F(TransferView, TheTooltipAfterACancelNamesTheButtonsNewAction)
{
    loadPhone({ file(QStringLiteral("/a.txt")) });
    queue.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("sent.txt"))) }, A);
    drain();
    ASSERT_EQ(queue.jobs().size(), 1);
    ASSERT_EQ(queue.jobs().at(0).status, TransferJobStatus::Running);
    auto *page = show(QSize(1280, 900));
    ASSERT_NE(page, nullptr);
    auto *list = qobject_cast<QQuickItem *>(view->findChild<QObject *>(QStringLiteral("queueList")));
    ASSERT_NE(list, nullptr);
    const QList<QQuickItem *> buttons = itemsNamed(list, "jobAction");
    ASSERT_EQ(buttons.size(), 1);
    QQuickItem *button = buttons.first();
    QObject *tipOwner = nullptr;
    for (QObject *child : button->children())
        if (child->inherits("QQuickToolTipAttached"))
            tipOwner = child;
    ASSERT_NE(tipOwner, nullptr);
    const int delay = tipOwner->property("delay").toInt();
    ASSERT_GT(delay, 0);
    QQuickWindow *window = page->window();
    window->show();
    drain();
    // The attached tooltips of an engine share one popup.
    auto *tip = tipOwner->property("toolTip").value<QObject *>();
    ASSERT_NE(tip, nullptr);
    const auto shownTip
        = [&] { return tip->property("visible").toBool() ? tip->property("text").toString() : QString(); };
    // The tooltip's delay ends: its waiting timers fire.
    const auto delayEnds = [&] {
        for (const QAbstractEventDispatcher::TimerInfo &timer :
            QAbstractEventDispatcher::instance()->registeredTimers(tip)) {
            if (timer.interval == delay) {
                QTimerEvent event(timer.timerId);
                QCoreApplication::sendEvent(tip, &event);
            }
        }
        drain();
    };

    const QPoint centre = centreOf(button);
    QTest::mouseMove(window, centre - QPoint(0, 3));
    QTest::mouseMove(window, centre);
    drain();
    EXPECT_EQ(shownTip(), QString()) << "not before its delay";
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
    drain();
    ASSERT_EQ(queue.jobs().at(0).status, TransferJobStatus::Cancelled);
    delayEnds();
    EXPECT_NE(shownTip(), QStringLiteral("Cancel")) << "while the copy stops";

    copies[0].fail(deviceError(DeviceError::Kind::Cancelled, QStringLiteral("copy")));
    drain();
    ASSERT_TRUE(button->isEnabled());
    ASSERT_EQ(attachedText(button, "QQuickAccessibleAttached", "name"), QStringLiteral("Try Again"));
    delayEnds();
    EXPECT_EQ(shownTip(), QStringLiteral("Try Again"));
}

// What a person does on the page besides the queue's buttons: open a
// folder, go back by the path bar, refresh by Ctrl+R, preview the selected
// file, cancel its preparing, close its failure and close the preview with
// Escape; each through the real QML, each landing in the browser or the
// previews.
TEST_F(TransferView, ClicksAndKeysReachTheBrowserAndThePreviews)
{
    const QByteArray png = photoBytes(QColor(80, 140, 200), "PNG", QSize(320, 200));
    const TransferItem photo = file(QStringLiteral("/Trip/Day 1/beach.png"), png.size());
    loadPhone({ folder(QStringLiteral("/Trip")), file(QStringLiteral("/a.txt")) });
    auto *page = show();
    ASSERT_NE(page, nullptr);
    drain();
    QQuickWindow *window = page->window();
    const auto named = [&](const char *name) { return findItem(page, QString::fromLatin1(name)); };
    // The path bar's folders are a repeater's: in the item tree only.
    const std::function<QQuickItem *(QQuickItem *, const QString &)> textNamed
        = [&](QQuickItem *root, const QString &title) -> QQuickItem * {
        for (QQuickItem *child : root->childItems()) {
            if (child->inherits("QQuickText") && child->property("text").toString() == title)
                return child;
            if (QQuickItem *found = textNamed(child, title))
                return found;
        }
        return nullptr;
    };
    const auto crumbNamed = [&](const QString &title) { return textNamed(named("pathBar"), title); };

    // A plain click on a folder opens it as the next column and lists it.
    clickItem(rowNamed(page, QStringLiteral("Trip")));
    EXPECT_EQ(browser.pathStack(), (QStringList { QStringLiteral("/"), QStringLiteral("/Trip") }));
    ASSERT_EQ(listings.last().path, QStringLiteral("/Trip"));
    listings.last().answer({ folder(QStringLiteral("/Trip/Day 1")) });
    drain();
    harness.render(view, QSize(1280, 760));
    clickItem(rowNamed(page, QStringLiteral("Day 1")));
    ASSERT_EQ(listings.last().path, QStringLiteral("/Trip/Day 1"));
    listings.last().answer({ photo });
    drain();
    harness.render(view, QSize(1280, 760));
    EXPECT_EQ(browser.columns().size(), 3);

    // The path bar's folder cuts the columns back to it.
    clickItem(crumbNamed(QStringLiteral("Trip")));
    EXPECT_EQ(browser.pathStack(), (QStringList { QStringLiteral("/"), QStringLiteral("/Trip") }));
    EXPECT_TRUE(browser.selectedItems().isEmpty());

    // Ctrl+R lists the open folder again.
    const qsizetype asked = listings.size();
    window->show();
    window->requestActivate();
    drain();
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    drain();
    ASSERT_EQ(listings.size(), asked + 1);
    EXPECT_EQ(listings.last().path, QStringLiteral("/Trip"));
    listings.last().answer({ folder(QStringLiteral("/Trip/Day 1")) });
    drain();

    // The selected file's pane previews it; Cancel on the preparing card
    // ends the preview at once.
    harness.render(view, QSize(1280, 760));
    clickItem(rowNamed(page, QStringLiteral("Day 1")));
    listings.last().answer({ photo });
    drain();
    harness.render(view, QSize(1280, 760));
    clickItem(rowNamed(page, QStringLiteral("beach.png")));
    ASSERT_EQ(browser.singleSelectedFile(), std::optional<TransferItem>(photo));
    harness.render(view, QSize(1280, 760));
    finishAll(false); // the pane's thumbnail copy
    drain();
    clickItem(named("previewButton"));
    EXPECT_EQ(previews.state(), TransferPreviews::Preparing);
    harness.render(view, QSize(1280, 760));
    clickItem(named("previewCancelButton"));
    EXPECT_EQ(previews.state(), TransferPreviews::Idle);
    EXPECT_EQ(previews.activePreviews(), 0);

    // A failed copy shows the failure card; its Close dismisses it.
    harness.render(view, QSize(1280, 760));
    clickItem(named("previewButton"));
    for (int round = 0; round < 6 && previews.state() == TransferPreviews::Preparing; ++round) {
        finishAll(false);
        drain();
    }
    ASSERT_EQ(previews.state(), TransferPreviews::Failed);
    harness.render(view, QSize(1280, 760));
    clickItem(named("previewFailureCloseButton"));
    EXPECT_EQ(previews.state(), TransferPreviews::Idle);

    // The preview shows the copy; Escape closes it and lets its lease go.
    harness.render(view, QSize(1280, 760));
    clickItem(named("previewButton"));
    for (int round = 0; round < 6 && previews.state() == TransferPreviews::Preparing; ++round) {
        finishAll(true, png);
        drain();
    }
    ASSERT_EQ(previews.state(), TransferPreviews::Showing);
    redraw();
    window->show();
    window->requestActivate();
    drain();
    QTest::keyClick(window, Qt::Key_Escape);
    drain();
    EXPECT_EQ(previews.state(), TransferPreviews::Idle);
    EXPECT_FALSE(previews.previewLease().isValid());
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

// The source picker through the real toolbar inside the window's menu host:
// a click opens the menu card, a click on an app's row shows that app's
// Documents, and a click on the media row brings the media area back.
TEST_F(TransferView, TheSourcePickerSwitchesTheFileArea)
{
    fillRoot();
    DesignSystem::MenuCardPresenter presenter;
    presenter.reduceMotion = [] { return true; };
    QQmlComponent component(&harness.engine());
    component.setData(R"(
        import QtQuick
        import Qivo.DesignSystem
        import Qivo.Platform.Text
        import Qivo.Transfer
        MenuCardHost {
            id: host
            required property TransferPageModel model
            required property Localizer strings
            width: 1280; height: 760
            TransferView { anchors.fill: parent; model: host.model; strings: host.strings }
        }
    )",
        QUrl(QStringLiteral("qrc:/qivo-test/TransferInHost.qml")));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    std::unique_ptr<QObject> host(
        component.createWithInitialProperties({ { QStringLiteral("presenter"), QVariant::fromValue(&presenter) },
            { QStringLiteral("model"), QVariant::fromValue(&model) },
            { QStringLiteral("strings"), QVariant::fromValue(&strings) } }));
    ASSERT_NE(host, nullptr) << component.errorString().toStdString();
    auto *root = qobject_cast<QQuickItem *>(host.get());
    harness.render(host.get(), QSize(1280, 760));
    QQuickWindow *window = root->window();
    const std::function<QQuickItem *(QQuickItem *, const QString &)> textNamed
        = [&](QQuickItem *item, const QString &title) -> QQuickItem * {
        for (QQuickItem *child : item->childItems()) {
            if (child->inherits("QQuickText") && child->isVisible() && child->property("text").toString() == title)
                return child;
            if (QQuickItem *found = textNamed(child, title))
                return found;
        }
        return nullptr;
    };
    // Each click in the active window, drawn after it, so that the menu card
    // it opens is laid out before the next.
    const auto clickActive = [&](QQuickItem *item) {
        window->show();
        window->requestActivate();
        clickItem(item);
        harness.render(host.get(), QSize(1280, 760));
    };

    clickActive(findItem(root, QStringLiteral("sourcePicker")));
    ASSERT_TRUE(presenter.request());
    clickActive(textNamed(root, QStringLiteral("Notes")));
    EXPECT_EQ(browser.source(), TransferSource::app(QStringLiteral("com.example.notes")));
    ASSERT_EQ(listings.last().path, QStringLiteral("/Documents"));
    listings.last().answer({ file(QStringLiteral("/Documents/Trip.txt")) });
    drain();
    EXPECT_EQ(model.toolbar().sourceTitle, QStringLiteral("Notes"));

    clickActive(findItem(root, QStringLiteral("sourcePicker")));
    ASSERT_TRUE(presenter.request());
    // While an app is shown, the media area's title is the card's row only.
    clickActive(textNamed(root, localized(u"transfer.source.media")));
    EXPECT_TRUE(browser.source().isMedia());
    EXPECT_EQ(listings.last().path, QStringLiteral("/"));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

// A folder of 2,000 small files, each way: the row counts the files as the
// copy's walk reports them, its bar moves with them, the time left shows
// once the copy has run long enough to know its rate, and the end says what
// arrived (under the name it took) or, cancelled with the pointer, how far
// it had come and that nothing of it was kept.
TEST_F(TransferView, AFolderRowCountsItsFilesAndSaysWhatLanded)
{
    loadPhone({ folder(QStringLiteral("/small2000")) });
    const QString sent = localDir.path() + QStringLiteral("/small2000");
    ASSERT_TRUE(QDir().mkpath(sent));
    queue.enqueueUploads({ QUrl::fromLocalFile(sent) }, A);
    drain();
    ASSERT_EQ(copies.size(), 1);
    ASSERT_TRUE(copies[0].isDirectory);
    ASSERT_TRUE(copies[0].folderProgress);
    // The folder's bar counts files, not the bytes of the file in hand.
    EXPECT_FALSE(copies[0].progress);
    auto *page = show(QSize(1280, 900));
    ASSERT_NE(page, nullptr);
    auto *list = qobject_cast<QQuickItem *>(view->findChild<QObject *>(QStringLiteral("queueList")));
    ASSERT_NE(list, nullptr);
    const auto rowShown = [&](int row, const char *name) -> QQuickItem * {
        drain();
        harness.render(view, QSize(1280, 900));
        for (QQuickItem *item : itemsNamed(list, name)) {
            QQuickItem *delegate = item;
            while (delegate && delegate->parentItem()
                && delegate->parentItem() != list->property("contentItem").value<QQuickItem *>())
                delegate = delegate->parentItem();
            if (delegate && delegate->property("index").toInt() == row)
                return item;
        }
        return nullptr;
    };
    const auto textOf = [&](int row, const char *name) {
        QQuickItem *item = rowShown(row, name);
        return item ? item->property("text").toString() : QStringLiteral("<no row>");
    };
    const auto barOf = [&](int row) {
        QQuickItem *item = rowShown(row, "jobProgress");
        return item ? item->property("progress").toDouble() : -1.0;
    };
    const auto report = [&](Copy &copy, qint64 copied, qint64 inHand = 0) {
        FolderTally tally;
        tally.filesFound = 2000;
        tally.bytesFound = 227'000'000;
        tally.filesCopied = copied;
        tally.bytesCopied = copied * 113'500;
        tally.inHandSize = inHand > 0 ? 113'500 : 0;
        tally.inHandCopied = inHand;
        copy.folderProgress(tally);
        drain();
    };

    const struct
    {
        const char *name;
        qint64 nowMs;
        qint64 copied;
        qint64 inHand;
        QString detail;
        double bar;
    } steps[] = {
        { "the walk has found them", 0, 0, 0, QStringLiteral("0 of 2,000 files"), 0.0 },
        { "the first ones, the rate not yet known", 1000, 10, 0, QStringLiteral("10 of 2,000 files"), 0.005 },
        { "half of one more in hand", 2000, 10, 56'750, QStringLiteral("10 of 2,000 files"), 10.5 / 2000 },
        { "the rate known, minutes left", 3000, 30, 0, QStringLiteral("30 of 2,000 files · 4 minutes left"), 0.015 },
        { "seconds left", 10'000, 1442, 0, QStringLiteral("1,442 of 2,000 files · 5 seconds left"), 0.721 },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        nowMs = step.nowMs;
        report(copies[0], step.copied, step.inHand);
        EXPECT_EQ(textOf(0, "jobDetail"), step.detail);
        EXPECT_NEAR(barOf(0), step.bar, 1e-9);
    }
    copies[0].landAt(QStringLiteral("/small2000 2"));
    drain();
    EXPECT_EQ(queue.jobs().at(0).status, TransferJobStatus::Succeeded);
    EXPECT_EQ(textOf(0, "jobName"), QStringLiteral("small2000 2"));
    EXPECT_EQ(textOf(0, "jobDetail"), QStringLiteral("2,000 files · 227 MB"));
    EXPECT_DOUBLE_EQ(barOf(0), 1.0);
    ASSERT_FALSE(ledger.isEmpty());
    EXPECT_EQ(ledger.last().first, 227'000'000);
    keep(redraw(QSize(1280, 900)), QStringLiteral("transfer-queue-folder-done.png"));

    // The same folder back to this computer, stopped with the pointer.
    nowMs = 30'000;
    for (const TransferItem &item : browser.itemsByPath().value(QStringLiteral("/")))
        browser.selectItem(item, QStringLiteral("/"), A, false, false);
    queue.exportSelection(QUrl::fromLocalFile(localDir.path()), A, std::nullopt);
    drain();
    ASSERT_EQ(copies.size(), 2);
    ASSERT_TRUE(copies[1].isDownload);
    // The name was taken here by the folder sent: the copy takes the next.
    EXPECT_EQ(textOf(1, "jobName"), QStringLiteral("small2000 2"));
    nowMs = 31'000;
    report(copies[1], 150);
    EXPECT_EQ(textOf(1, "jobDetail"), QStringLiteral("150 of 2,000 files"));
    keep(redraw(QSize(1280, 900)), QStringLiteral("transfer-queue-folder-running.png"));
    clickItem(rowShown(1, "jobAction"));
    EXPECT_EQ(queue.jobs().at(1).status, TransferJobStatus::Cancelled);
    EXPECT_TRUE(copies[1].cancellation->isCancelled());
    // What the copy reports on its way out does not move the count the
    // user stopped it at.
    report(copies[1], 152);
    copies[1].fail(deviceError(DeviceError::Kind::Cancelled, QStringLiteral("download")));
    drain();
    EXPECT_EQ(textOf(1, "jobDetail"), QStringLiteral("150 of 2,000 files had been copied; none were kept"));
    EXPECT_EQ(textOf(1, "jobName"), QStringLiteral("small2000 2"));
    keep(redraw(QSize(1280, 900)), QStringLiteral("transfer-queue-folder-cancelled.png"));
}

// Jobs added one after another, more than the three rows the list shows:
// each new one is scrolled into view as it comes.
TEST_F(TransferView, ANewJobBelowTheRowsInViewIsBroughtIntoView)
{
    loadPhone({ file(QStringLiteral("/a.txt")) });
    gateOpen = true;
    auto *page = show(QSize(1280, 900));
    ASSERT_NE(page, nullptr);
    auto *list = qobject_cast<QQuickItem *>(view->findChild<QObject *>(QStringLiteral("queueList")));
    ASSERT_NE(list, nullptr);
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        queue.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("sent %1.txt").arg(n))) }, A);
        drain();
        harness.render(view, QSize(1280, 900));
        QQuickItem *newest = nullptr;
        for (QQuickItem *name : itemsNamed(list, "jobName"))
            if (name->property("text").toString() == QStringLiteral("sent %1.txt").arg(n))
                newest = name;
        ASSERT_NE(newest, nullptr);
        const QRectF shown = newest->mapRectToItem(list, QRectF(0, 0, newest->width(), newest->height()));
        EXPECT_GE(shown.top(), 0);
        EXPECT_LE(shown.bottom(), list->height());
    }
}

} // namespace TransferViews
