#include "MessageCatcher.h"
#include "TransferFakes.h"
#include "ViewHarness.h"

#include "Platform/Text/Localizer.h"

#include <QBuffer>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>

using namespace Qivo;
using namespace QivoTest;

namespace {

const QString A = QStringLiteral("A");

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
        model.sharingApps = [] {
            return QList<TransferApp> { { QStringLiteral("com.example.notes"), QStringLiteral("Notes") } };
        };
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
        return harness.render(view, size);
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
    model.selectItem(folder(QStringLiteral("/DCIM")), QStringLiteral("/"), A, false, false);
    drain();
    listings.last().answer({ folder(QStringLiteral("/DCIM/100APPLE")) });
    drain();
    model.selectItem(folder(QStringLiteral("/DCIM/100APPLE")), QStringLiteral("/DCIM"), A, false, false);
    drain();
    listings.last().answer({ file(QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC"), 2400000),
        file(QStringLiteral("/DCIM/100APPLE/IMG_0002.MOV"), 48000000),
        file(QStringLiteral("/DCIM/100APPLE/notes.pdf"), 1000000000) });
    drain();
    model.selectItem(file(QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC"), 2400000), QStringLiteral("/DCIM/100APPLE"), A,
        false, false);
    model.enqueueUploads({ QUrl::fromLocalFile(localFile(QStringLiteral("Trip.jpg"))),
                             QUrl::fromLocalFile(localFile(QStringLiteral("Plan.txt"))) },
        A);
    drain();
    copies[0].progress(4, 10);
    drain();

    show();
    frame = redraw();
    ASSERT_FALSE(frame.isNull());
    keep(frame, QStringLiteral("transfer-columns.png"));
    EXPECT_EQ(model.columns().size(), 3);
    auto *pane = view->findChild<QQuickItem *>(QStringLiteral("selectionPane"));
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());
    auto *queue = view->findChild<QQuickItem *>(QStringLiteral("queuePanel"));
    ASSERT_NE(queue, nullptr);
    EXPECT_TRUE(queue->isVisible());
    EXPECT_EQ(model.browserColumns()->browserWidth() > 0, true);
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(u'\n').toStdString();

    // The media root alone, wide enough for dates.
    model.showColumn(QStringLiteral("/"));
    keep(redraw(), QStringLiteral("transfer-root.png"));
    EXPECT_FALSE(pane->isVisible());
}

TEST_F(TransferView, ShowsThePreviewCards)
{
    const TransferItem photo = file(QStringLiteral("/photo.png"), 0);
    loadPhone({ photo });
    show();
    model.selectItem(photo, QStringLiteral("/"), A, false, false);
    model.openPreview(photo, A);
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
    model.dismissPreviewFailure();

    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(80, 140, 200));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    TransferItem shown = photo;
    shown.size = png.size();
    model.loadDirectory(QStringLiteral("/"), A);
    listings.last().answer({ shown });
    drain();
    model.openPreview(shown, A);
    drain();
    for (int round = 0; round < 3; ++round) {
        finishAll(true, png);
        drain();
    }
    keep(redraw(), QStringLiteral("transfer-preview.png"));
    EXPECT_EQ(model.previewState(), 3);
    EXPECT_TRUE(view->findChild<QQuickItem *>(QStringLiteral("lightPreview"))->isVisible());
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
        const auto before = model.jobs().size();
        gateOpen = !c.busy;
        EXPECT_EQ(dropOnBrowser(c.urls), c.accepted) << c.name;
        EXPECT_TRUE(targetedDuringDrag) << c.name;
        EXPECT_FALSE(model.isDropTargeted()) << c.name;
        EXPECT_EQ(model.jobs().size() - before, c.jobs) << c.name;
        gateOpen = true;
    }
    EXPECT_TRUE(model.jobs().at(2).isDirectory);

    // After a change of source the drop goes into the new one's folder.
    model.load(TransferSource::app(QStringLiteral("com.example.notes")), A);
    listings.last().answer({});
    drain();
    EXPECT_TRUE(dropOnBrowser({ one }));
    EXPECT_EQ(model.jobs().last().destinationPath, QStringLiteral("/Documents"));
    EXPECT_EQ(model.jobs().last().source, TransferSource::app(QStringLiteral("com.example.notes")));
}
