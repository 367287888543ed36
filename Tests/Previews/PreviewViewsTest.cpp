// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaSamples.h"
#include "Previews/LightPreviewModel.h"
#include "Previews/PhotoScrollView.h"
#include "Previews/QuickLookCoordinator.h"
#include "TestFiles.h"
#include "ViewHarness.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace Qivo;
using QivoTest::ViewHarness;
namespace Samples = QivoTest::MediaSamples;

namespace {

QUrl stageUrl(const char *file)
{
    // The macro and the folder name are joined at compile time, so the QML stages are read from
    // the source tree.
    return QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/qml/") + QString::fromLatin1(file));
}

// Where a person looks at the views: $QIVO_RENDER_DIR, else nowhere.
void keep(const QImage &image, const QString &name)
{
    // An unset variable and an empty one both read as an empty string, so either keeps nothing.
    // QImage::save makes no folders: the one named must already exist.
    const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name));
}

// Searches the whole tree below `root` by objectName, not only direct children, and gives null
// when no object of that name is a T.
template <typename T> T *child(QObject *root, const char *name)
{
    return root->findChild<T *>(QString::fromLatin1(name));
}

// Runs the event loop until `done` holds, a frame at a time.
template <typename Done> bool settleUntil(QQuickWindow *window, Done done)
{
    // A hidden window swaps no frames, so without this every wait below would run to its timeout.
    window->show();
    // The bound keeps a condition that never holds from hanging the test: 600 rounds of at most
    // 100 ms each end after about a minute.
    for (int i = 0; i < 600 && !done(); ++i) {
        // The spy has to exist before the frame is asked for, or a quick swap could pass unseen.
        // update() asks for a frame even when nothing in the scene has changed.
        QSignalSpy frame(window, &QQuickWindow::frameSwapped);
        window->update();
        frame.wait(100);
    }
    // Asked once more because the loop may have ended by its count. `done` therefore runs many
    // times and must bear being repeated.
    return done();
}

// The loader is read through its `item` property, which is null until something is loaded. Callers
// that poll should fetch the item anew each time and not keep an early null.
QQuickItem *quickLookContent(QObject *root)
{
    auto *loader = child<QQuickItem>(root, "quickLookContent");
    return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
}

struct Files
{
    // The checks are EXPECT and not ASSERT, since ASSERT returns from the function and a
    // constructor does not allow that. A sample that fails to be written is reported, and the test
    // goes on.
    Files()
    {
        EXPECT_TRUE(Samples::writeJpeg(path(QStringLiteral("IMG_0042.JPG")), { 1600, 1200 }));
        EXPECT_TRUE(Samples::writePdf(path(QStringLiteral("Quarterly.pdf")), 2));
        EXPECT_TRUE(Samples::writeMovie(path(QStringLiteral("clip.mp4")), { { 320, 180 }, 30, 30 }));
        QivoTest::writeFile(path(QStringLiteral("notes.txt")),
            "Packing list\n\n- passport\n- chargers (phone, watch)\n- the blue notebook\n\tand a pen\n");
    }
    QString path(const QString &name) const { return folder.filePath(name); }
    // Set up before the constructor's body runs, so path() already works there. Its destructor
    // deletes the samples, which is why the tests declare Files ahead of the harness: the views go
    // first, their files after them.
    QTemporaryDir folder;
};

} // namespace

