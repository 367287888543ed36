#include "FakeMediaModel.h"

#include "DesignSystem/MenuCard.h"
#include "Media/Pages/MediaGridModel.h"
#include "Media/Pages/MediaPageState.h"
#include "Media/Pages/MediaPhotoViewerModel.h"
#include "Media/PhotoLibrary/MediaThumbnailImages.h"
#include "MessageCatcher.h"
#include "Platform/FileChooser/FallbackFileChooser.h"
#include "Platform/Text/Localized.h"
#include "Platform/Text/Localizer.h"
#include "Platform/Time/ManualClock.h"
#include "ViewHarness.h"
#include "ViewItems.h"

#include <QAnimationDriver>
#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Qivo;
using namespace QivoTest;

namespace {

// Where a person looks at the pages: $QIVO_RENDER_DIR, else nowhere.
void keep(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
    if (!folder.isEmpty() && !name.isEmpty())
        image.save(QDir(folder).filePath(name));
}

QImage picture(int i, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor::fromHsv((i * 37) % 360, 120, 200));
    gradient.setColorAt(1, QColor::fromHsv((i * 37 + 80) % 360, 160, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QColor(255, 255, 255, 200));
    painter.drawEllipse(QPoint(size.width() / 3, size.height() / 3), size.height() / 6, size.height() / 6);
    return image;
}

QByteArray jpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 70);
    return bytes;
}

QList<MediaItem> library(int n, bool thumbnails = true)
{
    QList<MediaItem> items;
    for (int i = 0; i < n; ++i) {
        MediaItem item;
        const bool portrait = i % 4 == 1;
        const bool video = i % 7 == 3;
        const bool other = i == 5;
        item.id = QStringLiteral("/DCIM/100APPLE/IMG_%1").arg(i, 4, 10, QLatin1Char('0'));
        item.name = item.id.section(u'/', -1)
            + (other        ? QStringLiteral(".PNG")
                    : video ? QStringLiteral(".MOV")
                            : QStringLiteral(".HEIC"));
        item.id += item.name.right(4);
        item.size = 2'000'000 + i * 137'000;
        item.type = other ? MediaItem::MediaType::Other
            : video       ? MediaItem::MediaType::Video
                          : MediaItem::MediaType::Photo;
        item.pixelWidth = portrait ? 3024 : (i % 9 == 0 ? 4032 * 2 : 4032);
        item.pixelHeight = portrait ? 4032 : 3024;
        item.date = QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC).addSecs(-3600 * i);
        if (thumbnails && i % 11 != 10)
            item.thumbnailData
                = jpeg(picture(i, QSize(item.pixelWidth, item.pixelHeight).scaled(320, 320, Qt::KeepAspectRatio)));
        items.append(item);
    }
    return items;
}

void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (!item->isVisible())
        return;
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, found);
}

QList<QQuickItem *> shownItems(QObject *root, const char *name)
{
    QList<QQuickItem *> found;
    if (auto *item = qobject_cast<QQuickItem *>(root))
        collect(item, QString::fromLatin1(name), found);
    return found;
}

bool shows(QObject *root, const char *name)
{
    return !shownItems(root, name).isEmpty();
}

QStringList shownTexts(QQuickItem *item)
{
    QStringList texts;
    if (!item->isVisible() || item->opacity() == 0)
        return texts;
    if (item->inherits("QQuickText"))
        texts.append(item->property("text").toString());
    for (QQuickItem *child : item->childItems())
        texts.append(shownTexts(child));
    return texts;
}

