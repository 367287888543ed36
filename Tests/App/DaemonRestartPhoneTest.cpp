// SPDX-License-Identifier: GPL-3.0-or-later
// The window's content over the state's real media model, its scanner and
// the real duplicate scan against the virtual phone's duplicate roll, with
// the pages driven by synthesised clicks: what a person sees when the
// phone's daemon restarts under the media and clean pages (every page ends
// as after a first plug-in), and the storage sheet finding the duplicates
// by itself.
#include "AppFixtures.h"
#include "DuplicatePhoneFixture.h"
#include "Eventually.h"
#include "MediaWindowPhoneTest.h"

#include "Clean/CleanModel.h"
#include "Clean/CleanPageModel.h"
#include "Dashboard/DashboardModel.h"
#include "DesignSystem/MenuCard.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaViewModel.h"
#include "Media/PhotoLibrary/PreviewCache.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/ManualClock.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <set>

using namespace Qivo;

namespace {

class DaemonRestartPhoneTest : public QivoTest::MediaWindowPhoneTest
{
public:
    DaemonRestartPhoneTest()
        : MediaWindowPhoneTest(QivoTest::duplicateRollProfile(), QivoTest::duplicateCameraRoll())
    {
    }

    QQuickItem *find(const char *name) const { return QivoTest::findShownItem(view, QLatin1String(name)); }

    void connectPhone(AppState::Tab tab)
    {
        plugInPhone(tab);
        QivoTest::renderWindow(views, view, "restart-shown");
        window = QivoTest::shownWindow(view);
        ASSERT_NE(window, nullptr);
    }

    void click(QQuickItem *item)
    {
        ASSERT_NE(item, nullptr) << warnings().toStdString();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QivoTest::centreOf(item));
        QivoTest::settleViews();
    }

    bool catalogued()
    {
        return media().scanner()->isCatalogComplete() && !media().phase().isRunning()
            && !media().library().albumsPhase().isRunning();
    }

    // The phone's daemon stops and starts again on the same socket; the
    // camera layer sees the phone go before the daemon comes back. With
    // `reported`, the coordinator is told the phone went and came back too,
    // as when the device layer saw the restart.
    void restartDaemon(bool reported = false)
    {
        ASSERT_TRUE(harness.daemon().restart([&] {
            waitFor([&] { return !media().scanner()->cameraDevice(); });
            if (reported)
                made.coordinator->reportChange(std::nullopt);
        }));
        if (reported)
            made.coordinator->reportChange(udid());
    }

