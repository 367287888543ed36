// SPDX-License-Identifier: GPL-3.0-or-later
// The media page's grid as it scrolls: the rows it keeps, the wheel, coming
// to rest, and the thumbnails it draws and keeps.
#include "MediaViewFixture.h"

#include "DesignSystem/DesignTokens.h"

#include <cmath>

#include <QScopeGuard>

using namespace Qivo;
using namespace QivoTest;
using namespace MediaViewTesting;

TEST(MediaView, TheGridKeepsOnlyTheRowsNearTheScreen)
{
    // Moved to the end of a long library and back, the list pools the rows
    // it leaves and builds only those near the screen: a jump that built the
    // rows on the way would hold every thumbnail in memory at once.
    Page page;
    const QList<MediaItem> items = library(3000, false);
    page.model.setItems(items);
    page.render(QStringLiteral("media-library-long.png"));
    auto *rows = page.view->findChild<QQuickItem *>(QStringLiteral("mediaRows"));
    ASSERT_NE(rows, nullptr);
    const auto cellsAlive = [&] {
        int cells = 0;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
            cells += node->objectName() == QLatin1String("thumbnailImage");
            for (QQuickItem *child : node->childItems())
                walk(child);
        };
        walk(rows);
        return cells;
    };
    const int onFirstScreen = cellsAlive();
    ASSERT_GT(onFirstScreen, 0);
    QMetaObject::invokeMethod(rows, "positionViewAtEnd");
    page.harness.render(page.host, QSize(1280, 820));
    EXPECT_GT(rows->property("contentY").toDouble(), 10000);
    QMetaObject::invokeMethod(rows, "positionViewAtBeginning");
    page.harness.render(page.host, QSize(1280, 820));
    const int alive = cellsAlive();
    EXPECT_LE(alive, 3 * onFirstScreen);
    // The scanner hears only of the items at the top again: pooled rows
    // let go of theirs.
    QSet<QString> nearTheTop;
    for (int i = 0; i < alive; ++i)
        nearTheTop.insert(items[i].id);
    EXPECT_TRUE(page.model.scanner.visible.contains(items.first().id));
    EXPECT_TRUE(nearTheTop.contains(page.model.scanner.visible));
}

TEST(MediaView, TheGridBuildsTheRowsOfTheNextNotchesAndNoFurther)
{
    // The row a wheel notch brings was made, its pictures asked for, a notch
    // before it shows; a row past the next two notches holds its cells and
    // pictures for nothing a scroll shows sooner. With the desktop's wheel
    // lines the room follows the notch.
    Page page;
    page.model.setItems(library(3000, false));
    page.render(QStringLiteral("media-rows-ahead.png"));
    auto *rows = page.view->findChild<QQuickItem *>(QStringLiteral("mediaRows"));
    ASSERT_NE(rows, nullptr);
    QStyleHints *hints = QGuiApplication::styleHints();
    const int desktopLines = hints->wheelScrollLines();
    const auto restore = qScopeGuard([&] { hints->setWheelScrollLines(desktopLines); });
    quint64 timestamp = 1000;
    for (const int lines : { desktopLines, 10 }) {
        hints->setWheelScrollLines(lines);
        const double notch = lines * MediaGridModel::wheelLinePixels;
        for (int step = 0; step < 6; ++step) {
            turnWheel(rows, -120, timestamp);
            page.harness.render(page.host, QSize(1280, 820));
            const double bottom = rows->property("contentY").toDouble() + rows->height();
            double builtTo = 0;
            int pastTheNotches = 0;
            std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
                if (node->isVisible() && node->property("cells").isValid()) {
                    builtTo = std::max(builtTo, node->y() + node->height());
                    pastTheNotches += node->y() > bottom + 2 * notch + MediaGridModel::spacing;
                    return;
                }
                for (QQuickItem *child : node->childItems())
                    walk(child);
            };
            walk(rows);
            SCOPED_TRACE(testing::Message() << lines << " lines a notch, step " << step);
            EXPECT_GE(builtTo, bottom + notch) << "the next notch's rows are made";
            EXPECT_EQ(pastTheNotches, 0);
        }
    }
}

