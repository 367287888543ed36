// SPDX-License-Identifier: GPL-3.0-or-later
// The media page's state screens and the lists its grid is given.
#include "MediaViewFixture.h"

#include "Media/Pages/MediaFrameProvider.h"

#include <QFile>
#include <QQuickImageProvider>

using namespace Qivo;
using namespace QivoTest;
using namespace MediaViewTesting;

TEST(MediaView, StateScreens)
{
    struct Case
    {
        const char *name;
        std::function<void(Page &)> set;
        QString title;
        bool retry;
    };
    const Case cases[] = {
        { "needs cable", [](Page &p) { p.view->setProperty("wireless", true); }, localized(u"media.needsCable"),
            false },
        { "locked", [](Page &p) { p.model.scanner.accessRestricted = true; }, localized(u"media.lockedTitle"), false },
        { "scanning", [](Page &p) { p.model.scanner.scanning = true; }, localized(u"media.loading"), false },
        { "unreadable", [](Page &p) { p.model.scanner.catalogComplete = false; }, localized(u"media.unreadableTitle"),
            true },
        // Cut while the scan still waits for the catalogue, the session dropped.
        { "listing cut",
            [](Page &p) {
                p.model.scanner.scanning = true;
                p.model.scanner.listingCut = true;
            },
            localized(u"media.unreadableTitle"), true },
        { "empty", [](Page &) {}, localized(u"media.emptyTitle"), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MessageCatcher messages;
        Page page;
        ASSERT_NE(page.view, nullptr) << page.errors.join(u'\n').toStdString();
        c.set(page);
        page.model.scanner.changed();
        page.render(QStringLiteral("media-state-%1.png").arg(QString::fromLatin1(c.name).replace(u' ', u'-')));
        const auto shimmer = shownItems(page.view, "statusShimmer");
        const QString shown = shimmer.isEmpty()
            ? shownItems(page.view, "statusTitle").value(0)->property("text").toString()
            : shimmer.first()->property("text").toString();
        EXPECT_EQ(shown, c.title);
        EXPECT_EQ(!shimmer.isEmpty(), c.title == localized(u"media.loading"));
        EXPECT_EQ(shows(page.view, "statusRetry"), c.retry);
        EXPECT_FALSE(shows(page.view, "workingPage"));
        EXPECT_TRUE(page.harness.warnings().isEmpty()) << page.harness.warnings().join(u'\n').toStdString();
        EXPECT_TRUE(page.model.calls.contains(QStringLiteral("activate UDID-1")));
        if (c.retry) {
            // "Try Again" asks for a fresh camera session, not the same scan.
            QQuickItem *retry = shownItems(page.view, "statusRetry").value(0);
            ASSERT_NE(retry, nullptr);
            QQuickWindow *window = retry->window();
            window->show();
            ViewHarness::settle();
            const QPointF centre = retry->mapToScene(QPointF(retry->width() / 2, retry->height() / 2));
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
            EXPECT_TRUE(page.model.calls.contains(QStringLiteral("retryScan")));
            EXPECT_FALSE(page.model.calls.contains(QStringLiteral("startScan")));
        }
    }
}

TEST(MediaView, OfflineShowsTheOfflineView)
{
    Page page;
    page.model.calls.clear();
    page.view->setProperty("connected", false);
    page.render(QStringLiteral("media-state-no-phone.png"));
    EXPECT_FALSE(shows(page.view, "workingPage"));
    EXPECT_FALSE(shows(page.view, "pageStatus"));
    EXPECT_TRUE(page.model.calls.isEmpty()); // disconnection alone calls nothing
    page.view->setProperty("udid", QStringLiteral("UDID-2"));
    page.view->setProperty("connected", true);
    EXPECT_EQ(page.model.calls, QStringList { QStringLiteral("activate UDID-2") });
}

TEST(MediaView, LibraryGridWithThumbnails)
{
    MessageCatcher messages;
    Page page;
    page.model.setItems(library(120));
    page.model.library.values.librarySyncsWithICloud = true;
    page.model.library.values.librarySummary = 12;
    page.model.touch();
    page.render(QStringLiteral("media-library.png"));
    ASSERT_TRUE(shows(page.view, "workingPage")) << page.harness.warnings().join(u'\n').toStdString();
    EXPECT_TRUE(shows(page.view, "mediaGrid"));
    const auto thumbnails = shownItems(page.view, "thumbnailImage");
    ASSERT_FALSE(thumbnails.isEmpty());
    int ready = 0;
    for (QQuickItem *image : thumbnails)
        ready += image->property("status").toInt() == 1;
    EXPECT_GT(ready, 5);
    // The scanner hears which items are on screen.
    EXPECT_FALSE(page.model.scanner.visible.isEmpty());
    EXPECT_LT(page.model.scanner.visible.size(), 120);
    EXPECT_TRUE(page.model.calls.contains(QStringLiteral("prefetch 0 4 36 18"))
        || page.model.calls.filter(QStringLiteral("prefetch 0 ")).size() == 1);
    EXPECT_TRUE(shows(page.view, "barSelect"));
    EXPECT_TRUE(page.harness.warnings().isEmpty()) << page.harness.warnings().join(u'\n').toStdString();
}

TEST(MediaView, CellsDrawTheirPictureAtTheirOwnSizeWithOneSharedOutline)
{
    // Each shown picture is asked at its cell's size and drawn as it came,
    // pixel for pixel, over no fill of its cell; the outline is one picture
    // every cell shares, another for the selected ones. A picture that
    // fills its cell has the plain outline laid in, and the cell draws no
    // other over it unless it is selected.
    Page page;
    const auto items = library(60);
    page.model.setItems(items);
    page.model.filters.values.isSelecting = true;
    page.model.filters.values.selectedItems = { items[1].id };
    page.model.touch();
    page.render(QStringLiteral("media-cells.png"));
    int covering = 0;
    int shown = 0;
    int outlined = 0;
    QSet<QString> laidIn;
    QSet<QString> behinds;
    QSet<QString> outlines;
    for (QQuickItem *area : shownItems(page.view, "cellArea")) {
        QQuickItem *cell = area->parentItem();
        if (!cell->isVisible())
            continue;
        const QString id = cell->property("shownID").toString();
        SCOPED_TRACE(id.toStdString());
        const bool selected = id == items[1].id;
        const auto pictures = shownItems(cell, "thumbnailImage");
        ASSERT_EQ(pictures.size(), 1);
        QQuickItem *image = pictures.front();
        QQuickItem *frame = image->parentItem();
        bool fills = false;
        if (image->property("status").toInt() == 1) { // Image.Ready
            ++shown;
            EXPECT_EQ(image->property("sourceSize").toSize(), QSize(qRound(cell->width()), qRound(cell->height())));
            EXPECT_EQ(image->property("paintedWidth").toDouble(), image->implicitWidth());
            EXPECT_EQ(image->property("paintedHeight").toDouble(), image->implicitHeight());
            EXPECT_LE(image->implicitWidth(), qRound(cell->width()));
            EXPECT_LE(image->implicitHeight(), qRound(cell->height()));
            fills = image->implicitWidth() >= cell->width() - 1 && image->implicitHeight() >= cell->height() - 1;
            covering += fills;
            EXPECT_EQ(frame->property("color").value<QColor>().alpha() == 0, fills)
                << "the cell's fill shows only where its picture leaves it";
            const QString source = image->property("source").toString();
            // The outline, then what lies behind for the rounded corners.
            laidIn.insert(source.section(u'/', 4, 6));
            behinds.insert(source.section(u'/', 7));
        }
        const auto shownOutlines = shownItems(cell, "cellOutline");
        EXPECT_EQ(shownOutlines.size(), fills && !selected ? 0 : 1)
            << "a cell draws an outline of its own where its picture leaves room, or it is selected";
        for (QQuickItem *outline : shownOutlines) {
            ++outlined;
            EXPECT_EQ(outline->property("status").toInt(), 1); // Image.Ready
            // Its one-pixel sides stretched, as the outline's own test draws it.
            EXPECT_EQ(outline->property("horizontalTileMode").toInt(), 0); // BorderImage.Stretch
            EXPECT_EQ(outline->property("verticalTileMode").toInt(), 0);
            EXPECT_EQ(outline->implicitWidth(), 17);
            const QString source = outline->property("source").toString().section(u'/', 3);
            outlines.insert(source);
            EXPECT_EQ(source.endsWith(QStringLiteral("/8/2")), selected) << source.toStdString();
        }
    }
    EXPECT_GT(shown, 5);
    EXPECT_GT(covering, 5);
    EXPECT_GE(outlined, 1);
    ASSERT_EQ(laidIn.size(), 1) << "one plain outline laid into every picture";
    EXPECT_TRUE(laidIn.begin()->endsWith(QStringLiteral("/8/0.5"))) << laidIn.begin()->toStdString();
    ASSERT_EQ(behinds.size(), 1) << "one colour in every picture's corners";
    EXPECT_TRUE(QColor(QLatin1Char('#') + *behinds.begin()).isValid()) << behinds.begin()->toStdString();
    outlines.remove(*laidIn.begin());
    EXPECT_EQ(outlines.size(), 1) << "the cells' own outlines are the plain one and the selected one";
    EXPECT_TRUE(page.harness.warnings().isEmpty()) << page.harness.warnings().join(u'\n').toStdString();
}

// A wheel notch and the hover of each frame of a scroll look for their
// targets through every shown and enabled item of the rows on screen. In a
// cell only its click area and what shows in few cells (the selection
// circle, the veil over the item being prepared) stand in that search: the
// frame with its picture and placeholder, the outline, the play mark and the
// extension badge never do, and an empty loader is hidden.
TEST(MediaView, OnlyACellsClickAreaAndItsFewMarksStandInThePointersWay)
{
    Page page;
    const auto items = library(60);
    page.model.setItems(items);
    page.model.previews.values.previewingItemID = items[3].id;
    page.model.touch();
    page.render(QString());
    const QStringList standing { QStringLiteral("cellArea"), QStringLiteral("selectionCircle"),
        QStringLiteral("busyVeil") };
    int cells = 0;
    int pictures = 0;
    int placeholders = 0;
    int badges = 0;
    int veils = 0;
    for (QQuickItem *area : shownItems(page.view, "cellArea")) {
        QQuickItem *cell = area->parentItem();
        if (!cell->isVisible())
            continue;
        ++cells;
        SCOPED_TRACE(cell->property("shownID").toString().toStdString());
        pictures += shownItems(cell, "thumbnailImage").size();
        placeholders += shownItems(cell, "thumbnailPlaceholder").size();
        badges += shownItems(cell, "extensionBadge").size();
        for (QQuickItem *child : cell->childItems()) {
            if (!child->isVisible() || !child->isEnabled() || standing.contains(child->objectName()))
                continue;
            if (qstrcmp(child->metaObject()->className(), "QQuickLoader") == 0) {
                auto *item = child->property("item").value<QQuickItem *>();
                ASSERT_NE(item, nullptr) << "an empty loader is hidden";
                veils += item->objectName() == QLatin1String("busyVeil");
                EXPECT_TRUE(standing.contains(item->objectName())) << item->objectName().toStdString();
                continue;
            }
            ADD_FAILURE() << "in the pointer's way: " << child->metaObject()->className() << " "
                          << child->objectName().toStdString();
        }
    }
    EXPECT_GT(cells, 5);
    EXPECT_GT(pictures, 5);
    EXPECT_GT(placeholders, 0);
    EXPECT_GT(badges, 0);
    EXPECT_EQ(veils, 1);
    EXPECT_TRUE(page.harness.warnings().isEmpty()) << page.harness.warnings().join(u'\n').toStdString();
}

namespace {

// The scene a test writes (QML with the outlines' provider served), each of
// its `count` cells `cell` large and 10 points below the one before, drawn
// once their pictures are in.
class StackedCells
{
public:
    StackedCells(ViewHarness &harness, const char *qml)
        : m_harness(harness)
        , m_file(m_dir.filePath(QStringLiteral("Cells.qml")))
    {
        if (!harness.engine().imageProvider(QLatin1String(MediaFrameProvider::providerID)))
            harness.engine().addImageProvider(QLatin1String(MediaFrameProvider::providerID), new MediaFrameProvider);
        QFile file(m_file);
        m_written = file.open(QIODevice::WriteOnly) && file.write(qml) == qint64(qstrlen(qml));
    }
    bool written() const { return m_written; }

    // Empty when the scene could not be made (the harness's warnings say why).
    QList<QImage> draw(QVariantMap properties, QSize cell, int count)
    {
        properties.insert(QStringLiteral("cellWidth"), cell.width());
        properties.insert(QStringLiteral("cellHeight"), cell.height());
        QObject *scene = m_harness.create(QUrl::fromLocalFile(m_file), properties);
        if (!scene)
            return {};
        const QSize size(cell.width(), count * cell.height() + (count - 1) * 10);
        m_harness.render(scene, size);
        m_harness.waitForPictures();
        const QImage shot = m_harness.render(scene, size).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QList<QImage> cells;
        for (int i = 0; i < count; ++i)
            cells.append(shot.copy(QRect(QPoint(0, i * (cell.height() + 10)), cell)));
        return cells;
    }

private:
    ViewHarness &m_harness;
    QTemporaryDir m_dir;
    QString m_file;
    bool m_written = false;
};

} // namespace

// The outline a cell draws (one picture, its sides stretched) is, drawn by
// the renderer, the very pixels of the nine-patch with repeated sides the
// cells drew before, for the plain and the selected outline at cell sizes a
// row gives and at the smallest.
TEST(MediaView, ACellsOutlineDrawsThePixelsOfTheRepeatedNinePatch)
{
    // The outline as drawn before: the whole square with 64-pixel sides.
    class DrawnFrames : public QQuickImageProvider
    {
    public:
        DrawnFrames()
            : QQuickImageProvider(QQmlImageProviderBase::Image)
        {
        }
        QImage requestImage(const QString &id, QSize *size, const QSize &) override
        {
            const QStringList parts = id.split(u'/');
            const QImage image = parts.size() == 3
                ? MediaFrameProvider::draw(QColor(QLatin1Char('#') + parts[0]), parts[1].toInt(), parts[2].toDouble())
                : QImage();
            *size = image.size();
            return image;
        }
    };
    ViewHarness harness;
    harness.engine().addImageProvider(QStringLiteral("drawnframe"), new DrawnFrames);
    StackedCells scene(harness, R"(import QtQuick
Item {
    id: root
    required property string frame
    required property int cellWidth
    required property int cellHeight
    BorderImage {
        width: root.cellWidth
        height: root.cellHeight
        border { left: 8; right: 8; top: 8; bottom: 8 }
        horizontalTileMode: BorderImage.Repeat
        verticalTileMode: BorderImage.Repeat
        smooth: false
        source: "image://drawnframe/" + root.frame
    }
    BorderImage {
        y: root.cellHeight + 10
        width: root.cellWidth
        height: root.cellHeight
        border { left: 8; right: 8; top: 8; bottom: 8 }
        horizontalTileMode: BorderImage.Stretch
        verticalTileMode: BorderImage.Stretch
        smooth: false
        source: "image://mediaframe/" + root.frame
    }
}
)");
    ASSERT_TRUE(scene.written());
    for (const char *frame : { "0affffff/8/0.5", "0a84ff/8/2" }) {
        for (const QSize cell : { QSize(221, 220), QSize(347, 151), QSize(90, 500), QSize(16, 16), QSize(17, 83) }) {
            SCOPED_TRACE(QStringLiteral("%1 at %2x%3")
                             .arg(QLatin1String(frame))
                             .arg(cell.width())
                             .arg(cell.height())
                             .toStdString());
            const QList<QImage> drawn
                = scene.draw({ { QStringLiteral("frame"), QString::fromLatin1(frame) } }, cell, 2);
            ASSERT_EQ(drawn.size(), 2) << harness.warnings().join(u'\n').toStdString();
            const QImage &before = drawn[0];
            EXPECT_GT(before.pixelColor(cell.width() / 2, 0).alpha(), 0) << "the outline was drawn";
            EXPECT_EQ(before, drawn[1]);
        }
    }
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

// A picture that fills its cell carries the plain outline in itself: drawn,
// it is the very pixels of the picture cut to the outline's rounded corners
// with the cell's outline over it, at cell sizes a row gives and at the
// smallest, for opaque and clear pictures.
TEST(MediaView, APictureWithItsOutlineLaidInDrawsAsThePictureUnderTheOutline)
{
    // A picture with something in every pixel, at the size asked, its
    // outline laid in after a slash, or its corners only rounded as the
    // outline's after a tilde.
    class Pictures : public QQuickImageProvider
    {
    public:
        Pictures()
            : QQuickImageProvider(QQmlImageProviderBase::Image)
        {
        }
        QImage requestImage(const QString &id, QSize *size, const QSize &requested) override
        {
            const bool clear = id.startsWith(u"clear");
            QImage image(requested, clear ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    image.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x + y) % 256, clear ? 128 : 255));
            const qsizetype slash = id.indexOf(u'/');
            const qsizetype bar = id.indexOf(u'~');
            if (bar >= 0)
                image = MediaFrameProvider::rounded(image, id.mid(bar + 1).section(u'/', 1, 1).toInt());
            else if (slash >= 0)
                image = MediaFrameProvider::outlined(image, id.mid(slash + 1));
            *size = image.size();
            return image;
        }
    };
    ViewHarness harness;
    harness.engine().addImageProvider(QStringLiteral("pictures"), new Pictures);
    StackedCells scene(harness, R"(import QtQuick
Item {
    id: root
    required property string picture
    required property string frame
    required property int cellWidth
    required property int cellHeight
    Image {
        width: root.cellWidth
        height: root.cellHeight
        sourceSize: Qt.size(root.cellWidth, root.cellHeight)
        fillMode: Image.Pad
        smooth: false
        source: "image://pictures/" + root.picture + "~" + root.frame
        BorderImage {
            anchors.fill: parent
            border { left: 8; right: 8; top: 8; bottom: 8 }
            horizontalTileMode: BorderImage.Stretch
            verticalTileMode: BorderImage.Stretch
            smooth: false
            source: "image://mediaframe/" + root.frame
        }
    }
    Image {
        y: root.cellHeight + 10
        width: root.cellWidth
        height: root.cellHeight
        sourceSize: Qt.size(root.cellWidth, root.cellHeight)
        fillMode: Image.Pad
        smooth: false
        source: "image://pictures/" + root.picture + "/" + root.frame
    }
    Image {
        y: 2 * (root.cellHeight + 10)
        width: root.cellWidth
        height: root.cellHeight
        sourceSize: Qt.size(root.cellWidth, root.cellHeight)
        fillMode: Image.Pad
        smooth: false
        source: "image://pictures/" + root.picture
    }
}
)");
    ASSERT_TRUE(scene.written());
    for (const char *picture : { "opaque", "clear" }) {
        for (const char *frame : { "0affffff/8/0.5", "0a000000/8/0.5", "0a84ff/8/2" }) {
            for (const QSize cell :
                { QSize(221, 220), QSize(347, 151), QSize(90, 500), QSize(16, 16), QSize(17, 83) }) {
                SCOPED_TRACE(QStringLiteral("%1 %2 at %3x%4")
                                 .arg(QLatin1String(picture), QLatin1String(frame))
                                 .arg(cell.width())
                                 .arg(cell.height())
                                 .toStdString());
                const QList<QImage> drawn = scene.draw({ { QStringLiteral("picture"), QString::fromLatin1(picture) },
                                                           { QStringLiteral("frame"), QString::fromLatin1(frame) } },
                    cell, 3);
                ASSERT_EQ(drawn.size(), 3) << harness.warnings().join(u'\n').toStdString();
                const QImage &layered = drawn[0];
                const QImage &laidIn = drawn[1];
                const QImage &bare = drawn[2];
                EXPECT_NE(laidIn, bare) << "the outline was drawn";
                // The same pixels, but where the outline's edge lies over a
                // rounded corner's edge: laid into the picture, the two are
                // blended in the picture and then over what lies behind,
                // each rounded to eight bits, one step apart at most.
                ASSERT_EQ(layered.size(), laidIn.size());
                int furthest = 0;
                QString where;
                for (int y = 0; y < layered.height(); ++y)
                    for (int x = 0; x < layered.width(); ++x) {
                        const QRgb a = layered.pixel(x, y);
                        const QRgb b = laidIn.pixel(x, y);
                        const int apart = std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                            std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b)) });
                        if (apart > furthest) {
                            furthest = apart;
                            where = QString::asprintf("%d,%d %08x %08x", x, y, a, b);
                        }
                    }
                EXPECT_LE(furthest, 1) << where.toStdString();
            }
        }
    }
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