    // The grid's cells whose frame lies inside the list's viewport, a
    // partly shown row's included.
    QList<QQuickItem *> cellsOnScreen() const
    {
        QList<QQuickItem *> cells;
        QQuickItem *rows = find("mediaRows");
        if (!rows)
            return cells;
        const QRectF viewport = rows->mapRectToScene(QRectF(0, 0, rows->width(), rows->height()));
        std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            if (!item->isVisible())
                return;
            // A pooled row's cells follow nothing until the row is used again.
            if (item->property("shownID").isValid() && item->property("shownID").toString().isEmpty())
                return;
            if (item->objectName() == QLatin1String("thumbnailImage")) {
                const QRectF frame = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
                if (frame.intersects(viewport))
                    cells.append(item);
                return;
            }
            for (QQuickItem *child : item->childItems())
                visit(child);
        };
        visit(rows);
        return cells;
    }
    // The on-screen cells' items: all of them, or those whose picture shows.
    QSet<QString> idsOnScreen(bool shownOnly) const
    {
        QSet<QString> ids;
        for (QQuickItem *image : cellsOnScreen())
            // Image.Ready
            if (!shownOnly || image->property("status").toInt() == 1)
                ids.insert(image->parentItem()->parentItem()->property("shownID").toString());
        return ids;
    }
    // The photos among them: the roll's movies give no picture.
    QSet<QString> photosOnScreen()
    {
        QSet<QString> ids;
        for (const QString &id : idsOnScreen(false))
            if (const auto item = media().scanner()->itemWithID(id); item && item->type == MediaItem::MediaType::Photo)
                ids.insert(id);
        return ids;
    }

    // Brings on screen, oldest first, cells whose pictures the warm-up did
    // not fetch, with their reads held by the phone; the photos among them.
    QSet<QString> holdReadsOfCellsOnScreen()
    {
        connectPhone(AppState::Tab::Media);
        waitFor([&] { return catalogued() && !media().scanner()->hasThumbnailWork(); });
        phone().stall(QLatin1String(VirtualPhone::Services::afc));
        media().filters().setSortOrder(MediaBrowse::SortOrder::DateAsc);
        QivoTest::settleViews();
        waitFor([&] { return media().scanner()->thumbnails().queue().active.size() == 4; });
        return photosOnScreen();
    }

    static std::set<QStringList> memberships(const QList<DuplicateGroup> &groups)
    {
        std::set<QStringList> sets;
        for (DuplicateGroup group : groups) {
            group.itemIDs.sort();
            sets.insert(group.itemIDs);
        }
        return sets;
    }

    QStringList shownTexts(QQuickItem *item) const
    {
        QStringList texts;
        if (!item || !item->isVisible() || item->opacity() <= 0)
            return texts;
        const QVariant text = item->property("text");
        if (text.isValid() && !text.toString().isEmpty())
            texts << text.toString();
        for (QQuickItem *child : item->childItems())
            texts << shownTexts(child);
        return texts;
    }

    QQuickWindow *window = nullptr;
};

} // namespace

// The duplicates page showed its groups; after the restart the new
// catalogue scans again and the page shows them again, never "No
// duplicates found" for good.
TEST_F(DaemonRestartPhoneTest, TheDuplicatesPageScansAgainAfterTheDaemonRestarts)
{
    connectPhone(AppState::Tab::Media);
    waitFor([&] { return catalogued(); });
    QQuickItem *modeSwitch = find("modeSwitch");
    ASSERT_NE(modeSwitch, nullptr) << warnings().toStdString();
    click(QivoTest::findShownItem(modeSwitch, QStringLiteral("segment:%1").arg(int(MediaBrowse::Mode::Duplicates))));
    waitFor([&] { return media().duplicates()->hasScanned() && !media().duplicates()->phase().isRunning(); });
    const QList<DuplicateGroup> groups = media().duplicates()->groups();
    ASSERT_FALSE(groups.isEmpty());
    ASSERT_NE(find("groupRows"), nullptr);
    QivoTest::renderWindow(views, view, "restart-duplicates-before");

    restartDaemon();
    waitFor([&] {
        return catalogued() && media().scanner()->cameraDevice() && media().duplicates()->hasScanned()
            && !media().duplicates()->phase().isRunning();
    });
    QivoTest::renderWindow(views, view, "restart-duplicates-after");
    // The same pictures grouped together (which member leads a group may
    // differ by the measurements' timing under load).
    EXPECT_EQ(memberships(media().duplicates()->groups()), memberships(groups));
    EXPECT_NE(find("groupRows"), nullptr) << "the groups are shown again";
    EXPECT_EQ(find("noneScreen"), nullptr) << "never 'No duplicates found'";
}

