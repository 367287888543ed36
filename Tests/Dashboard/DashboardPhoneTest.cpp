// SPDX-License-Identifier: GPL-3.0-or-later
// The dashboard over the real device coordinator and the virtual phone.
#include "Dashboard/DashboardFeed.h"
#include "Dashboard/DashboardModel.h"
#include "DesignSystem/DesignTokens.h"
#include "Device/DeviceCoordinator.h"
#include "Platform/Text/Localized.h"

#include "MessageCatcher.h"
#include "SteppedCoordinator.h"
#include "VirtualPhone/Harness.h"

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Joins a real DeviceCoordinator to a DashboardModel, with the harness's virtual phone at the
// other end. Each test changes the phone or the clock, calls poll() so the coordinator takes the
// change in, then reads the model.
class DashboardPhoneTest : public ::testing::Test
{
public:
    DashboardPhoneTest()
    {
        // The lambda reads the clock member on each call, so a test moves the coordinator's time
        // by assigning to clock, without waiting.
        coordinator = std::make_unique<DeviceCoordinator>(
            QivoTest::steppedFunctions([this] { return clock; }), ScreenPictureStore());
        followCoordinator(model, *coordinator);
    }
    ~DashboardPhoneTest() override
    {
        // Workers are settled while the coordinator still exists; resetting it first could leave a
        // running worker without its owner.
        QivoTest::settleWorkers();
        coordinator.reset();
    }
    // A fatal assertion needs a function returning void, so this check cannot sit in the
    // constructor. If it fails, the test body is skipped.
    void SetUp() override { ASSERT_TRUE(harness.isReady()); }

    void poll() { QivoTest::pollToEnd(*coordinator); }

    VirtualPhone::Harness harness;
    QDateTime clock = QDateTime::currentDateTimeUtc();
    DashboardModel model;
    // Declared last so that it is destroyed before the model, clock and harness it works with.
    std::unique_ptr<DeviceCoordinator> coordinator;
};

} // namespace

TEST_F(DashboardPhoneTest, ShowsThePhoneAsItReportsItselfAndFollowsItsBattery)
{
    poll();
    ASSERT_TRUE(model.isConnected());
    VirtualPhone::Phone &phone = harness.phone();
    const DeviceHeaderValues header = model.header();
    EXPECT_EQ(header.name, phone.profile().deviceName());
    EXPECT_EQ(header.version, model.deviceInfo().iosVersion);
    EXPECT_FALSE(model.deviceInfo().iosVersion.isEmpty());
    EXPECT_NE(header.modelName, QString());
    EXPECT_NE(header.capacity, QStringLiteral("--"));
    EXPECT_TRUE(model.storagePanel().hasFacts);
    const QString level = model.batteryTile().value;
    EXPECT_NE(level, QStringLiteral("--"));

    // 17 % off the charger lies below the 20 % limit, so the tile must turn to the caution tint as
    // well as show the new number.
    phone.setBattery(17, false);
    clock = clock.addSecs(16); // the next full read is due
    poll();
    const MetricTileValues tile = model.batteryTile();
    EXPECT_EQ(tile.value, QStringLiteral("17"));
    EXPECT_EQ(tile.tint, Qivo::DesignSystem::DesignTokens::caution());
}

TEST_F(DashboardPhoneTest, UnpluggedTheNoPhoneViewShowsTheLastPhone)
{
    poll();
    ASSERT_TRUE(model.isConnected());
    // Kept from before the phone is detached, to compare with what the offline view shows.
    const QString productType = model.deviceInfo().productType;
    ASSERT_TRUE(coordinator->lastPhone().has_value()) << "the screen picture was read";
    EXPECT_FALSE(model.screenImage().isNull());
    harness.phone().detach();
    poll();
    EXPECT_FALSE(model.isConnected());
    EXPECT_EQ(model.offlineTitle(), localized(u"offline.connect"));
    // The last phone is drawn with its own model and its screen as last read.
    EXPECT_EQ(model.offlineInfo().productType, productType);
    EXPECT_FALSE(model.offlineImage().isNull());
    EXPECT_TRUE(model.offlineRevealed());
}

// A phone serves its screenshot service only with a developer disk image
// mounted, which Qivo never does: the refused start is the usual case.
TEST_F(DashboardPhoneTest, APhoneWithoutScreenCaptureShowsItsStoredPictureAndNoMessage)
{
    VirtualPhone::Phone &phone = harness.phone();
    // Set before the first poll, so that the first capture already meets the refusal.
    phone.refuseService(QLatin1String(VirtualPhone::Services::screenshot));
    // Must exist before the poll, or the warnings logged during it would be lost to the counts
    // below.
    QivoTest::MessageCatcher messages;
    poll();
    ASSERT_TRUE(model.isConnected());

    ASSERT_TRUE(coordinator->screenshotError().has_value());
    EXPECT_EQ(coordinator->screenshotError()->kind, DeviceError::Kind::ServiceUnavailable)
        << "the phone is there; only its capture is not offered";
    EXPECT_FALSE(coordinator->lastScreenshot());
    const QImage stored = QImage::fromData(phone.profile().wallpaperPng);
    // Two null images compare equal, so an undecodable wallpaper could let the comparison below
    // pass for nothing.
    ASSERT_FALSE(stored.isNull());
    EXPECT_EQ(model.screenImage(), stored) << "the phone shows its stored picture";

    const QStringList services = messages.warningsIn("qivo.services");
    ASSERT_EQ(services.size(), 1) << services.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(services.first().contains(QLatin1String("service unavailable")));
    EXPECT_TRUE(services.first().contains(QLatin1String(VirtualPhone::Services::screenshot)));
    EXPECT_TRUE(messages.warningsIn("qivo.dashboard").isEmpty());
    // The total is checked besides the category, so a warning logged under another name would also
    // fail here.
    EXPECT_EQ(messages.warnings().size(), 1) << "one line in the log, nothing for the page";

    // A later capture on the same phone fails the same way and leaves the page as it was.
    coordinator->refreshScreenshot();
    // The capture may still be running when refreshScreenshot() returns; comparing before it ends
    // would prove nothing.
    QivoTest::settleWorkers();
    EXPECT_EQ(model.screenImage(), stored);
}
