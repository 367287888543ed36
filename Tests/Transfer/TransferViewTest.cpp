#include "FakeFileChooser.h"
#include "MessageCatcher.h"
#include "TransferFakes.h"
#include "ViewHarness.h"
#include "ViewItems.h"

#include "DesignSystem/MenuCard.h"
#include "Platform/Text/Localized.h"
#include "Platform/Text/Localizer.h"

#include <QBuffer>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

using namespace Qivo;
using namespace QivoTest;

namespace {

const QString A = QStringLiteral("A");

// A photo-like picture: a sky, a sea and a sun, in the given tint.
QByteArray photoBytes(QColor tint, const char *format = "JPEG", QSize size = QSize(480, 360))
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const double t = double(y) / image.height();
        const QColor row = t < 0.6 ? QColor::fromRgbF(0.55 + 0.3 * t, 0.7 + 0.2 * t, 0.95)
                                   : QColor::fromRgbF(tint.redF() * 0.7, tint.greenF() * 0.7, tint.blueF() * 0.7);
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, row);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(tint.lighter(130));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.35), size.height() * 0.12, size.height() * 0.12);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A one-page PDF with a title and a few lines.
QByteArray pdfBytes()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont title = painter.font();
    title.setPointSize(22);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QPointF(36, 60), QStringLiteral("Harbour walk"));
    QFont body = painter.font();
    body.setPointSize(11);
    body.setBold(false);
    painter.setFont(body);
    for (int line = 0; line < 12; ++line)
        painter.drawText(QPointF(36, 100 + 20 * line),
            QStringLiteral("Stop %1: the pier, the lighthouse and the old market.").arg(line + 1));
    painter.fillRect(QRectF(36, 360, 300, 140), QColor(90, 140, 190));
    painter.end();
    return bytes;
}

// The browser row that shows an entry of this name.
QQuickItem *rowNamed(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    for (QQuickItem *child : root->childItems()) {
        if (child->property("rowName").toString() == name && child->isVisible())
            return child;
        if (QQuickItem *found = rowNamed(child, name))
            return found;
    }
    return nullptr;
}

// Every item of that object name, in the order the tree holds them.
QList<QQuickItem *> itemsNamed(QQuickItem *root, const char *name)
{
    QList<QQuickItem *> found;
    if (!root)
        return found;
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == QLatin1String(name))
            found.append(child);
        found += itemsNamed(child, name);
    }
    return found;
}

// A property of an item's attachment (Accessible, ToolTip) by the
// attachment's class.
QString attachedText(QQuickItem *item, const char *attachment, const char *property)
{
    for (QObject *child : item->children()) {
        if (child->inherits(attachment))
            return child->property(property).toString();
    }
    return {};
}

QStringList selectedNames(const TransferBrowser &browser)
{
    QStringList names;
    for (const TransferItem &item : browser.selectedItems())
        names.append(item.name);
    names.sort();
    return names;
}

// Where a person looks at the pages: $QIVO_RENDER_DIR, else nowhere.
void keep(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name));
}

class TransferView : public TransferFixture
{
public:
    TransferView() { model.setPageUDID(A); }

    // A phone whose media root holds the well-known folders and a file.
    void fillRoot()
    {
        sharingApps = { { QStringLiteral("com.example.notes"), QStringLiteral("Notes") } };
        loadPhone(
            { folder(QStringLiteral("/Books")), folder(QStringLiteral("/DCIM")), folder(QStringLiteral("/Downloads")),
                folder(QStringLiteral("/Recordings")), file(QStringLiteral("/notes.txt"), 2048) });
    }

    QQuickItem *show(QSize size = QSize(1280, 760))
    {
        view = harness.create(QStringLiteral("Qivo.Transfer"), QStringLiteral("TransferView"),
            { { QStringLiteral("model"), QVariant::fromValue(&model) },
                { QStringLiteral("strings"), QVariant::fromValue(&strings) } });
        EXPECT_NE(view, nullptr) << harness.warnings().join(u'\n').toStdString();
        frame = harness.render(view, size);
        return qobject_cast<QQuickItem *>(view);
    }

