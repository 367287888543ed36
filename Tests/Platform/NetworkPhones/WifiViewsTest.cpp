// SPDX-License-Identifier: GPL-3.0-or-later
// Phones over Wi-Fi as the user sees them: the real pages over the real
// models, the device calls through the front, the network phone reached only
// through its announcement.
#include "../../Backup/Engine/EngineRun.h"
#include "Backup/Engine/backup_engine.h"
#include "Backup/Page/BackupCardModel.h"
#include "Backup/Page/BackupPageContext.h"
#include "Backup/Page/BackupPageModel.h"
#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupService.h"
#include "Backup/Service/EngineRunner.h"
#include "Dashboard/DashboardFeed.h"
#include "Dashboard/DashboardModel.h"
#include "DesignSystem/MenuCard.h"
#include "EngineBackupPage.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/ManualClock.h"
#include "SteppedCoordinator.h"
#include "ViewHarness.h"
#include "ViewItems.h"
#include "WifiFront.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qivo;
using QivoTest::eventually;
using QivoTest::ViewHarness;
using QivoTest::WifiFront;

namespace {

// Drives the dashboard and the backup page against a virtual phone and checks the texts they draw.
// `WifiViews` brings up the phone's harness and the front; the fixtures derived from it run that
// set-up first, then put their own models and view on top. The dashboard tests step the
// coordinator with `pollAndLook()`, which polls, renders and reads the texts back. The backup test
// sets the device state by hand, starts runs from the card and waits for the service's phase to
// change. Waits go through `eventually()` with a bound, so a state that does not come fails the
// test.
const QString cableUdid = QStringLiteral("00008110-0000000000000077");

// Handed to the backup engine in place of its sleep, so its pauses cost the test no time.
void noSleep(unsigned) { }

// The fixtures hold their view as a plain `QObject`, while the helper wants an item. The qualified
// name is what reaches that helper.
QStringList shownTexts(QObject *view)
{
    return QivoTest::shownTexts(qobject_cast<QQuickItem *>(view));
}

// Matches inside a text, where `QStringList::contains()` wants the whole of it: a message still
// counts when the page draws it within a longer sentence.
bool showsText(const QStringList &texts, const QString &text)
{
    return std::any_of(texts.begin(), texts.end(), [&](const QString &t) { return t.contains(text); });
}

class WifiViews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(harness.isReady());
        ASSERT_TRUE(scratch.isValid());
        // `WifiFront::start()` puts the front's socket in this folder and asks for a private one,
        // so the mode is set before the call.
        ASSERT_EQ(::chmod(QFile::encodeName(scratch.path()).constData(), 0700), 0);
        wifi.start(harness, scratch.path());
    }

    VirtualPhone::Phone &phone() { return harness.phone(); }

    // The order matters at the end: members are destroyed from the last to the first, so the
    // front's service stops while the daemon it talks to and the folder holding its socket still
    // exist.
    QTemporaryDir scratch;
    VirtualPhone::Harness harness { QivoTest::quickProfile() };
    WifiFront wifi;
};

class WifiDashboard : public WifiViews
{
protected:
    void SetUp() override
    {
        WifiViews::SetUp();
        // The clock goes in as a function that reads the member when called, not as a copy of the
        // time at set-up.
        coordinator = std::make_unique<DeviceCoordinator>(
            QivoTest::steppedFunctions([this] { return clock; }), ScreenPictureStore());
        followCoordinator(model, *coordinator);
        view = viewHarness.create(QStringLiteral("Qivo.Dashboard"), QStringLiteral("DashboardView"),
            { { QStringLiteral("model"), QVariant::fromValue(&model) } });
        ASSERT_NE(view, nullptr) << viewHarness.warnings().join(u'\n').toStdString();
    }
    void TearDown() override
    {
        // Workers are settled while the coordinator still exists. Once it is reset, a late choice
        // in the switcher finds a null pointer and does nothing.
        QivoTest::settleWorkers();
        coordinator.reset();
    }