// Every cell on screen shows its picture again once the new catalogue is
// read, the rows the camera's warm-up does not fetch too: no row left grey
// until the user scrolls.
TEST_F(DaemonRestartPhoneTest, EveryCellOnScreenShowsItsPictureAgainAfterTheDaemonRestarts)
{
    connectPhone(AppState::Tab::Media);
    waitFor([&] { return catalogued(); });
    QivoTest::renderWindow(views, view, "restart-grid-before");
    // Oldest first: the completed catalogue fetches the newest items ahead
    // by itself, so only the cells' own requests load these.
    media().filters().setSortOrder(MediaBrowse::SortOrder::DateAsc);
    QivoTest::settleViews();
    const auto allShown = [&](const char *name) {
        QivoTest::renderWindow(views, view, name);
        const QSet<QString> photos = photosOnScreen();
        return !photos.isEmpty() && idsOnScreen(true).contains(photos) && !media().scanner()->hasThumbnailWork();
    };
    waitFor([&] { return allShown("restart-grid-before"); });
    const QSet<QString> shown = idsOnScreen(true);
    ASSERT_GE(shown.size(), 8);
    for (const QString &id : ScannerCatalog::newestIDs(media().scanner()->items(), MediaScanner::warmUpCount))
        ASSERT_FALSE(shown.contains(id)) << "a cell the warm-up fills";

    // The restart comes while the duplicates page stands over the grid,
    // which the person then comes back to.
    QQuickItem *modeSwitch = find("modeSwitch");
    ASSERT_NE(modeSwitch, nullptr);
    const auto segment = [&](MediaBrowse::Mode mode) {
        return QivoTest::findShownItem(modeSwitch, QStringLiteral("segment:%1").arg(int(mode)));
    };
    click(segment(MediaBrowse::Mode::Duplicates));
    restartDaemon();
    waitFor([&] { return catalogued() && media().scanner()->cameraDevice(); });
    click(segment(MediaBrowse::Mode::Library));
    // Bounded only so that a cell that never asks again fails here rather
    // than at CTest's timeout.
    EXPECT_TRUE(QivoTest::eventually([&] { return allShown("restart-grid-after"); }, 90000));
    EXPECT_EQ(idsOnScreen(true), shown);
}

// The phone's daemon restarts while the phone holds the reads of the cells
// on screen: every one of them shows its picture once the phone is back,
// none left grey while it stays on screen.
TEST_F(DaemonRestartPhoneTest, CellsWhoseReadsTheRestartCutShowTheirPicturesOnceThePhoneIsBack)
{
    const QString afc = QLatin1String(VirtualPhone::Services::afc);
    const QSet<QString> photos = holdReadsOfCellsOnScreen();
    ASSERT_GE(photos.size(), 8);
    ASSERT_TRUE(harness.daemon().restart([&] {
        waitFor([&] { return !media().scanner()->cameraDevice(); });
        phone().unstall(afc);
    }));
    waitFor([&] { return catalogued() && media().scanner()->cameraDevice(); });
    const auto allShown = [&] {
        QivoTest::renderWindow(views, view, "restart-cut-reads-after");
        return idsOnScreen(true).contains(photosOnScreen()) && !media().scanner()->hasThumbnailWork();
    };
    // Bounded only so that a cell that never asks again fails here rather
    // than at CTest's timeout.
    EXPECT_TRUE(QivoTest::eventually(allShown, 90000));
    EXPECT_EQ(photosOnScreen(), photos);
}

namespace {

// The same window with the scanner on a clock that moves only when told:
// nothing the scanner waits for by time (a request's 20 s limit, a retry's
// wait) comes unless the test moves it.
// The clock is a base made before the state, so that it outlives the
// scanner that waits on it.
struct HeldClock
{
    ManualClock clock;
};

class SilentRestartPhoneTest : protected HeldClock, public DaemonRestartPhoneTest
{
public:
    void adjustEnvironment(AppState::Environment &env) override { env.mediaClock = &clock; }
};

} // namespace

