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
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qivo;
using QivoTest::eventually;
using QivoTest::ViewHarness;
using QivoTest::WifiFront;

namespace {

const QString cableUdid = QStringLiteral("00008110-0000000000000077");

void noSleep(unsigned) { }

QStringList shownTexts(QObject *view)
{
    return QivoTest::shownTexts(qobject_cast<QQuickItem *>(view));
}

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
        ASSERT_EQ(::chmod(QFile::encodeName(scratch.path()).constData(), 0700), 0);
        wifi.start(harness, scratch.path());
    }

    VirtualPhone::Phone &phone() { return harness.phone(); }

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
        coordinator = std::make_unique<DeviceCoordinator>(
            QivoTest::steppedFunctions([this] { return clock; }), ScreenPictureStore());
        followCoordinator(model, *coordinator);
        view = viewHarness.create(QStringLiteral("Qivo.Dashboard"), QStringLiteral("DashboardView"),
            { { QStringLiteral("model"), QVariant::fromValue(&model) } });
        ASSERT_NE(view, nullptr) << viewHarness.warnings().join(u'\n').toStdString();
    }
    void TearDown() override
    {
        QivoTest::settleWorkers();
        coordinator.reset();
    }

    QStringList pollAndLook(const QString &picture)
    {
        QivoTest::pollToEnd(*coordinator);
        QivoTest::keepPicture(viewHarness.render(view, QSize(1280, 760)), picture);
        return shownTexts(view);
    }
    QString connectionShown()
    {
        QQuickItem *row = QivoTest::findShownItem(qobject_cast<QQuickItem *>(view), QStringLiteral("connectionRow"));
        return row ? QivoTest::shownTexts(row).join(u'|') : QString();
    }

    QDateTime clock = QDateTime::currentDateTimeUtc();
    DashboardModel model;
    std::unique_ptr<DeviceCoordinator> coordinator;
    ViewHarness viewHarness;
    QObject *view = nullptr;
};

} // namespace

TEST_F(WifiDashboard, TheAnnouncedPhoneIsShownBesideACablePhoneWithItsNetworkRow)
{
    VirtualPhone::Profile cable = QivoTest::quickProfile(cableUdid);
    cable.root.insert(QStringLiteral("DeviceName"), QStringLiteral("Cable iPhone"));
    cable.root.insert(QStringLiteral("WiFiAddress"), QStringLiteral("f0:99:b6:00:00:77"));
    harness.addPhone(std::move(cable), VirtualPhone::Transport::Usb);
    wifi.readOverTheCableThenUnplug(phone());

    // Both listed, each by the way it is reached; the cable phone opens first.
    pollAndLook(QStringLiteral("wifi-dashboard-cable.png"));
    const QList<PhoneSummary> phones = coordinator->phones();
    ASSERT_EQ(phones.size(), 2);
    for (const PhoneSummary &listed : phones)
        EXPECT_EQ(listed.isWireless, listed.udid == phone().udid()) << listed.udid.toStdString();
    EXPECT_EQ(model.header().name, QStringLiteral("Cable iPhone"));
    EXPECT_FALSE(connectionShown().contains(localized(u"deviceDetails.connection.wifi")))
        << qPrintable(connectionShown());

    // Chosen, the network phone is drawn with its own name and its Wi-Fi row.
    coordinator->switchToPhone(phone().udid());
    ASSERT_TRUE(eventually(
        [&] {
            pollAndLook(QStringLiteral("wifi-dashboard-network.png"));
            return model.isConnected() && model.header().name == phone().profile().deviceName();
        },
        WifiFront::waitMs));
    const QStringList texts = shownTexts(view);
    EXPECT_TRUE(texts.contains(phone().profile().deviceName())) << qPrintable(texts.join(u'|'));
    EXPECT_TRUE(connectionShown().contains(localized(u"deviceDetails.connection.wifi")))
        << qPrintable(connectionShown());
    EXPECT_TRUE(viewHarness.warnings().isEmpty()) << viewHarness.warnings().join(u'\n').toStdString();
}

namespace {

struct GoneCase
{
    const char *name;
    bool wireless;
    const char16_t *message;
};

void PrintTo(const GoneCase &c, std::ostream *out)
{
    *out << c.name;
}

class WifiBackupPage : public WifiViews, public ::testing::WithParamInterface<GoneCase>
{
protected:
    void SetUp() override
    {
        WifiViews::SetUp();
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
        viewHarness.render(view, QSize(720, 620));
        page.reset();
        backup_engine_set_sleep_function(nullptr);
    }

    QString backupFolder() const { return scratch.filePath(QStringLiteral("Backups")); }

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
        page->card()->startBackup();
        if (!first)
            return;
        ASSERT_TRUE(eventually([&] { return presenter.dialog() != nullptr; }, WifiFront::waitMs));
        const DesignSystem::ActionInterceptRequest shown = *presenter.dialog();
        presenter.dismissDialog(shown.id);
        DesignSystem::runPrimaryAnswer(shown, QString(), {});
    }
    bool ended(DesignSystem::OperationPhase::Kind kind)
    {
        return eventually([&] { return service->phase().kind() == kind && !service->isScanning(); }, 60'000);
    }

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
    ASSERT_TRUE(eventually([&] { return !service->existingBackups().isEmpty(); }, WifiFront::waitMs));
    page->card()->resetStatus();

    phone().setBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/new.txt"), "changed");
    phone().stallBackupBeforeFile(0);
    startFromTheCard();
    ASSERT_TRUE(eventually([&] { return service->phase().isRunning(); }, WifiFront::waitMs));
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

    const QStringList copies = BackupIntegrity::automaticCopies(phone().udid(), backupFolder());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(BackupIntegrity::isComplete(copies.first()));
    EXPECT_TRUE(viewHarness.warnings().isEmpty()) << viewHarness.warnings().join(u'\n').toStdString();
    phone().releaseBackupStall();
}

INSTANTIATE_TEST_SUITE_P(Gone, WifiBackupPage,
    ::testing::Values(GoneCase { "cable", false, u"backup.error.connectionLost" },
        GoneCase { "network", true, u"backup.error.networkLost" }),
    [](const ::testing::TestParamInfo<GoneCase> &info) { return std::string(info.param.name); });