    // Polls one round to its end before rendering, so the picture and the returned texts show that
    // round's result. Called inside `eventually()`, it is also what moves the coordinator on
    // between two looks.
    QStringList pollAndLook(const QString &picture)
    {
        QivoTest::pollToEnd(*coordinator);
        QivoTest::keepPicture(viewHarness.render(view, QSize(1280, 760)), picture);
        return shownTexts(view);
    }
    // The row's texts joined with "|", or an empty string when no such row is shown.
    QString connectionShown()
    {
        QQuickItem *row = QivoTest::findShownItem(qobject_cast<QQuickItem *>(view), QStringLiteral("connectionRow"));
        return row ? QivoTest::shownTexts(row).join(u'|') : QString();
    }

    QDateTime clock = QDateTime::currentDateTimeUtc();
    // The switcher's choice goes to the coordinator, as in the application.
    DashboardModel::Environment switching()
    {
        DashboardModel::Environment environment;
        // Checks the pointer at each call: the model is built before the coordinator exists, and
        // outlives it after `TearDown()`.
        environment.switchToPhone = [this](const QString &udid) {
            if (coordinator)
                coordinator->switchToPhone(udid);
        };
        return environment;
    }
    // Declared ahead of the coordinator and the view harness, so it is destroyed after both.
    DashboardModel model { switching() };
    std::unique_ptr<DeviceCoordinator> coordinator;
    ViewHarness viewHarness;
    QObject *view = nullptr;
};

} // namespace

TEST_F(WifiDashboard, TheAnnouncedPhoneIsShownBesideACablePhoneWithItsNetworkRow)
{
    // A second phone beside the harness's own. Its udid and name must differ from that phone's,
    // since the checks below tell the two apart by them.
    VirtualPhone::Profile cable = QivoTest::quickProfile(cableUdid);
    cable.root.insert(QStringLiteral("DeviceName"), QStringLiteral("Cable iPhone"));
    cable.root.insert(QStringLiteral("WiFiAddress"), QStringLiteral("f0:99:b6:00:00:77"));
    harness.addPhone(std::move(cable), VirtualPhone::Transport::Usb);
    wifi.readOverTheCableThenUnplug(phone());

    // Both listed, each by the way it is reached; the cable phone opens first.
    pollAndLook(QStringLiteral("wifi-dashboard-cable.png"));
    const QList<PhoneSummary> phones = coordinator->phones();
    ASSERT_EQ(phones.size(), 2);
    // Checks both directions at once: the harness's phone must be wireless, and the cable phone
    // must not be.
    for (const PhoneSummary &listed : phones)
        EXPECT_EQ(listed.isWireless, listed.udid == phone().udid()) << listed.udid.toStdString();
    EXPECT_EQ(model.header().name, QStringLiteral("Cable iPhone"));
    EXPECT_FALSE(connectionShown().contains(localized(u"deviceDetails.connection.wifi")))
        << qPrintable(connectionShown());

    // Chosen, the network phone is drawn with its own name and its Wi-Fi row.
    coordinator->switchToPhone(phone().udid());
    // Being connected is not enough here, as that already held for the cable phone; the name shows
    // that the switch has happened.
    ASSERT_TRUE(eventually(
        [&] {
            pollAndLook(QStringLiteral("wifi-dashboard-network.png"));
            return model.isConnected() && model.header().name == phone().profile().deviceName();
        },
        WifiFront::waitMs));
    // Read from the drawn items, so a right model behind a wrong view still fails.
    const QStringList texts = shownTexts(view);
    EXPECT_TRUE(texts.contains(phone().profile().deviceName())) << qPrintable(texts.join(u'|'));
    EXPECT_TRUE(connectionShown().contains(localized(u"deviceDetails.connection.wifi")))
        << qPrintable(connectionShown());
    EXPECT_TRUE(viewHarness.warnings().isEmpty()) << viewHarness.warnings().join(u'\n').toStdString();
}