TEST(MediaView, AWheelNotchMovesTheRowsAtOnceAndNoFurther)
{
    // One frame a notch: the list's own wheel started a flick that drew
    // about eight, each costing a whole frame of the grid.
    Page page;
    page.model.setItems(library(3000, false));
    page.render(QStringLiteral("media-wheel.png"));
    auto *rows = page.view->findChild<QQuickItem *>(QStringLiteral("mediaRows"));
    ASSERT_NE(rows, nullptr);
    auto *window = rows->window();
    ASSERT_NE(window, nullptr);
    const double notch = QGuiApplication::styleHints()->wheelScrollLines() * MediaGridModel::wheelLinePixels;
    quint64 timestamp = 1000;
    const auto turn = [&](int angle) { turnWheel(rows, angle, timestamp); };
    const double top = rows->property("contentY").toDouble();
    turn(-120);
    EXPECT_DOUBLE_EQ(rows->property("contentY").toDouble(), top + notch);
    EXPECT_FALSE(rows->property("moving").toBool()) << "no flick follows";
    turn(-120);
    turn(120);
    EXPECT_DOUBLE_EQ(rows->property("contentY").toDouble(), top + notch);
    turn(120);
    turn(120);
    EXPECT_DOUBLE_EQ(rows->property("contentY").toDouble(), top) << "stops at the first row";
    QMetaObject::invokeMethod(rows, "positionViewAtEnd");
    page.harness.render(page.host, QSize(1280, 820));
    const double end = rows->property("contentY").toDouble();
    ASSERT_GT(end, 10000);
    turn(-120);
    const double last = rows->property("contentY").toDouble();
    // Against the last row as it stands: where the list placed its end
    // before building the rows around it is an estimate, a few pixels off.
    double lastRowBottom = 0;
    for (QQuickItem *row : rows->property("contentItem").value<QQuickItem *>()->childItems()) {
        if (row->isVisible() && row->property("cells").isValid())
            lastRowBottom = std::max(lastRowBottom, row->y() + row->height());
    }
    EXPECT_NEAR(last + rows->height(), lastRowBottom + rows->property("bottomMargin").toDouble(), 0.5)
        << "stops below the last row";
    turn(-120);
    EXPECT_DOUBLE_EQ(rows->property("contentY").toDouble(), last);
}

