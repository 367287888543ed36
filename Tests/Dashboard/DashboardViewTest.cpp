// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/DashboardModel.h"
#include "Dashboard/PhoneFrameView.h"
#include "DashboardTestData.h"
#include "DesignSystem/DesignTokens.h"
#include "DesignSystem/MenuCard.h"
#include "Eventually.h"
#include "FakeFileChooser.h"
#include "MessageCatcher.h"
#include "Platform/Text/Localized.h"
#include "ViewHarness.h"
#include "ViewItems.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGlyphRun>
#include <QPainter>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qivo;
using QivoTest::centreOf;
using QivoTest::MessageCatcher;
using QivoTest::ViewHarness;

namespace {

// A model as the application state would fill it for one attached phone.
void fill(DashboardModel &model, const ConnectedDevice &device)
{
    // The device state, the phone list and the apps snapshot below carry the same udid, so they
    // describe one phone. A test that needs another phone list or summary sets it after this call,
    // which replaces the value given here.
    model.setDeviceState(DeviceStates::Connected { device });
    model.setPhones({ { device.info.udid, device.info.name, device.info.productType, false } });
    model.setReleases({ { QStringLiteral("17.5.1"), { device.info.productType } } });
    // The third value is true here, with a list that gets filled below. The long-name test passes
    // false with an empty list, and there the page has to say that the apps are still being read.
    AppsSnapshot apps { device.info.udid, {}, true, false };
    const char *names[] = { "Photos Pro", "Maps", "Music Studio", "Notes", "Chat" };
    // The first size does not fit in 32 bits, hence qint64. Halving after each row gives 9.2, 4.6,
    // 2.3, 1.15 and 0.575 billion bytes, so the rows are distinct and already sorted from large to
    // small, and each row's last field is a quarter of its size.
    qint64 size = 9200000000;
    for (const char *name : names) {
        apps.apps.append({ QString::fromLatin1(name).toLower(), QString::fromLatin1(name), size, size / 4 });
        size /= 2;
    }
    model.setApps(apps);
    ReclaimableInputs reclaimable;
    reclaimable.catalogComplete = true;
    reclaimable.hasScannedDuplicates = true;
    reclaimable.duplicateCount = 42;
    reclaimable.duplicateBytes = 1800000000;
    reclaimable.screenshotCount = 311;
    reclaimable.screenshotBytes = 640000000;
    reclaimable.logs = LogsState::Measured;
    reclaimable.logFileCount = 57;
    reclaimable.logBytes = 23000000;
    // The total has to agree with the parts set above: 1,800,000,000 for duplicates, 640,000,000
    // for screenshots and 23,000,000 for logs make 2,463,000,000. Change a part and this number
    // has to change with it.
    model.setReclaimable(2463000000, reclaimable);
    model.setMaintenanceSummary(QStringLiteral("2 backups"));
}

} // namespace

