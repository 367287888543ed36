// SPDX-License-Identifier: GPL-3.0-or-later
// The dashboard's storage figures once the clean page stands on the media
// model: the application's own state over the virtual phone's duplicate
// roll, the real scan and the clean model's lists.
#include "AppFixtures.h"
#include "DuplicatePhoneFixture.h"

#include "App/RootSheets.h"
#include "Clean/CleanList.h"
#include "Clean/CleanMediaPort.h"
#include "Clean/CleanModel.h"
#include "Clean/CleanPageModel.h"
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

    // The sheet opened alone: nothing else starts the duplicate scan.
    state->sheets()->open(RootSheets::Kind::Storage);
    dashboard.storageSheetAppeared();
    MediaViewModel &media = *state->media();
    ASSERT_TRUE(QivoTest::DuplicatePhoneTest::eventually([&] {
        return media.scanner()->isCatalogComplete() && !media.library().albumsPhase().isRunning()
            && !media.phase().isRunning();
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

    // The scan the open sheet starts once the catalogue is complete fills
    // the duplicates row and the total.
    ASSERT_TRUE(QivoTest::DuplicatePhoneTest::eventually([&] {
        QCoreApplication::processEvents();
        return media.duplicates()->hasScanned() && !media.duplicates()->phase().isRunning();
    }));
    const qint64 duplicates = CleanList::duplicateBytes(in);
    ASSERT_GT(duplicates, 0);
    ASSERT_TRUE(row("duplicates"));
    EXPECT_EQ(row("duplicates")->size, byteText(duplicates));
    EXPECT_GE(CleanList::reclaimableBytes(in), duplicates);
    EXPECT_TRUE(dashboard.storagePanel().showsCleanLink) << "the marked copies can be reclaimed";
}

// The clean page on screen while the phone is unplugged and plugged in
// again: the application's own state, the media model over the virtual
// phone, the real scan. The new catalogue starts the scan again without the
// page being left and opened, and the duplicates row comes back with it.
TEST_F(DashboardCleanPhoneTest, TheCleanPageScansAgainWhenThePhoneComesBack)
{
    VirtualPhone::applyCameraRollTimes(phone(), QivoTest::duplicateCameraRoll());
    auto [coordinator, state] = QivoTest::makeState();
    MediaViewModel &media = *state->media();
    CleanPageModel &page = *state->cleanPage();
    state->setSelectedTab(AppState::Tab::Clean);
    ConnectedDevice device;
    device.info.udid = udid();
    device.info.name = QStringLiteral("Office");
    const auto plugIn = [&] {
        coordinator->setConnected(device);
        coordinator->reportChange(udid());
    };
    const auto duplicatesRow = [&page]() -> std::optional<CleanRowValues> {
        for (const CleanSectionValues &section : page.sections())
            for (const CleanRowValues &row : section.rows)
                if (row.id == CleanModel::rawValue(CleanModel::Kind::Duplicates))
                    return row;
        return std::nullopt;
    };
    int scans = 0;
    // Gone before `scans`: the state's teardown still changes the phase.
    QObject counting;
    QObject::connect(media.duplicates(), &MediaDuplicateState::phaseChanged, &counting,
        [&media, &scans] { scans += media.duplicates()->phase().isRunning() ? 1 : 0; });
    // The scan has ended and the row shows what it found. A phone plugged in
    // again before the camera browser lists it is read through its old
    // camera first; that camera's removal, told later, empties the catalogue
    // until its successor's is read, so the row is waited for, not taken at
    // the scan's end.
    const auto scanned = [&] {
        const bool shown = QivoTest::DuplicatePhoneTest::eventually([&] {
            QCoreApplication::processEvents();
            const auto row = duplicatesRow();
            return !media.duplicates()->phase().isRunning() && row && !row->isWorking && row->isActionEnabled;
        });
        return shown && media.duplicates()->hasScanned();
    };

    const auto catalogued = [&] {
        const bool done = QivoTest::DuplicatePhoneTest::eventually(
            [&] { return media.scanner()->isCatalogComplete() && !media.phase().isRunning(); });
        QCoreApplication::processEvents();
        return done;
    };
    plugIn();
    page.prepare(); // the page appears
    // The scan starts on the completion's own notice, which may come a turn
    // of the event loop after the catalogue is seen complete.
    const auto scanStarted = [&](int count) {
        return QivoTest::DuplicatePhoneTest::eventually([&] {
            QCoreApplication::processEvents();
            return scans >= count;
        });
    };
    ASSERT_TRUE(catalogued());
    ASSERT_TRUE(scanStarted(1)) << "the catalogue read while the page is shown starts the scan";
    ASSERT_TRUE(scanned());
    const QList<DuplicateGroup> groups = media.duplicates()->groups();
    ASSERT_FALSE(groups.isEmpty());
    const QString detail = duplicatesRow()->detail;

    // Unplugged: the page has no phone; nothing scans.
    const int scansBefore = scans;
    phone().detach();
    coordinator->disconnect();
    coordinator->reportChange(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page.isConnected());
    EXPECT_FALSE(media.duplicates()->hasScanned());
    EXPECT_EQ(scans, scansBefore) << "nothing scans while the phone is away";

    // Plugged in again with the page still shown and never prepared again:
    // the catalogue's completion itself starts the scan.
    ASSERT_TRUE(phone().attach());
    plugIn();
    ASSERT_TRUE(catalogued());
    ASSERT_TRUE(scanStarted(scansBefore + 1)) << "a new catalogue while the page is shown starts the scan";
    // The scan of the old camera's catalogue may end before that camera is
    // told gone; the successor's catalogue then scans again. Either result
    // stands only while its catalogue is complete.
    const CleanInputs in { coordinator->state(), state->cleanMedia(), state->clean(), QDateTime::currentDateTime() };
    ASSERT_TRUE(QivoTest::DuplicatePhoneTest::eventually(
        [&] { return scanned() && media.scanner()->isCatalogComplete() && CleanList::duplicateBytes(in) > 0; }));
    EXPECT_EQ(media.duplicates()->groups(), groups);
    EXPECT_EQ(duplicatesRow()->detail, detail);
}

} // namespace