TEST(MediaView, TheGridComesToRestWhenAScrollStops)
{
    // A list with a current row moves an invisible highlight after it at
    // 400 px/s: after a long scroll it drew a frame every vsync for half a
    // minute with nothing moving on screen. Whatever the scroll, nothing
    // animates two seconds after it stops.
    struct Case
    {
        const char *name;
        std::function<void(QQuickItem *rows, quint64 &timestamp)> scroll;
    };
    const auto toTheEnd = [](QQuickItem *rows, quint64 &timestamp) {
        double last = -1;
        while (rows->property("contentY").toDouble() != last) {
            last = rows->property("contentY").toDouble();
            turnWheel(rows, -120, timestamp);
        }
    };
    const Case cases[] = {
        { "wheel to the end", toTheEnd },
        { "wheel to the end and back up a screen",
            [&](QQuickItem *rows, quint64 &timestamp) {
                toTheEnd(rows, timestamp);
                for (int i = 0; i < 14; ++i)
                    turnWheel(rows, 120, timestamp);
            } },
        { "a few notches",
            [](QQuickItem *rows, quint64 &timestamp) {
                for (int i = 0; i < 5; ++i)
                    turnWheel(rows, -120, timestamp);
            } },
        { "to the end at once and back to the top",
            [](QQuickItem *rows, quint64 &) {
                QMetaObject::invokeMethod(rows, "positionViewAtEnd");
                ViewHarness::settle();
                QMetaObject::invokeMethod(rows, "positionViewAtBeginning");
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        // A picture fades in as the application shows it by default.
        page.view->setProperty("reduceMotion", false);
        page.model.setItems(library(1500, false));
        page.render({});
        auto *rows = page.view->findChild<QQuickItem *>(QStringLiteral("mediaRows"));
        ASSERT_NE(rows, nullptr);
        SteppedAnimations animations;
        quint64 timestamp = 1000;
        c.scroll(rows, timestamp);
        ViewHarness::settle();
        animations.run(2000);
        const QStringList changing = stillChanging(animations, qobject_cast<QQuickItem *>(page.host), 1000);
        EXPECT_TRUE(changing.isEmpty()) << "still animating two seconds after the scroll: "
                                        << changing.join(QStringLiteral(", ")).toStdString();
    }
}

TEST(MediaView, AThumbnailArrivingRedrawsItsOwnCellAlone)
{
    Page page;
    const QList<MediaItem> items = library(600, false);
    page.model.setItems(items);
    page.render(QStringLiteral("media-placeholders.png"));
    auto *grid = page.view->findChild<QQuickItem *>(QStringLiteral("mediaGrid"));
    ASSERT_NE(grid, nullptr);
    auto *rows = grid->property("rows").value<MediaGridModel *>();
    ASSERT_NE(rows, nullptr);
    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy filtered(&page.model.filters, &MediaFiltersSource::filteredItemsChanged);
    const auto readyImages = [&] {
        int ready = 0;
        for (QQuickItem *image : shownItems(page.view, "thumbnailImage"))
            ready += image->property("status").toInt() == 1; // Image.Ready
        return ready;
    };
    ASSERT_EQ(readyImages(), 0);
    // The placeholders show their kind's symbol, one picture for each kind
    // however many cells show it.
    const auto symbols = shownItems(page.view, "placeholderSymbol");
    ASSERT_GT(symbols.size(), 10);
    QSet<QString> symbolSources;
    for (QQuickItem *symbol : symbols) {
        EXPECT_EQ(symbol->property("status").toInt(), 1); // Image.Ready
        symbolSources.insert(symbol->property("source").toString());
    }
    EXPECT_EQ(symbolSources.size(), 3) << "a photo, a video and a file symbol";

    // The third item of the first row, and one far below the screen.
    for (const int position : { 2, 590 }) {
        SCOPED_TRACE(position);
        changed.clear();
        page.model.scanner.setThumbnail(items[position].id, jpeg(picture(position, QSize(320, 240))));
        ASSERT_EQ(changed.count(), 1);
        const int row = changed[0][0].toModelIndex().row();
        EXPECT_EQ(changed[0][1].toModelIndex().row(), row);
        EXPECT_LE(rows->rows()[row].lower, position);
        EXPECT_GT(rows->rows()[row].upper, position);
    }
    EXPECT_EQ(reset.count() + inserted.count() + removed.count(), 0);
    EXPECT_EQ(filtered.count(), 0) << "the filtered list is not handed over again";
    page.render(QStringLiteral("media-one-thumbnail.png"));
    EXPECT_EQ(readyImages(), 1);
}

TEST(MediaView, APictureFadesInOnlyWhereItIsSeen)
{
    // Rows in the list's cache buffer are built but outside its window: a
    // picture landing there shows at once, where a fade would draw frames
    // of nothing seen (a long scroll left a core busy with them). On screen
    // it still fades in.
    Page page;
    page.view->setProperty("reduceMotion", false);
    const QList<MediaItem> items = library(600, false);
    page.model.setItems(items);
    page.render(QStringLiteral("media-motion-placeholders.png"));
    auto *list = page.view->findChild<QQuickItem *>(QStringLiteral("mediaRows"));
    ASSERT_NE(list, nullptr);
    // The first cell of the top row on screen and of the top row built
    // below the window.
    QList<QQuickItem *> rows;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
        if (node->property("cells").isValid()) {
            if (node->isVisible())
                rows.append(node);
            return;
        }
        for (QQuickItem *child : node->childItems())
            walk(child);
    };
    walk(list);
    // The window's bottom brought to the end of the row it cuts, so the next
    // row starts in the cache buffer, a spacing below the window.
    for (QQuickItem *row : std::as_const(rows)) {
        const double rowBottom = row->y() + row->height();
        if (row->y() < list->property("contentY").toDouble() + list->height()
            && rowBottom > list->property("contentY").toDouble() + list->height()) {
            list->setProperty("contentY", rowBottom - list->height());
            break;
        }
    }
    page.harness.render(page.host, QSize(1280, 820));
    rows.clear();
    walk(list);
    std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    struct Cell
    {
        QQuickItem *image = nullptr;
        QString id;
    };
    Cell seen;
    Cell unseen;
    const double top = list->property("contentY").toDouble();
    const double bottom = top + list->height();
    for (QQuickItem *row : std::as_const(rows)) {
        const bool onScreen = row->property("inView").toBool();
        EXPECT_EQ(onScreen, row->y() + row->height() > top && row->y() < bottom) << "row at " << row->y();
        Cell &slot = onScreen ? seen : unseen;
        const QList<QQuickItem *> images = shownItems(row, "thumbnailImage");
        if (!slot.image && !images.isEmpty())
            // The picture's cell is its frame's parent.
            slot = { images.first(), images.first()->parentItem()->parentItem()->property("shownID").toString() };
    }
    ASSERT_NE(seen.image, nullptr);
    ASSERT_NE(unseen.image, nullptr) << "no row built in the cache buffer";
    for (const Cell &cell : { seen, unseen })
        page.model.scanner.setThumbnail(cell.id, jpeg(picture(7, QSize(320, 240))));
    const auto ready = [](const Cell &cell) { return cell.image->property("status").toInt() == 1; };
    // Decoded on the provider's thread; CTest's timeout bounds one that never ends.
    while (!ready(seen) || !ready(unseen))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    EXPECT_EQ(unseen.image->opacity(), 1.0) << "shown at once outside the window";
    EXPECT_LT(seen.image->opacity(), 1.0) << "fading in on screen";
}

TEST(MediaView, APictureACellLetsGoIsNotKept)
{
    // A cell's picture is its item at its size, the cell's alone: one the
    // cells let go (here for pictures at a new size, when the width moves
    // the rows) is freed, not kept in the engine's picture cache beside the
    // decoded thumbnail it is scaled from. Asked for again, it is made
    // again from the decoded thumbnail.
    Page page;
    const QList<MediaItem> items = library(6);
    page.model.setItems(items);
    page.render(QStringLiteral("media-picture-let-go.png"));
    auto *view = qobject_cast<QQuickItem *>(page.view);
    auto *rows = page.view->findChild<QQuickItem *>(QStringLiteral("mediaRows"));
    ASSERT_NE(rows, nullptr);
    // The picture of the first item, where a cell shows it.
    const auto firstPicture = [&]() -> QQuickItem * {
        for (QQuickItem *shown : shownItems(page.view, "thumbnailImage")) {
            if (shown->parentItem()->parentItem()->property("shownID").toString() == items.first().id)
                return shown;
        }
        return nullptr;
    };
    ASSERT_NE(firstPicture(), nullptr);
    const QSizeF shownAt = firstPicture()->property("sourceSize").toSizeF();

    view->setWidth(1100);
    page.render(QStringLiteral("media-picture-let-go-narrower.png"));
    ASSERT_NE(firstPicture(), nullptr);
    ASSERT_NE(firstPicture()->property("sourceSize").toSizeF(), shownAt) << "the narrower rows change the cell";

    // Laid out at the first width again, and nothing else run: a picture
    // still kept would be ready at once, one asked for again is loading
    // until its reply comes through the event loop.
    view->setWidth(1280);
    rows->ensurePolished();
    QQuickItem *image = firstPicture();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->property("sourceSize").toSizeF(), shownAt);
    EXPECT_EQ(image->property("status").toInt(), 2) << "asked for again (Image.Loading), not kept";
    page.render(QStringLiteral("media-picture-let-go-again.png"));
    EXPECT_EQ(firstPicture()->property("status").toInt(), 1); // Image.Ready
}

