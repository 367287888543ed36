// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixtures.h"

#include "Eventually.h"
#include "MessageCatcher.h"
#include "ProcessState.h"
#include "TestFiles.h"
#include "ViewHarness.h"

#include "../Backup/Browser/BrowserFakes.h"
#include "App/AboutModel.h"
#include "App/SettingsModel.h"
#include "App/TabBarModel.h"
#include "Backup/Browser/BackupBrowserModel.h"
#include "Backup/Service/BackupService.h"
#include "DesignSystem/DesignTokens.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workspace/FileManager.h"
#include "Transfer/TransferPageModel.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QDBusError>
#include <QDBusPendingCall>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// The root view over a state the test steers; a PNG of each case is written
// where QIVO_RENDER_DIR points, so a person can look at it.
struct RootView
{
    // The transfer page reads the phone through its model; here a phone
    // whose media root holds one folder.
    QStringList listed;
    // What the backup browser reads stored backups with.
    QivoTest::BrowserFakes browserFakes;
    // Built after `listed` and `browserFakes`, because environment() takes services from the fakes
    // and hands out a lambda that appends to the list. Declared before them, it would work on
    // members that are not constructed yet.
    QivoTest::StateUnderTest made = QivoTest::makeState(environment());
    QivoTest::ViewHarness harness;
    // Null when the view could not be made. A constructor cannot use ASSERT, so the tests check
    // this before they touch the view.
    QObject *view = nullptr;

    RootView()
    {
        // The state is in place before the view is made, because the view's bindings read it as
        // soon as they are evaluated.
        AppState::setSharedInstance(made.state.get());
        view = harness.create(QStringLiteral("Qivo.App"), QStringLiteral("ContentView"));
        // Cards appear at once, so a frame shows them as they end up. Set
        // through the engine: each engine holds tokens of its own.
        if (view)
            QQmlExpression(qmlContext(view), view, QStringLiteral("DesignTokens.reduceMotion = true")).evaluate();
        // The menus and dialogs ask the presenter about motion and not the engine's tokens, so
        // this is set as well.
        made.state->menuCardPresenter()->reduceMotion = [] { return true; };
    }
    // The body runs before any member is destroyed, so the shared pointer is cleared while the
    // state it points to still exists.
    ~RootView() { AppState::setSharedInstance(nullptr); }

    AppState::Environment environment()
    {
        AppState::Environment env = QivoTest::testEnvironment();
        env.backupBrowser = browserFakes.services();
        // Answers every path with the same single folder and notes which path was asked for. The
        // future is finished when it is returned, so no worker has to be waited for. The lambda
        // holds `this`, so a RootView must stay where it was built.
        env.transferReads.directoryReader = [this](const QString &, const QString &path, const TransferSource &) {
            listed.append(path);
            return QtFuture::makeReadyFuture(
                TransferDirectoryListing { { TransferItem { QStringLiteral("/DCIM"), QStringLiteral("DCIM"),
                                               QStringLiteral("/DCIM"), 0, true, {} } },
                    std::nullopt });
        };
        // No size is known for any path: the answer is an empty table, also ready at once.
        env.transferReads.sizeReader
            = [](const QString &, const QStringList &) { return QtFuture::makeReadyFuture(QHash<QString, qint64> {}); };
        return env;
    }

    QQuickItem *find(const char *name) const
    {
        // A view that was not made or is not an item becomes a null pointer here.
        return QivoTest::findItem(qobject_cast<QQuickItem *>(view), QLatin1String(name));
    }
    bool isShown(const char *name) const
    {
        QQuickItem *item = find(name);
        // The opacity limit keeps an item that is still fading from counting as shown; isVisible()
        // is also false under a hidden ancestor.
        return item && item->isVisible() && item->opacity() > 0.99;
    }
    QImage render(const char *name) { return QivoTest::renderWindow(harness, view, name); }
    QString warnings() const { return harness.warnings().join(QLatin1Char('\n')); }
};

} // namespace

TEST(RootView, ShowsTheTabBarWithTheDashboardPageAndPlaceholdersWithoutWarnings)
{
    // Declared outside the inner block so that it outlives the RootView: messages logged while the
    // view and the state are torn down are caught too, and checked after the block.
    QivoTest::MessageCatcher messages;
    {
        RootView root;
        ASSERT_NE(root.view, nullptr) << root.warnings().toStdString();
        EXPECT_NE(root.find("tabBar"), nullptr);
        EXPECT_NE(root.find("dashboardPage"), nullptr);
        EXPECT_EQ(root.find("pagePlaceholder"), nullptr);
        // Looks at what the loader holds and not at the loader itself, which may well exist while
        // its layout does not.
        const auto made = [&root](const char *layout) {
            QQuickItem *loader = root.find(layout);
            return loader && loader->property("item").value<QObject *>() != nullptr;
        };
        EXPECT_TRUE(made("offlineLayout")) << "no phone: the no-phone view";
        EXPECT_FALSE(made("connectedLayout"));
        const QImage image = root.render("root-dashboard");
        ASSERT_FALSE(image.isNull());
        // A point 4 pixels from the left and the bottom edge, away from the page's content, must
        // be dark: below 40 on a scale to 255. An unpainted white window would fail.
        EXPECT_LT(qGray(image.pixel(4, image.height() - 4)), 40);

        // The fake coordinator reports a phone without any device behind it, which is enough to
        // swap the two layouts.
        root.made.coordinator->connect(QStringLiteral("A"));
        QivoTest::ViewHarness::settle();
        EXPECT_TRUE(made("connectedLayout"));
        EXPECT_FALSE(made("offlineLayout"));
        root.render("root-dashboard-connected");

        // What the state's device change hands the transfer model for this phone.
        root.made.state->transfer()->browser()->switchDevice(QStringLiteral("A"));
        // The browser and the page are each told about the phone, and both before the tab is
        // selected, so the page finds them agreeing when it is made.
        root.made.state->transfer()->setPageUDID(QStringLiteral("A"));
        root.made.state->setSelectedTab(AppState::Tab::Transfer);
        QivoTest::ViewHarness::settle();
        QivoTest::ViewHarness::settle();
        EXPECT_EQ(root.find("dashboardPage"), nullptr);
        EXPECT_NE(root.find("transferPage"), nullptr);
        // Exactly one read of the root is expected. A second listing, or one of another folder,
        // would lengthen the list and fail.
        EXPECT_EQ(root.listed, QStringList { QStringLiteral("/") });
        root.render("root-transfer");

        // A preview's failure card is drawn at the window root, its backdrop over the tab bar.
        EXPECT_EQ(root.find("previewCards"), nullptr) << "nothing lifted while no preview is under way";
        // The phase is set by hand, so the failure card appears without any copy being tried.
        root.made.state->transfer()->previews()->setPreviewPhase(
            DesignSystem::OperationPhase::failed(QStringLiteral("The file could not be copied.")));
        QivoTest::ViewHarness::settle();
        QQuickItem *cards = root.find("previewCards");
        ASSERT_NE(cards, nullptr);
        // The parent shows where the cards really hang: under the window's overlay and not inside
        // the transfer page, whose area ends at the tab bar.
        EXPECT_EQ(cards->parentItem(), root.find("windowOverlay"));
        EXPECT_TRUE(cards->isVisible());
        root.render("root-transfer-preview-failed");
        root.made.state->transfer()->previews()->dismissPreviewFailure();
        QivoTest::ViewHarness::settle();
        EXPECT_EQ(root.find("previewCards"), nullptr);

        // The media page reads the phone's camera itself, and no phone stands
        // behind "A": it is shown unplugged.
        root.made.coordinator->disconnect();
        root.made.state->setSelectedTab(AppState::Tab::Media);
        QivoTest::ViewHarness::settle();
        EXPECT_EQ(root.find("transferPage"), nullptr);
        EXPECT_NE(root.find("mediaPage"), nullptr);
        EXPECT_TRUE(root.warnings().isEmpty()) << root.warnings().toStdString();
    }
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(QLatin1Char('\n')).toStdString();
}

