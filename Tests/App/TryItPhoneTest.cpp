// SPDX-License-Identifier: GPL-3.0-or-later
// The README's try-it phone through the real coordinator, as a newcomer
// meets it: its first backup is the size of what it holds, its apps come
// with their icons, and its camera roll shows pictures and movies.
#include "PhoneToolsFixture.h"

#include "Apps/Model/AppsViewModel.h"
#include "Backup/Page/BackupCardModel.h"
#include "Backup/Page/BackupEstimate.h"
#include "Backup/Page/BackupPageModel.h"
#include "Backup/Service/BackupService.h"
#include "Backup/Service/BackupSettings.h"
#include "BackupRunWaits.h"
#include "DesignSystem/OperationPhase.h"
#include "EngineBackupService.h"
#include "Platform/Imaging/ImageDecoder.h"
#include "Platform/Imaging/VideoDecoder.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Time/ManualClock.h"
#include "VirtualPhone/CameraRoll.h"

#include <QDirIterator>
#include <QSet>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// The try-it phone under an identifier no other phone of these tests has:
// device reads keep a phone's purgeable space by its identifier for minutes,
// and the default phone an earlier case read has the default identifier and
// purgeable space, where the try-it phone has none.
VirtualPhone::Profile tryItPhone()
{
    VirtualPhone::Profile profile = VirtualPhone::tryItProfile();
    profile.udid = QStringLiteral("00008130-0000000000007E57");
    profile.root.insert(QStringLiteral("UniqueDeviceID"), profile.udid);
    return profile;
}

class TryItPhoneTest : public QivoTest::PhoneToolsTest
{
public:
    TryItPhoneTest()
        : PhoneToolsTest(tryItPhone(),
            [](AppState::Environment &environment) { environment.profilesDevice = {}; }) // the phone's own service
    {
        VirtualPhone::prepareTryItPhone(phone(), {});
    }
};

} // namespace

TEST_F(TryItPhoneTest, ItsFirstBackupIsWhatItHolds)
{
    const ConnectedDevice device = *connectedDevice(coordinator->state());
    ASSERT_TRUE(device.storage.has_value());
    const qint64 held = VirtualPhone::tryItContentBytes(harness.phone().profile());
    EXPECT_EQ(BackupEstimate::bytes(device, AppsSnapshot {}), std::optional<qint64>(held));
    EXPECT_LT(held, qint64(1) << 30);
    EXPECT_EQ(device.info.name, QStringLiteral("Try-It iPhone"));
}

// Its profiles sheet has a profile to show, as the phone lists it.
TEST_F(TryItPhoneTest, ItHoldsAConfigurationProfile)
{
    state->profilesSheet()->load();
    settleUntil([this] { return !state->profiles()->profiles().isEmpty(); });
    ASSERT_EQ(state->profiles()->profiles().size(), 1);
    EXPECT_EQ(state->profiles()->profiles()[0].name, QStringLiteral("Office Wi-Fi"));
    EXPECT_EQ(state->profilesSheet()->content(), ProfilesSheetModel::Content::List);
}

namespace {

// The network phone tried beside it, under an identifier of its own for the
// same reason.
VirtualPhone::Profile triedNetworkPhone()
{
    VirtualPhone::Profile profile = VirtualPhone::networkPhoneProfile(true);
    profile.udid = QStringLiteral("00008120-0000000000007E58");
    profile.root.insert(QStringLiteral("UniqueDeviceID"), profile.udid);
    return profile;
}

// Both phones of the try-it command, as the application meets them.
class TriedPhoneTest : public QivoTest::PhoneToolsTest, public ::testing::WithParamInterface<bool>
{
public:
    TriedPhoneTest()
        : PhoneToolsTest(GetParam() ? triedNetworkPhone() : tryItPhone(),
            [](AppState::Environment &environment) { environment.profilesDevice = {}; })
    {
        VirtualPhone::prepareTryItPhone(phone(), {});
    }
};

// The bytes a backup folder stores of the phone's files ("<xx>/<fileID>"),
// without the manifests and status files that describe them: those are
// the same few files for every phone, about 70 KB for a small one, which
// no estimate of a phone's content can know.
qint64 storedFileBytes(const QString &folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().dir().dirName().size() == 2)
            bytes += it.fileInfo().size();
    }
    return bytes;
}

} // namespace

