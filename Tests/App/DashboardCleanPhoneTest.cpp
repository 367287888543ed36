// The dashboard's storage figures once the clean page stands on the media
// model: the application's own state over the virtual phone's duplicate
// roll, the real scan and the clean model's lists.
#include "AppFixtures.h"
#include "DuplicatePhoneFixture.h"

#include "Clean/CleanList.h"
#include "Clean/CleanMediaPort.h"
#include "Clean/CleanModel.h"
#include "Dashboard/DashboardModel.h"
#include "Dashboard/DashboardRules.h"
#include "Platform/Text/Localized.h"

using namespace Qivo;

namespace {

class DashboardCleanPhoneTest : public QivoTest::PhoneTest
{
public:
    DashboardCleanPhoneTest()
        : PhoneTest(QivoTest::duplicateRollProfile())
    {
    }
};

TEST_F(DashboardCleanPhoneTest, TheStorageSheetAndReclaimableTotalReadTheCleanModelsPhotoRows)
{
    VirtualPhone::applyCameraRollTimes(phone(), QivoTest::duplicateCameraRoll());
    auto [coordinator, state] = QivoTest::makeState();
    DashboardModel &dashboard = *state->dashboard();
    ConnectedDevice device;
    device.info.udid = udid();
    device.info.name = QStringLiteral("Office");
    StorageInfo storage;
    storage.totalBytes = 128'000'000'000;
    storage.usedBytes = 80'000'000'000;
    device.storage = storage;
    coordinator->setConnected(device);
    coordinator->reportChange(udid());
    ASSERT_TRUE(state->cleanMedia()->isAvailable()) << "the clean page stands on the media model";

    dashboard.storageSheetAppeared();
    MediaViewModel &media = *state->media();
    ASSERT_TRUE(QivoTest::DuplicatePhoneTest::eventually([&] {
        return media.scanner()->isCatalogComplete() && !media.albumsPhase().isRunning() && !media.phase().isRunning();
    }));
    const auto row = [&dashboard](const char *id) -> std::optional<SheetRow> {
        for (const SheetRow &row : dashboard.storageSheet().reclaimableRows)
            if (row.id == QLatin1String(id))
                return row;
        return std::nullopt;
    };
    const CleanInputs in { coordinator->state(), state->cleanMedia(), state->clean(), QDateTime::currentDateTime() };
    ASSERT_TRUE(row("screenshots"));
    const QList<MediaItem> screenshots = state->cleanMedia()->albumItems(PhotoAlbum::Kind::Screenshots);
    ASSERT_FALSE(screenshots.isEmpty());
    qint64 screenshotBytes = 0;
    for (const MediaItem &item : screenshots)
        screenshotBytes += item.size;
    EXPECT_EQ(row("screenshots")->size, byteText(screenshotBytes));

    // The scan the clean page starts fills the duplicates row and the total.
    state->cleanMedia()->startDuplicateScanIfNeeded();
    ASSERT_TRUE(media.duplicatePhase().isRunning());
    ASSERT_TRUE(QivoTest::DuplicatePhoneTest::eventually([&] { return !media.duplicatePhase().isRunning(); }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(media.hasScannedDuplicates());
    const qint64 duplicates = CleanList::duplicateBytes(in);
    ASSERT_GT(duplicates, 0);
    ASSERT_TRUE(row("duplicates"));
    EXPECT_EQ(row("duplicates")->size, byteText(duplicates));
    EXPECT_GE(CleanList::reclaimableBytes(in), duplicates);
    EXPECT_TRUE(dashboard.storagePanel().showsCleanLink) << "the marked copies can be reclaimed";
}

} // namespace