TEST(PreviewViews, TheCardShowsEachKindOfFile)
{
    Files files;
    const struct
    {
        const char *file;
        QuickLookCoordinator::ContentKind kind;
        const char *content;
        bool zoomable;
    } cases[] = {
        { "IMG_0042.JPG", QuickLookCoordinator::ContentKind::Image, "quickLookPicture", true },
        { "Quarterly.pdf", QuickLookCoordinator::ContentKind::Pdf, "quickLookPdf", true },
        { "notes.txt", QuickLookCoordinator::ContentKind::Text, "quickLookText", false },
        { "clip.mp4", QuickLookCoordinator::ContentKind::Video, "quickLookMovie", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // A new harness for each file, so the warnings checked at the end of a round belong to
        // that card alone.
        ViewHarness harness;
        const QString name = QString::fromLatin1(c.file);
        QObject *stage = nullptr;
        {
#if defined(__SANITIZE_ADDRESS__)
            // Qt's FFmpeg media backend, opening the movie's decoder as its
            // player gets a video output, hands avcodec_open2 a dictionary of
            // options and never frees what the codec leaves in it. The fast
            // unwinder sees only FFmpeg's own frame there (FFmpeg is built
            // without frame pointers), so no suppression can name the
            // backend: the movie card's creation is left out of the leak
            // check, as the other three cards of the same stage are not.
            std::optional<__lsan::ScopedDisabler> libraryLeak;
            // The optional lets the guard exist for the movie only, and the block around it ends
            // it as soon as the stage is created: what is allocated later in the round is checked
            // for leaks again.
            if (c.kind == QuickLookCoordinator::ContentKind::Video)
                libraryLeak.emplace();
#endif
            stage = harness.create(stageUrl("OverlayStage.qml"),
                { { QStringLiteral("fileUrl"), QUrl::fromLocalFile(files.path(name)) },
                    { QStringLiteral("fileName"), name } });
        }
        ASSERT_NE(stage, nullptr) << harness.warnings().join(u'\n').toStdString();
        harness.render(stage, { 1200, 800 });
        auto *item = qobject_cast<QQuickItem *>(stage);
        auto *model = stage->property("overlay").value<QObject *>()->property("model").value<LightPreviewModel *>();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->isZoomable(), c.zoomable);
        QQuickItem *content = nullptr;
        // Three things must hold together: the loader has made the item expected for this kind,
        // the overlay is fully opaque, and a picture has finished loading. `content` is fetched at
        // every poll because the item may appear only after some frames.
        EXPECT_TRUE(settleUntil(item->window(), [&] {
            content = quickLookContent(stage);
            return content && content->objectName() == QString::fromLatin1(c.content)
                && stage->property("overlay").value<QQuickItem *>()->opacity() == 1
                && (c.kind != QuickLookCoordinator::ContentKind::Image
                    || content->property("status").toInt() == 1 /* Image.Ready */);
        })) << harness.warnings().join(u'\n').toStdString();
        if (c.kind == QuickLookCoordinator::ContentKind::Video) {
            // A movie plays as soon as it is shown, without a click.
            auto *player = child<QObject>(stage, "quickLookPlayer");
            ASSERT_NE(player, nullptr);
            // State 1 is the media player's playing state. A position past 300 ms shows as well
            // that time moves on, which the state alone would not.
            EXPECT_TRUE(settleUntil(item->window(), [&] {
                return player->property("playbackState").toInt() == 1
                    && player->property("position").toLongLong() > 300;
            }));
        }
        auto *sheet = child<QQuickItem>(stage, "lightPreviewSheet");
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->width(), model->cardWidth());
        EXPECT_EQ(sheet->height(), model->cardHeight());
        EXPECT_EQ(child<QQuickItem>(stage, "lightPreviewName")->property("text").toString(), name);
        // The same text is expected for all four files, even for the few dozen bytes of notes.txt,
        // so it is not the size on disk: the test hands the stage only a URL and a name.
        EXPECT_EQ(child<QQuickItem>(stage, "lightPreviewSize")->property("text").toString(), QStringLiteral("3.5 MB"));
        // The section after the last dot names the image with its case kept: IMG_0042.JPG gives
        // light-preview-JPG.png.
        keep(harness.render(stage, { 1200, 800 }), QStringLiteral("light-preview-%1.png").arg(name.section(u'.', -1)));
        EXPECT_EQ(harness.warnings(), QStringList());
    }
}

TEST(PreviewViews, ThePhotoCardFitsItsRatioAndZooms)
{
    Files files;
    ViewHarness harness;
    QObject *stage = harness.create(stageUrl("OverlayStage.qml"),
        { { QStringLiteral("fileUrl"), QUrl::fromLocalFile(files.path(QStringLiteral("IMG_0042.JPG"))) },
            { QStringLiteral("fileName"), QStringLiteral("IMG_0042.JPG") } });
    ASSERT_NE(stage, nullptr) << harness.warnings().join(u'\n').toStdString();
    harness.render(stage, { 1200, 800 });
    auto *window = qobject_cast<QQuickItem *>(stage)->window();
    auto *model = stage->property("overlay").value<QObject *>()->property("model").value<LightPreviewModel *>();
    // The ratio is empty until the picture's dimensions are known, and the card sizes checked next
    // depend on it.
    ASSERT_TRUE(settleUntil(window, [&] { return model->aspectRatio().has_value(); }));
    // The sample is 1600 x 1200, a ratio of 4:3, so a card 500 wide is 500 * 3 / 4 = 375 high.
    EXPECT_EQ(model->cardWidth(), 500);
    EXPECT_EQ(model->cardHeight(), 375);

    // Keys reach the card wherever the focus is.
    window->show();
    QTest::keyClick(window, Qt::Key_Equal);
    // One step from 1.0 leads to 1.35, compared with a tolerance for rounding. The reset below
    // must give exactly 1.0.
    EXPECT_NEAR(model->zoomScale(), 1.35, 1e-9);
    QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(model->zoomScale(), 1.0);
    model->zoomIn();
    model->zoomIn();
    auto *sheet = child<QQuickItem>(stage, "lightPreviewSheet");
    // The card grows to its new size through its animation.
    ASSERT_TRUE(settleUntil(window, [&] { return std::abs(sheet->height() - model->cardHeight()) < 0.01; }));
    keep(harness.render(stage, { 1200, 800 }), QStringLiteral("light-preview-jpg-zoomed.png"));

    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    // Escape and Ctrl+Shift+W each ask for a close. The stage counts the requests and leaves the
    // card in place, so the second key still finds it.
    EXPECT_EQ(stage->property("closeCount").toInt(), 2);
    window->hide();
}