// The phone's daemon restarts, quicker than the camera layer lists its
// phones, while the phone holds the reads of the cells on screen; the new
// daemon lists the phone under the handle it had, and the connections made
// through the old one stay open and never answer. Every cell on screen
// shows its picture once the phone is back, none of them waiting out a
// request's limit or a retry's wait: the clock never moves.
TEST_F(SilentRestartPhoneTest, CellsOnScreenShowTheirPicturesAfterARestartThatLeftTheOldConnectionsSilent)
{
    const QString afc = QLatin1String(VirtualPhone::Services::afc);
    const QSet<QString> photos = holdReadsOfCellsOnScreen();
    ASSERT_GE(photos.size(), 8);
    ASSERT_FALSE(idsOnScreen(true).contains(photos));
    QivoTest::renderWindow(views, view, "restart-silent-before");

    const Camera::CameraDevicePtr before = media().scanner()->cameraDevice();
    harness.daemon().silenceTunnelsOnRestart(true);
    harness.daemon().numberAfreshOnRestart(true);
    ASSERT_TRUE(harness.daemon().restart([&] { phone().unstall(afc); }));
    ASSERT_GE(harness.daemon().silencedConnections(), 4) << "the held reads' connections";
    const auto allShown = [&] {
        QivoTest::renderWindow(views, view, "restart-silent-after");
        const QSet<QString> shown = photosOnScreen();
        return catalogued() && shown == photos && idsOnScreen(true).contains(shown)
            && !media().scanner()->hasThumbnailWork();
    };
    // Bounded only so that a cell left waiting fails here rather than at
    // CTest's timeout.
    EXPECT_TRUE(QivoTest::eventually(allShown, 60000))
        << photosOnScreen().subtract(idsOnScreen(true)).size() << " cells left grey";
    EXPECT_NE(media().scanner()->cameraDevice(), before) << "the old daemon's camera was kept";
    EXPECT_EQ(clock.continuousMs(), 0);
    harness.daemon().closeSilencedConnections();
}

// The clean page on screen showed its duplicates row; after the restart the
// new catalogue is scanned again and the row comes back, never left out as
// if the phone held no duplicates.
TEST_F(DaemonRestartPhoneTest, TheCleanPagesDuplicatesRowComesBackAfterTheDaemonRestarts)
{
    int scans = 0;
    // Gone before `scans`: the state's teardown still changes the phase.
    QObject counting;
    QObject::connect(media().duplicates(), &MediaDuplicateState::phaseChanged, &counting,
        [this, &scans] { scans += media().duplicates()->phase().isRunning() ? 1 : 0; });
    const auto duplicatesRow = [&]() -> std::optional<CleanRowValues> {
        for (const CleanSectionValues &section : made.state->cleanPage()->sections())
            for (const CleanRowValues &row : section.rows)
                if (row.id == CleanModel::rawValue(CleanModel::Kind::Duplicates))
                    return row;
        return std::nullopt;
    };
    const auto rowShown = [&](int scanned) {
        const auto row = duplicatesRow();
        return scans >= scanned && !media().duplicates()->phase().isRunning() && row && !row->isWorking
            && row->isActionEnabled && find("row:duplicates");
    };
    connectPhone(AppState::Tab::Clean);
    waitFor([&] { return rowShown(1); });
    const CleanRowValues before = *duplicatesRow();
    QivoTest::renderWindow(views, view, "restart-clean-before");

    restartDaemon();
    waitFor([&] { return catalogued() && media().scanner()->cameraDevice() && rowShown(2); });
    QivoTest::renderWindow(views, view, "restart-clean-after");
    EXPECT_EQ(duplicatesRow()->value, before.value);
    EXPECT_EQ(duplicatesRow()->ticked, before.ticked);
    const QStringList texts = shownTexts(find("row:duplicates"));
    EXPECT_TRUE(texts.contains(before.title)) << texts.join(u'|').toStdString();
}

// The storage sheet opened from the dashboard on its own, with neither the
// clean page nor the duplicates page ever shown: it starts the scan, and
// its duplicates row shows what can be freed in place of "Reading…".
TEST_F(DaemonRestartPhoneTest, TheStorageSheetStartsTheDuplicateScanItself)
{
    connectPhone(AppState::Tab::Dashboard);
    click(find("storagePanel"));
    ASSERT_NE(find("storageSheet"), nullptr) << warnings().toStdString();
    const auto duplicatesRow = [&]() -> std::optional<SheetRow> {
        for (const SheetRow &row : made.state->dashboard()->storageSheet().reclaimableRows)
            if (row.id == QLatin1String("duplicates"))
                return row;
        return std::nullopt;
    };
    waitFor([&] {
        const auto row = duplicatesRow();
        return row && !row->size.isEmpty();
    });
    EXPECT_TRUE(media().duplicates()->hasScanned());
    EXPECT_FALSE(media().duplicates()->groups().isEmpty());
    QivoTest::renderWindow(views, view, "storage-sheet-duplicates");
    const QStringList texts = shownTexts(find("reclaimableSection"));
    const qsizetype title = texts.indexOf(localized(u"clean.duplicates"));
    ASSERT_GE(title, 0) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.mid(title, 3).contains(duplicatesRow()->size)) << texts.join(u'|').toStdString();
}