TEST(MediaView, DecodedThumbnailsStayBoundedOverAScrollOfTheWholeLibrary)
{
    MediaThumbnailImages &images = MediaThumbnailImages::shared();
    images.clear();
    Page page;
    page.model.setItems(library(700));
    page.render(QStringLiteral("media-bounded.png"));
    auto *rows = page.view->findChild<QQuickItem *>(QStringLiteral("mediaRows"));
    ASSERT_NE(rows, nullptr);
    QMetaObject::invokeMethod(rows, "positionViewAtEnd");
    page.harness.render(page.host, QSize(1280, 820));
    const double end = rows->property("contentY").toDouble();
    QMetaObject::invokeMethod(rows, "positionViewAtBeginning");
    QSet<QString> shown;
    qsizetype most = 0;
    for (double y = 0; y <= end; y += 600) {
        rows->setProperty("contentY", y);
        page.render(QString());
        for (QQuickItem *image : shownItems(page.view, "thumbnailImage"))
            if (image->property("status").toInt() == 1)
                shown.insert(image->property("source").toString());
        most = std::max(most, images.cache().count());
    }
    EXPECT_GT(shown.size(), 3 * MediaThumbnailImages::countLimit) << "the scroll showed more than the bound";
    EXPECT_LE(most, MediaThumbnailImages::countLimit);
    EXPECT_LE(images.cache().totalCost(), MediaThumbnailImages::costLimit);
    images.clear();
}