// The window's background is one opaque gradient that shows what the
// canvas, the glow from the top and the page's tint over the upper half,
// laid one over the other, would: every row of it, for each page's tint.
TEST(RootView, TheBackgroundIsOneOpaqueFillOfTheCanvasTheGlowAndThePagesTint)
{
    using DesignSystem::DesignTokens;
    // Lays one colour over an opaque base, channel by channel: alpha 0 gives the base, alpha 1 the
    // top colour, and 0.05 moves the base by a twentieth of the difference.
    const auto over = [](const QColor &top, double alpha, const QColor &base) {
        return QColor::fromRgbF(float(top.redF() * alpha + base.redF() * (1 - alpha)),
            float(top.greenF() * alpha + base.greenF() * (1 - alpha)),
            float(top.blueF() * alpha + base.blueF() * (1 - alpha)));
    };
    // The layers as the design gives them: the glow from 0.85 at the top to
    // 0.42 halfway down and on to the bottom, the tint from 0.05 to nothing
    // over the upper half.
    const auto layered = [&](double fraction, const QColor &tint) {
        // Runs from 0 at the top to 1 halfway down and stays 1 below. A quarter of the way down it
        // is 0.5, so the glow has 0.85 - 0.43 * 0.5 = 0.635 and the tint 0.025; from the middle on
        // they stay at 0.42 and 0.
        const double upper = std::min(fraction / 0.5, 1.0);
        const QColor lit = over(DesignTokens::canvasGlow(), 0.85 + (0.42 - 0.85) * upper, DesignTokens::canvas());
        return over(tint, 0.05 * (1 - upper), lit);
    };
    const struct
    {
        const char *name;
        AppState::Tab tab;
        QColor tint;
    } cases[] = {
        { "the dashboard's accent", AppState::Tab::Dashboard, DesignTokens::accent() },
        { "the transfer page's highlight", AppState::Tab::Transfer, DesignTokens::highlight() },
    };
    RootView root;
    ASSERT_NE(root.view, nullptr) << root.warnings().toStdString();
    QQuickItem *background = root.find("windowBackground");
    ASSERT_NE(background, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        root.made.state->setSelectedTab(c.tab);
        QivoTest::ViewHarness::settle();
        // Only the background is drawn, over a window that is itself clear.
        for (QQuickItem *sibling : background->parentItem()->childItems())
            sibling->setVisible(sibling == background);
        // ARGB32 keeps the colour channels free of the alpha, so opacity and colour can be checked
        // apart from each other.
        const QImage image = root.render("root-background").convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull());
        // One pixel in the middle column of every twentieth row is compared; the gradient runs
        // from top to bottom, so one column will do.
        for (int y = 0; y < image.height(); y += 20) {
            const QRgb shown = image.pixel(image.width() / 2, y);
            // The half puts the sample at the middle of the pixel row: in an image 1000 rows high,
            // row 500 stands at 0.5005.
            const QColor expected = layered((y + 0.5) / image.height(), c.tint);
            SCOPED_TRACE(y);
            EXPECT_EQ(qAlpha(shown), 255);
            // Two steps of 255 are allowed on each channel for rounding in the drawing and in the
            // sum above.
            EXPECT_NEAR(qRed(shown), expected.red(), 2);
            EXPECT_NEAR(qGreen(shown), expected.green(), 2);
            EXPECT_NEAR(qBlue(shown), expected.blue(), 2);
        }
        // The siblings come back before the next round, which selects another tab in the same
        // view.
        for (QQuickItem *sibling : background->parentItem()->childItems())
            sibling->setVisible(true);
    }
}