// The page in a menu-card host with a presenter, as the window hosts it.
struct Page
{
    Page()
    {
        presenter.reduceMotion = [] { return true; };
        presenter.schedule = [](int, std::function<void()> step) { step(); };
        // Handed to QML through invokables too: the test owns them, not the engine.
        for (QObject *object :
            std::initializer_list<QObject *> { &presenter, &model, &strings, &model.scanner, &model.filters,
                &model.library, &model.exports, &model.deletion, &model.previews, &model.duplicateScan })
            QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        host = harness.create(QStringLiteral("Qivo.DesignSystem"), QStringLiteral("MenuCardHost"),
            { { QStringLiteral("presenter"), QVariant::fromValue(&presenter) } });
        // The harness keeps one root: the page is made beside it, in its engine.
        component = std::make_unique<QQmlComponent>(&harness.engine());
        component->loadUrl(QUrl(QStringLiteral("qrc:/qt/qml/Qivo/Media/Pages/MediaView.qml")));
        view = component->createWithInitialProperties(
            { { QStringLiteral("media"), QVariant::fromValue(static_cast<QObject *>(&model)) },
                { QStringLiteral("strings"), QVariant::fromValue(&strings) }, { QStringLiteral("connected"), true },
                { QStringLiteral("udid"), QStringLiteral("UDID-1") },
                { QStringLiteral("connectionID"), QStringLiteral("c1") }, { QStringLiteral("reduceMotion"), true } });
        for (const QQmlError &error : component->errors())
            errors.append(error.toString());
        ownedView.reset(view);
        if (host && view) {
            // Under the host, below its menu card layer.
            auto *page = qobject_cast<QQuickItem *>(view);
            page->setParentItem(qobject_cast<QQuickItem *>(host));
            page->setSize(QSizeF(1280, 820));
        }
    }
    MediaPageState *state() const { return view->property("pageState").value<MediaPageState *>(); }

    // Draws the page once the thumbnails it asked for are decoded.
    QImage render(const QString &file)
    {
        QImage frame = harness.render(host, QSize(1280, 820));
        // Waits for the decodes however long a loaded machine takes; CTest's
        // timeout bounds a decode that never ends.
        while (loading())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        frame = harness.render(host, QSize(1280, 820));
        keep(frame, file);
        return frame;
    }
    bool loading() const
    {
        for (QQuickItem *image : shownItems(view, "thumbnailImage")) {
            if (image->property("status").toInt() == 2) // Image.Loading
                return true;
        }
        return false;
    }
    QStringList texts() const { return shownTexts(qobject_cast<QQuickItem *>(view)); }

    FakeMediaModel model;
    Localizer strings;
    DesignSystem::MenuCardPresenter presenter;
    ViewHarness harness;
    QObject *host = nullptr;
    QObject *view = nullptr;
    std::unique_ptr<QQmlComponent> component;
    std::unique_ptr<QObject> ownedView;
    QStringList errors;
};

// The shown item (a menu card's row, a switch's segment) that the pointer
// finds under that title: a button whose title or text reads it.
QQuickItem *buttonTitled(QQuickItem *item, const QString &title)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->inherits("QQuickAbstractButton")) {
        const QVariant own = item->property("title");
        const auto *content = item->property("contentItem").value<QQuickItem *>();
        if ((own.isValid() && own.toString() == title)
            || (!own.isValid() && content && content->property("text").toString() == title))
            return item;
    }
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = buttonTitled(child, title))
            return found;
    }
    return nullptr;
}

// One wheel notch (120 units a notch) over the middle of the rows, as a
// mouse wheel sends it.
void turnWheel(QQuickItem *rows, int angle, quint64 &timestamp)
{
    QQuickWindow *window = rows->window();
    const QPointF at = rows->mapToScene(QPointF(rows->width() / 2, rows->height() / 2));
    QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    event.setTimestamp(timestamp += 50);
    QCoreApplication::sendEvent(window, &event);
}

// The animations' clock while it lives: time moves only when the test
// advances it, a frame at a time, so what still animates after a scroll is
// seen without waiting for it.
class SteppedAnimations : public QAnimationDriver
{
public:
    SteppedAnimations() { install(); }
    ~SteppedAnimations() override { uninstall(); }
    SteppedAnimations(const SteppedAnimations &) = delete;
    SteppedAnimations &operator=(const SteppedAnimations &) = delete;

    qint64 elapsed() const override { return m_ms; }
    // Runs `ms` of animation, a 60 Hz frame at a time, with the events and
    // frames each brings.
    void run(int ms)
    {
        for (int t = 0; t < ms; t += 16) {
            m_ms += 16;
            advance();
            ViewHarness::settle();
        }
    }

private:
    qint64 m_ms = 0;
};

