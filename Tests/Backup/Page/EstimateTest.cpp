// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Page/BackupEstimate.h"
#include "Platform/Text/Localized.h"

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Checks how the size of a backup is estimated from a phone's storage figures and the sizes of its
// apps. phone() and sizedApps() build the two inputs around the same udid, so they belong together
// unless a test passes another owner. The first test follows the split into app data, photos and a
// remainder; the second covers the plain fallback when that split cannot be made.
const QString udid = QStringLiteral("00008110-000A1B2C3D4E5F60");

ConnectedDevice phone(qint64 used, std::optional<qint64> system, std::optional<qint64> photos)
{
    ConnectedDevice device;
    device.info.udid = udid;
    StorageInfo storage;
    storage.totalBytes = 128'000'000'000;
    storage.usedBytes = used;
    storage.systemBytes = system;
    storage.photoBytes = photos;
    device.storage = storage;
    return device;
}

AppsSnapshot sizedApps(const QString &owner = udid)
{
    AppsSnapshot apps;
    apps.currentUDID = owner;
    apps.sizesLoaded = true;
    // The last figure is the app's data: 2'000 + 500 = 2'500. The other one adds 3'000 + 1'000 =
    // 4'000, so the apps take 6'500 together; a missing size adds nothing.
    apps.apps = { { QStringLiteral("a"), QStringLiteral("A"), 3'000, 2'000 },
        { QStringLiteral("b"), QStringLiteral("B"), std::nullopt, 500 },
        { QStringLiteral("c"), QStringLiteral("C"), 1'000, std::nullopt } };
    return apps;
}

} // namespace

TEST(BackupEstimate, SegmentsCountAppDataAndLeaveTheRestAfterSystemAppsAndPhotos)
{
    const auto parts = BackupEstimate::segments(phone(20'000, 4'000, 7'000), sizedApps());
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 3);
    EXPECT_EQ((*parts)[0].id, QStringLiteral("apps"));
    EXPECT_EQ((*parts)[0].bytes, 2'500); // data only
    EXPECT_EQ((*parts)[1].id, QStringLiteral("photos"));
    EXPECT_EQ((*parts)[1].bytes, 7'000);
    EXPECT_EQ((*parts)[2].title, localized(u"dashboard.storage.other"));
    // The apps are subtracted whole, 6'500, although their segment shows 2'500, which leaves 2'500
    // here.
    EXPECT_EQ((*parts)[2].bytes, 20'000 - 4'000 - 6'500 - 7'000);
    // The estimate is the sum of the segments, 12'000.
    EXPECT_EQ(BackupEstimate::bytes(phone(20'000, 4'000, 7'000), sizedApps()), 2'500 + 7'000 + 2'500);

    const auto noPhotos = BackupEstimate::segments(phone(20'000, 4'000, std::nullopt), sizedApps());
    ASSERT_TRUE(noPhotos);
    // An unknown photo size gives no segment of its own; the photos stay inside the remainder,
    // which then carries a different title.
    ASSERT_EQ(noPhotos->size(), 2);
    EXPECT_EQ((*noPhotos)[1].title, localized(u"dashboard.storage.rest"));
}

TEST(BackupEstimate, WithoutSizedAppsTheEstimateIsUsedLessSystem)
{
    struct Case
    {
        const char *name;
        std::optional<ConnectedDevice> device;
        AppsSnapshot apps;
        std::optional<qint64> expected;
    };
    AppsSnapshot unsized = sizedApps();
    unsized.sizesLoaded = false;
    ConnectedDevice noStorage = phone(1, 0, 0);
    noStorage.storage.reset();
    // The fallback is used less system, 20'000 - 4'000 = 16'000, with an absent system figure
    // taken as zero. When nothing is left, as in 4'000 - 4'000, there is no estimate rather than
    // an estimate of zero.
    const Case cases[] = {
        { "sizes not loaded", phone(20'000, 4'000, 7'000), unsized, 16'000 },
        { "another phone's apps", phone(20'000, 4'000, 7'000), sizedApps(QStringLiteral("other")), 16'000 },
        { "no system figure", phone(20'000, std::nullopt, std::nullopt), unsized, 20'000 },
        { "used not above system", phone(4'000, 4'000, std::nullopt), unsized, std::nullopt },
        { "no storage", noStorage, sizedApps(), std::nullopt },
        { "no phone", std::nullopt, sizedApps(), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(BackupEstimate::segments(c.device, c.apps) && c.apps.sizesLoaded == false);
        EXPECT_EQ(BackupEstimate::bytes(c.device, c.apps), c.expected);
    }
}