// The grid scrolled by wheel turns keeps its place when the same phone
// comes back after a restart, reported gone and back or not: the item that
// was at the top is on screen again, the grid not back at its top.
TEST_F(DaemonRestartPhoneTest, TheGridKeepsItsPlaceWhenTheSamePhoneComesBack)
{
    connectPhone(AppState::Tab::Media);
    waitFor([&] { return catalogued(); });
    QQuickItem *rows = find("mediaRows");
    ASSERT_NE(rows, nullptr);
    const QPointF centre = rows->mapToScene(QPointF(rows->width() / 2, rows->height() / 2));
    for (int turn = 0; turn < 8; ++turn) {
        QWheelEvent wheel(centre, window->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window, &wheel);
        QivoTest::settleViews();
    }
    const double scrolled = rows->property("contentY").toDouble();
    ASSERT_GT(scrolled, 300.0);
    QivoTest::renderWindow(views, view, "restart-grid-place-before");
    const QSet<QString> shown = idsOnScreen(false);
    ASSERT_FALSE(shown.isEmpty());
    // The first item of the row at the list's top.
    const auto topItem = [&] {
        const double top = rows->property("contentY").toDouble();
        for (QQuickItem *row : rows->property("contentItem").value<QQuickItem *>()->childItems()) {
            if (!row->isVisible() || !row->property("cells").isValid() || row->y() > top + 0.5
                || top >= row->y() + row->height() + 8)
                continue;
            QQuickItem *first = nullptr;
            for (QQuickItem *cell : row->childItems())
                if (cell->isVisible() && !cell->property("shownID").toString().isEmpty()
                    && (!first || cell->x() < first->x()))
                    first = cell;
            return first ? first->property("shownID").toString() : QString();
        }
        return QString();
    };
    const QString before = topItem();
    ASSERT_FALSE(before.isEmpty());

    for (const bool reported : { false, true }) {
        SCOPED_TRACE(reported ? "reported gone and back" : "unseen by the coordinator");
        restartDaemon(reported);
        if (HasFatalFailure())
            return;
        waitFor([&] { return catalogued() && media().scanner()->cameraDevice(); });
        QivoTest::renderWindow(views, view, "restart-grid-place-after");
        EXPECT_GT(rows->property("contentY").toDouble(), 300.0) << "not back at the top";
        EXPECT_TRUE(idsOnScreen(false).intersects(shown)) << "the same items on screen";
        EXPECT_EQ(topItem(), before) << "the same row at the top";
    }
}