// The card's photo is cut to rounded corners as the tiles' pictures are:
// each corner pixel is what lies around the photo, its middle the photo's.
TEST(PreviewViews, ThePhotoIsCutToRoundedCorners)
{
    Files files;
    ViewHarness harness;
    const QString name = QStringLiteral("IMG_0042.JPG");
    QObject *stage = harness.create(stageUrl("OverlayStage.qml"),
        { { QStringLiteral("fileUrl"), QUrl::fromLocalFile(files.path(name)) }, { QStringLiteral("fileName"), name } });
    ASSERT_NE(stage, nullptr) << harness.warnings().join(u'\n').toStdString();
    harness.render(stage, { 1200, 800 });
    auto *item = qobject_cast<QQuickItem *>(stage);
    QQuickItem *shape = nullptr;
    // Full opacity matters here: while the overlay fades in, its colours mix with what lies behind
    // and the pixel comparisons would mean nothing.
    ASSERT_TRUE(settleUntil(item->window(), [&] {
        shape = child<QQuickItem>(stage, "quickLookPictureShape");
        return shape && shape->property("ready").toBool() && !shape->property("loading").toBool()
            && shape->width() > 100 && stage->property("overlay").value<QQuickItem *>()->opacity() == 1;
    })) << harness.warnings().join(u'\n').toStdString();
    harness.waitForPictures();
    harness.render(stage, { 1200, 800 });
    const QImage frame = harness.render(stage, { 1200, 800 });
    keep(frame, QStringLiteral("light-preview-corners.png"));
    // The image is in device pixels and the item's rectangle in logical ones. At a ratio of 2, the
    // point (100, 50) is read from pixel (200, 100).
    const qreal dpr = frame.devicePixelRatio();
    const auto at = [&](QPointF p) { return frame.pixel(QPoint(int(p.x() * dpr), int(p.y() * dpr))); };
    // The sum of the differences in red, green and blue: 0 for equal colours, 765 between black
    // and white.
    const auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    const QRectF rect = shape->mapRectToScene(QRectF(0, 0, shape->width(), shape->height()));
    // The right and bottom edges of a QRectF lie just past its last pixel, so offsets there are
    // mirrored with one more: +1 from the left and -2 from the right are both the second pixel
    // inside, +12 and -13 both the thirteenth.
    const struct
    {
        const char *name;
        QPointF corner;
        QPointF around;
        QPointF inside;
    } corners[] = {
        { "top left", rect.topLeft() + QPointF(1, 1), rect.topLeft() + QPointF(1, -2),
            rect.topLeft() + QPointF(12, 12) },
        { "top right", rect.topRight() + QPointF(-2, 1), rect.topRight() + QPointF(-2, -2),
            rect.topRight() + QPointF(-13, 12) },
        { "bottom left", rect.bottomLeft() + QPointF(1, -2), rect.bottomLeft() + QPointF(1, 1),
            rect.bottomLeft() + QPointF(12, -13) },
        { "bottom right", rect.bottomRight() + QPointF(-2, -2), rect.bottomRight() + QPointF(-2, 1),
            rect.bottomRight() + QPointF(-13, -13) },
    };
    for (const auto &c : corners) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(distance(at(c.corner), at(c.around)), 40) << std::hex << at(c.corner) << " around " << at(c.around);
        // Without this check a photo that was never drawn would pass the one above, as its corners
        // would match the surroundings too.
        EXPECT_GT(distance(at(c.inside), at(c.around)), 120) << "the photo shows";
    }
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

TEST(PreviewViews, TheZoomableViewFitsZoomsAndHandsOutItsScrollView)
{
    Files files;
    ViewHarness harness;
    QObject *stage = harness.create(stageUrl("ZoomStage.qml"),
        { { QStringLiteral("source"), QUrl::fromLocalFile(files.path(QStringLiteral("IMG_0042.JPG"))) } });
    ASSERT_NE(stage, nullptr) << harness.warnings().join(u'\n').toStdString();
    harness.render(stage, { 1100, 900 });
    auto *window = qobject_cast<QQuickItem *>(stage)->window();
    auto *controller = stage->property("controller").value<ZoomController *>();
    ASSERT_NE(controller, nullptr);
    PhotoScrollView *scroll = controller->view();
    ASSERT_NE(scroll, nullptr);
    // The document has no size until the photo is loaded.
    ASSERT_TRUE(settleUntil(window, [&] { return !scroll->documentSize().isEmpty(); }));
    // 1600 x 1200 decoded, 1280 x 960 full size, in 956 x 772 points.
    EXPECT_EQ(scroll->documentSize(), QSizeF(956, 717));
    keep(harness.render(stage, { 1100, 900 }), QStringLiteral("zoomable-fit.png"));

    scroll->setMagnification(2.5, { 300, 250 }, false);
    auto *photo = child<QQuickItem>(stage, "zoomablePhoto");
    // Read straight after the call with no frame in between, so the new magnification must reach
    // the photo's width at once: 956 * 2.5 = 2390.
    EXPECT_EQ(photo->width(), 956 * 2.5);
    keep(harness.render(stage, { 1100, 900 }), QStringLiteral("zoomable-zoomed.png"));
}