// The items under `root` whose place, size, opacity or visibility changed
// over another `ms` of animation: what a frame would still be drawn for.
QStringList stillChanging(SteppedAnimations &animations, QQuickItem *root, int ms)
{
    struct State
    {
        QQuickItem *item;
        QRectF geometry;
        qreal opacity;
        bool visible;
        bool operator==(const State &) const = default;
    };
    const auto scene = [root] {
        QList<State> states;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
            states.append({ node, QRectF(node->position(), node->size()), node->opacity(), node->isVisible() });
            for (QQuickItem *child : node->childItems())
                walk(child);
        };
        walk(root);
        return states;
    };
    const QList<State> before = scene();
    animations.run(ms);
    const QList<State> after = scene();
    QStringList changed;
    for (const State &now : after) {
        const auto was
            = std::find_if(before.begin(), before.end(), [&](const State &state) { return state.item == now.item; });
        if (was == before.end() || !(*was == now))
            changed.append(QString::fromLatin1(now.item->metaObject()->className()) + u' ' + now.item->objectName());
    }
    return changed;
}

} // namespace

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
    EXPECT_EQ(rows->items().constData(), page.model.filters.values.filteredItems.value<QList<MediaItem>>().constData());
}

TEST(MediaView, NoPartOfThePageHoldsTheScannersList)
{
    // The scanner writes each arriving thumbnail into its own list: a page
    // part that held that list would make the write copy all of it, and
    // keep the old copy alive beside the new one until the list changed.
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
    EXPECT_LE(last, end + rows->property("bottomMargin").toDouble() + 0.5) << "stops below the last row";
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
    std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    struct Cell
    {
        QQuickItem *image = nullptr;
        QString id;
    };
    Cell seen;
    Cell unseen;
    const double bottom = list->property("contentY").toDouble() + list->height();
    for (QQuickItem *row : std::as_const(rows)) {
        const bool onScreen = row->property("inView").toBool();
        EXPECT_EQ(onScreen, row->y() < bottom) << "row at " << row->y();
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

TEST(MediaView, SelectionActionBarAndExport)
{
    Page page;
    const auto items = library(40);
    page.model.setItems(items);
    page.model.filters.values.isSelecting = true;
    page.model.filters.values.selectedItems = { items[0].id, items[2].id, items[3].id };
    page.model.filters.values.selectedByteCount = 6'500'000;
    page.model.touch();
    page.render(QStringLiteral("media-selection.png"));
    EXPECT_TRUE(shows(page.view, "barExport"));
    EXPECT_TRUE(shows(page.view, "barDone"));
    EXPECT_TRUE(shows(page.view, "barMore"));
    EXPECT_TRUE(shows(page.view, "barPresets"));
    EXPECT_TRUE(page.texts().contains(localized(u"media.selectedCount", 3, QStringLiteral("6.5 MB"))))
        << page.texts().join(u'|').toStdString();

    page.model.phaseValue = DesignSystem::OperationPhase::running();
    page.model.exports.values.progress = 0.4;
    page.model.touch();
    page.render(QStringLiteral("media-exporting.png"));
    EXPECT_TRUE(shows(page.view, "barProgress"));
    EXPECT_FALSE(shows(page.view, "barDone"));

    page.model.phaseValue = DesignSystem::OperationPhase::idle();
    MediaExportResult result;
    result.destination = QStringLiteral("/tmp/Export");
    for (int i = 0; i < 3; ++i) {
        MediaExportManifest::ManifestEntry entry;
        entry.id = items[i].id;
        entry.exportedSize = 2'000'000;
        entry.verified = true;
        result.manifest.items.append(entry);
    }
    page.model.exports.values.exportResult = QVariant::fromValue(result);
    page.model.exports.values.isSelectionVerified = true;
    page.model.touch();
    page.render(QStringLiteral("media-export-result.png"));
    EXPECT_TRUE(shows(page.view, "barResultLink"));
    EXPECT_TRUE(shows(page.view, "barDelete"));
    EXPECT_TRUE(shows(page.view, "barLocalOnly"));
}

// A modal layer over the grid takes the pointer's hover: a cell under the
// file chooser's dimming neither highlights nor asks for its tooltip, which
// would draw above the chooser (tooltips live in the window's popup layer).
// Once the chooser goes, the same cell shows hover again.
TEST(MediaView, ACellUnderTheFileChooserShowsNoHoverNorTooltip)
{
    Page page;
    page.model.setItems(library(60));
    page.model.touch();
    page.render(QString());
    ASSERT_TRUE(shows(page.view, "mediaGrid")) << page.harness.warnings().join(u'\n').toStdString();
    QQuickWindow *window = qobject_cast<QQuickItem *>(page.view)->window();
    window->show();
    ViewHarness::settle();

    FallbackFileChooser chooser;
    QObject receiver;
    QQmlComponent made(
        &page.harness.engine(), QUrl(QStringLiteral("qrc:/qt/qml/Qivo/DesignSystem/FileChooserPanel.qml")));
    std::unique_ptr<QObject> panelObject(
        made.createWithInitialProperties({ { QStringLiteral("chooser"), QVariant::fromValue(&chooser) } }));
    auto *panel = qobject_cast<QQuickItem *>(panelObject.get());
    ASSERT_NE(panel, nullptr) << made.errorString().toStdString();
    panel->setParentItem(qobject_cast<QQuickItem *>(page.host));
    panel->setSize(QSizeF(1280, 820));
    ViewHarness::settle();
    ASSERT_FALSE(panel->isVisible());

    // A cell the chooser's card will not cover, so only the dimming lies over it.
    QQuickItem *cell = nullptr;
    const QRectF card(1280 / 2 - 300, 820 / 2 - 260, 600, 520);
    for (QQuickItem *image : shownItems(page.view, "thumbnailImage")) {
        QQuickItem *up = image;
        while (up && !up->property("hovering").isValid())
            up = up->parentItem();
        if (up && !card.intersects(up->mapRectToScene(QRectF(0, 0, up->width(), up->height())))) {
            cell = up;
            break;
        }
    }
    ASSERT_NE(cell, nullptr);
    const QPoint over = cell->mapToScene(QPointF(cell->width() / 2, cell->height() / 2)).toPoint();
    // The cell's tooltip shows (after its delay) exactly while it is hovered.
    ASSERT_EQ(QQmlProperty(cell, QStringLiteral("ToolTip.text"), qmlContext(cell)).read().toString(),
        cell->property("cell").value<MediaGridCell>().tooltip);
    const auto hoverShown = [cell] { return cell->property("hovering").toBool(); };
    const auto pointAt = [window](QPoint at) {
        QTest::mouseMove(window, at);
        ViewHarness::settle();
    };
    pointAt(over);
    ASSERT_TRUE(hoverShown()) << "a cell shows hover with nothing over it";
    pointAt(QPoint(2, 2));

    chooser.ask({ FileChoiceRequest::Kind::Folder, QStringLiteral("Export to"), {}, QDir::tempPath(), {}, {} },
        &receiver, [](const std::optional<QStringList> &) {});
    ViewHarness::settle();
    ASSERT_TRUE(panel->isVisible());
    pointAt(over);
    EXPECT_FALSE(hoverShown());
    keep(page.harness.render(page.host, QSize(1280, 820)), QStringLiteral("media-under-chooser.png"));

    chooser.cancel();
    ViewHarness::settle();
    ASSERT_FALSE(panel->isVisible());
    pointAt(QPoint(over.x() + 1, over.y()));
    EXPECT_TRUE(hoverShown()) << "the cell shows hover again";
    EXPECT_TRUE(page.harness.warnings().isEmpty()) << page.harness.warnings().join(u'\n').toStdString();
}

TEST(MediaView, MenusAndDeleteConfirmation)
{
    Page page;
    const auto items = library(30);
    page.model.setItems(items);
    PhotoAlbum favorites;
    favorites.id = QStringLiteral("smart.favorites");
    favorites.kind = PhotoAlbum::Kind::Favorites;
    favorites.memberAssets = { 1, 2 };
    PhotoAlbum trip;
    trip.id = QStringLiteral("album.7");
    trip.title = QStringLiteral("Lisbon");
    trip.memberAssets = { 3 };
    page.model.library.values.albums = QVariant::fromValue(QList<PhotoAlbum> { favorites, trip });
    page.model.library.values.assetMatches = { { items[0].id, 1 }, { items[1].id, 2 }, { items[2].id, 3 } };
    page.model.touch();
    page.render(QStringLiteral("media-library-plain.png"));

    MediaPageState *state = page.state();
    ASSERT_NE(state, nullptr);
    const QRectF albumButton = shownItems(page.view, "albumMenu")
                                   .first()
                                   ->mapRectToScene(QRectF(0, 0, shownItems(page.view, "albumMenu").first()->width(),
                                       shownItems(page.view, "albumMenu").first()->height()));
    page.presenter.presentMenuAtControl(state->albumMenu(), albumButton);
    page.render(QStringLiteral("media-album-menu.png"));
    EXPECT_TRUE(page.presenter.hasMenu());
    page.presenter.dismissMenuCard();

    const auto filterItem = shownItems(page.view, "filterMenu").first();
    page.presenter.presentMenuAtControl(
        state->filterMenu(), filterItem->mapRectToScene(QRectF(0, 0, filterItem->width(), filterItem->height())));
    page.render(QStringLiteral("media-filter-menu.png"));
    page.presenter.dismissMenuCard();

    page.model.filters.values.isSelecting = true;
    page.model.filters.values.selectedItems = { items[0].id, items[1].id };
    page.model.exports.values.isSelectionVerified = true;
    page.model.deletion.heldIDs = { items[1].id };
    page.model.touch();
    QMetaObject::invokeMethod(page.view, "confirmDelete");
    ASSERT_TRUE(page.presenter.hasDialog());
    page.render(QStringLiteral("media-delete-confirmation.png"));
    page.presenter.dialogForm()->answerPrimary();
    EXPECT_TRUE(page.model.calls.contains(QStringLiteral("deleteExportedItems")));
}

// The header's choices reach the model as its enums, by the pointer, and
// the menu shows the model's values back as its checks.
TEST(MediaView, TheModeSwitchAndTheFilterMenuPassTheModelsEnums)
{
    MessageCatcher messages;
    Page page;
    page.model.setItems(library(30));
    page.render(QStringLiteral("media-header-choices.png"));
    auto *host = qobject_cast<QQuickItem *>(page.host);
    QQuickWindow *window = host->window();
    ASSERT_NE(window, nullptr);
    window->show();
    ViewHarness::settle();

    using Mode = MediaBrowse::Mode;
    using TypeFilter = MediaBrowse::TypeFilter;
    using SortOrder = MediaBrowse::SortOrder;
    struct Case
    {
        const char *name;
        bool inFilterMenu;
        QString title;
        QString call;
        std::function<bool(const FakeMediaModel &)> holds;
    };
    const Case cases[] = {
        { "the duplicates segment", false, localized(u"media.mode.duplicates"), QStringLiteral("setMode Duplicates"),
            [](const FakeMediaModel &m) { return m.filters.values.mode == Mode::Duplicates; } },
        { "the library segment", false, localized(u"media.mode.library"), QStringLiteral("setMode Library"),
            [](const FakeMediaModel &m) { return m.filters.values.mode == Mode::Library; } },
        { "videos", true, localized(u"media.type.video"), QStringLiteral("setFilter Video"),
            [](const FakeMediaModel &m) { return m.filters.values.selectedFilter == TypeFilter::Video; } },
        { "largest first", true, localized(u"media.sort.largest"), QStringLiteral("setSortOrder SizeDesc"),
            [](const FakeMediaModel &m) { return m.filters.values.sortOrder == SortOrder::SizeDesc; } },
        { "every type", true, localized(u"media.filterAll"), QStringLiteral("setFilter AllTypes"),
            [](const FakeMediaModel &m) { return m.filters.values.selectedFilter == TypeFilter::AllTypes; } },
        { "oldest first", true, localized(u"media.sort.oldest"), QStringLiteral("setSortOrder DateAsc"),
            [](const FakeMediaModel &m) { return m.filters.values.sortOrder == SortOrder::DateAsc; } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        page.model.calls.clear();
        if (c.inFilterMenu) {
            QQuickItem *button = shownItems(page.view, "filterMenu").value(0);
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(button));
            ViewHarness::settle();
            ASSERT_TRUE(page.presenter.hasMenu());
        }
        QQuickItem *target
            = buttonTitled(c.inFilterMenu ? host : shownItems(page.view, "modeSwitch").value(0), c.title);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(target));
        ViewHarness::settle();
        EXPECT_EQ(page.model.calls.filter(QRegularExpression(QStringLiteral("^set"))), QStringList { c.call });
        EXPECT_TRUE(c.holds(page.model));
        EXPECT_FALSE(page.presenter.hasMenu());
        EXPECT_EQ(shows(page.view, "filterMenu"), page.model.filters.values.mode == Mode::Library);
    }

    // The menu opened again checks what the model holds now.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(shownItems(page.view, "filterMenu").value(0)));
    ViewHarness::settle();
    const struct
    {
        const char *title;
        bool checked;
    } checks[] = {
        { "media.filterAll", true },
        { "media.type.video", false },
        { "media.sort.oldest", true },
        { "media.sort.newest", false },
        { "media.sort.largest", false },
    };
    for (const auto &c : checks) {
        SCOPED_TRACE(c.title);
        QQuickItem *row = buttonTitled(host, localized(QString::fromLatin1(c.title)));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->property("isChecked").toBool(), c.checked);
    }
    page.presenter.dismissMenuCard();
    ViewHarness::settle();
    EXPECT_TRUE(page.harness.warnings().isEmpty()) << page.harness.warnings().join(u'\n').toStdString();
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(u'\n').toStdString();
}