// Builds the whole page over a filled model for each product type and checks the phone's height
// against the panel's, then which refreshes the page asked for. The test calls no refresh itself,
// so the counts come from making and drawing the view.
TEST(DashboardView, ShowsThePhoneBesideItsPanelsForThreeKindsOfModel)
{
    for (const char *productType : { "iPhone14,6", "iPhone14,5", "iPhone16,1" }) {
        SCOPED_TRACE(productType);
        MessageCatcher messages;
        int screenshots = 0;
        QStringList refreshed;
        int rescans = 0;
        DashboardModel::Environment env;
        // The callbacks capture the counters by reference, so the counters are declared before the
        // model and outlive it. The harness comes after the model and is destroyed before it,
        // because the view was handed a plain pointer to the model.
        env.refreshScreenshot = [&] { ++screenshots; };
        env.refreshForPhone = [&](const QString &udid) { refreshed.append(udid); };
        env.rescanBackupsIfNeeded = [&] { ++rescans; };
        DashboardModel model(std::move(env));
        fill(model, QivoTest::phone(QString::fromLatin1(productType)));
        ViewHarness harness;
        QObject *view = harness.create(QStringLiteral("Qivo.Dashboard"), QStringLiteral("DashboardView"),
            { { QStringLiteral("model"), QVariant::fromValue(&model) } });
        ASSERT_NE(view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
        // The height given here is the 760 in the phone's height check below: 760 - 28 - 88 leaves
        // at most 644 for the phone, and a panel shorter than that sets the height instead.
        const QImage frame = harness.render(view, QSize(1280, 760));
        ASSERT_FALSE(frame.isNull());
        QivoTest::keepPicture(frame, QStringLiteral("dashboard-%1.png").arg(QString::fromLatin1(productType)));

        auto *mockup = view->findChild<QQuickItem *>(QStringLiteral("phoneMockup"));
        auto *panel = view->findChild<QQuickItem *>(QStringLiteral("dashboardPanel"));
        ASSERT_NE(mockup, nullptr);
        ASSERT_NE(panel, nullptr);
        // Once measured, the drawn phone is as tall as the panel.
        EXPECT_NEAR(mockup->height(), std::min(panel->height(), 760.0 - 28 - 88), 0.6);
        // The comparison is exact, because the model has to hold the very height the panel ended
        // up with; the tolerance above is for the drawn phone only.
        EXPECT_EQ(model.panelHeight(), panel->height());
        EXPECT_EQ(screenshots, 1);
        // Comparing the whole list catches a missing refresh, a repeated one and one for another
        // udid in a single check.
        EXPECT_EQ(refreshed, QStringList { model.udid() });
        EXPECT_EQ(rescans, 0); // with a phone, the panel's refresh covers the backups
        EXPECT_EQ(view->findChild<QQuickItem *>(QStringLiteral("offlineTitle")), nullptr);
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    }
}

// The counterpart of the test above: the model never gets a device state, so the page has to show
// its title for that case, make no phone drawing, ask for no screenshot and ask once for the
// backup rescan.
TEST(DashboardView, WithoutAPhoneShowsTheNoPhoneView)
{
    int screenshots = 0;
    int rescans = 0;
    DashboardModel::Environment env;
    env.refreshScreenshot = [&] { ++screenshots; };
    env.rescanBackupsIfNeeded = [&] { ++rescans; };
    DashboardModel model(std::move(env));
    ViewHarness harness;
    QObject *view = harness.create(QStringLiteral("Qivo.Dashboard"), QStringLiteral("DashboardView"),
        { { QStringLiteral("model"), QVariant::fromValue(&model) } });
    ASSERT_NE(view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    const QImage frame = harness.render(view, QSize(1280, 760));
    QivoTest::keepPicture(frame, QStringLiteral("dashboard-offline.png"));
    auto *title = view->findChild<QQuickItem *>(QStringLiteral("offlineTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), model.offlineTitle());
    // The drawing has to be absent from the object tree, not just hidden, since findChild would
    // also return an invisible item.
    EXPECT_EQ(view->findChild<QQuickItem *>(QStringLiteral("phoneMockup")), nullptr);
    EXPECT_EQ(screenshots, 0);
    EXPECT_EQ(rescans, 1);
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}

// Draws both sheets over one model, each in a harness of its own, and requires a picture without
// QML warnings. What the sections look like is left to the kept pictures; the one behaviour
// checked is which sheet activates the media.
TEST(DashboardView, SheetsDrawTheirSections)
{
    // The list lives outside the loop and collects over both sheets, so the check after the loop
    // expects one entry in total, not one per sheet.
    QStringList activated;
    DashboardModel::Environment env;
    env.activateMedia = [&](const QString &udid) { activated.append(udid); };
    DashboardModel model(std::move(env));
    ConnectedDevice device = QivoTest::phone(QStringLiteral("iPhone16,1"));
    // The shared phone record leaves these details unset. They are filled in before the model gets
    // the device, so that the details sheet has values to draw for them.
    device.info.serialNumber = QStringLiteral("F2LXK0QJHG7F");
    device.info.modelNumber = QStringLiteral("MTUV3");
    device.info.wifiAddress = QStringLiteral("a4:83:e7:12:34:56");
    device.info.timeZone = QStringLiteral("Europe/Berlin");
    device.info.profile.findMyEnabled = true;
    device.info.profile.pairedWatchCount = 1;
    fill(model, device);
    // The backup carries the udid of the attached phone, and its date is given in UTC, so the
    // moment it stands for does not depend on the machine's time zone.
    model.setBackups(QList<StoredBackup> { { device.info.udid, device.info.udid,
        QDateTime(QDate(2026, 12, 1), QTime(20, 15), QTimeZone::utc()), 61200000000 } });

    for (const char *type : { "StorageOverlay", "DeviceDetailsOverlay" }) {
        SCOPED_TRACE(type);
        ViewHarness harness;
        QObject *sheet = harness.create(QStringLiteral("Qivo.Dashboard"), QString::fromLatin1(type),
            { { QStringLiteral("model"), QVariant::fromValue(&model) } });
        ASSERT_NE(sheet, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
        const QImage frame = harness.render(sheet, QSize(720, 720));
        ASSERT_FALSE(frame.isNull());
        QivoTest::keepPicture(frame, QStringLiteral("sheet-%1.png").arg(QString::fromLatin1(type)));
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(activated, QStringList { device.info.udid }); // the storage sheet only
    // The exported image is only kept for looking at; nothing is asserted about its content.
    QivoTest::keepPicture(model.detailsImage(), QStringLiteral("details-export.png"));
}

// Covers two states that strain the layout: a name wider than its column, and a phone whose apps
// and reclaimable space have no values yet. The page is checked first, then the storage sheet over
// the same model.
TEST(DashboardView, ALongNameIsCutInsideTheColumnAndUnmeasuredRowsSayTheyAreReading)
{
    // The expected texts are looked up the way the interface looks them up, so the test holds
    // whatever wording or language is loaded.
    const QString reading = localized(u"clean.reading");
    const QString appsReading = localized(u"dashboard.appsReading");
    DashboardModel model;
    const ConnectedDevice device = QivoTest::phone(QStringLiteral("iPhone16,1"),
        QStringLiteral("The phone of the whole family on the kitchen shelf beside the radio"));
    // The model is set by hand instead of through fill, because fill would supply the measured
    // apps and sizes whose absence is being tested.
    model.setDeviceState(DeviceStates::Connected { device });
    model.setApps(AppsSnapshot { device.info.udid, {}, false, false });
    // No total and default inputs mean that nothing has been measured. This is what makes the four
    // reclaimable rows of the sheet show the reading text further down.
    model.setReclaimable(std::nullopt, ReclaimableInputs {});

    ViewHarness harness;
    QObject *view = harness.create(QStringLiteral("Qivo.Dashboard"), QStringLiteral("DashboardView"),
        { { QStringLiteral("model"), QVariant::fromValue(&model) } });
    ASSERT_NE(view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    QivoTest::keepPicture(harness.render(view, QSize(1280, 760)), QStringLiteral("dashboard-long-name.png"));

    auto *header = view->findChild<QQuickItem *>(QStringLiteral("deviceHeader"));
    auto *facts = view->findChild<QQuickItem *>(QStringLiteral("factsRow"));
    auto *nameRow = view->findChild<QQuickItem *>(QStringLiteral("nameRow"));
    ASSERT_NE(header, nullptr);
    ASSERT_NE(facts, nullptr);
    ASSERT_NE(nameRow, nullptr);
    EXPECT_LE(facts->width(), header->width() + 0.5) << "the facts stay in the column";
    // The detail rows reuse the object name detailValue for their value, so the search starts at
    // the row. Starting at the view could return the value of another row.
    auto *name = nameRow->findChild<QQuickItem *>(QStringLiteral("detailValue"));
    ASSERT_NE(name, nullptr);
    // The text property still holds the full name while truncated is true: the name is shortened
    // when it is laid out, and the string itself stays whole.
    EXPECT_EQ(name->property("text").toString(), device.info.name);
    EXPECT_TRUE(name->property("truncated").toBool());
    for (const char *row : { "versionRow", "capacityRow", "colourRow", "connectionRow" }) {
        SCOPED_TRACE(row);
        auto *item = view->findChild<QQuickItem *>(QString::fromLatin1(row));
        ASSERT_NE(item, nullptr);
        auto *value = item->findChild<QQuickItem *>(QStringLiteral("detailValue"));
        ASSERT_NE(value, nullptr);
        EXPECT_FALSE(value->property("truncated").toBool()) << "the other facts keep their width";
    }

    auto *status = view->findChild<QQuickItem *>(QStringLiteral("appsStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("text").toString(), appsReading);
    // The status item could exist with the right text and still be hidden, so its visibility is
    // checked separately.
    EXPECT_TRUE(status->isVisible());
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();

    // The sheet gets a second harness, which keeps its warnings apart from those of the page
    // checked just above.
    ViewHarness sheetHarness;
    QObject *sheet = sheetHarness.create(QStringLiteral("Qivo.Dashboard"), QStringLiteral("StorageOverlay"),
        { { QStringLiteral("model"), QVariant::fromValue(&model) } });
    ASSERT_NE(sheet, nullptr) << sheetHarness.warnings().join(QLatin1Char('\n')).toStdString();
    QivoTest::keepPicture(sheetHarness.render(sheet, QSize(720, 720)), QStringLiteral("sheet-reading.png"));
    const QStringList shown = QivoTest::shownTexts(qobject_cast<QQuickItem *>(sheet));
    // The count is exact: three would mean that a row shows something else before it is measured,
    // five that the text turned up in a place where it does not belong.
    EXPECT_EQ(shown.count(reading), 4) << "the four reclaimable rows: " << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(appsReading));
    EXPECT_FALSE(shown.contains(localized(u"common.notAvailableYet")));
    EXPECT_TRUE(sheetHarness.warnings().isEmpty()) << sheetHarness.warnings().join(QLatin1Char('\n')).toStdString();
}

namespace {

// `image` with `part` cleared: what lies around the part.
QImage around(QImage image, const QRect &part)
{
    // The image was passed by value, so painting detaches this copy and the caller's picture stays
    // as it was. Source mode is what makes the fill clear anything: with the default mode,
    // painting a transparent colour leaves the pixels unchanged. Both pictures of a comparison go
    // through here, so the cleared part is equal in both.
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(part, Qt::transparent);
    return image;
}

} // namespace

// Compares three pictures of the drawn phone: before a battery change, after it on the same view,
// and on a new view that had the new battery from the start. Inside the battery's part, after has
// to equal the new view; outside that part, after has to equal before.
TEST(DashboardView, ABatteryChangeShowsOnTheDrawnPhone)
{
    // With a running clock the minute could turn between two drawings and change pixels that have
    // nothing to do with the battery. The same moment is used again below to work out where the
    // battery's part lies.
    const QDateTime pinned(QDate(2026, 3, 14), QTime(9, 41), QTimeZone::utc());
    const QSize size(1280, 760);
    ConnectedDevice device = QivoTest::phone(QStringLiteral("iPhone16,1"));
    device.battery->currentCapacity = 76;
    device.battery->isCharging = false;
    // The dashboard's drawn phone, its clock pinned, drawn once.
    struct Shown
    {
        // Members are destroyed in reverse order, so the harness goes before the model that its
        // view was given a pointer to. Keep the model first.
        DashboardModel model;
        ViewHarness harness;
        QObject *view = nullptr;
        PhoneFrameView *mockup = nullptr;
    };
    // Reads the device by reference at the time of the call, so the second call draws the battery
    // as changed in between. An ASSERT inside a lambda leaves only the lambda, which is why both
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    auto show = [&](Shown &shown) {
        fill(shown.model, device);
        shown.view = shown.harness.create(QStringLiteral("Qivo.Dashboard"), QStringLiteral("DashboardView"),
            { { QStringLiteral("model"), QVariant::fromValue(&shown.model) } });
        ASSERT_NE(shown.view, nullptr) << shown.harness.warnings().join(QLatin1Char('\n')).toStdString();
        shown.mockup = shown.view->findChild<PhoneFrameView *>(QStringLiteral("phoneMockup"));
        ASSERT_NE(shown.mockup, nullptr);
        // The clock is replaced after the view is made but before its first drawing, so no picture
        // is drawn by the test with the real time.
        shown.mockup->now = [pinned] { return pinned; };
        shown.harness.render(shown.view, size);
    };
    Shown changed;
    ASSERT_NO_FATAL_FAILURE(show(changed));
    // Taken once and used to crop all three pictures, so they have the same size and the same
    // origin and can be compared pixel by pixel. Rounding outward keeps the phone's partly covered
    // edge pixels in the crop.
    const QRect mockup = changed.mockup->mapRectToScene(changed.mockup->boundingRect()).toAlignedRect();
    const QImage before = changed.harness.render(changed.view, size).copy(mockup);

    // The next polling round brings a new level and the charger.
    device.battery->currentCapacity = 77;
    device.battery->isCharging = true;
    // Only the device state is set again, not the rest of the model, so a changed pixel can be put
    // down to the battery.
    changed.model.setDeviceState(DeviceStates::Connected { device });
    const QImage after = changed.harness.render(changed.view, size).copy(mockup);

    // The same phone drawn with that battery from the start.
    Shown fresh;
    ASSERT_NO_FATAL_FAILURE(show(fresh));
    const QImage expected = fresh.harness.render(fresh.view, size).copy(mockup);
    // The coarse check comes first: had nothing been redrawn at all, the comparison around the
    // battery would pass for the wrong reason.
    EXPECT_NE(after, before);

    // Inside the battery's part the phone is drawn anew, as a phone drawn
    // with that battery from the start; around it the last picture is kept.
    // Nothing else is compared with the fresh drawing: the glass clock's
    // outline moves by up to a thirtieth of a pixel with the text any
    // earlier drawing of the process left in the font's state, so two
    // drawings of one clock can differ by a level of colour at its edges.
    const PhoneFrameView &shown = *changed.mockup;
    // The inputs are read back from the shown item rather than built anew, so the battery's place
    // is worked out for what is on screen. An invalid home screen variant becomes an empty
    // optional, not a default home screen.
    const PhoneFrameInputs inputs { shown.info(), shown.battery().value<BatteryInfo>(), shown.screenshot(),
        shown.homeScreen().isValid() ? std::optional(shown.homeScreen().value<HomeScreen>()) : std::nullopt,
        shown.drawsCrease(), pinned };
    // The rectangle goes from the item's coordinates to the scene's and then, by taking off the
    // crop's corner, to those of the cropped pictures.
    const QRectF part = shown.mapRectToScene(batteryLayerRect(inputs, shown.size())).translated(-mockup.topLeft());
    ASSERT_FALSE(part.isEmpty());
    // A pixel of margin each way, for an edge the scene drew between pixels.
    const QRect inside = QRect(QPoint(int(std::ceil(part.left())), int(std::ceil(part.top()))),
        QPoint(int(std::floor(part.right())) - 1, int(std::floor(part.bottom())) - 1))
                             .adjusted(1, 1, -1, -1);
    // This rectangle rounds outward and grows by one, while the inside one rounds inward and
    // shrinks by one. For a part from x 60.3 to 100.6, inside covers pixels 62 to 98 and outside
    // 59 to 101. The ring between them holds blended edges, and neither the inside checks nor the
    // around check looks at it.
    const QRect outside = part.toAlignedRect().adjusted(-1, -1, 1, 1);
    // Guards the crops below: without a pixel inside, comparing them would say nothing about the
    // battery.
    ASSERT_FALSE(inside.isEmpty());
    EXPECT_NE(after.copy(inside), before.copy(inside)) << "the battery's part was drawn anew";
    EXPECT_EQ(after.copy(inside), expected.copy(inside));
    EXPECT_EQ(around(after, outside), around(before, outside)) << "the rest of the phone is kept";
}

namespace {

QRectF sceneRectOf(QQuickItem *item)
{
    // An item's own rectangle starts at 0, 0 whatever its position in the parent, so x and y are
    // left out here; the mapping adds the positions of the item and its ancestors.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Makes one of the dashboard's views over `model`, draws it once and shows
// its window, so synthesised pointer events reach it; null (with the
// harness's warnings as the failure) when it cannot be shown.
QObject *shownView(ViewHarness &harness, const QString &type, DashboardModel &model, QSize size)
{
    QObject *view = harness.create(
        QStringLiteral("Qivo.Dashboard"), type, { { QStringLiteral("model"), QVariant::fromValue(&model) } });
    // If the view could not be made, the cast gives null and the test below stops there. The
    // conditions run from left to right, so the window is asked for only once the view has been
    // drawn.
    auto *root = qobject_cast<QQuickItem *>(view);
    if (!root || harness.render(view, size).isNull() || !root->window()) {
        // This records a failure without leaving the calling test, so each caller has to assert
        // that the returned view is not null before using it.
        ADD_FAILURE() << qPrintable(type) << " not shown: " << harness.warnings().join(QLatin1Char('\n')).toStdString();
        return nullptr;
    }
    root->window()->show();
    // Lets pending events run after showing the window, so that the first click or pointer move of
    // the caller meets a settled page.
    ViewHarness::settle();
    return view;
}

} // namespace

// What the page does where a user clicks: each panel and row reaches its own
// action and no other, the switcher's menu lists the phones and switches.
TEST(DashboardView, EachClickReachesItsAction)
{
    MessageCatcher messages;
    // Each action adds its own word, so a click that reaches two actions leaves two entries and
    // fails, and a click that reaches none leaves the list empty.
    QStringList calls;
    std::optional<QRectF> renameAnchor;
    QStringList switched;
    DashboardModel::Environment env;
    env.openStorage = [&] { calls << QStringLiteral("storage"); };
    env.goToClean = [&] { calls << QStringLiteral("clean"); };
    env.goToApps = [&] { calls << QStringLiteral("apps"); };
    env.openBackups = [&] { calls << QStringLiteral("backups"); };
    env.openDeviceDetails = [&] { calls << QStringLiteral("details"); };
    env.renamePhone = [&](const QRectF &anchor) {
        calls << QStringLiteral("rename");
        renameAnchor = anchor;
    };
    // Switching is recorded in a list of its own, so the end of the test can show both that the
    // switch happened and that no other action ran with it.
    env.switchToPhone = [&](const QString &udid) { switched << udid; };
    DashboardModel model(std::move(env));
    // The presenter receives the menu the page asks for. The test reads the request and picks a
    // row through it, without having to find the menu on screen.
    DesignSystem::MenuCardPresenter presenter;
    model.setPresenter(&presenter);
    const ConnectedDevice device = QivoTest::phone(QStringLiteral("iPhone16,1"));
    fill(model, device);
    const PhoneSummary other { QStringLiteral("second-phone"), QStringLiteral("Second"), std::nullopt, false };
    // Replaces the single phone set by fill. With a second phone the switcher becomes a menu, and
    // the assertion below makes sure of that before anything is clicked.
    model.setPhones({ { device.info.udid, device.info.name, device.info.productType, false }, other });
    ASSERT_TRUE(model.switcherIsMenu());

    ViewHarness harness;
    QObject *view = shownView(harness, QStringLiteral("DashboardView"), model, QSize(1280, 760));
    ASSERT_NE(view, nullptr);
    QQuickWindow *window = qobject_cast<QQuickItem *>(view)->window();
    const auto item = [view](const char *name) {
        auto *found = view->findChild<QQuickItem *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    };

    // The clean link is expected to report clean alone, although it belongs to the storage panel,
    // which has a click action too: the link has to keep the click from the panel. The battery
    // tile expects an empty list, so a click there must have no effect.
    const struct
    {
        const char *name;
        const char *item;
        QStringList expected;
    } clicks[] = {
        { "the storage panel", "storagePanel", { QStringLiteral("storage") } },
        { "the storage panel's clean link", "cleanLink", { QStringLiteral("clean") } },
        { "the apps panel", "appsPanel", { QStringLiteral("apps") } },
        { "the phone's name", "nameRow", { QStringLiteral("rename") } },
        { "the battery tile, which has no action", "batteryTile", {} },
    };
    for (const auto &c : clicks) {
        SCOPED_TRACE(c.name);
        calls.clear();
        QQuickItem *target = item(c.item);
        ASSERT_NE(target, nullptr);
        // The click goes to the window at the item's centre, not to the item directly, so an item
        // lying on top would take it and the case would fail.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(target));
        ViewHarness::settle();
        EXPECT_EQ(calls, c.expected);
    }
    // The rename dialog points at the name row.
    ASSERT_TRUE(renameAnchor.has_value());
    // The anchor is compared with the row's rectangle in scene coordinates, so an anchor given in
    // the row's own coordinates, starting at 0, 0, would not match.
    EXPECT_EQ(*renameAnchor, sceneRectOf(item("nameRow")));

    // The model name opens the switcher's menu; its second row switches.
    calls.clear();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(item("deviceSwitcher")));
    ViewHarness::settle();
    // Asserted rather than expected, since the next lines read the request's items through the
    // optional.
    ASSERT_TRUE(presenter.request().has_value());
    QStringList titles;
    for (const DesignSystem::MenuCardItem &row : presenter.request()->items)
        titles << row.action.title;
    // At least two rows, not exactly two: the menu may hold further rows, and only the one for the
    // other phone matters here.
    ASSERT_GE(titles.size(), 2);
    EXPECT_TRUE(titles.contains(QStringLiteral("Second"))) << titles.join(u',').toStdString();
    // The row is found by its title, so the test does not depend on the order in which the menu
    // lists the phones.
    presenter.selectRow(int(titles.indexOf(QStringLiteral("Second"))));
    ViewHarness::settle();
    // The action gets the phone's udid, not the title that was picked, so two phones with the same
    // name can still be told apart.
    EXPECT_EQ(switched, QStringList { other.udid });
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(QLatin1Char('\n')).toStdString();
}

// The pointer resting on the switcher's title shows what it does, once the
// tooltip's delay has passed (Qt's own timer: the test waits for the tooltip,
// bounded, instead of for a time); with one phone there is no switcher to
// explain. The pointer leaving takes the tooltip away.
TEST(DashboardView, TheSwitcherSaysWhatItDoesUnderTheRestingPointer)
{
    const ConnectedDevice device = QivoTest::phone(QStringLiteral("iPhone16,1"));
    const PhoneSummary first { device.info.udid, device.info.name, device.info.productType, false };
    const PhoneSummary other { QStringLiteral("second-phone"), QStringLiteral("Second"), std::nullopt, false };
    // The two cases differ only in the number of phones; with one, the tooltip must not even be
    // asked for.
    const struct
    {
        const char *name;
        QList<PhoneSummary> phones;
        bool explains;
    } cases[] = {
        { "one phone", { first }, false },
        { "two phones", { first, other }, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DashboardModel model;
        fill(model, device);
        // Comes after fill, which sets a list with one phone, and so decides whether there is
        // anything to switch to.
        model.setPhones(c.phones);
        ViewHarness harness;
        QObject *view = shownView(harness, QStringLiteral("DashboardView"), model, QSize(1280, 760));
        ASSERT_NE(view, nullptr);
        QQuickWindow *window = qobject_cast<QQuickItem *>(view)->window();
        auto *title = view->findChild<QQuickItem *>(QStringLiteral("deviceSwitcher"));
        auto *area = view->findChild<QQuickItem *>(QStringLiteral("switcherArea"));
        ASSERT_NE(title, nullptr);
        ASSERT_NE(area, nullptr);
        // ToolTip is an attached QML type, and its name is resolved through the imports of the
        // item's context. That is why the reads below pass this context on.
        QQmlContext *context = qmlContext(area);
        // Three stages are told apart: asked is the page's request to show the tooltip, tip is the
        // tooltip object, and opened is whether it has finished opening. Between the first and the
        // last lies the delay, so they can differ for a while.
        const auto asked
            = [&] { return QQmlProperty(area, QStringLiteral("ToolTip.visible"), context).read().toBool(); };
        const auto tip
            = [&] { return QQmlProperty(area, QStringLiteral("ToolTip.toolTip"), context).read().value<QObject *>(); };
        // The tooltip object may not be there yet, hence the null check before its property is
        // read; eventually calls this again and again while waiting.
        const auto opened = [&] { return tip() && tip()->property("opened").toBool(); };
        EXPECT_EQ(QQmlProperty(area, QStringLiteral("ToolTip.text"), context).read().toString(),
            localized(u"device.switch.help"));

        // The pointer first goes to the window's corner, so that moving onto the title is a real
        // entry and the hover does not depend on where the pointer was.
        QTest::mouseMove(window, QPoint(2, 2));
        ViewHarness::settle();
        QTest::mouseMove(window, centreOf(title));
        ViewHarness::settle();
        if (!c.explains) {
            // No switcher, so nothing under the pointer asks for the tooltip.
            EXPECT_FALSE(area->property("enabled").toBool());
            EXPECT_FALSE(area->property("containsMouse").toBool());
            EXPECT_FALSE(asked());
            continue;
        }
        // The 5000 is an upper limit and not a pause: the wait ends as soon as the tooltip has
        // opened. It is asserted, because the lines below use the tooltip object.
        ASSERT_TRUE(QivoTest::eventually(opened, 5000)) << "the tooltip shows";
        EXPECT_EQ(tip()->property("text").toString(), localized(u"device.switch.help"));
        ViewHarness::settle();
        QivoTest::keepPicture(window->grabWindow(), QStringLiteral("dashboard-switcher-tooltip.png"));

        QTest::mouseMove(window, QPoint(2, 2));
        ViewHarness::settle();
        // The request has to be gone as soon as events have settled, but the tooltip itself may
        // take time to close, so its visibility gets a bounded wait.
        EXPECT_FALSE(asked());
        EXPECT_TRUE(QivoTest::eventually([&] { return !tip()->property("visible").toBool(); }, 5000))
            << "the tooltip goes with the pointer";
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    }
}

// The first backup gives the maintenance strip its line: the page around
// it holds still, the title where it was and the phone as tall as before,
// and only the strip's text appears.
TEST(DashboardView, TheLayoutHoldsStillWhenTheFirstBackupIsCounted)
{
    DashboardModel model;
    fill(model, QivoTest::phone(QStringLiteral("iPhone16,1")));
    // Undoes the summary that fill has set, so the page starts with an empty maintenance line.
    model.setMaintenanceSummary(QString());
    ViewHarness harness;
    QObject *view = shownView(harness, QStringLiteral("DashboardView"), model, QSize(1280, 760));
    ASSERT_NE(view, nullptr);
    QQuickWindow *window = qobject_cast<QQuickItem *>(view)->window();
    // A missing item is reported by name and gives an empty rectangle, so the remaining items are
    // still compared instead of the test ending there.
    const auto rectOf = [view](const char *name) {
        auto *item = view->findChild<QQuickItem *>(QString::fromLatin1(name));
        EXPECT_NE(item, nullptr) << name;
        return item ? sceneRectOf(item) : QRectF();
    };
    // The items are spread over the page: the title, the phone, the panel and two of its parts. A
    // shift in either column shows up in at least one of them.
    const char *const held[] = { "modelTitle", "phoneMockup", "dashboardPanel", "storagePanel", "batteryTile" };
    ViewHarness::settle();
    QMap<QString, QRectF> before;
    for (const char *name : held)
        before.insert(QString::fromLatin1(name), rectOf(name));
    const QImage first = window->grabWindow();
    const QRectF stripLine = rectOf("maintenanceStrip");
    const QRect strip = stripLine.toAlignedRect();
    // The strip has to take up room while its text is still empty. That reserved line is what
    // keeps the page from moving, and the crop of the strip below needs it too.
    ASSERT_FALSE(strip.isEmpty());

    const QString summary = QStringLiteral("1 backup");
    model.setMaintenanceSummary(summary);
    ViewHarness::settle();
    for (const char *name : held) {
        SCOPED_TRACE(name);
        // The rectangles must be exactly equal, position and size, with no tolerance: even a shift
        // by a fraction of a pixel counts as movement.
        EXPECT_EQ(rectOf(name), before.value(QString::fromLatin1(name)));
    }
    // Its line is where it was; only its text widens it.
    EXPECT_EQ(rectOf("maintenanceStrip").top(), stripLine.top());
    // Top and height are compared but not the width, which is allowed to grow with the text.
    EXPECT_EQ(rectOf("maintenanceStrip").height(), stripLine.height());
    const QImage second = window->grabWindow();
    QivoTest::keepPicture(first, QStringLiteral("dashboard-before-backup.png"));
    QivoTest::keepPicture(second, QStringLiteral("dashboard-after-backup.png"));
    // Both pictures are cropped to the strip's rectangle from before the text, so the new text has
    // to appear in the line that was kept free for it.
    EXPECT_NE(first.copy(strip), second.copy(strip)) << "the strip's text is drawn";
    // The panel above the strip, drawn alike (the phone beside it shows the
    // time, which may turn between the two pictures: its frame is compared).
    const QRectF panel = before.value(QStringLiteral("dashboardPanel"));
    // A QRect made from two points includes both, hence the two subtractions of one: in a picture
    // 1280 pixels wide the last column is 1279, and a strip starting at row 700 leaves rows 0 to
    // 699. The left edge is the panel's, which leaves out the phone.
    const QRect above(QPoint(int(panel.left()), 0), QPoint(second.width() - 1, strip.top() - 1));
    EXPECT_EQ(first.copy(above), second.copy(above)) << "nothing above the strip moved";
    EXPECT_TRUE(QivoTest::shownTexts(qobject_cast<QQuickItem *>(view)).contains(summary));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}

// The details sheet's Copy button puts the details on the clipboard and
// says so until the confirmation's time is up.
TEST(DashboardView, TheDetailsSheetCopiesWhereTheUserClicks)
{
    QStringList copies;
    // Holds the action the model wants to run later. The test calls it when it likes, so the end
    // of the confirmation is checked without waiting, and the delay that was asked for is ignored.
    std::function<void()> reset;
    DashboardModel::Environment env;
    env.copyText = [&](const QString &text) { copies << text; };
    env.schedule = [&](int, std::function<void()> action) { reset = std::move(action); };
    DashboardModel model(std::move(env));
    fill(model, QivoTest::phone(QStringLiteral("iPhone16,1")));

    ViewHarness harness;
    QObject *sheet = shownView(harness, QStringLiteral("DeviceDetailsOverlay"), model, QSize(720, 720));
    ASSERT_NE(sheet, nullptr);
    QQuickWindow *window = qobject_cast<QQuickItem *>(sheet)->window();
    auto *copy = sheet->findChild<QQuickItem *>(QStringLiteral("copyButton"));
    ASSERT_NE(copy, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(copy));
    ViewHarness::settle();
    // Asserted, since the next line takes the first entry; the exact count also catches a click
    // that copies twice.
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(copies.first().startsWith(model.details().subtitle));
    EXPECT_TRUE(model.detailsCopied());
    // Calling an empty std::function throws, so the test first makes sure that the model has
    // scheduled its reset.
    ASSERT_TRUE(reset);
    // Stands for the time running out: the confirmation has to be there before this call and gone
    // after it.
    reset();
    EXPECT_FALSE(model.detailsCopied());
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}

// Save as image says, under the sheet's buttons, where the image went; a
// folder that cannot take it says why instead, and writes nothing.
TEST(DashboardView, TheDetailsSheetSaysWhereItSavedTheImage)
{
    // Takes the place of the file dialog: a click on save leaves a pending question, which the
    // test answers with a path or with nothing.
    QivoTest::FakeFileChooser chooser;
    DashboardModel model;
    fill(model, QivoTest::phone(QStringLiteral("iPhone16,1")));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // An ordinary file standing where a folder is needed. A path below it cannot be created,
    // whatever rights the user running the test has, so the failure does not rest on file
    // permissions.
    QFile blocker(folder.filePath(QStringLiteral("not a folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    ViewHarness harness;
    QObject *sheet = shownView(harness, QStringLiteral("DeviceDetailsOverlay"), model, QSize(720, 720));
    ASSERT_NE(sheet, nullptr);
    QQuickWindow *window = qobject_cast<QQuickItem *>(sheet)->window();
    auto *save = sheet->findChild<QQuickItem *>(QStringLiteral("saveButton"));
    auto *note = sheet->findChild<QQuickItem *>(QStringLiteral("saveNote"));
    ASSERT_NE(save, nullptr);
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isVisible()) << "nothing to say before a save";

    const QString saved = folder.filePath(QStringLiteral("Office.png"));
    const QString refused = blocker.fileName() + QStringLiteral("/Office.png");
    // An empty expected text marks the refused case, and the loop branches on it. The order
    // matters as well: the refused save comes last, so its note is the one a cancelled chooser has
    // to leave in place.
    const struct
    {
        const char *name;
        QString path;
        QString said;
        QColor colour;
    } cases[] = {
        { "a folder that takes it", saved,
            localized(
                u"deviceDetails.imageSaved", QStringLiteral("Office.png"), QDir::toNativeSeparators(folder.path())),
            DesignSystem::DesignTokens::textSecondary() },
        { "a file where the folder should be", refused, QString(), DesignSystem::DesignTokens::destructive() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(save));
        ViewHarness::settle();
        // The save waits for the chooser's answer, so a question has to be open before one is
        // given.
        ASSERT_TRUE(chooser.pending());
        chooser.answer(QStringList { c.path });
        ViewHarness::settle();
        EXPECT_TRUE(note->isVisible());
        const QString shown = note->property("text").toString();
        if (c.said.isEmpty()) {
            // The reason for the failure comes from outside the test, so only the part of the
            // message before its first colon is compared. The section call cuts the localized text
            // there, whatever the language puts in front of it.
            EXPECT_TRUE(shown.startsWith(
                localized(u"deviceDetails.saveFailed", QStringLiteral("Office.png"), QString()).section(u':', 0, 0)))
                << shown.toStdString();
            EXPECT_FALSE(QFileInfo::exists(c.path));
        } else {
            EXPECT_EQ(shown, c.said);
            // Reading the file back as an image proves more than its existence: an empty or
            // damaged file would give a null image.
            EXPECT_FALSE(QImage(c.path).isNull());
        }
        // The colours are compared by their names in the form #AARRGGBB. QColor's own comparison
        // also looks at how a colour is stored, so two that look the same on screen could count as
        // different.
        EXPECT_EQ(note->property("color").value<QColor>().name(QColor::HexArgb), c.colour.name(QColor::HexArgb));
        // The note contains a path, which can be long; it has to fit in full, or the user could
        // not read where the image went.
        EXPECT_FALSE(note->property("truncated").toBool()) << shown.toStdString();
        QivoTest::keepPicture(window->grabWindow(),
            QStringLiteral("details-save-%1.png")
                .arg(c.said.isEmpty() ? QStringLiteral("refused") : QStringLiteral("saved")));
    }
    // A cancelled chooser leaves what the last save said.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(save));
    ViewHarness::settle();
    // An empty optional stands for cancelling, as distinct from an answer with a list of paths.
    chooser.answer(std::nullopt);
    ViewHarness::settle();
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}

namespace {

// The glyphs `font` shapes `text` into, in order.
QList<quint32> shapedGlyphs(const QString &text, const QFont &font)
{
    // The layout needs a line before it has any glyphs, and lines can only be created between
    // beginLayout and endLayout. No width is set, because only the shaping matters here and not
    // where the text would wrap.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<quint32> glyphs;
    // One text can give several runs, for example when a fallback font supplies some characters.
    // Glyph indexes have a meaning only within their font, so compare results made with the same
    // font.
    for (const QGlyphRun &run : layout.glyphRuns())
        glyphs << run.glyphIndexes();
    return glyphs;
}

// Whether the x of "0x8130" is drawn with the font's own letter x.
bool keepsTheX(const QFont &font)
{
    // Shapes the value and a lone x with the same font and compares the glyph at index 1, the x in
    // 0x8130. The six-glyph check comes first: if shaping merged or split characters, index 1
    // might not be the x, or might not exist.
    const QList<quint32> shaped = shapedGlyphs(QStringLiteral("0x8130"), font);
    const QList<quint32> letter = shapedGlyphs(QStringLiteral("x"), font);
    return shaped.size() == 6 && letter.size() == 1 && shaped.at(1) == letter.first();
}

} // namespace

// A chip identifier is hexadecimal ("0x8130"): the sheet and its image draw
// the x as the letter. The sans face's contextual forms turn an x between
// digits into a multiplication sign, which is the fault this guards.
TEST(DashboardView, TheDetailsKeepTheXOfAHexadecimalValue)
{
    // A control: the ordinary body font has to fail the check. If it kept the x too, passing
    // further down would prove nothing about the fonts chosen for the values.
    ASSERT_FALSE(keepsTheX(DesignSystem::DesignTokens::bodyMediumFont()))
        << "the sans face no longer changes the x: this test shows nothing";
    DashboardModel model;
    ConnectedDevice device = QivoTest::phone(QStringLiteral("iPhone16,1"));
    device.info.chipID = QStringLiteral("0x8130");
    fill(model, device);

    ViewHarness harness;
    QObject *sheet = shownView(harness, QStringLiteral("DeviceDetailsOverlay"), model, QSize(720, 720));
    ASSERT_NE(sheet, nullptr);
    QQuickItem *chip = nullptr;
    // The sheet has many items named detailValue, so the name alone does not find the chip row and
    // the text has to match as well. The walk follows the visual children, and it is a
    // std::function because a lambda cannot call itself by its own name.
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName() == QStringLiteral("detailValue")
            && item->property("text").toString() == QStringLiteral("0x8130"))
            chip = item;
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(qobject_cast<QQuickItem *>(sheet));
    ASSERT_NE(chip, nullptr) << "the chip row shows";
    // The font is read from the item that was found, so the check covers what the sheet uses, not
    // what a style constant promises.
    EXPECT_TRUE(keepsTheX(chip->property("font").value<QFont>())) << "in the sheet";
    // The image is drawn with a font of its own, so the sheet passing does not cover it.
    EXPECT_TRUE(keepsTheX(detailsValueFont())) << "in the saved image";
    QivoTest::keepPicture(
        qobject_cast<QQuickItem *>(sheet)->window()->grabWindow(), QStringLiteral("details-chip.png"));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}

// The storage sheet's links go to their pages and close the sheet; its
// close button only closes it.
TEST(DashboardView, TheStorageSheetsLinksGoWhereTheySay)
{
    QStringList calls;
    DashboardModel::Environment env;
    env.goToApps = [&] { calls << QStringLiteral("apps"); };
    env.goToClean = [&] { calls << QStringLiteral("clean"); };
    DashboardModel model(std::move(env));
    fill(model, QivoTest::phone(QStringLiteral("iPhone16,1")));

    ViewHarness harness;
    QObject *sheet = shownView(harness, QStringLiteral("StorageOverlay"), model, QSize(720, 720));
    ASSERT_NE(sheet, nullptr);
    QQuickWindow *window = qobject_cast<QQuickItem *>(sheet)->window();
    // The signal is looked up by its signature at run time, since the sheet is known here only as
    // a QObject. If the signal were missing, the index would be -1 and the method invalid, which
    // the assertion catches before the spy is made.
    const QMetaMethod closeSignal = sheet->metaObject()->method(sheet->metaObject()->indexOfSignal("closeRequested()"));
    ASSERT_TRUE(closeSignal.isValid());
    QSignalSpy closed(sheet, closeSignal);
    // The sections use the same object name for their links, so the section is found first and the
    // link inside it. A missing section or link gives null, which the caller asserts on.
    const auto linkOf = [sheet](const char *section) -> QQuickItem * {
        auto *found = sheet->findChild<QQuickItem *>(QString::fromLatin1(section));
        return found ? found->findChild<QQuickItem *>(QStringLiteral("sectionLink")) : nullptr;
    };
    const struct
    {
        const char *section;
        QString expected;
    } links[] = {
        { "appsSection", QStringLiteral("apps") },
        { "reclaimableSection", QStringLiteral("clean") },
    };
    for (const auto &link : links) {
        SCOPED_TRACE(link.section);
        // Both records are emptied before each click, so the checks after it count what this link
        // did and nothing from the one before.
        calls.clear();
        closed.clear();
        QQuickItem *target = linkOf(link.section);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(target));
        ViewHarness::settle();
        EXPECT_EQ(calls, QStringList { link.expected });
        // Exactly one request to close: none would leave the sheet lying over the page the link
        // goes to.
        EXPECT_EQ(closed.count(), 1);
    }
    calls.clear();
    closed.clear();
    auto *close = sheet->findChild<QQuickItem *>(QStringLiteral("sheetClose"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(close));
    ViewHarness::settle();
    // The close button shares the closing with the links but must not lead to a page, so the list
    // of actions has to stay empty.
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}