// Every row item holds as many cells as the longest row, so what few cells
// show is made only in those (another file's extension, the veil over the
// item whose preview is prepared), and a video's play mark is two shared
// pictures, never a shape of its own. Each follows its item when the cells
// show others.
TEST(MediaView, ACellMakesOnlyTheMarksItsItemShows)
{
    Page page;
    QList<MediaItem> items = library(60);
    page.model.setItems(items);
    page.model.previews.values.phase = DesignSystem::OperationPhase::running();
    page.model.previews.values.previewingItemID = items[3].id; // a video
    page.model.touch();
    page.render(QString());
    ASSERT_TRUE(shows(page.view, "mediaGrid")) << page.harness.warnings().join(u'\n').toStdString();

    // Every item of these names in the scene, hidden ones included.
    const std::function<void(QQuickItem *, const QString &, QList<QQuickItem *> &)> walk
        = [&](QQuickItem *item, const QString &name, QList<QQuickItem *> &found) {
              if (item->objectName() == name)
                  found.append(item);
              for (QQuickItem *child : item->childItems())
                  walk(child, name, found);
          };
    const auto everyItem = [&](const char *name) {
        QList<QQuickItem *> found;
        walk(qobject_cast<QQuickItem *>(page.view), QString::fromLatin1(name), found);
        return found;
    };
    int shownVideos = 0;
    const auto check = [&](const QList<MediaItem> &shownItems, const QString &previewing) {
        QHash<QString, MediaItem> byID;
        for (const MediaItem &item : shownItems)
            byID.insert(item.id, item);
        // The cell a mark lies in: its nearest item that follows an id.
        const auto cellOf = [](QQuickItem *mark) {
            QQuickItem *item = mark->parentItem();
            while (item && !item->property("shownID").isValid())
                item = item->parentItem();
            return item;
        };
        int videos = 0;
        int others = 0;
        for (const char *name : { "videoBadge", "extensionBadge", "busyVeil" }) {
            // Hidden cells included: a spare cell makes none (a video mark
            // only shows none).
            for (QQuickItem *mark : everyItem(name)) {
                if (qstrcmp(name, "videoBadge") == 0 && !mark->isVisible())
                    continue;
                QQuickItem *cell = cellOf(mark);
                ASSERT_NE(cell, nullptr) << name;
                const QString id = cell->property("shownID").toString();
                SCOPED_TRACE(std::string(name) + " " + id.toStdString());
                ASSERT_TRUE(cell->property("used").toBool());
                ASSERT_TRUE(byID.contains(id));
                EXPECT_TRUE(mark->isVisible());
                if (qstrcmp(name, "videoBadge") == 0) {
                    EXPECT_EQ(byID[id].type, MediaItem::MediaType::Video);
                    ++videos;
                } else if (qstrcmp(name, "extensionBadge") == 0) {
                    EXPECT_EQ(byID[id].type, MediaItem::MediaType::Other);
                    ASSERT_EQ(mark->childItems().size(), 1);
                    EXPECT_EQ(mark->childItems().first()->property("text").toString(), QStringLiteral("PNG"));
                    ++others;
                } else {
                    EXPECT_EQ(id, previewing);
                }
            }
        }
        // And every shown cell of a video or another file has its mark.
        shownVideos = 0;
        int shownOthers = 0;
        for (QQuickItem *image : ::shownItems(page.view, "thumbnailImage")) {
            const QString id = image->parentItem()->parentItem()->property("shownID").toString();
            shownVideos += byID.value(id).type == MediaItem::MediaType::Video;
            shownOthers += byID.value(id).type == MediaItem::MediaType::Other;
        }
        EXPECT_EQ(videos, shownVideos);
        EXPECT_EQ(others, shownOthers);
        EXPECT_EQ(everyItem("busyVeil").size(), previewing.isEmpty() ? 0 : 1);
        // No cell holds a shape: a symbol's multisampled layer in each cost
        // more than the rest of the cell. (The pointer rests off the rows,
        // so no selection circle shows its mark.)
        int shapes = 0;
        const std::function<void(QQuickItem *)> countShapes = [&](QQuickItem *item) {
            shapes += item->inherits("QQuickShape");
            for (QQuickItem *child : item->childItems())
                countShapes(child);
        };
        for (QQuickItem *row : everyItem("mediaRows"))
            countShapes(row);
        EXPECT_EQ(shapes, 0);
    };
    check(items, items[3].id);
    EXPECT_GT(shownVideos, 1);

    // The same cells showing other items: the marks go with the items.
    std::reverse(items.begin(), items.end());
    std::rotate(items.begin(), items.begin() + 2, items.end());
    page.model.setItems(items);
    page.model.previews.values.phase = DesignSystem::OperationPhase::idle();
    page.model.previews.values.previewingItemID.clear();
    page.model.touch();
    page.render(QString());
    ViewHarness::settle();
    check(items, QString());
    EXPECT_TRUE(page.harness.warnings().isEmpty()) << page.harness.warnings().join(u'\n').toStdString();
}