// A network phone chosen in the switcher that does not answer: the page
// names that phone while it is being opened (never the cable phone beside
// it), then says it could not be reached and why, and offers the way back
// to the cable phone on the page itself.
TEST_F(WifiDashboard, AnUnreachableNetworkPhoneIsNamedAndThePageOffersTheWayBack)
{
    VirtualPhone::Profile cable = QivoTest::quickProfile(cableUdid);
    cable.root.insert(QStringLiteral("DeviceName"), QStringLiteral("Cable iPhone"));
    harness.addPhone(std::move(cable), VirtualPhone::Transport::Usb);
    wifi.readOverTheCableThenUnplug(phone());
    pollAndLook(QStringLiteral("wifi-unreachable-before.png"));
    ASSERT_EQ(model.header().name, QStringLiteral("Cable iPhone"));
    const QString name = phone().profile().deviceName();
    // With equal names, the checks below could not tell which phone the page speaks of.
    ASSERT_NE(name, QStringLiteral("Cable iPhone"));

    // The phone stops answering on the network: every lockdown connection
    // closes before a reply.
    phone().failAfterBytes(QLatin1String(VirtualPhone::Services::lockdown), 0);
    coordinator->switchToPhone(phone().udid());
    // Asked before any further poll: the choice alone must put the new phone's name in the title.
    EXPECT_EQ(model.offlineTitle(), localized(u"offline.connecting", name));
    // Collects each different title seen between polls, both to show on failure and to prove that
    // the cable phone was not named as the one being opened.
    QStringList titles;
    // Reads the title from the view, not the model; empty while no offline title is shown.
    const auto title = [&] {
        QQuickItem *shown = QivoTest::findShownItem(qobject_cast<QQuickItem *>(view), QStringLiteral("offlineTitle"));
        return shown ? shown->property("text").toString() : QString();
    };
    const QString unreachable = localized(u"offline.unopened.network", name);
    ASSERT_TRUE(eventually(
        [&] {
            pollAndLook(QStringLiteral("wifi-unreachable.png"));
            if (!titles.contains(title()))
                titles.append(title());
            return title() == unreachable;
        },
        WifiFront::waitMs))
        << qPrintable(titles.join(u'|'));
    EXPECT_FALSE(titles.contains(localized(u"offline.connecting", QStringLiteral("Cable iPhone"))))
        << qPrintable(titles.join(u'|'));
    // Later rounds read the same phone again and the page stays as it is.
    pollAndLook(QStringLiteral("wifi-unreachable.png"));
    EXPECT_EQ(title(), unreachable);
    QQuickItem *detail = QivoTest::findShownItem(qobject_cast<QQuickItem *>(view), QStringLiteral("offlineDetail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_FALSE(detail->property("text").toString().isEmpty());
    QQuickItem *back = QivoTest::findShownItem(qobject_cast<QQuickItem *>(view), QStringLiteral("offlineAction"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->property("text").toString(), localized(u"offline.useOther", QStringLiteral("Cable iPhone")));

    QQuickWindow *window = qobject_cast<QQuickItem *>(view)->window();
    ASSERT_NE(window, nullptr);
    // The click is sent to the window at the button's centre, so the window is shown and settled
    // before that point is worked out.
    window->show();
    ViewHarness::settle();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QivoTest::centreOf(back));
    // The click must travel from the button through the model's `switchToPhone` to the
    // coordinator; the polls then open the cable phone again.
    ASSERT_TRUE(eventually(
        [&] {
            pollAndLook(QStringLiteral("wifi-unreachable-back.png"));
            return model.isConnected() && model.header().name == QStringLiteral("Cable iPhone");
        },
        WifiFront::waitMs));
    EXPECT_TRUE(viewHarness.warnings().isEmpty()) << viewHarness.warnings().join(u'\n').toStdString();
}

namespace {

struct GoneCase
{
    // Ends up in the test's name and in the picture's file name, so keep it to letters and digits.
    const char *name;
    // Decides how the phone is attached, what the page is told, and which transport is cut.
    bool wireless;
    // The key of the text the card must show, looked up with `localized()` when the test runs.
    const char16_t *message;
};

// GoogleTest finds this by the argument's namespace and prints the case's name in place of its raw
// bytes.
void PrintTo(const GoneCase &c, std::ostream *out)
{
    *out << c.name;
}

// Sets up the backup page over a service running the real engine. The page asks for `state` and
// `connection` through functions, so a test changes the member and then notifies the page, as
// `connectPhone()` does.
class WifiBackupPage : public WifiViews, public ::testing::WithParamInterface<GoneCase>
{
protected:
    void SetUp() override
    {
        WifiViews::SetUp();
        // The hook belongs to the whole process, not to this fixture, so `TearDown()` clears it
        // again.
        backup_engine_set_sleep_function(&noSleep);
        settings->setValue(SettingsKey::backupDirectory, backupFolder());
        // The backup made before a run is kept as its copy until the run is whole.
        settings->setValue(SettingsKey::backupRetention, 3);
        service = QivoTest::makeEngineBackupService(backupFolder(), scratch.path(), clock, *settings);
        page = std::make_unique<BackupPageModel>(QivoTest::engineBackupPageEnvironment(
            *service, presenter, *settings, clock, [this] { return state; }, [this] { return connection; }));
        view = viewHarness.create(QStringLiteral("Qivo.Backup.Page"), QStringLiteral("BackupView"),
            { { QStringLiteral("model"), QVariant::fromValue(page.get()) } });
        ASSERT_NE(view, nullptr) << viewHarness.warnings().join(u'\n').toStdString();
        qobject_cast<QQuickItem *>(view)->setWidth(720);
    }
    void TearDown() override
    {
        // Draws the view a last time while its model is alive; the page model is dropped next,
        // ahead of the service and settings it refers to.
        viewHarness.render(view, QSize(720, 620));
        page.reset();
        backup_engine_set_sleep_function(nullptr);
    }

    QString backupFolder() const { return scratch.filePath(QStringLiteral("Backups")); }

    // Must agree with how the virtual phone is really attached: `isWireless` is taken from the
    // argument, not from the device listing.
    void connectPhone(bool wireless)
    {
        ConnectedDevice device;
        device.info.udid = phone().udid();
        device.info.productType = QStringLiteral("iPhone16,1");
        device.info.iosVersion = QStringLiteral("17.5.1");
        device.isWireless = wireless;
        state = DeviceStates::Connected { device };
        page->context().notifyChanged();
    }

    // From the card, as the user starts it: a first backup's preflight
    // takes its first answer.
    void startFromTheCard()
    {
        // The preflight comes once the backup folder was read on a worker.
        const bool first = !page->context().latestBackup(phone().udid());
        // `first` had to be asked before this call, because it tells whether a dialog is to be
        // expected; with an earlier backup the function returns without waiting for one.
        page->card()->startBackup();
        if (!first)
            return;
        ASSERT_TRUE(eventually([&] { return presenter.dialog() != nullptr; }, WifiFront::waitMs));
        // A copy, because the request is dismissed before its answer is run and the presenter's
        // own may be gone by then.
        const DesignSystem::ActionInterceptRequest shown = *presenter.dialog();
        presenter.dismissDialog(shown.id);
        DesignSystem::runPrimaryAnswer(shown, QString(), {});
    }
    // Waits for the scan to finish too, not just for the phase. A run that ends another way uses
    // up the full 60 seconds and gives false, which the caller asserts on.
    bool ended(DesignSystem::OperationPhase::Kind kind)
    {
        return eventually([&] { return service->phase().kind() == kind && !service->isScanning(); }, 60'000);
    }

    // The service refers to the settings and clock, and the page to the service and presenter as
    // well. Each is declared after what it uses, so it is destroyed first.
    std::unique_ptr<Settings> settings = Settings::inMemory();
    ManualClock clock;
    std::unique_ptr<BackupService> service;
    DesignSystem::MenuCardPresenter presenter;
    DeviceState state;
    QUuid connection = QUuid::createUuid();
    std::unique_ptr<BackupPageModel> page;
    ViewHarness viewHarness;
    QObject *view = nullptr;
};

} // namespace

// The phone goes mid-backup, by its cable or off the network: the card says
// which, in its own words, and the backup made before is kept whole.
TEST_P(WifiBackupPage, APhoneGoneMidBackupIsToldByHowItWentAndThePreviousBackupStays)
{
    const bool wireless = GetParam().wireless;
    if (wireless)
        wifi.readOverTheCableThenUnplug(phone());
    connectPhone(wireless);
    startFromTheCard();
    ASSERT_TRUE(ended(DesignSystem::OperationPhase::Kind::Succeeded)) << qPrintable(service->phase().message());
    // The second start must already find this backup, or `startFromTheCard()` would take it for a
    // first one and wait for a dialog.
    ASSERT_TRUE(eventually([&] { return !service->existingBackups().isEmpty(); }, WifiFront::waitMs));
    page->card()->resetStatus();

    phone().setBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/new.txt"), "changed");
    // Set before the start: the phone then halts ahead of file 0, which leaves the run open for as
    // long as the test needs to cut the connection.
    phone().stallBackupBeforeFile(0);
    startFromTheCard();
    ASSERT_TRUE(eventually([&] { return service->phase().isRunning(); }, WifiFront::waitMs));
    // A running phase may still be short of the transfer. The phone's own record of "Stall" proves
    // that the backup has reached the halt, so the cut falls inside it.
    ASSERT_TRUE(eventually(
        [&] {
            const QList<VirtualPhone::Received> received
                = phone().received(QLatin1String(VirtualPhone::Services::backup));
            return std::any_of(received.begin(), received.end(),
                [](const VirtualPhone::Received &r) { return r.command == QLatin1String("Stall"); });
        },
        WifiFront::waitMs));
    phone().detach(wireless ? VirtualPhone::Transport::Network : VirtualPhone::Transport::Usb);
    ASSERT_TRUE(ended(DesignSystem::OperationPhase::Kind::Failed));
    ViewHarness::settle();
    QivoTest::keepPicture(viewHarness.render(view, QSize(720, 620)),
        QStringLiteral("wifi-backup-gone-%1.png").arg(QLatin1String(GetParam().name)));
    const QStringList texts = shownTexts(view);
    EXPECT_TRUE(texts.contains(localized(u"backup.failedTitle"))) << qPrintable(texts.join(u'|'));
    EXPECT_TRUE(showsText(texts, localized(GetParam().message))) << qPrintable(texts.join(u'|'));

    // The one copy is the first run's backup, set aside when the second began; it must be complete
    // although that second run failed.
    const QStringList copies = BackupIntegrity::automaticCopies(phone().udid(), backupFolder());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(BackupIntegrity::isComplete(copies.first()));
    EXPECT_TRUE(viewHarness.warnings().isEmpty()) << viewHarness.warnings().join(u'\n').toStdString();
    phone().releaseBackupStall();
}

// The last argument names the instances, which end in "/cable" and "/network" instead of "/0" and
// "/1".
INSTANTIATE_TEST_SUITE_P(Gone, WifiBackupPage,
    ::testing::Values(GoneCase { "cable", false, u"backup.error.connectionLost" },
        GoneCase { "network", true, u"backup.error.networkLost" }),
    [](const ::testing::TestParamInfo<GoneCase> &info) { return std::string(info.param.name); });