// The duplicates page's group list scrolled by wheel turns keeps its place
// when the same phone comes back after a restart, reported gone and back or
// not: the groups that were on screen are on screen again. Another phone
// chosen meanwhile starts the list from its top.
TEST_F(DaemonRestartPhoneTest, TheGroupListKeepsItsPlaceWhenTheSamePhoneComesBack)
{
    connectPhone(AppState::Tab::Media);
    waitFor([&] { return catalogued(); });
    QQuickItem *modeSwitch = find("modeSwitch");
    ASSERT_NE(modeSwitch, nullptr) << warnings().toStdString();
    const auto showDuplicates = [&] {
        click(
            QivoTest::findShownItem(modeSwitch, QStringLiteral("segment:%1").arg(int(MediaBrowse::Mode::Duplicates))));
    };
    const auto scanned = [&] {
        return catalogued() && media().scanner()->cameraDevice() && media().duplicates()->hasScanned()
            && !media().duplicates()->phase().isRunning() && find("groupRows");
    };
    showDuplicates();
    waitFor(scanned);
    QQuickItem *rows = find("groupRows");
    ASSERT_NE(rows, nullptr);
    // The groups whose row lies inside the list's viewport, by their
    // members (which member leads a group may differ after a rescan).
    const auto membersOf = [](const QString &groupID) {
        QStringList members = groupID.split(u'|');
        members.sort();
        return members.join(u' ').toStdString();
    };
    const auto groupsOnScreen = [&] {
        std::set<std::string> ids;
        QQuickItem *list = find("groupRows");
        if (!list)
            return ids;
        const QRectF viewport = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems()) {
            const QVariant id = row->property("groupID");
            if (row->isVisible() && id.isValid()
                && row->mapRectToScene(QRectF(0, 0, row->width(), row->height())).intersects(viewport))
                ids.insert(membersOf(id.toString()));
        }
        return ids;
    };
    // The list's scroll bar dragged down by its handle.
    QQuickItem *bar = nullptr;
    for (QQuickItem *item : find("groupList")->childItems())
        if (item->inherits("QQuickScrollBar") && item->property("orientation").toInt() == Qt::Vertical)
            bar = item;
    ASSERT_NE(bar, nullptr);
    auto *handle = bar->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(handle, nullptr);
    const QPoint grip = QivoTest::centreOf(handle);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, grip);
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(window, grip + QPoint(0, 50 * step));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, grip + QPoint(0, 200));
    QivoTest::settleViews();
    const double top = rows->property("originY").toDouble() - rows->property("topMargin").toDouble();
    const double scrolled = rows->property("contentY").toDouble();
    ASSERT_GT(scrolled - top, 300.0) << "the groups fill more than the list's height";
    QivoTest::renderWindow(views, view, "restart-groups-place-before");
    const std::set<std::string> shown = groupsOnScreen();
    ASSERT_FALSE(shown.empty());
    ASSERT_FALSE(shown.count(membersOf(duplicateGroupID(media().duplicates()->groups().first()))))
        << "scrolled past the first";

    for (const bool reported : { false, true }) {
        SCOPED_TRACE(reported ? "reported gone and back" : "unseen by the coordinator");
        restartDaemon(reported);
        if (HasFatalFailure())
            return;
        waitFor(scanned);
        QivoTest::renderWindow(views, view, "restart-groups-place-after");
        rows = find("groupRows");
        ASSERT_NE(rows, nullptr);
        EXPECT_GT(rows->property("contentY").toDouble() - top, 300.0) << "not back at the top";
        EXPECT_EQ(groupsOnScreen(), shown) << "the same groups on screen";
    }

    // Another phone chosen, then this one again: the list from its top.
    const QString other = QStringLiteral("00008110-000A1B2C3D4E5F60");
    made.coordinator->disconnect();
    made.coordinator->reportChange(std::nullopt);
    made.coordinator->connect(other);
    made.coordinator->reportChange(other);
    QivoTest::settleViews();
    made.coordinator->disconnect();
    made.coordinator->reportChange(std::nullopt);
    plugInPhone(AppState::Tab::Media);
    made.coordinator->reportChange(udid());
    waitFor([&] { return catalogued() && media().scanner()->cameraDevice(); });
    if (!find("groupRows"))
        showDuplicates();
    waitFor(scanned);
    QivoTest::renderWindow(views, view, "restart-groups-place-other");
    rows = find("groupRows");
    ASSERT_NE(rows, nullptr);
    EXPECT_NEAR(rows->property("contentY").toDouble(), top, 0.5) << "another phone's list starts at its top";
    EXPECT_TRUE(groupsOnScreen().count(membersOf(duplicateGroupID(media().duplicates()->groups().first()))));
}