TEST(MediaView, TheListsReachTheGridAsTheModelHoldsThem)
{
    // Handed through QML as one opaque value: a list the script engine
    // turned into an array would reach the grid as a copy of every item.
    Page page;
    page.model.setItems(library(300, false));
    page.render(QStringLiteral("media-library-shared.png"));
    auto *grid = page.view->findChild<QQuickItem *>(QStringLiteral("mediaGrid"));
    ASSERT_NE(grid, nullptr);
    auto *rows = grid->property("rows").value<MediaGridModel *>();
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->items().size(), 300);
    EXPECT_EQ(rows->items().source().constData(),
        page.model.filters.values.filteredItems.value<QList<MediaItem>>().constData());
}

TEST(MediaView, NoPartOfThePageHoldsTheScannersList)
{
    // The page's parts hold the filtered lists, never the catalogue's own
    // through a binding: a script binding's wrapper would keep each list the
    // catalogue let go of alive until the engine next collected garbage.
    Page page;
    page.model.setItems(library(300, false));
    page.model.scanner.setItems(library(300, false)); // the catalogue's own list, the filtered one apart
    page.model.previews.values.viewerItemID = page.model.scanner.itemList().at(7).id;
    page.model.touch();
    page.render(QStringLiteral("media-library-catalogue.png"));
    ASSERT_TRUE(shows(page.view, "workingPage"));
    const auto *held = static_cast<const QList<MediaItem> *>(page.model.scanner.items.constData());
    EXPECT_TRUE(held->isDetached()) << "the catalogue is shared with a part of the page";
    EXPECT_EQ(page.state()->overlay(), MediaPageState::Overlay::Viewer) << "the viewer found its item";
}