    QImage redraw(QSize size = QSize(1280, 760))
    {
        drain();
        harness.render(view, size);
        waitForPictures();
        return harness.render(view, size);
    }

    // A left click at the item's centre, through the window as the pointer
    // gives it. The harness hides its window after each picture, so the
    // window shows first.
    void clickItem(QQuickItem *item, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ASSERT_NE(item, nullptr);
        QQuickWindow *window = item->window();
        ASSERT_NE(window, nullptr);
        window->show();
        drain();
        QTest::mouseClick(window, Qt::LeftButton, modifiers, centreOf(item));
        drain();
    }

    // Pictures decode on Qt's own threads: wait until none is loading.
    void waitForPictures()
    {
        harness.waitForPictures();
        drain();
    }

    // Drags local files over the browser and lets go.
    bool dropOnBrowser(const QList<QUrl> &urls)
    {
        auto *item = qobject_cast<QQuickItem *>(view);
        QQuickWindow *window = item->window();
        auto *area = view->findChild<QQuickItem *>(QStringLiteral("browserArea"));
        const QPointF at = area->mapToScene(QPointF(area->width() / 2, area->height() / 2));
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
        targetedDuringDrag = model.isDropTargeted();
        QDropEvent dropEvent(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &dropEvent);
        drain();
        return dropEvent.isAccepted();
    }

    Localizer strings;
    ViewHarness harness;
    QObject *view = nullptr;
    QImage frame;
    bool targetedDuringDrag = false;
};

} // namespace

TEST_F(TransferView, ShowsTheColumnsThePaneAndTheQueue)
{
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
    const QColor tints[] = { QColor(230, 140, 60), QColor(60, 150, 120), QColor(170, 80, 140), QColor(80, 110, 200) };
    QList<TransferItem> roll;
    for (int i = 0; i < 4; ++i) {
        const QString path = QStringLiteral("/DCIM/100APPLE/IMG_000%1.JPG").arg(i + 1);
        pictures.insert(path, photoBytes(tints[i]));
        roll.append(file(path, pictures.value(path).size()));
    }
    roll.append(file(QStringLiteral("/DCIM/100APPLE/IMG_0005.MOV"), 48000000));
    roll.append(file(QStringLiteral("/DCIM/100APPLE/notes.pdf"), 1000000000));
    listings.last().answer(roll);
    drain();
    browser.selectItem(roll.first(), QStringLiteral("/DCIM/100APPLE"), A, false, false);
    queue.enqueueUploads(
        { QUrl::fromLocalFile(localFile(QStringLiteral("Trip.jpg"), photoBytes(QColor(40, 120, 200)))),
            QUrl::fromLocalFile(localFile(QStringLiteral("Plan.txt"))),
            QUrl::fromLocalFile(localFile(QStringLiteral("Beach.png"), photoBytes(QColor(220, 180, 90), "PNG"))) },
        A);
    drain();
    copies[0].progress(4, 10);
    drain();

    show();
    // Answer the rows' and the pane's copies with the pictures, in rounds:
    // a second request of one file waits for the first.
    for (int round = 0; round < 4; ++round) {
        for (Copy &copy : copies) {
            if (copy.isDownload && !copy.promise->future().isFinished() && pictures.contains(copy.from))
                copy.finish(true, pictures.value(copy.from));
        }
        drain();
    }
    frame = redraw();
    ASSERT_FALSE(frame.isNull());
    keep(frame, QStringLiteral("transfer-columns.png"));
    EXPECT_EQ(browser.columns().size(), 3);
    for (const TransferItem &item : roll.mid(0, 4))
        EXPECT_TRUE(previews.cachedContentPreview(item).has_value()) << item.name.toStdString();
    // The queue's upload of a picture shows it.
    TransferJobList &jobs = *queue.jobList();
    EXPECT_FALSE(jobs.data(jobs.index(0), TransferJobList::ThumbnailRole).toString().isEmpty());
    EXPECT_TRUE(jobs.data(jobs.index(1), TransferJobList::ThumbnailRole).toString().isEmpty());
    auto *pane = view->findChild<QQuickItem *>(QStringLiteral("selectionPane"));
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());
    auto *queue = view->findChild<QQuickItem *>(QStringLiteral("queuePanel"));
    ASSERT_NE(queue, nullptr);
    EXPECT_TRUE(queue->isVisible());
    EXPECT_EQ(browser.browserColumns()->browserWidth() > 0, true);
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(u'\n').toStdString();

    // The media root alone, wide enough for dates.
    browser.showColumn(QStringLiteral("/"));
    keep(redraw(), QStringLiteral("transfer-root.png"));
    EXPECT_FALSE(pane->isVisible());
}