// The grid's list emptied under it and read again, as when the phone's
// daemon restarts and the catalogue is read anew (whole, or in parts whose
// first lacks the item at the top): the list goes back to where it stood,
// the same item at its top at the same offset. Another phone's list, the
// user's own wheel meanwhile and another filter are not taken back there.
TEST(MediaView, TheGridGoesBackToItsPlaceWhenItsListComesBack)
{
    const QList<MediaItem> items = library(3000, false);
    const struct
    {
        const char *name;
        QList<int> lists; // the lengths of the lists that come, in turn
        QString phone = {}; // of the lists that come; null: the same phone
        bool wheelMeanwhile = false;
        bool placeKept = true;
    } cases[] = {
        { "emptied, then read whole", { 0, 3000 } },
        { "emptied, then read in parts", { 0, 20, 600, 3000 } },
        { "shorter, then whole", { 20, 3000 } },
        { "emptied while the phone was gone a while", { 0, 3000 }, QStringLiteral("") },
        { "another phone's list", { 0, 3000 }, QStringLiteral("UDID-2"), false, false },
        { "the wheel turned meanwhile", { 0, 20, 3000 }, {}, true, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        page.model.setItems(items);
        page.render(QStringLiteral("media-place.png"));
        auto *rows = page.view->findChild<QQuickItem *>(QStringLiteral("mediaRows"));
        ASSERT_NE(rows, nullptr);
        // The item at the list's top, and how far into its row the top lies.
        const auto place = [&]() -> std::pair<QString, double> {
            const double top = rows->property("contentY").toDouble();
            for (QQuickItem *row : rows->property("contentItem").value<QQuickItem *>()->childItems()) {
                if (row->isVisible() && row->property("cells").isValid() && row->y() <= top
                    && top < row->y() + row->height() + MediaGridModel::spacing)
                    return { items.value(row->property("lower").toInt()).id, top - row->y() };
            }
            return { QString(), 0 };
        };
        quint64 timestamp = 1000;
        for (int notch = 0; notch < 37; ++notch)
            turnWheel(rows, -120, timestamp);
        page.harness.render(page.host, QSize(1280, 820));
        const auto before = place();
        ASSERT_FALSE(before.first.isEmpty());
        ASSERT_GT(rows->property("contentY").toDouble(), 2000);
        if (!c.phone.isNull())
            page.view->setProperty("udid", c.phone);
        for (const int length : c.lists) {
            page.model.setItems(items.mid(0, length));
            page.harness.render(page.host, QSize(1280, 820));
            if (c.wheelMeanwhile && length > 0 && length < 3000) {
                turnWheel(rows, 120, timestamp);
                page.harness.render(page.host, QSize(1280, 820));
            }
        }
        if (c.phone.isEmpty() && !c.phone.isNull())
            page.view->setProperty("udid", QStringLiteral("UDID-1"));
        page.harness.render(page.host, QSize(1280, 820));
        const auto after = place();
        if (c.placeKept) {
            EXPECT_EQ(after.first, before.first);
            EXPECT_NEAR(after.second, before.second, 0.5);
        } else {
            EXPECT_NE(after.first, before.first);
        }
    }
    // Another filter chosen while the list was away: its list is not taken
    // back to the old one's place.
    Page page;
    page.model.setItems(items);
    page.render(QStringLiteral("media-place.png"));
    auto *rows = page.view->findChild<QQuickItem *>(QStringLiteral("mediaRows"));
    ASSERT_NE(rows, nullptr);
    quint64 timestamp = 1000;
    for (int notch = 0; notch < 37; ++notch)
        turnWheel(rows, -120, timestamp);
    page.harness.render(page.host, QSize(1280, 820));
    const double scrolled = rows->property("contentY").toDouble();
    page.model.setItems({});
    page.harness.render(page.host, QSize(1280, 820));
    page.model.filters.values.selectedFilter = MediaBrowse::TypeFilter::Video;
    page.model.touch();
    page.model.setItems(items);
    page.harness.render(page.host, QSize(1280, 820));
    EXPECT_LT(rows->property("contentY").toDouble(), scrolled);
}

// Every cell's picture is cut to the cell's rounded outline, as the
// duplicates tiles' pictures are: each corner pixel of a shown picture is
// what the window draws behind the grid, in a plain cell and in a selected
// one, whose accent frame the picture's corner no longer sticks out past.
// The middle is the picture's.
TEST(MediaView, EveryCellsPictureHasRoundedCorners)
{
    Page page;
    const QList<MediaItem> items = library(40, true);
    page.model.filters.values.selectedItems = { items[0].id, items[2].id };
    page.model.setItems(items);
    const QImage frame = page.render(QStringLiteral("media-cell-corners.png"));
    const qreal dpr = frame.devicePixelRatio();
    const auto at = [&](QPointF p) { return frame.pixel(QPoint(int(p.x() * dpr), int(p.y() * dpr))); };
    const auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    int checked = 0;
    int selected = 0;
    for (QQuickItem *image : shownItems(page.view, "thumbnailImage")) {
        QQuickItem *cell = image->parentItem()->parentItem();
        const QString id = cell->property("shownID").toString();
        if (image->property("status").toInt() != 1 || id.isEmpty())
            continue;
        const QRectF rect = cell->mapRectToScene(QRectF(0, 0, cell->width(), cell->height()));
        if (rect.top() < 8 || rect.bottom() > 740)
            continue;
        SCOPED_TRACE(id.toStdString());
        // The picture's edges as drawn: from its middle out to the first
        // pixel of what lies behind, along its middle row and column.
        // The gap above the cell's row.
        const QRgb gap = at(QPointF(rect.center().x(), rect.top() - 4));
        const auto edge = [&](QPoint from, QPoint step) {
            QPoint p = from;
            // The cell's own faint fill and outline, where the picture leaves
            // room, are no picture.
            while (distance(frame.pixel(p + step), gap) > 64 && frame.rect().contains(p + step * 2))
                p += step;
            return p;
        };
        const QPoint middle = rect.center().toPoint();
        const int left = edge(middle, QPoint(-1, 0)).x();
        const int right = edge(middle, QPoint(1, 0)).x();
        const int top = edge(middle, QPoint(0, -1)).y();
        const int bottom = edge(middle, QPoint(0, 1)).y();
        ASSERT_GT(right - left, 20);
        ASSERT_GT(bottom - top, 20);
        // What the window draws behind the grid, which the picture's corners
        // carry (the page stands on no window background here).
        const QColor glow = DesignSystem::DesignTokens::canvasGlow();
        const QColor canvas = DesignSystem::DesignTokens::canvas();
        const QRgb behind = qRgb(qRound(canvas.red() * 0.58 + glow.red() * 0.42),
            qRound(canvas.green() * 0.58 + glow.green() * 0.42), qRound(canvas.blue() * 0.58 + glow.blue() * 0.42));
        for (const QPointF corner : { QPointF(left + 1, top + 1), QPointF(right - 1, top + 1),
                 QPointF(left + 1, bottom - 1), QPointF(right - 1, bottom - 1) })
            EXPECT_LT(distance(at(corner), behind), 24) << std::hex << at(corner) << " behind " << behind << std::dec
                                                        << " at " << corner.x() << "," << corner.y();
        EXPECT_GT(distance(at(rect.center()), behind), 16) << "the picture shows";
        ++checked;
        selected += page.model.filters.values.selectedItems.contains(id);
    }
    EXPECT_GE(checked, 10);
    EXPECT_EQ(selected, 2);
}

// A cell's picture is let go once its texture is made: the cells near the
// top, dropped on a scroll to the end and made again on the way back, show
// every picture they showed before.
TEST(MediaView, EveryCellShowsItsPictureAgainAfterAScrollAwayAndBack)
{
    Page page;
    page.model.setItems(library(600));
    auto *rows = page.view->findChild<QQuickItem *>(QStringLiteral("mediaRows"));
    ASSERT_NE(rows, nullptr);
    // What each ready picture wholly on screen draws, by its source.
    const auto drawn = [&](const QImage &frame) {
        QMap<QString, QImage> pictures;
        const qreal dpr = frame.devicePixelRatio();
        for (QQuickItem *image : shownItems(page.view, "thumbnailImage")) {
            // Inside its edges, which a row at another fraction of a pixel
            // draws a pixel further.
            const QPointF at = image->mapToScene(QPointF(0, 0));
            const QRect rect(QPoint(int(std::ceil(at.x())) + 2, int(std::ceil(at.y())) + 2),
                QSize(int(image->width()) - 5, int(image->height()) - 5));
            if (image->property("status").toInt() == 1 && rect.top() >= 0 && rect.bottom() < 740)
                pictures.insert(
                    image->property("source").toString(), frame.copy(QRect(rect.topLeft() * dpr, rect.size() * dpr)));
        }
        return pictures;
    };
    const QMap<QString, QImage> before = drawn(page.render(QStringLiteral("media-scroll-back-before.png")));
    ASSERT_GE(before.size(), 8);

    QMetaObject::invokeMethod(rows, "positionViewAtEnd");
    const QMap<QString, QImage> atTheEnd = drawn(page.render(QString()));
    ASSERT_FALSE(atTheEnd.isEmpty());
    EXPECT_FALSE(atTheEnd.contains(before.firstKey())) << "the top's cells were let go";
    QMetaObject::invokeMethod(rows, "positionViewAtBeginning");
    const QMap<QString, QImage> after = drawn(page.render(QStringLiteral("media-scroll-back-after.png")));
    EXPECT_EQ(after.keys(), before.keys());
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QImage &was = it.value();
        const QImage now = after.value(it.key());
        ASSERT_EQ(now.size(), was.size());
        int unlike = 0;
        for (int y = 0; y < was.height(); ++y)
            for (int x = 0; x < was.width(); ++x) {
                const QRgb a = was.pixel(x, y);
                const QRgb b = now.pixel(x, y);
                unlike += std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)) })
                    > 8;
            }
        EXPECT_LE(unlike, was.width() * was.height() / 50) << "the cell draws what it drew before";
    }
}