// The backup prompt's estimate, made of the apps' data as the phone reports
// it and the rest of its storage, is the size of the backup that follows:
// the phone reports as an app's data what its container holds.
TEST_P(TriedPhoneTest, TheBackupPromptsEstimateIsTheBackupThatFollows)
{
    const QString udid = phone().udid();
    state->apps()->setDevice(udid);
    state->apps()->load();
    settleUntil([this] { return state->apps()->sizesLoaded(); });
    ASSERT_TRUE(state->apps()->sizesLoaded());
    const std::optional<qint64> estimate = state->backupPage()->card()->estimatedBackupBytes();
    ASSERT_TRUE(estimate);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ManualClock backupClock;
    const std::unique_ptr<Settings> settings = Settings::openFile(folder.filePath(QStringLiteral("settings.ini")));
    const QString backups = folder.filePath(QStringLiteral("Backups"));
    const std::unique_ptr<BackupService> service
        = QivoTest::makeEngineBackupService(backups, folder.path(), backupClock, *settings);
    phone().setPasscodeEntry(VirtualPhone::PasscodeEntry::AtOnce);
    QivoTest::waitFor(service->startBackup(
        udid, false, std::nullopt, false, phone().profile().deviceName(), storedBackupRetention(*settings)));
    ASSERT_EQ(service->phase().kind(), DesignSystem::OperationPhase::Kind::Succeeded)
        << qPrintable(service->phase().message());
    const qint64 stored = storedFileBytes(backups + u'/' + udid);
    ASSERT_GT(stored, 0);
    EXPECT_NEAR(double(*estimate), double(stored), 0.1 * double(stored))
        << "estimate " << *estimate << " bytes, backup " << stored << " bytes";
}

INSTANTIATE_TEST_SUITE_P(BothPhones, TriedPhoneTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "NetworkPhone" : "TryItPhone"; });

// Every picture of its roll decodes to a scene, never a flat colour, and
// every movie has a track to play, of the length its library says.
TEST(TryItPhone, ItsCameraRollShowsPicturesAndMovies)
{
    using Kind = VirtualPhone::CameraRollFile::Kind;
    VirtualPhone::CameraRoll roll;
    VirtualPhone::tryItProfile(&roll);
    ASSERT_GT(roll.files.size(), 100);
    for (const VirtualPhone::CameraRollFile &file : roll.files) {
        SCOPED_TRACE(file.path.toStdString());
        if (file.kind == Kind::Adjustments)
            continue;
        const Imaging::ImageSource source = Imaging::ImageSource::fromBytes(file.bytes);
        const Imaging::DecodedImage decoded = Imaging::decodeImage(source, { 64, false });
        ASSERT_TRUE(decoded.ok()) << decoded.detail.toStdString();
        QSet<QRgb> colours;
        const QImage image = decoded.image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                colours.insert(image.pixel(x, y) & 0xf0f0f0);
        EXPECT_GE(colours.size(), 5) << "a scene, not a flat colour";
        if (file.kind == Kind::Video || file.kind == Kind::LivePhotoMovie) {
            QString why;
            const std::unique_ptr<Imaging::VideoDecoder> movie = Imaging::VideoDecoder::open(source, &why);
            ASSERT_NE(movie, nullptr) << why.toStdString();
            if (file.kind == Kind::Video) {
                EXPECT_NEAR(movie->info().duration.count() / 1000.0, file.durationSeconds, 0.15);
            }
        }
    }
}