TEST(MediaView, OverlaysAndViewer)
{
    QTemporaryDir dir;
    Page page;
    const auto items = library(24);
    page.model.setItems(items);

    page.model.previews.values.phase = DesignSystem::OperationPhase::running();
    page.model.previews.values.previewingItemID = items[1].id;
    page.model.touch();
    page.render(QStringLiteral("media-preview-preparing.png"));
    ASSERT_EQ(page.state()->overlay(), MediaPageState::Overlay::PreviewPreparing)
        << page.harness.warnings().join(u'\n').toStdString();
    EXPECT_TRUE(shows(page.view, "previewPreparingCard"));
    EXPECT_TRUE(shows(page.view, "busyVeil"));

    page.model.previews.values.phase = DesignSystem::OperationPhase::idle();
    page.model.previews.values.previewingItemID.clear();
    page.model.deletion.phase = DesignSystem::OperationPhase::failed(QStringLiteral("The iPhone was disconnected."));
    page.model.touch();
    page.render(QStringLiteral("media-delete-failed.png"));
    EXPECT_TRUE(shows(page.view, "noticeCard"));

    page.model.deletion.phase = DesignSystem::OperationPhase::idle();
    const QString file = dir.filePath(QStringLiteral("IMG_0002.jpg"));
    ASSERT_TRUE(picture(2, QSize(2400, 1800)).save(file, "JPEG", 85));
    page.model.previews.values.viewerItemID = items[2].id;
    page.model.previews.values.previewResource = QVariantMap { { QStringLiteral("id"), items[2].id },
        { QStringLiteral("fileURL"), QUrl::fromLocalFile(file) }, { QStringLiteral("type"), QStringLiteral("photo") } };
    page.model.touch();
    page.render(QStringLiteral("media-viewer-loading.png"));
    ASSERT_TRUE(shows(page.view, "viewerChrome"))
        << page.harness.warnings().join(u'\n').toStdString() << int(page.state()->overlay());
    // Until the decoded photo (not the thumbnail) is on screen.
    for (;;) {
        const auto images = shownItems(page.view, "zoomablePhoto");
        if (!images.isEmpty() && images.first()->property("status").toInt() == 1
            && images.first()->property("sourceSize").toSize().width() == 2400)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    page.render(QStringLiteral("media-viewer.png"));
    const QStringList texts = page.texts();
    EXPECT_TRUE(texts.contains(items[2].name));
    EXPECT_TRUE(std::any_of(texts.cbegin(), texts.cend(), [](const QString &t) {
        return t.contains(u"2400 \u00D7 1800");
    })) << texts.join(u'|').toStdString();
    EXPECT_TRUE(shows(page.view, "viewerReveal"));
}

TEST(MediaView, TheViewerFitsSmallPhotosAndHidesItsControlsWhileThePointerRests)
{
    // Outlives the page: the viewer's model cancels its waits on it as it goes.
    ManualClock clock;
    QTemporaryDir dir;
    Page page;
    QList<MediaItem> items = library(4);
    // A 48 × 64 photo: at most two device pixels per photo pixel at fit.
    items[1].pixelWidth = 48;
    items[1].pixelHeight = 64;
    items[1].type = MediaItem::MediaType::Photo;
    page.model.setItems(items);
    const QString file = dir.filePath(QStringLiteral("small.jpg"));
    ASSERT_TRUE(picture(1, QSize(48, 64)).save(file, "JPEG", 90));
    page.model.previews.values.viewerItemID = items[1].id;
    page.model.previews.values.previewResource = QVariantMap { { QStringLiteral("id"), items[1].id },
        { QStringLiteral("fileURL"), QUrl::fromLocalFile(file) }, { QStringLiteral("type"), QStringLiteral("photo") } };
    page.model.touch();
    page.render(QStringLiteral("media-viewer-small.png"));
    QQuickWindow *window = qobject_cast<QQuickItem *>(page.host)->window();
    ASSERT_NE(window, nullptr);
    window->show();
    ViewHarness::settle();

    // The viewer's own model: the page keeps another one for its decode cache.
    MediaPhotoViewerModel *shown = nullptr;
    for (MediaPhotoViewerModel *candidate : page.view->findChildren<MediaPhotoViewerModel *>())
        if (candidate->itemID() == items[1].id)
            shown = candidate;
    ASSERT_NE(shown, nullptr) << page.harness.warnings().join(u'\n').toStdString();
    MediaPhotoViewerModel &viewer = *shown;
    viewer.setClock(&clock);

    for (;;) {
        const auto images = shownItems(page.view, "zoomablePhoto");
        if (!images.isEmpty() && images.first()->property("status").toInt() == 1)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    ViewHarness::settle();
    QQuickItem *photo = shownItems(page.view, "zoomablePhoto").value(0);
    ASSERT_NE(photo, nullptr);
    const double scale = window->effectiveDevicePixelRatio();
    EXPECT_LE(photo->width() * scale, 2 * 48 + 1) << "drawn " << photo->width() << " points wide";
    EXPECT_GT(photo->width(), 0);

    // The pointer comes to rest over the photo: the controls go after 2.5 s,
    // however often the window repeats the hover at that point.
    QTest::mouseMove(window, QPoint(640, 400));
    ViewHarness::settle();
    EXPECT_TRUE(viewer.chromeVisible());
    clock.advance(MediaPhotoViewerModel::autoHideMs);
    EXPECT_FALSE(viewer.chromeVisible());
    for (int frame = 0; frame < 5; ++frame) {
        // A frame of a changed scene, and the hover the window repeats at a
        // pointer that rests (sent to the window itself: the application
        // drops a second move to the same place before any window sees it).
        window->grabWindow();
        QMouseEvent rest(QEvent::MouseMove, QPointF(640, 400), window->mapToGlobal(QPointF(640, 400)), Qt::NoButton,
            Qt::NoButton, Qt::NoModifier);
        rest.setTimestamp(ulong(1000 + frame * 40));
        QCoreApplication::sendEvent(window, &rest);
        ViewHarness::settle();
    }
    EXPECT_FALSE(viewer.chromeVisible()) << "a pointer that did not move brings nothing back";

    // A real move shows them again, and they go after another pause.
    QTest::mouseMove(window, QPoint(660, 420));
    ViewHarness::settle();
    EXPECT_TRUE(viewer.chromeVisible());
    clock.advance(MediaPhotoViewerModel::autoHideMs);
    EXPECT_FALSE(viewer.chromeVisible());
}