TEST(MediaView, AFilteredListReplacedIsLetGoAtOnce)
{
    // Each new filtered list reaches the grid, the viewer's item and the
    // action bar, which must let the one before go: the filters make their
    // list anew at every catalogue revision, often with the same items, and
    // a part that kept its own equal list kept a second copy of all of it.
    struct Case
    {
        const char *name;
        int items;
    };
    for (const Case &c : { Case { "the same items made anew", 300 }, Case { "one item fewer", 299 } }) {
        SCOPED_TRACE(c.name);
        Page page;
        page.model.setItems(library(300, false));
        page.model.scanner.setItems(library(300, false)); // the catalogue's own list, the filtered one apart
        page.model.previews.values.viewerItemID = page.model.scanner.itemList().at(7).id;
        page.model.touch();
        page.render(QStringLiteral("media-library-replaced.png"));
        ASSERT_TRUE(shows(page.view, "workingPage"));
        const QList<MediaItem> before = page.model.filters.values.filteredItems.value<QList<MediaItem>>();
        page.model.filters.values.filteredItems = QVariant::fromValue(library(c.items, false));
        page.model.touch();
        QCoreApplication::processEvents();
        auto *grid = page.view->findChild<QQuickItem *>(QStringLiteral("mediaGrid"));
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->property("rows").value<MediaGridModel *>()->items().size(), c.items);
        EXPECT_TRUE(before.isDetached()) << "a part of the page still holds the list it was handed before";
    }
}