TEST(RootView, EachSheetOpensItsCardAndPhoneSheetsNeedAPhone)
{
    using Kind = RootSheets::Kind;
    struct Case
    {
        const char *name;
        Kind kind;
        const char *sheet;
        // Such a sheet may be opened without a phone, but it is shown only once one is connected.
        bool needsPhone;
    };
    const QList<Case> cases {
        { "settings", Kind::Settings, "settingsSheet", false },
        { "about", Kind::About, "aboutSheet", false },
        { "device details", Kind::DeviceDetails, "deviceDetailsSheet", true },
        { "hardware check", Kind::HardwareCheck, "hardwareCheckSheet", true },
        { "storage", Kind::Storage, "storageSheet", true },
        { "profiles", Kind::Profiles, "profilesSheet", true },
        { "backups", Kind::Backups, "backupsSheet", false },
        { "backup browser", Kind::BackupBrowser, "backupBrowserSheet", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a view and a state of its own, so neither a sheet nor a phone is left
        // over from the case before.
        RootView root;
        ASSERT_NE(root.view, nullptr) << root.warnings().toStdString();
        root.made.state->sheets()->open(c.kind);
        QivoTest::ViewHarness::settle();
        root.render(c.sheet);
        // For a phone's sheet the request is kept while nothing is shown; for the others the
        // overlay is open at once.
        EXPECT_EQ(root.made.state->sheets()->isOverlayOpen(), !c.needsPhone);
        if (c.needsPhone) {
            root.made.coordinator->connect(QStringLiteral("A"));
            // Connecting is enough to show the waiting sheet, with no second call to open(). This
            // is asked before the view settles, so the sheets themselves must already know.
            EXPECT_TRUE(root.made.state->sheets()->isOverlayOpen());
            QivoTest::ViewHarness::settle();
            // The temporary byte array lives until the end of the full expression, so the pointer
            // is good for the whole of the render call.
            root.render((QLatin1String(c.sheet) + QStringLiteral("-connected")).toLatin1().constData());
        }
        EXPECT_TRUE(root.isShown(c.sheet));
        root.made.state->sheets()->close(c.kind);
        QivoTest::ViewHarness::settle();
        // A closed sheet is expected to be gone from the item tree, not merely hidden.
        EXPECT_EQ(root.find(c.sheet), nullptr);
        EXPECT_TRUE(root.warnings().isEmpty()) << root.warnings().toStdString();
    }
}

TEST(RootView, AnOpenBrowserHidesTheBackupsCardAndClosingItAsksTheBrowserToClose)
{
    // Declared before the state that uses its services, so it is destroyed after it.
    QivoTest::BrowserFakes fakes;
    AppState::Environment environment = QivoTest::testEnvironment();
    environment.backupBrowser = fakes.services();
    auto [coordinator, state] = QivoTest::makeState(std::move(environment));
    RootSheets &sheets = *state->sheets();
    sheets.open(RootSheets::Kind::Backups);
    sheets.open(RootSheets::Kind::BackupBrowser);
    // The backups sheet is still open here; it is only kept out of sight by the browser over it.
    EXPECT_FALSE(sheets.isShown(RootSheets::Kind::Backups));
    EXPECT_TRUE(sheets.isShown(RootSheets::Kind::BackupBrowser));
    ASSERT_TRUE(state->backupBrowser()->open(QivoTest::plainRecord(), QStringLiteral("Phone")));
    // Lets the opening of the backup finish, so that the export starts on a browser that is ready.
    QivoTest::drain();
    // Nothing is drained after this call, so the export is still under way when the sheet is
    // closed. That is what makes the model put off its own closing.
    state->backupBrowser()->exports()->exportKind(BackupContentKind::Photos, QStringLiteral("/tmp"));
    sheets.close(RootSheets::Kind::BackupBrowser);
    EXPECT_FALSE(sheets.isOpen(RootSheets::Kind::BackupBrowser));
    // The backups sheet was not closed in the meantime, so it returns without being opened again.
    EXPECT_TRUE(sheets.isShown(RootSheets::Kind::Backups));
    // The sheet goes at once, but the model waits for the export, which closing it on the spot
    // would cut off.
    EXPECT_TRUE(state->backupBrowser()->closesAfterExport());
}

TEST(RootView, TheBrowserSheetIsTheBrowserOverTheStatesModel)
{
    RootView root;
    ASSERT_NE(root.view, nullptr) << root.warnings().toStdString();
    BackupBrowserModel &browser = *root.made.state->backupBrowser();
    // One call both opens the model on the record and shows the sheet; the test does not open the
    // sheet itself.
    ASSERT_TRUE(root.made.state->browseBackup(QivoTest::plainRecord(), QStringLiteral("Ada's iPhone")));
    QivoTest::drain();
    QivoTest::ViewHarness::settle();
    EXPECT_TRUE(root.isShown("backupBrowserSheet"));
    QQuickItem *overlay = root.find("backupBrowserOverlay");
    ASSERT_NE(overlay, nullptr);
    // Compares the pointers: the overlay must work on the state's own model, or closing the sheet
    // would reach a different one.
    EXPECT_EQ(overlay->property("model").value<QObject *>(), &browser);
    EXPECT_NE(root.find("overview"), nullptr);
    EXPECT_EQ(root.find("browserHeader")->property("subtitle").toString(), browser.headerSubtitle());
    root.render("root-backup-browser");

    // The card's close button goes through the sheets, which ask the model to close.
    QMetaObject::invokeMethod(overlay, "closeRequested");
    QivoTest::ViewHarness::settle();
    EXPECT_FALSE(root.made.state->sheets()->isOpen(RootSheets::Kind::BackupBrowser));
    // No export is running here, so the model lets go of its record straight away, unlike in the
    // test before.
    EXPECT_FALSE(browser.hasRecord());
    EXPECT_TRUE(root.warnings().isEmpty()) << root.warnings().toStdString();
}

TEST(TabBar, SelectsPagesAndListsThemInOrder)
{
    auto [coordinator, state] = QivoTest::makeState();
    TabBarModel &bar = *state->tabBar();
    // Checks the model now and after each signal it sends, and ends the program at the first
    // breach of Qt's rules for item models.
    QAbstractItemModelTester tester(bar.tabs(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Fatal, because the lines below read rows up to index 4.
    ASSERT_EQ(bar.tabs()->rowCount(), 5);
    EXPECT_EQ(bar.tabs()->index(0).data(TabBarModel::TitleRole).toString(), localized(u"tab.dashboard"));
    EXPECT_EQ(bar.tabs()->index(4).data(TabBarModel::TitleRole).toString(), localized(u"tab.transfer"));
    EXPECT_TRUE(bar.tabs()->index(0).data(TabBarModel::SelectedRole).toBool());

    QSignalSpy selected(&bar, &TabBarModel::selectedIndexChanged);
    // The dashboard is already selected, so choosing it again must not send a change.
    bar.selectTab(0);
    EXPECT_EQ(selected.count(), 0);
    bar.selectTab(2);
    EXPECT_EQ(state->selectedTab(), AppState::Tab::Media);
    EXPECT_TRUE(bar.tabs()->index(2).data(TabBarModel::SelectedRole).toBool());
    EXPECT_EQ(selected.count(), 1);
    // There is no tab 9, since the rows end at 4. The call is ignored and the media page stays
    // selected.
    bar.selectTab(9);
    EXPECT_EQ(state->selectedTab(), AppState::Tab::Media);
    // The button covers 20 to 52 across and 10 to 42 down. The menu's corner lies 14 to the left
    // of its left edge and 12 below its bottom edge.
    EXPECT_EQ(TabBarModel::menuOrigin(QRectF(20, 10, 32, 32)), QPointF(6, 54));
}

namespace {

// Turns a menu into plain strings so that one comparison covers order, dividers and marks. The
// tick comes before "(off)", so an entry with both reads "Ada ✓ (off)".
QStringList titles(const QList<Qivo::DesignSystem::MenuCardItem> &items)
{
    QStringList out;
    for (const auto &item : items) {
        if (item.kind == Qivo::DesignSystem::MenuCardItem::Kind::Divider)
            out << QStringLiteral("-");
        else
            out << item.action.title + (item.action.isChecked ? QStringLiteral(" ✓") : QString())
                    + (item.action.isDisabled ? QStringLiteral(" (off)") : QString());
    }
    return out;
}

} // namespace

TEST(TabBar, ThePhoneMenuFollowsTheStateAtTheClick)
{
    const QString details = localized(u"menu.phone.details"), hardware = localized(u"hardware.open"),
                  shot = localized(u"menu.phone.screenshot"), profiles = localized(u"profiles.menu"),
                  wifi = localized(u"menu.phone.wifi"), restart = localized(u"menu.phone.restart"),
                  shutDown = localized(u"menu.phone.shutDown"), settings = localized(u"menu.settings"),
                  about = localized(u"menu.about"), backups = localized(u"dashboard.viewBackups"),
                  unnamed = localized(u"device.switch.unnamed"), dash = QStringLiteral("-");
    struct Case
    {
        const char *name;
        // Brings a new state and its fake coordinator into the situation before the menu is asked
        // for.
        std::function<void(AppState &, QivoTest::FakeCoordinator &)> arrange;
        QStringList expected;
    };
    // Makes the arranging step for a phone on a cable. An empty optional means the Wi-Fi setting
    // has not been read, and the menu then has no Wi-Fi entry, rather than one without a tick.
    const auto cable = [](std::optional<bool> wifiOn) {
        return [wifiOn](AppState &, QivoTest::FakeCoordinator &c) {
            ConnectedDevice device;
            device.info.udid = QStringLiteral("A");
            device.wifiConnectionsEnabled = wifiOn;
            c.setConnected(device);
        };
    };
    const QList<Case> cases {
        { "nothing", [](AppState &, QivoTest::FakeCoordinator &) {}, { settings, about } },
        { "one phone listed",
            [](AppState &, QivoTest::FakeCoordinator &c) {
                // A single phone leaves nothing to switch to, so the menu is the same as with
                // none.
                c.listed = { PhoneSummary { QStringLiteral("A"), {}, {}, false } };
            },
            { settings, about } },
        { "two phones, one being switched to, busy",
            [](AppState &s, QivoTest::FakeCoordinator &c) {
                // The second phone has no name, so its entry must fall back on the text for
                // unnamed phones.
                c.listed = { PhoneSummary { QStringLiteral("A"), QStringLiteral("Ada"), {}, false },
                    PhoneSummary { QStringLiteral("B"), {}, {}, true } };
                // The tick goes to the phone being switched to, although it is not connected yet.
                // The active write on the next line is what makes the state busy, and both entries
                // are off.
                c.switching = QStringLiteral("B");
                s.media()->setActiveWriteCount(1);
            },
            { QStringLiteral("Ada (off)"), unnamed + QStringLiteral(" ✓ (off)"), dash, settings, about } },
        { "backups stored",
            [](AppState &s, QivoTest::FakeCoordinator &) { s.backup()->setExistingBackups({ BackupRecord {} }); },
            { backups, dash, settings, about } },
        { "cable, Wi-Fi unknown", cable(std::nullopt),
            { details, hardware, shot, dash, profiles, dash, restart, shutDown, dash, settings, about } },
        { "cable, Wi-Fi on", cable(true),
            { details, hardware, shot, dash, profiles, wifi + QStringLiteral(" ✓"), dash, restart, shutDown, dash,
                settings, about } },
        { "network",
            [](AppState &s, QivoTest::FakeCoordinator &c) {
                // Connected over the network, the phone gets neither the screenshot nor the Wi-Fi
                // entry. The stored backup adds no entry either, since that one is expected only
                // without a phone.
                c.connect(QStringLiteral("A"), true);
                s.backup()->setExistingBackups({ BackupRecord {} });
            },
            { details, hardware, dash, profiles, dash, restart, shutDown, dash, settings, about } },
        { "cable while busy and capturing",
            [](AppState &s, QivoTest::FakeCoordinator &c) {
                c.connect(QStringLiteral("A"));
                // The queue and the capture are set together. Screenshot, restart and shut down
                // are off, while details, hardware check and profiles stay usable.
                s.transfer()->queue()->setProcessingQueue(true);
                s.setCapturingScreen(true);
            },
            { details, hardware, shot + QStringLiteral(" (off)"), dash, profiles, dash,
                restart + QStringLiteral(" (off)"), shutDown + QStringLiteral(" (off)"), dash, settings, about } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case, so that a busy flag or a stored backup does not carry over.
        auto [coordinator, state] = QivoTest::makeState();
        c.arrange(*state, *coordinator);
        // The items are built by this call, after the arranging, so they must show the state as it
        // is now.
        EXPECT_EQ(titles(state->tabBar()->menuCardItems()), c.expected);
    }
}

TEST(TabBar, MenuEntriesActOnTheState)
{
    auto [coordinator, state] = QivoTest::makeState();
    coordinator->listed
        = { PhoneSummary { QStringLiteral("A"), {}, {}, false }, PhoneSummary { QStringLiteral("B"), {}, {}, false } };
    auto items = state->tabBar()->menuCardItems();
    // With two phones listed and none connected, the phones come first, so index 1 is phone B. Its
    // handler is called directly, as a click on the entry would do.
    items.at(1).action.handler();
    EXPECT_EQ(coordinator->switching, std::optional<QString>(QStringLiteral("B")));
    items.last().action.handler();
    EXPECT_TRUE(state->sheets()->isShown(RootSheets::Kind::About));

    coordinator->connect(QStringLiteral("A"));
    // The menu is taken anew because the first list was built before a phone was connected and has
    // no entries for one.
    items = state->tabBar()->menuCardItems();
    items.first().action.handler();
    EXPECT_TRUE(state->sheets()->isShown(RootSheets::Kind::DeviceDetails));
    // Restart asks first and sends nothing until confirmed.
    const auto restart = std::find_if(items.cbegin(), items.cend(),
        [](const auto &item) { return item.action.title == localized(u"menu.phone.restart"); });
    // Restart is looked up by its title and not by its place, which shifts with the entries above
    // it. Fatal, since the iterator is used next.
    ASSERT_NE(restart, items.cend());
    restart->action.handler();
    const auto *dialog = state->menuCardPresenter()->dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title, localized(u"device.restartTitle", QStringLiteral("Phone A")));
    // The dialog is up, yet the coordinator has received nothing; the command may come only from
    // onConfirm.
    EXPECT_TRUE(coordinator->commands.isEmpty());
    dialog->onConfirm();
    // The fake notes each command as one line, so this also proves that the restart was sent
    // exactly once and to phone A.
    EXPECT_EQ(coordinator->commands, QStringList { QStringLiteral("power A 0") });
}

TEST(AboutPanel, ListsOneRoomPerPageAndTheVersion)
{
    AboutModel about;
    QAbstractItemModelTester tester(&about, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // One row for each of the five pages, in the tab bar's order: the dashboard is first and the
    // transfer page last.
    ASSERT_EQ(about.rowCount(), 5);
    EXPECT_EQ(about.index(0).data(AboutModel::DescriptionRole).toString(), localized(u"about.room.dashboard"));
    EXPECT_EQ(about.index(4).data(AboutModel::IconRole).toString(), QStringLiteral("qivo.transfer"));
    // The last room is drawn in the highlight colour; the check on row 3 makes sure that the role
    // does not simply answer true for all.
    EXPECT_TRUE(about.index(4).data(AboutModel::UsesHighlightRole).toBool());
    EXPECT_FALSE(about.index(3).data(AboutModel::UsesHighlightRole).toBool());

    EXPECT_EQ(AboutModel::versionText({ { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.3.1") } }),
        QStringLiteral("v2.3.1"));
    // Without the key the text falls back to v1.0.0.
    EXPECT_EQ(AboutModel::versionText({}), QStringLiteral("v1.0.0"));
    // A value that is not a string counts as missing: the number 231 gives the fallback and not
    // "v231".
    EXPECT_EQ(
        AboutModel::versionText({ { QStringLiteral("CFBundleShortVersionString"), 231 } }), QStringLiteral("v1.0.0"));
}

TEST(RootView, ThePhoneMenuAndTheBusyDialogAreDrawnAtTheWindowRoot)
{
    RootView root;
    ASSERT_NE(root.view, nullptr) << root.warnings().toStdString();
    root.made.coordinator->connect(QStringLiteral("A"));
    // Stands in for a click on the phone button; the rectangle is the button's place in the
    // window, where the menu is anchored.
    root.made.state->tabBar()->openPhoneMenu(QRectF(430, 14, 32, 32));
    QivoTest::ViewHarness::settle();
    ASSERT_TRUE(root.made.state->menuCardPresenter()->hasMenu());
    root.render("phone-menu");

    // The menu is closed first, so the second picture shows the dialog alone.
    root.made.state->menuCardPresenter()->dismissMenuCard();
    root.made.state->media()->setActiveWriteCount(1);
    // One active write makes the state busy: the call answers false, meaning do not quit now, and
    // puts up the dialog that is rendered next.
    EXPECT_FALSE(root.made.state->confirmQuitIfBusy());
    QivoTest::ViewHarness::settle();
    root.render("busy-dialog");
    EXPECT_TRUE(root.warnings().isEmpty()) << root.warnings().toStdString();
}

// "Show in Folder" on a desktop where no file manager answers and nothing
// opens a folder: the window says so and names the folder, and its button
// closes the dialog. Every page reveals through the same platform call,
// whose standard effects tell the application state.
TEST(RootView, AFolderNoFileManagerOpensIsNamedInADialog)
{
    RootView root;
    ASSERT_NE(root.view, nullptr) << root.warnings().toStdString();
    // The directory's path is unique to this run, so finding it on screen proves that the dialog
    // names the right folder.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Only the two ways to reach the desktop are replaced. The rest stays standard, and through it
    // the failure finds its way to the application state.
    FileManager::Effects effects = FileManager::Effects::standard();
    // The D-Bus call fails at once, so no file manager of the machine running the test is asked or
    // opened.
    effects.send = [](const QDBusMessage &) {
        return QDBusPendingCall::fromError(
            QDBusError(QDBusError::ServiceUnknown, QStringLiteral("org.freedesktop.FileManager1 not owned")));
    };
    // The desktop's opener starts, finds nothing that takes folders, and
    // says so in its exit status only.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString opener = bin.filePath(QStringLiteral("xdg-open"));
    QivoTest::writeScript(opener, QStringLiteral("exit 3"));
    // The opener is given by its full path, so PATH plays no part in this test.
    effects.openFolder = DesktopOpener::running(opener);
    QivoTest::MessageCatcher messages;
    // The picture itself is not created; the call gets its path, and the folder around it is what
    // the dialog must name.
    FileManager::reveal(folder.filePath(QStringLiteral("IMG_0001.JPG")), effects);
    QivoTest::ViewHarness::settle();

    DesignSystem::MenuCardPresenter *presenter = root.made.state->menuCardPresenter();
    // The opener is a separate process whose exit status arrives later, so the dialog is waited
    // for, up to ten seconds, instead of being expected at once.
    ASSERT_TRUE(QivoTest::eventually([presenter] { return presenter->hasDialog(); }, 10000));
    QivoTest::ViewHarness::settle();
    QQuickItem *title = root.find("dialogTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->property("text").toString(), localized(u"reveal.failedTitle"));
    // The path must be a text of its own here, since the list is searched for whole strings.
    const QStringList shown = QivoTest::shownTexts(qobject_cast<QQuickItem *>(root.view));
    EXPECT_TRUE(shown.contains(folder.path())) << shown.join(u'|').toStdString();
    root.render("reveal-failed");
    // One line per failure: the file manager's, then the opener's.
    EXPECT_EQ(messages.warningsIn("qivo.platform").size(), 2) << messages.warnings().join(u'\n').toStdString();

    QQuickItem *close = QivoTest::shownButton(qobject_cast<QQuickItem *>(root.view), localized(u"common.close"));
    ASSERT_NE(close, nullptr);
    // A mouse click sent to the window has to find the button at that point, so this fails if
    // something invisible lies over it.
    QTest::mouseClick(close->window(), Qt::LeftButton, Qt::NoModifier, QivoTest::centreOf(close));
    QivoTest::ViewHarness::settle();
    EXPECT_FALSE(presenter->hasDialog());
    EXPECT_TRUE(root.warnings().isEmpty()) << root.warnings().toStdString();
}

TEST(RootSheets, RowsAreTheShownSheetsInLayerOrderWhateverTheOpeningOrder)
{
    using Kind = RootSheets::Kind;
    auto [coordinator, state] = QivoTest::makeState();
    RootSheets &sheets = *state->sheets();
    // Watches the rows come and go through the whole test and ends the program if a signal and the
    // row count disagree.
    QAbstractItemModelTester tester(&sheets, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy counted(&sheets, &RootSheets::countChanged);
    // Reads the rows through the model's role, as a view would, and not from the sheets' own
    // flags.
    const auto rows = [&sheets] {
        QList<Kind> kinds;
        for (int row = 0; row < sheets.rowCount(); ++row)
            kinds << Kind(sheets.index(row).data(RootSheets::KindRole).toInt());
        return kinds;
    };

    sheets.open(Kind::Backups);
    sheets.open(Kind::Storage); // waits for a phone
    sheets.open(Kind::Settings);
    // Settings was opened last but stands first, because the first row is the lowest layer.
    EXPECT_EQ(rows(), (QList<Kind> { Kind::Settings, Kind::Backups }));
    EXPECT_EQ(sheets.title(Kind::Settings), localized(u"settings.title"));
    EXPECT_EQ(sheets.roleNames().value(RootSheets::KindRole), QByteArray("kind"));
    EXPECT_TRUE(sheets.isOverlayOpen());
    // The presenter is told as well that a layer lies under its cards.
    EXPECT_TRUE(state->menuCardPresenter()->isLayerBelowOpen());

    coordinator->connect(QStringLiteral("A"));
    // Storage takes its place between the two others, although it was asked for long before the
    // phone came.
    EXPECT_EQ(rows(), (QList<Kind> { Kind::Settings, Kind::Storage, Kind::Backups }));
    sheets.open(Kind::BackupBrowser); // hides the backups sheet under it
    EXPECT_EQ(rows(), (QList<Kind> { Kind::Settings, Kind::Storage, Kind::BackupBrowser }));

    // Escape's order: the top row first, whatever was opened last.
    EXPECT_TRUE(sheets.closeTopmost());
    EXPECT_FALSE(sheets.isOpen(Kind::BackupBrowser));
    EXPECT_EQ(rows(), (QList<Kind> { Kind::Settings, Kind::Storage, Kind::Backups }));
    coordinator->disconnect();
    // Without the phone the storage row disappears, while the flag checked next stays set.
    EXPECT_EQ(rows(), (QList<Kind> { Kind::Settings, Kind::Backups }));
    EXPECT_TRUE(sheets.isOpen(Kind::Storage)) << "the state, not the model, closes a phone's sheets";
    EXPECT_TRUE(sheets.closeTopmost());
    EXPECT_TRUE(sheets.closeTopmost());
    // Storage is still flagged open but not shown, so there is no row left to close and the answer
    // is false.
    EXPECT_FALSE(sheets.closeTopmost());
    EXPECT_FALSE(sheets.isOverlayOpen());
    EXPECT_FALSE(state->menuCardPresenter()->isLayerBelowOpen());
    // The shown rows went from 0 to 1, 2 and 3 on opening and connecting, then to 2 on
    // disconnecting, 1 and 0. Opening the browser and closing it swap one row for another: the
    // count stays 3 and sends nothing.
    EXPECT_EQ(counted.count(), 6);
}

namespace {

// Sends the key to the window and not to an item, so the scene itself decides who gets it, then
// lets the view follow.
void press(QQuickItem *view, Qt::Key key)
{
    QTest::keyClick(view->window(), key);
    QivoTest::ViewHarness::settle();
}

} // namespace

TEST(RootView, EscapeClosesTheTopmostLayerOnlyMenuThenDialogThenSheet)
{
    RootView root;
    ASSERT_NE(root.view, nullptr) << root.warnings().toStdString();
    auto *view = qobject_cast<QQuickItem *>(root.view);
    // Rendering comes first because it puts the view into a window; before that, window() has
    // nothing to return.
    root.render("root-escape-start");
    view->window()->show();
    // The window asks to be active so that its items can hold the focus the Escape key depends on.
    view->window()->requestActivate();
    RootSheets &sheets = *root.made.state->sheets();
    Qivo::DesignSystem::MenuCardPresenter &presenter = *root.made.state->menuCardPresenter();

    // A settings dropdown: the first Escape closes the card, the sheet stays.
    sheets.open(RootSheets::Kind::Settings);
    QivoTest::ViewHarness::settle();
    QQuickItem *dropdown = root.find("autoBackupDropdown");
    ASSERT_NE(dropdown, nullptr);
    // Raised by name in place of a mouse click; it opens the dropdown's choices as a menu card
    // over the sheet.
    QMetaObject::invokeMethod(dropdown, "clicked");
    QivoTest::ViewHarness::settle();
    ASSERT_TRUE(presenter.hasMenu());
    root.render("root-escape-dropdown");
    press(view, Qt::Key_Escape);
    EXPECT_FALSE(presenter.hasMenu());
    // One key press must be used up by the menu: were it passed on, the settings sheet would close
    // with it.
    EXPECT_TRUE(root.isShown("settingsSheet"));

    // The support-report dialog over the settings: the dialog first.
    QMetaObject::invokeMethod(root.find("supportReportButton"), "clicked");
    QivoTest::ViewHarness::settle();
    ASSERT_TRUE(presenter.hasDialog());
    root.render("root-escape-dialog");
    press(view, Qt::Key_Escape);
    EXPECT_FALSE(presenter.hasDialog());
    EXPECT_TRUE(root.isShown("settingsSheet"));

    // Two sheets: only the top one closes per Escape.
    sheets.open(RootSheets::Kind::Backups);
    QivoTest::ViewHarness::settle();
    press(view, Qt::Key_Escape);
    EXPECT_FALSE(sheets.isOpen(RootSheets::Kind::Backups));
    EXPECT_TRUE(root.isShown("settingsSheet"));
    press(view, Qt::Key_Escape);
    EXPECT_FALSE(sheets.isOpen(RootSheets::Kind::Settings));
    EXPECT_EQ(root.find("settingsSheet"), nullptr);
    // With no menu, dialog or sheet left, the key must pass without a QML warning, which the last
    // check would catch.
    press(view, Qt::Key_Escape); // nothing left: nothing happens
    EXPECT_TRUE(root.warnings().isEmpty()) << root.warnings().toStdString();
}

TEST(RootView, ALayerLiftedToTheWindowRootIsDrawnOverTheSheetsAndUnderTheCards)
{
    RootView root;
    ASSERT_NE(root.view, nullptr) << root.warnings().toStdString();
    root.made.state->sheets()->open(RootSheets::Kind::Settings);
    // The component is made in the view's own engine, since the item it creates becomes part of
    // that view's scene.
    QQmlComponent layer(qmlEngine(root.view));
    layer.setData("import QtQuick\nRectangle { objectName: \"liftedLayer\"; color: \"#ff0000\"; "
                  "width: 100; height: 80 }\n",
        QUrl(QStringLiteral("qrc:/qivo-test/Lifted.qml")));
    ASSERT_FALSE(layer.isError()) << layer.errorString().toStdString();
    Qivo::DesignSystem::WindowOverlaySlot &slot = *root.made.state->windowOverlay();
    // The slot is given a pointer to a local component, so it is withdrawn below before the
    // component goes out of scope.
    slot.publish(&layer);
    QivoTest::ViewHarness::settle();
    QQuickItem *lifted = root.find("liftedLayer");
    ASSERT_NE(lifted, nullptr);
    const QImage image = root.render("root-window-overlay");
    ASSERT_FALSE(image.isNull());
    // The point 20, 20 lies inside the red rectangle of 100 by 80. Under the sheet's backdrop the
    // red would be darkened, so a value above 200 means nothing covers it.
    EXPECT_GT(qRed(image.pixel(20, 20)), 200) << "above the settings sheet's backdrop";

    // The menus and dialogs stay above it.
    Qivo::DesignSystem::MenuCardAction daily;
    daily.title = QStringLiteral("Daily");
    root.made.state->menuCardPresenter()->presentMenu(
        { Qivo::DesignSystem::MenuCardItem::makeAction(daily) }, Qivo::DesignSystem::MenuCardAnchor::center());
    QivoTest::ViewHarness::settle();
    const QImage withMenu = root.render("root-window-overlay-menu");
    // The card's light title shows over the red layer around the centre.
    int light = 0;
    // Counts the light pixels in a box of 200 by 60 around the centre, where the card is anchored.
    // Green is the channel to look at, because the pure red of the lifted layer has none and light
    // text has much.
    for (int y = withMenu.height() / 2 - 30; y < withMenu.height() / 2 + 30; ++y) {
        for (int x = withMenu.width() / 2 - 100; x < withMenu.width() / 2 + 100; ++x)
            light += qGreen(withMenu.pixel(x, y)) > 150 ? 1 : 0;
    }
    // A handful of pixels is enough to prove that the title is drawn; the exact number depends on
    // the font.
    EXPECT_GT(light, 10) << "the menu card is drawn over the lifted layer";
    root.made.state->menuCardPresenter()->dismissMenuCard();

    // Withdrawing has to remove the item too, which the search after it checks.
    slot.withdraw(&layer);
    QivoTest::ViewHarness::settle();
    EXPECT_EQ(root.find("liftedLayer"), nullptr);
    EXPECT_TRUE(root.warnings().isEmpty()) << root.warnings().toStdString();
}

namespace {

// The desktop's opener as a program that starts, finds nothing that takes
// the item and says so in its exit status only (xdg-open's "Unable to
// detect a launcher"), first on PATH while the guard lives.
class NoLauncher
{
public:
    // The members are ready before this body runs, so the directory exists when the script is
    // written into it.
    NoLauncher()
    {
        QivoTest::writeScript(
            program(), QStringLiteral("echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3"));
    }
    // The file must have exactly this name, because the program is looked up by it on PATH.
    QString program() const { return m_bin.filePath(QStringLiteral("xdg-open")); }

private:
    QTemporaryDir m_bin;
    // Declared after the directory because it needs its path, and so destroyed before it: PATH no
    // longer names the directory when that is deleted. The old PATH stays behind the new entry, so
    // other programs are still found.
    const QivoTest::ScopedVariable m_path { "PATH", m_bin.path() + u':' + qEnvironmentVariable("PATH") };
};

} // namespace

// Contact Support on a desktop without a mail program: the window says so,
// names the address and puts it on the clipboard on a click.
TEST(RootView, ContactSupportWithoutAMailProgramOffersTheAddressToCopy)
{
    RootView root;
    ASSERT_NE(root.view, nullptr) << root.warnings().toStdString();
    // The guard needs a name: a temporary would be destroyed at the end of the line and the change
    // to PATH with it.
    const NoLauncher noLauncher;
    // Emptied first, so that an address left by something else cannot satisfy the last check.
    QGuiApplication::clipboard()->clear();
    root.made.state->sheets()->open(RootSheets::Kind::Settings);
    QivoTest::ViewHarness::settle();
    // Drawn before the window is asked for, since the clicks below need the view to be in one.
    root.render("support-settings");
    QQuickWindow *window = QivoTest::shownWindow(root.view);
    ASSERT_NE(window, nullptr);
    auto *view = qobject_cast<QQuickItem *>(root.view);
    QQuickItem *contact = QivoTest::shownButton(view, localized(u"support.contact"));
    ASSERT_NE(contact, nullptr) << QivoTest::shownTexts(view).join(u'|').toStdString();
    // Starts only now, so that a message from setting up the view is not counted among those of
    // the click.
    QivoTest::MessageCatcher messages;
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QivoTest::centreOf(contact));

    DesignSystem::MenuCardPresenter *presenter = root.made.state->menuCardPresenter();
    // The mail program is tried as a separate process, so its failure arrives some time after the
    // click.
    ASSERT_TRUE(QivoTest::eventually([presenter] { return presenter->hasDialog(); }, 10000));
    QivoTest::ViewHarness::settle();
    ASSERT_NE(root.find("dialogTitle"), nullptr);
    EXPECT_EQ(root.find("dialogTitle")->property("text").toString(), localized(u"support.noMailTitle"));
    const QStringList shown = QivoTest::shownTexts(view);
    // The address may stand inside a sentence, so each text is searched for it instead of being
    // compared whole.
    EXPECT_TRUE(std::any_of(shown.cbegin(), shown.cend(), [](const QString &text) {
        return text.contains(supportEmailAddress);
    })) << shown.join(u'|').toStdString();
    root.render("support-no-mail");
    // One line here and not two: only the opener is tried, with no file manager before it.
    EXPECT_EQ(messages.warningsIn("qivo.platform").size(), 1) << messages.warnings().join(u'\n').toStdString();

    QQuickItem *copy = QivoTest::shownButton(view, localized(u"support.copyAddress"));
    ASSERT_NE(copy, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QivoTest::centreOf(copy));
    // The dialog's answer runs once its card has gone.
    EXPECT_TRUE(
        QivoTest::eventually([] { return QGuiApplication::clipboard()->text() == supportEmailAddress; }, 10000));
    EXPECT_FALSE(presenter->hasDialog());
}

// What was just written (a kept copy, an export) on a desktop where nothing
// shows a folder: the dialog says first that the work is done and where,
// then that the folder could not be shown.
TEST(RootView, AWrittenFileNoFileManagerShowsIsToldAsDoneFirst)
{
    RootView root;
    ASSERT_NE(root.view, nullptr) << root.warnings().toStdString();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The opener is replaced through PATH this time, because `openFolder` below keeps its standard
    // way of finding it.
    const NoLauncher noLauncher;
    FileManager::Effects effects = FileManager::Effects::standard();
    effects.send = [](const QDBusMessage &) {
        return QDBusPendingCall::fromError(
            QDBusError(QDBusError::ServiceUnknown, QStringLiteral("org.freedesktop.FileManager1 not owned")));
    };
    const QString file = folder.filePath(QStringLiteral("Contacts.vcf"));
    // The sentence is made by the caller and names the file; revealWritten() receives it finished
    // and has to put it before its own.
    const QString written = localized(u"backupBrowse.exportWritten", localized(u"backupBrowse.contacts"), file);
    FileManager::revealWritten(file, written, effects);

    DesignSystem::MenuCardPresenter *presenter = root.made.state->menuCardPresenter();
    ASSERT_TRUE(QivoTest::eventually([presenter] { return presenter->hasDialog(); }, 10000));
    QivoTest::ViewHarness::settle();
    EXPECT_EQ(root.find("dialogTitle")->property("text").toString(), localized(u"reveal.writtenTitle"));
    // Read from the presenter, so that the order of the two parts can be checked in one string,
    // however the card breaks it up.
    const QString message = presenter->dialog()->message;
    EXPECT_TRUE(message.startsWith(written)) << message.toStdString();
    // The second part names the folder and not the file, as that is what could not be shown.
    EXPECT_TRUE(message.contains(localized(u"reveal.failed", folder.path()))) << message.toStdString();
    const QStringList shown = QivoTest::shownTexts(qobject_cast<QQuickItem *>(root.view));
    // The same sentence must also have reached the screen, where it may be part of a longer text.
    EXPECT_TRUE(std::any_of(shown.cbegin(), shown.cend(), [&](const QString &text) { return text.contains(written); }))
        << shown.join(u'|').toStdString();
    root.render("written-folder-unshown");
}