TEST_F(TransferView, ShowsThePreviewCards)
{
    const TransferItem photo = file(QStringLiteral("/photo.png"), 0);
    loadPhone({ photo });
    show();
    browser.selectItem(photo, QStringLiteral("/"), A, false, false);
    previews.openPreview(photo, A);
    keep(redraw(), QStringLiteral("transfer-preparing.png"));
    auto *preparing = view->findChild<QQuickItem *>(QStringLiteral("previewPreparingCard"));
    ASSERT_NE(preparing, nullptr);
    EXPECT_TRUE(preparing->isVisible());

    // The pane's thumbnail copy of the same file runs first; the preview's
    // copy waits for it and then makes its own.
    for (int round = 0; round < 3; ++round) {
        finishAll(false);
        drain();
    }
    keep(redraw(), QStringLiteral("transfer-preview-failed.png"));
    EXPECT_TRUE(view->findChild<QQuickItem *>(QStringLiteral("previewFailureCard"))->isVisible());
    previews.dismissPreviewFailure();

    const QByteArray png = photoBytes(QColor(80, 140, 200), "PNG", QSize(640, 420));
    TransferItem shown = photo;
    shown.size = png.size();
    browser.loadDirectory(QStringLiteral("/"), A);
    listings.last().answer({ shown });
    drain();
    previews.openPreview(shown, A);
    drain();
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
    EXPECT_EQ(previews.previewLease().path(), previews.previewResource()->fileURL.toLocalFile());

    // Closing it ends the preview; a PDF opens the same way.
    previews.closePreview();
    drain();
    EXPECT_EQ(previews.state(), TransferPreviews::Idle);
    const QByteArray pdf = pdfBytes();
    const TransferItem manual = file(QStringLiteral("/Manual.pdf"), pdf.size());
    browser.loadDirectory(QStringLiteral("/"), A);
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
    EXPECT_EQ(previews.previewResource()->itemName, QStringLiteral("Manual.pdf"));
    keep(redraw(), QStringLiteral("transfer-preview-pdf.png"));
}

TEST_F(TransferView, DropsOnTheBrowser)
{
    loadPhone({ folder(QStringLiteral("/Downloads")) });
    show();
    const QUrl one = QUrl::fromLocalFile(localFile(QStringLiteral("1.txt")));
    const QUrl two = QUrl::fromLocalFile(localFile(QStringLiteral("2.txt")));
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
        const auto before = queue.jobs().size();
        gateOpen = !c.busy;
        EXPECT_EQ(dropOnBrowser(c.urls), c.accepted) << c.name;
        EXPECT_TRUE(targetedDuringDrag) << c.name;
        EXPECT_FALSE(model.isDropTargeted()) << c.name;
        EXPECT_EQ(queue.jobs().size() - before, c.jobs) << c.name;
        gateOpen = true;
    }
    EXPECT_TRUE(queue.jobs().at(2).isDirectory);

    // After a change of source the drop goes into the new one's folder.
    browser.load(TransferSource::app(QStringLiteral("com.example.notes")), A);
    listings.last().answer({});
    drain();
    EXPECT_TRUE(dropOnBrowser({ one }));
    EXPECT_EQ(queue.jobs().last().destinationPath, QStringLiteral("/Documents"));
    EXPECT_EQ(queue.jobs().last().source, TransferSource::app(QStringLiteral("com.example.notes")));
}

TEST_F(TransferView, ClicksWithModifiersSelectSeveralEntries)
{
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
            QQuickItem *row = rowNamed(page, transferDisplayName(item.name));
            ASSERT_NE(row, nullptr) << item.name.toStdString();
            EXPECT_EQ(row->property("rowSelected").toBool(), step.selected.contains(item.name))
                << item.name.toStdString();
        }
    }
    // A name with control characters shows whole, on one line.
    QQuickItem *odd = rowNamed(page, QStringLiteral("two\u240Alines\u2409.txt"));
    ASSERT_NE(odd, nullptr);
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
        return name ? name->mapToItem(row, QPointF(0, name->baselineOffset())).y() : -1.0;
    };
    EXPECT_GT(baselineOf(rowNamed(page, QStringLiteral("a.txt"))), 0);
    EXPECT_NEAR(baselineOf(odd), baselineOf(rowNamed(page, QStringLiteral("a.txt"))), 0.5);
    keep(redraw(), QStringLiteral("transfer-odd-names.png"));
    // A folder among the selection did not open: the browser stays on the root.
    EXPECT_EQ(browser.columns().size(), 1);

    // The selection exports as one: a download per entry.
    const QTemporaryDir target;
    model.exportTo(QUrl::fromLocalFile(target.path()), model.exportSession());
    drain();
    QStringList exported;
    for (const TransferJob &job : queue.jobs()) {
        if (job.direction == TransferDirection::IPhoneToMac)
            exported.append(job.sourcePath);
    }
    exported.sort();
    EXPECT_EQ(exported, (QStringList { QStringLiteral("/Trip"), QStringLiteral("/b.txt"), QStringLiteral("/d.txt") }));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

TEST_F(TransferView, AddFilesAndExportAskTheDesktopChooserAndTheModelActsOnTheAnswer)
{
    QivoTest::FakeFileChooser chooser;
    loadPhone({ file(QStringLiteral("/a.txt")), file(QStringLiteral("/b.txt")) });
    auto *page = show();
    ASSERT_NE(page, nullptr);
    drain();
    // Where a button stands once the toolbar has laid out what just showed.
    const auto clickLaidOut = [&](QQuickItem *target) {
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
    EXPECT_TRUE(model.isImporterPresented());
    const QString photo = localFile(QStringLiteral("photo.jpg"));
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
    chooser.answer(std::nullopt);
    drain();
    EXPECT_FALSE(model.isImporterPresented());
    EXPECT_EQ(queue.jobs().size(), 2);

    // Export asks for one folder; the selection goes there.
    browser.selectItem(file(QStringLiteral("/a.txt")), QStringLiteral("/"), QStringLiteral("A"), false, false);
    browser.selectItem(file(QStringLiteral("/b.txt")), QStringLiteral("/"), QStringLiteral("A"), true, false);
    drain();
    clickLaidOut(view->findChild<QQuickItem *>(QStringLiteral("exportButton")));
    ASSERT_EQ(chooser.requests.size(), 3);
    EXPECT_EQ(chooser.requests.last().kind, FileChoiceRequest::Kind::Folder);
    const QTemporaryDir target;
    chooser.answer(QStringList { target.path() });
    drain();
    QStringList exported;
    for (const TransferJob &job : queue.jobs()) {
        if (job.direction == TransferDirection::IPhoneToMac)
            exported.append(job.sourcePath);
    }
    exported.sort();
    EXPECT_EQ(exported, (QStringList { QStringLiteral("/a.txt"), QStringLiteral("/b.txt") }));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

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
